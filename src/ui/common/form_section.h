#pragma once
// Building blocks of the settings forms: a titled group of rows (FormSection), a painted switch
// (SwitchToggle, accessible as a check box and tinted with the skin's accent colour) and a row of
// checkable segments (SegmentedPicker) that can show no selection at all. The bind* helpers tie a
// control to one setting of UserPreferences: the control writes at every change the user makes and
// follows changes made elsewhere; a stored value the control does not know shows as no selection
// and is never rewritten. Main thread only.
#include "preferences/setting_table.h"

#include <QCheckBox>
#include <QFrame>
#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QLabel;
class QVBoxLayout;

namespace orvelle {
class UserPreferences;
}

namespace orvelle::ui {

// Fields of one form start at one edge, after the widest of their titles.
void alignFieldTitles(const QList<QLabel *> &titles);

class FormSection : public QFrame
{
    Q_OBJECT
public:
    // Empty header or footer: not shown. Texts are shown as written (plain text).
    explicit FormSection(const QString &header = QString(), const QString &footer = QString(),
                         QWidget *parent = nullptr);
    void setHeader(const QString &header);
    void setFooter(const QString &footer);
    // A full-width row.
    void addRow(QWidget *row);
    // A label on the leading side and the control at the trailing edge.
    QWidget *addRow(const QString &label, QWidget *control);
    // A label on the leading side and a text field filling the rest of the row.
    QWidget *addFieldRow(const QString &label, QWidget *field);
    QLabel *headerLabel() const { return m_header; }
    QLabel *footerLabel() const { return m_footer; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QList<QLabel *> m_fieldTitles;
    QLabel *m_header = nullptr;
    QLabel *m_footer = nullptr;
    QFrame *m_card = nullptr;
    QVBoxLayout *m_rows = nullptr;
};

class SwitchToggle : public QCheckBox
{
    Q_OBJECT
public:
    explicit SwitchToggle(QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
};

class SegmentedPicker : public QWidget
{
    Q_OBJECT
public:
    // values: what is stored; labels: what the segments show (same length).
    SegmentedPicker(const QStringList &values, const QStringList &labels, QWidget *parent = nullptr);
    // A value outside the list checks no segment.
    void setValue(const QString &value);
    // The checked segment's value, or empty when none is checked.
    QString value() const;
    QStringList values() const { return m_values; }
    void setLabels(const QStringList &labels);

Q_SIGNALS:
    // Only when the user picks a segment.
    void valueChosen(const QString &value);

private:
    QStringList m_values;
    QButtonGroup *m_group = nullptr;
};

// The switch shows the boolean setting and writes it on every toggle.
void bindSwitch(SwitchToggle *toggle, UserPreferences &preferences, Setting setting);
// The picker shows the text setting and writes the value the user picks.
void bindPicker(SegmentedPicker *picker, UserPreferences &preferences, Setting setting);

} // namespace orvelle::ui
