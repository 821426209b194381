#pragma once
// RulesFormSection: one titled group of a settings form (header caption, rows, optional footer
// caption), as the grouped form style shows it. Main thread only.
#include <QFrame>

class QLabel;
class QVBoxLayout;

namespace orvelle::ui {

class RulesFormSection : public QWidget
{
    Q_OBJECT
public:
    // Keys are looked up in the string tables (empty: no header / no footer).
    RulesFormSection(const QString &headerKey, const QString &headerFallback, const QString &footerKey = QString(),
                     const QString &footerFallback = QString(), QWidget *parent = nullptr);

    void addRow(QWidget *row);
    // A row made of a caption and a control side by side.
    void addLabeledRow(QLabel *caption, QWidget *control);
    // A row made of a title and a text field that fills the rest; the titles of one section share
    // one column.
    void addFieldRow(QLabel *title, QWidget *field);
    QLabel *header() const { return m_header; }
    QLabel *footer() const { return m_footer; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QList<QLabel *> m_fieldTitles;
    QLabel *m_header = nullptr;
    QLabel *m_footer = nullptr;
    QFrame *m_box = nullptr;
    QVBoxLayout *m_rows = nullptr;
};

} // namespace orvelle::ui
