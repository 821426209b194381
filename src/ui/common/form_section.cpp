/*
 * Builds settings rows and keeps their controls in step with stored preferences. A bind function
 * first loads the stored value, then connects both directions, so loading writes nothing back. The
 * two controls avoid echoes differently: the picker reports clicks alone, while the switch reports
 * every change of state and needs its signals blocked during an update from the preferences. The
 * preferences are captured by reference and must outlive the bound controls.
 */
#include "ui/common/form_section.h"

#include "preferences/user_preferences.h"
#include "ui/common/skin_colors.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace orvelle::ui {

FormSection::FormSection(const QString &header, const QString &footer, QWidget *parent) : QFrame(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_header = plainLabel(QString(), this);
    m_header->setObjectName(QStringLiteral("formSectionHeader"));
    m_header->setFont(textStyleFont(TextStyle::headline));
    layout->addWidget(m_header);
    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("formSectionCard"));
    m_card->setFrameShape(QFrame::StyledPanel);
    m_rows = new QVBoxLayout(m_card);
    m_rows->setContentsMargins(12, 8, 12, 8);
    m_rows->setSpacing(8);
    layout->addWidget(m_card);
    m_footer = plainLabel(QString(), this);
    m_footer->setObjectName(QStringLiteral("formSectionFooter"));
    m_footer->setFont(textStyleFont(TextStyle::caption));
    m_footer->setWordWrap(true);
    m_footer->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_footer);
    // The labels start empty and get their texts through the setters, which also hide a label
    // without text.
    setHeader(header);
    setFooter(footer);
}

void FormSection::setHeader(const QString &header)
{
    m_header->setText(header);
    m_header->setVisible(!header.isEmpty());
}

void FormSection::setFooter(const QString &footer)
{
    m_footer->setText(footer);
    m_footer->setVisible(!footer.isEmpty());
}

void FormSection::addRow(QWidget *row)
{
    // Adding the row to the card's layout also makes the card its parent.
    m_rows->addWidget(row);
}

QWidget *FormSection::addRow(const QString &label, QWidget *control)
{
    auto *row = new QWidget(m_card);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel *title = plainLabel(label, row);
    title->setBuddy(control);
    layout->addWidget(title, 1);
    layout->addWidget(control, 0, Qt::AlignRight | Qt::AlignVCenter);
    // A name the caller has already given the control is kept; otherwise screen readers get the
    // row's label.
    if (control->accessibleName().isEmpty())
        control->setAccessibleName(label);
    m_rows->addWidget(row);
    return row;
}

QWidget *FormSection::addFieldRow(const QString &label, QWidget *field)
{
    auto *row = new QWidget(m_card);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    QLabel *title = plainLabel(label, row);
    title->setBuddy(field);
    layout->addWidget(title);
    layout->addWidget(field, 1);
    // Remembered so that showEvent() can give the titles of all field rows one width.
    m_fieldTitles.append(title);
    if (field->accessibleName().isEmpty())
        field->setAccessibleName(label);
    m_rows->addWidget(row);
    return row;
}

// Alignment waits until the section is shown, when the rows added so far are known. A field row
// added while it is visible lines up at the next show.
void FormSection::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    alignFieldTitles(m_fieldTitles);
}

// Titles 60, 95 and 80 wide all get a minimum of 95. The size hint does not depend on a minimum
// set earlier, so the call can be repeated after texts change. An empty list does nothing.
void alignFieldTitles(const QList<QLabel *> &titles)
{
    int width = 0;
    for (QLabel *title : titles)
        width = std::max(width, title->sizeHint().width());
    for (QLabel *title : titles)
        title->setMinimumWidth(width);
}

SwitchToggle::SwitchToggle(QWidget *parent) : QCheckBox(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

QSize SwitchToggle::sizeHint() const
{
    return {38, 22};
}

// A check box normally reacts only over the indicator and label its style lays out; this one
// paints itself, so its whole area must take clicks.
bool SwitchToggle::hitButton(const QPoint &pos) const
{
    return rect().contains(pos);
}

void SwitchToggle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The track keeps its fixed size and is centred vertically when a layout makes the widget
    // taller. Its corner radius of 11 is half the height, which gives round ends.
    const QRectF track = QRectF(0, 0, 38, 22).translated(0, (height() - 22) / 2.0);
    const QColor accent = SkinColors::current().accent;
    QColor off = palette().color(QPalette::Mid);
    QColor fill = isChecked() ? accent : off;
    if (!isEnabled())
        fill.setAlphaF(0.4f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, 11, 11);
    // The knob is 18 wide with a gap of 2: it spans 2 to 20 when off, and 18 to 36 when on, in the
    // 38-wide track.
    const double knobX = isChecked() ? track.right() - 20 : track.left() + 2;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(knobX, track.top() + 2, 18, 18));
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        p.drawRoundedRect(track.adjusted(-1, -1, 1, 1), 12, 12);
    }
}

SegmentedPicker::SegmentedPicker(const QStringList &values, const QStringList &labels, QWidget *parent)
    : QWidget(parent), m_values(values), m_group(new QButtonGroup(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_group->setExclusive(true);
    for (int i = 0; i < values.size(); ++i) {
        auto *segment = new QPushButton(labels.value(i), this);
        segment->setCheckable(true);
        // In a dialog, push buttons are auto-default, and Return could then press a segment
        // instead of the intended button.
        segment->setAutoDefault(false);
        segment->setAccessibleName(labels.value(i));
        segment->setObjectName(QStringLiteral("segment_") + values.at(i));
        // The button's id is its index in m_values; setValue(), value() and the click handler all
        // rely on this.
        m_group->addButton(segment, i);
        layout->addWidget(segment);
    }
    // idClicked comes from clicks and not from setChecked(), so setValue() never emits
    // valueChosen.
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) { Q_EMIT valueChosen(m_values.value(id)); });
}

void SegmentedPicker::setLabels(const QStringList &labels)
{
    // Only the visible and accessible texts change; ids, stored values and the checked segment
    // stay. A missing label becomes empty.
    for (int i = 0; i < m_values.size(); ++i) {
        m_group->button(i)->setText(labels.value(i));
        m_group->button(i)->setAccessibleName(labels.value(i));
    }
}

void SegmentedPicker::setValue(const QString &value)
{
    const int at = int(m_values.indexOf(value));
    if (at >= 0) {
        m_group->button(at)->setChecked(true);
        return;
    }
    // An exclusive group cannot be emptied while exclusive.
    m_group->setExclusive(false);
    for (QAbstractButton *b : m_group->buttons())
        b->setChecked(false);
    m_group->setExclusive(true);
}

QString SegmentedPicker::value() const
{
    // checkedId() is -1 when no segment is checked.
    const int id = m_group->checkedId();
    return id >= 0 ? m_values.value(id) : QString();
}

void bindSwitch(SwitchToggle *toggle, UserPreferences &preferences, Setting setting)
{
    toggle->setChecked(preferences.boolValue(setting));
    QObject::connect(toggle, &QAbstractButton::toggled, toggle,
                     [&preferences, setting](bool on) { preferences.setBool(setting, on); });
    QObject::connect(&preferences, &UserPreferences::settingChanged, toggle,
                     [toggle, &preferences, setting](Setting s) {
                         // When the switch's own write comes back as a change, the values already
                         // agree and the handler stops here.
                         if (s != setting || toggle->isChecked() == preferences.boolValue(setting))
                             return;
                         // Without the blocker, setChecked() would emit toggled and write the
                         // value to the preferences again.
                         const QSignalBlocker quiet(toggle);
                         toggle->setChecked(preferences.boolValue(setting));
                         toggle->update();
                     });
}

void bindPicker(SegmentedPicker *picker, UserPreferences &preferences, Setting setting)
{
    picker->setValue(preferences.textValue(setting));
    QObject::connect(picker, &SegmentedPicker::valueChosen, picker,
                     [&preferences, setting](const QString &value) { preferences.setText(setting, value); });
    // No blocker is needed here, because setValue() does not emit valueChosen. A stored value
    // without a segment just clears the selection and stays stored.
    QObject::connect(&preferences, &UserPreferences::settingChanged, picker,
                     [picker, &preferences, setting](Setting s) {
                         if (s == setting)
                             picker->setValue(preferences.textValue(setting));
                     });
}

} // namespace orvelle::ui
