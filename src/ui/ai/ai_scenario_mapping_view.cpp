/*
 * Turns the user's edits into calls on a ScenarioMappingRow and draws the widgets from what that
 * row reports. A click, pick, typed text or slider move goes to m_row; its changed signal, or a
 * change of the profile list in UserPreferences, runs refresh(), which sets the widgets again. The
 * widgets are therefore a picture of m_row and hold no settings of their own.
 * AIScenarioMappingView stacks one such section per scenario in a scroll area.
 */
#include "ui/ai/ai_scenario_mapping_view.h"

#include "model/ai_profile_names.h"
#include "model/localized_text.h"
#include "preferences/user_preferences.h"
#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {
QLabel *caption(const QString &value, QWidget *parent)
{
    QLabel *label = plainLabel(value, parent);
    label->setFont(textStyleFont(TextStyle::subheadline));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QString scenarioTitle(AIScenario s)
{
    return localized::text(titleKey(s), builtInDisplayName(s));
}
} // namespace

// Builds the widgets without values, connects them and lets the closing refresh() fill them in.
// That call has to stay last, since it touches the widgets created here. m_row.load() is not
// called here but when the section is shown.
ScenarioMappingRowView::ScenarioMappingRowView(UserPreferences &preferences, AIScenario scenario, QWidget *parent)
    : QGroupBox(scenarioTitle(scenario), parent), m_preferences(preferences), m_row(preferences, scenario)
{
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    m_useDefault = new QCheckBox(text(QStringLiteral("使用默认配置")), this);
    m_useDefault->setAccessibleName(m_useDefault->text());
    layout->addWidget(m_useDefault);

    // m_choice wraps everything that matters only without the default configuration, so refresh()
    // hides it with one call. m_modelBlock sits inside it and is hidden separately while no
    // profile is selected.
    m_choice = new QWidget(this);
    auto *choice = new QVBoxLayout(m_choice);
    choice->setContentsMargins(0, 0, 0, 0);
    choice->setSpacing(10);
    auto *pickerRow = new QHBoxLayout;
    pickerRow->addWidget(plainLabel(text(QStringLiteral("AI 服务")), m_choice));
    m_picker = new QComboBox(m_choice);
    m_picker->setAccessibleName(text(QStringLiteral("AI 服务")));
    pickerRow->addWidget(m_picker, 1);
    choice->addLayout(pickerRow);

    m_modelBlock = new QWidget(m_choice);
    auto *model = new QVBoxLayout(m_modelBlock);
    model->setContentsMargins(0, 0, 0, 0);
    model->setSpacing(8);
    model->addWidget(caption(text(QStringLiteral("模型（留空使用服务默认）")), m_modelBlock));
    m_model = new QLineEdit(m_modelBlock);
    m_model->setAccessibleName(text(QStringLiteral("模型（留空使用服务默认）")));
    model->addWidget(m_model);
    // The scroll area keeps a long list of model chips from forcing the whole section wider. Its
    // height of 36 less the row's margins of 4 above and below leaves 28 for a chip.
    auto *chipScroll = new QScrollArea(m_modelBlock);
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setWidgetResizable(true);
    chipScroll->setFixedHeight(36);
    m_chipRow = new QWidget;
    m_chipLayout = new QHBoxLayout(m_chipRow);
    m_chipLayout->setContentsMargins(0, 4, 0, 4);
    m_chipLayout->setSpacing(8);
    chipScroll->setWidget(m_chipRow);
    model->addWidget(chipScroll);
    model->addSpacing(4);
    auto *timeoutLine = new QHBoxLayout;
    timeoutLine->addWidget(caption(text(QStringLiteral("超时时间（留空使用服务默认）")), m_modelBlock));
    timeoutLine->addStretch(1);
    m_timeoutValue = plainLabel(QString(), m_modelBlock);
    timeoutLine->addWidget(m_timeoutValue);
    model->addLayout(timeoutLine);
    auto *sliderLine = new QHBoxLayout;
    m_slider = new QSlider(Qt::Horizontal, m_modelBlock);
    m_slider->setRange(ScenarioMappingRow::sliderMinimum, ScenarioMappingRow::sliderMaximum);
    m_slider->setSingleStep(1);
    m_slider->setAccessibleName(text(QStringLiteral("超时时间（留空使用服务默认）")));
    sliderLine->addWidget(m_slider, 1);
    m_reset = new QPushButton(text(QStringLiteral("重置")), m_modelBlock);
    m_reset->setFlat(true);
    m_reset->setFont(textStyleFont(TextStyle::caption));
    m_reset->setAccessibleName(m_reset->text());
    sliderLine->addWidget(m_reset);
    model->addLayout(sliderLine);
    choice->addWidget(m_modelBlock);
    layout->addWidget(m_choice);

    m_footer = plainLabel(QString(), this);
    m_footer->setFont(textStyleFont(TextStyle::caption));
    m_footer->setForegroundRole(QPalette::PlaceholderText);
    m_footer->setWordWrap(true);
    layout->addWidget(m_footer);

    // Only the user's own edits store: clicked, activated, textEdited, sliderMoved.
    connect(m_useDefault, &QCheckBox::clicked, this, [this](bool on) { m_row.setUseDefault(on); });
    // The item data is the profile id that refresh() stored there; shown names need not be unique,
    // so the id decides.
    connect(m_picker, &QComboBox::activated, this,
            [this](int index) { m_row.pickProfile(m_picker->itemData(index).toUuid()); });
    connect(m_model, &QLineEdit::textEdited, this, [this](const QString &t) { m_row.editModel(t); });
    connect(m_slider, &QSlider::sliderMoved, this, [this](int position) { m_row.moveSlider(position); });
    // This signal arrives before value() is updated, so the new place has to be read from
    // sliderPosition(). Drags are left out because sliderMoved already reports them.
    connect(m_slider, &QSlider::actionTriggered, this, [this](int action) {
        // Keys and page clicks move it without a drag.
        if (action != QAbstractSlider::SliderMove && action != QAbstractSlider::SliderNoAction)
            m_row.moveSlider(m_slider->sliderPosition());
    });
    connect(m_reset, &QPushButton::clicked, this, [this] { m_row.resetTimeout(); });
    connect(&m_row, &ScenarioMappingRow::changed, this, &ScenarioMappingRowView::refresh);
    // The picker lists the profiles themselves, so it must follow profiles added, renamed or
    // removed elsewhere.
    connect(&m_preferences, &UserPreferences::settingChanged, this, [this](Setting s) {
        if (s == Setting::aiServiceProfiles)
            refresh();
    });
    refresh();
}

// Loads on each real show, so a section that comes back starts from m_row.load() again. Restoring
// a minimised window is a spontaneous show and skips it.
void ScenarioMappingRowView::showEvent(QShowEvent *event)
{
    QGroupBox::showEvent(event);
    if (!event->spontaneous())
        m_row.load();
}

// Sets the widgets from m_row and the current profile list. It runs after each change, even in the
// middle of typing or inside a chip's own click, and must not disturb either.
void ScenarioMappingRowView::refresh()
{
    // Keeps the writes below from sending change signals such as toggled or valueChanged; the
    // blocks end when the function returns.
    const QSignalBlocker blockToggle(m_useDefault), blockPicker(m_picker), blockModel(m_model), blockSlider(m_slider);
    m_useDefault->setChecked(m_row.useDefault());
    m_choice->setVisible(!m_row.useDefault());
    m_picker->clear();
    const auto chosen = m_row.pickerSelection();
    // Stays -1, which leaves the picker blank, when nothing is chosen or the chosen id is no
    // longer in the list. With three profiles and the second chosen, count() is 2 after adding it,
    // so current becomes 1.
    int current = -1;
    for (const AIServiceProfile &p : m_preferences.aiServiceProfiles()) {
        m_picker->addItem(p.isDefault ? symbolIcon(QStringLiteral("star.fill")) : QIcon(), shownName(p), p.id);
        if (chosen && *chosen == p.id)
            current = m_picker->count() - 1;
    }
    m_picker->setCurrentIndex(current);
    const auto profile = m_row.selectedProfile();
    m_modelBlock->setVisible(profile.has_value());
    // setText() moves the cursor to the end, so equal text is left alone; otherwise typing in the
    // middle of the field would lose its place at each key.
    if (m_model->text() != m_row.modelOverride())
        m_model->setText(m_row.modelOverride());
    m_model->setPlaceholderText(m_row.modelPlaceholder());

    // A chip's click can lead here through chooseModel(), so the chip may still be on the call
    // stack and must not be deleted at once.
    for (QToolButton *chip : std::as_const(m_chips))
        chip->deleteLater();
    m_chips.clear();
    const QStringList models = m_row.suggestedModels();
    // The first parent of the chip row is the scroll area's viewport, the second the scroll area
    // itself. Hiding the latter frees its fixed height too.
    m_chipRow->parentWidget()->parentWidget()->setVisible(!models.isEmpty());
    if (!models.isEmpty()) {
        // The leading nullopt becomes the chip for the default model, so two suggested models give
        // three chips.
        QList<std::optional<QString>> entries{std::nullopt};
        for (const QString &m : models)
            entries.append(m);
        for (const std::optional<QString> &entry : entries) {
            auto *chip = new QToolButton(m_chipRow);
            chip->setText(entry ? *entry : text(QStringLiteral("使用默认")));
            chip->setAccessibleName(chip->text());
            chip->setFont(textStyleFont(TextStyle::caption));
            const bool marked = m_row.isChipMarked(entry);
            // An alpha of 51 out of 255 is a 20% wash. The same blue and alpha go to chipText() to
            // find the text colour, so change them together.
            chip->setStyleSheet(
                marked ? QStringLiteral("QToolButton { color: %1; background: rgba(0,122,255,51); "
                                        "border: none; border-radius: 4px; padding: 4px 8px; }")
                             .arg(chipText(QColor(0, 122, 255), QColor(0, 122, 255, 51), m_chipRow->palette()).name())
                       : QStringLiteral("QToolButton { background: rgba(128,128,128,26); border: none; "
                                        "border-radius: 4px; padding: 4px 8px; }"));
            connect(chip, &QToolButton::clicked, this, [this, entry] { m_row.chooseModel(entry); });
            m_chipLayout->addWidget(chip);
            m_chips.append(chip);
        }
        m_chipLayout->addStretch(1);
    }
    m_slider->setValue(m_row.sliderPosition());
    m_timeoutValue->setText(m_row.timeoutValueText());
    m_timeoutValue->setForegroundRole(QPalette::PlaceholderText);
    QFont valueFont = textStyleFont(TextStyle::caption);
    // Italic text and a disabled reset button both say that the timeout comes from the profile, so
    // there is nothing to reset.
    valueFont.setItalic(m_row.timeoutIsProfileDefault());
    m_timeoutValue->setFont(valueFont);
    m_reset->setEnabled(!m_row.timeoutIsProfileDefault());
    const QString footer = m_row.footerText();
    m_footer->setText(footer);
    m_footer->setVisible(!footer.isEmpty());
}

// Creates the sections in the order of allAIScenarios(), and rows() keeps that order. The closing
// stretch takes the spare height, so the sections stay at the top at their own size.
AIScenarioMappingView::AIScenarioMappingView(UserPreferences &preferences, QWidget *parent) : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(16);
    for (AIScenario scenario : allAIScenarios()) {
        auto *row = new ScenarioMappingRowView(preferences, scenario, content);
        layout->addWidget(row);
        m_rows.append(row);
    }
    layout->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);
}

} // namespace orvelle::ui
