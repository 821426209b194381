/*
 * Builds the email settings page, where a row of buttons picks one of six sections and only the
 * chosen one is shown. Each section builder creates its widgets, connects user input to preference
 * writes, and leaves in m_refreshSection a closure that copies stored values back into those
 * widgets. Preference, blocked sender and account signals run that closure, so one control affects
 * another by way of the stored value. Choice controls listen to signals that only user input
 * emits, which keeps a refresh from writing back what it has just read. rebuild() swaps sections,
 * and it has to drop the old closure before it discards the widgets that closure points to.
 */
#include "ui/settings/email/email_settings_tab.h"

#include "ai/email_ai_background_service.h"
#include "database/label_store.h"
#include "model/email_reading_theme.h"
#include "preferences/user_preferences.h"
#include "receive/email_notification_service.h"
#include "rules/email_detected_language.h"
#include "rules/email_image_display_preferences.h"
#include "rules/email_junk_filter_action.h"
#include "rules/email_junk_filter_service.h"
#include "store/email_store.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/settings/email/cleanup_duplicate_messages_view.h"
#include "ui/settings/email/image_preferences_manager_view.h"
#include "ui/settings/email/label_management_view.h"
#include "ui/settings/email/notification_settings_view.h"
#include "ui/settings/email/removable_row_list.h"
#include "viewmodel/email_settings_logic.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {

// The column a section page stacks its groups in.
QVBoxLayout *sectionColumn(QWidget *page)
{
    // No margins of its own, because m_holder already insets the page; the 16 px is the gap
    // between one group box and the next.
    auto *v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(16);
    return v;
}

// The vertical layout is part of the contract: callers add widgets through layout() and
// static_cast it to QVBoxLayout to add rows. A different layout type here would make those casts
// invalid.
QGroupBox *group(const QString &title, QWidget *parent)
{
    auto *box = new QGroupBox(title, parent);
    auto *v = new QVBoxLayout(box);
    v->setSpacing(8);
    return box;
}

// A muted, small explanatory line. The colour is taken from a palette role, so it follows the
// theme, and word wrap lets a long sentence grow downwards instead of widening the page.
QLabel *footer(const QString &textValue, QWidget *parent)
{
    QLabel *l = plainLabel(textValue, parent);
    l->setFont(textStyleFont(TextStyle::caption));
    l->setForegroundRole(QPalette::PlaceholderText);
    l->setWordWrap(true);
    return l;
}

// Checkable buttons standing for values; a value none of them stands for checks none.
class Segments : public QWidget
{
public:
    // Each value is held twice: as a button property for show() to compare with, and in the click
    // closure to hand to onPick. No button group ties the buttons together, so a click doesn't
    // uncheck its neighbours; show() does that when a refresh passes it the stored value.
    Segments(QList<QPair<QString, QVariant>> items, std::function<void(QVariant)> onPick, QWidget *parent)
        : QWidget(parent), m_onPick(std::move(onPick))
    {
        auto *h = new QHBoxLayout(this);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(0);
        for (const auto &[label, value] : items) {
            auto *b = new QPushButton(label, this);
            b->setCheckable(true);
            b->setAutoDefault(false);
            b->setProperty("value", value);
            h->addWidget(b);
            m_buttons.append(b);
            connect(b, &QPushButton::clicked, this, [this, value] { m_onPick(value); });
        }
    }
    // Hides QWidget::show() for callers that hold a Segments pointer, so a call needs a value.
    // Matching is by QVariant equality, and setChecked() doesn't emit clicked, so m_onPick isn't
    // called from here.
    void show(const QVariant &value)
    {
        for (QPushButton *b : m_buttons)
            b->setChecked(b->property("value") == value);
    }
    QList<QPushButton *> buttons() const { return m_buttons; }

private:
    // Called with the value of the clicked button; it is invoked unconditionally, so the
    // constructor must be given a callable function.
    std::function<void(QVariant)> m_onPick;
    QList<QPushButton *> m_buttons;
};

// A reading theme's preview: a rounded swatch of its three colours.
class ThemeSwatch : public QWidget
{
public:
    ThemeSwatch(QList<RgbaColor> colors, QWidget *parent) : QWidget(parent), m_colors(std::move(colors))
    {
        setFixedSize(48, 32);
    }

protected:
    // Colour 0 fills the card, colour 1 draws the upper bar and colour 2 the shorter lower bar,
    // like lines of text on a page.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        auto c = [this](int i) {
            // value() returns a default-constructed colour when the list has fewer than three
            // entries, where at() would read out of range.
            const RgbaColor &r = m_colors.value(i);
            return QColor::fromRgbF(float(r.red), float(r.green), float(r.blue), float(r.alpha));
        };
        p.setPen(QPen(palette().color(QPalette::Mid), 1));
        p.setBrush(c(0));
        // The half-pixel inset centres the 1 px outline inside the widget: on the 48 px width it
        // runs from 0.5 to 47.5, so the stroke covers whole pixels and isn't cut at the edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        p.setPen(Qt::NoPen);
        p.setBrush(c(1));
        // The upper bar spans x 10 to 38, which leaves 10 px on both sides of the 48 px card. The
        // lower one starts at the same x but ends at 30.
        p.drawRoundedRect(QRectF(10, 9, 28, 4), 2, 2);
        p.setBrush(c(2));
        p.drawRoundedRect(QRectF(10, 17, 20, 4), 2, 2);
    }

private:
    QList<RgbaColor> m_colors;
};

// Each language is written in its own script and bypasses text(), so its speakers can find it
// whatever language the interface uses. `unknown` gives an empty string. With no default case, the
// compiler can warn when an enumerator is added without a name.
QString languageName(EmailDetectedLanguage language)
{
    switch (language) {
    case EmailDetectedLanguage::chinese:
        return QStringLiteral("中文");
    case EmailDetectedLanguage::english:
        return QStringLiteral("English");
    case EmailDetectedLanguage::japanese:
        return QStringLiteral("日本語");
    case EmailDetectedLanguage::korean:
        return QStringLiteral("한국어");
    case EmailDetectedLanguage::unknown:
        break;
    }
    return QString();
}

// Whatever isn't moveToSpam gets the second wording, so a further action added to the enum needs
// its own branch here or it will be shown under the wrong name.
QString shownName(EmailJunkFilterAction a)
{
    return a == EmailJunkFilterAction::moveToSpam ? text(QStringLiteral("移动到垃圾邮件文件夹"))
                                                  : text(QStringLiteral("标记为垃圾邮件，但保留在原文件夹"));
}

// The item text is the translated name and the item data is the raw value. The handlers store the
// data and the refresh looks it up with findData(), so the wording and the order of the items can
// change without affecting stored settings.
QComboBox *junkActionPicker(QGroupBox *junk, const QString &name)
{
    auto *box = new QComboBox(junk);
    box->setObjectName(name);
    for (const EmailJunkFilterAction a : allEmailJunkFilterActions())
        box->addItem(shownName(a), orvelle::rawValue(a));
    return box;
}

// Expects a group made by group(), since addLayout() is reached through the cast to QVBoxLayout.
// The visible label isn't tied to the combo box as a buddy, so its text is also set as the
// accessible name for screen readers.
void addPickerRow(QGroupBox *junk, const QString &label, QComboBox *box)
{
    auto *row = new QHBoxLayout;
    QLabel *l = plainLabel(label, junk);
    box->setAccessibleName(label);
    row->addWidget(l);
    row->addStretch();
    row->addWidget(box);
    static_cast<QVBoxLayout *>(junk->layout())->addLayout(row);
}

} // namespace

// The string becomes part of text keys and object names: Section::ai gives
// "settings.email.category.ai", "emailSection-ai" and "emailSectionContent-ai". Changing one
// therefore changes the translation that is looked up. Inside this class the name also hides the
// namespace function, which is why the builders write orvelle::rawValue() for their enums.
QString EmailSettingsTab::rawValue(Section section)
{
    switch (section) {
    case Section::reading:
        return QStringLiteral("reading");
    case Section::sending:
        return QStringLiteral("sending");
    case Section::privacy:
        return QStringLiteral("privacy");
    case Section::filtering:
        return QStringLiteral("filtering");
    case Section::ai:
        return QStringLiteral("ai");
    case Section::data:
        return QStringLiteral("data");
    }
    return QString();
}

// The order is the order of the buttons from left to right. A section must be listed here to be
// selectable, because selectSection() looks its button up by id and dereferences the result.
QList<EmailSettingsTab::Section> EmailSettingsTab::allSections()
{
    return {Section::reading, Section::sending, Section::privacy, Section::filtering, Section::ai, Section::data};
}

// A null service pointer means the shared instance. The signal connections are made before the
// first rebuild(), and m_section must already hold the starting section by then, since it decides
// both the checked button and the content.
EmailSettingsTab::EmailSettingsTab(UserPreferences *preferences, EmailNotificationService *notifications,
                                   EmailImageDisplayPreferences *images, EmailJunkFilterService *junkFilter,
                                   EmailStore *store, LabelStore *labels, QWidget *parent)
    : QWidget(parent), m_preferences(preferences ? *preferences : UserPreferences::shared()),
      m_notifications(notifications ? *notifications : EmailNotificationService::shared()),
      m_images(images ? *images : EmailImageDisplayPreferences::shared()),
      m_junkFilter(junkFilter ? *junkFilter : EmailJunkFilterService::shared()),
      m_store(store ? *store : EmailStore::shared()), m_labels(labels ? *labels : LabelStore::shared())
{
    setObjectName(QStringLiteral("emailSettingsTab"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto *pickerRow = new QHBoxLayout;
    pickerRow->setContentsMargins(20, 14, 20, 8);
    pickerRow->setSpacing(0);
    pickerRow->addStretch();
    m_picker = new QButtonGroup(this);
    m_picker->setExclusive(true);
    for (const Section s : allSections()) {
        auto *b = new QPushButton(text(QStringLiteral("settings.email.category.") + rawValue(s)), this);
        b->setObjectName(QStringLiteral("emailSection-") + rawValue(s));
        b->setCheckable(true);
        b->setAutoDefault(false);
        // Latin and CJK labels have different line heights: every tab takes the row's height.
        b->setSizePolicy(b->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
        // The enum value serves as the button id, so idClicked can be cast straight back to a
        // Section.
        m_picker->addButton(b, int(s));
        pickerRow->addWidget(b);
    }
    pickerRow->addStretch();
    v->addLayout(pickerRow);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *page = new QWidget(scroll);
    m_holder = new QVBoxLayout(page);
    m_holder->setContentsMargins(20, 8, 20, 20);
    // This stretch stays the last item. rebuild() inserts the content at index 0, above it, so a
    // short section keeps to the top instead of being spread over the height of the scroll area.
    m_holder->addStretch();
    scroll->setWidget(page);
    v->addWidget(scroll, 1);
    // idClicked comes from user clicks and not from setChecked(), so selectSection() can check the
    // button itself without being called again.
    connect(m_picker, &QButtonGroup::idClicked, this, [this](int id) { selectSection(Section(id)); });
    // The member is read at the time of each signal, so these connections serve whichever section
    // is current and rebuild() has no need to reconnect them. The test covers the moment in a
    // rebuild when no closure is set.
    auto refresh = [this] {
        if (m_refreshSection)
            m_refreshSection();
    };
    connect(&m_preferences, &UserPreferences::settingChanged, this, refresh);
    connect(&m_junkFilter, &EmailJunkFilterService::blockedSendersChanged, this, refresh);
    connect(&m_store, &EmailStore::accountsChanged, this, refresh);
    // Checking the button from code emits no idClicked, so the first section has to be built
    // explicitly on the next line.
    m_picker->button(int(m_section))->setChecked(true);
    rebuild();
}

// Catches up with what may have changed while the tab was hidden. No signal from m_images is
// connected, so the copy in m_imagePreferences is only as fresh as the last read here or in
// openImagePreferences(), or the last report from the manager sheet.
void EmailSettingsTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // On show: the image choices first, then the blocked senders.
    m_imagePreferences = m_images.allSettings();
    m_junkFilter.reloadBlockedSenders();
    // Run explicitly because a new image map alone triggers none of the connected signals; without
    // it the count on the privacy section's button would stay old.
    if (m_refreshSection)
        m_refreshSection();
}

// Serves a click on the picker and a call from code alike: in the second case the button isn't
// checked yet, so it is checked here before anything else.
void EmailSettingsTab::selectSection(Section section)
{
    m_picker->button(int(section))->setChecked(true);
    // Picking the current section again keeps its widgets and whatever state they hold. The
    // m_content test lets the call through when nothing has been built yet.
    if (section == m_section && m_content)
        return;
    m_section = section;
    rebuild();
}

// Replaces the shown section with a freshly built one for m_section. The order is: drop the
// closure, detach the old widgets, build, insert, show, then fill in the values.
void EmailSettingsTab::rebuild()
{
    // The old closure holds plain pointers to widgets that are about to go. With it cleared, a
    // signal that arrives during the swap finds nothing to run.
    m_refreshSection = nullptr;
    if (m_content) {
        // Hiding and unparenting take the old content off the page at once, while deleteLater()
        // leaves the destruction to the event loop, so a widget whose signal is still being
        // handled isn't deleted beneath its handler.
        m_content->hide();
        m_content->setParent(nullptr);
        m_content->deleteLater();
    }
    // Each builder returns a widget without a parent and sets m_refreshSection as a side effect. A
    // new section needs a case here that does both, or its widgets will never receive stored
    // values.
    switch (m_section) {
    case Section::reading:
        m_content = buildReading();
        break;
    case Section::sending:
        m_content = buildSending();
        break;
    case Section::privacy:
        m_content = buildPrivacy();
        break;
    case Section::filtering:
        m_content = buildFiltering();
        break;
    case Section::ai:
        m_content = buildAI();
        break;
    case Section::data:
        m_content = buildData();
        break;
    }
    m_content->setObjectName(QStringLiteral("emailSectionContent-") + rawValue(m_section));
    // Inserting into the layout gives the content its parent, the scrolled page, which owns it
    // from here on.
    m_holder->insertWidget(0, m_content);
    m_content->show();
    // The builders leave check boxes, pickers and editors at their defaults; this first run loads
    // the stored values and hides the rows that depend on a switch being on.
    if (m_refreshSection)
        m_refreshSection();
}

// Puts together three groups: notifications, list display and reading display.
// NotificationSettingsView is handed the preferences and the service directly and isn't touched by
// this section's refresh closure.
QWidget *EmailSettingsTab::buildReading()
{
    auto *w = new QWidget;
    QVBoxLayout *v = sectionColumn(w);
    QGroupBox *notifications = group(text(QStringLiteral("notification.section"), QStringLiteral("通知")), w);
    notifications->layout()->addWidget(new NotificationSettingsView(m_preferences, m_notifications, notifications));
    v->addWidget(notifications);

    QGroupBox *display = group(text(QStringLiteral("显示")), w);
    auto *attachments = new QCheckBox(text(QStringLiteral("显示附件")), display);
    attachments->setObjectName(QStringLiteral("emailShowAttachments"));
    attachments->setToolTip(text(QStringLiteral("在邮件列表中显示附件信息")));
    auto *images = new QCheckBox(text(QStringLiteral("显示图片")), display);
    images->setObjectName(QStringLiteral("emailShowImages"));
    images->setToolTip(text(QStringLiteral("在邮件正文中显示图片（默认关闭以保护隐私）")));
    display->layout()->addWidget(attachments);
    display->layout()->addWidget(images);
    v->addWidget(display);

    QGroupBox *reading = group(text(QStringLiteral("settings.readingDisplay"), QStringLiteral("阅读显示")), w);
    const QList<QPushButton *> themeButtons = addThemePicker(reading);

    // Pairs of shown name and raw value. The name goes on the button, and the raw value is what a
    // click stores and what show() compares with.
    QList<QPair<QString, QVariant>> sizes;
    for (const EmailFontSize f : allEmailFontSizes())
        sizes.append({displayName(f), orvelle::rawValue(f)});
    auto *fontSize = new Segments(
        sizes, [this](QVariant v) { m_preferences.setInteger(Setting::emailReadingFontSize, v.toInt()); }, reading);
    fontSize->setObjectName(QStringLiteral("emailReadingFontSize"));
    auto *fontRow = new QHBoxLayout;
    fontRow->addWidget(plainLabel(text(QStringLiteral("settings.fontSize"), QStringLiteral("字体大小")), reading));
    fontRow->addStretch();
    fontRow->addWidget(fontSize);
    static_cast<QVBoxLayout *>(reading->layout())->addLayout(fontRow);

    QList<QPair<QString, QVariant>> spacings;
    for (const EmailLineSpacing s : allEmailLineSpacings())
        spacings.append({displayName(s), orvelle::rawValue(s)});
    auto *lineSpacing = new Segments(
        spacings, [this](QVariant v) { m_preferences.setText(Setting::emailReadingLineSpacing, v.toString()); },
        reading);
    lineSpacing->setObjectName(QStringLiteral("emailReadingLineSpacing"));
    auto *spacingRow = new QHBoxLayout;
    spacingRow->addWidget(plainLabel(text(QStringLiteral("settings.lineSpacing"), QStringLiteral("行距")), reading));
    spacingRow->addStretch();
    spacingRow->addWidget(lineSpacing);
    static_cast<QVBoxLayout *>(reading->layout())->addLayout(spacingRow);

    auto *compact = new QCheckBox(
        text(QStringLiteral("settings.reading.compactBlankLines"), QStringLiteral("压缩多余空白行")), reading);
    compact->setObjectName(QStringLiteral("emailCompactBlankLines"));
    compact->setToolTip(
        text(QStringLiteral("settings.reading.compactBlankLines.help"),
             QStringLiteral("AI 翻译后正文经常带大量空行,广告邮件也常常正文 + 几十段空白。关闭后保持原始空白结构。")));
    reading->layout()->addWidget(compact);
    auto *translate =
        new QCheckBox(text(QStringLiteral("settings.autoTranslate.enabled"), QStringLiteral("自动翻译")), reading);
    translate->setObjectName(QStringLiteral("emailAutoTranslateEnabled"));
    translate->setToolTip(
        text(QStringLiteral("settings.autoTranslate.enabled.help"), QStringLiteral("自动翻译外语邮件")));
    reading->layout()->addWidget(translate);
    // Filled by buildIgnoredLanguages() through the reference and then copied into the refresh
    // closure, which needs each box together with its language code.
    QList<QPair<QString, QCheckBox *>> languageBoxes;
    QWidget *languages = buildIgnoredLanguages(reading, languageBoxes);
    reading->layout()->addWidget(languages);
    reading->layout()->addWidget(
        footer(text(QStringLiteral("settings.readingDisplay.footer"), QStringLiteral("这些设置只影响邮件正文的显示。")),
               reading));
    v->addWidget(reading);

    connect(attachments, &QCheckBox::clicked, this,
            [this](bool on) { m_preferences.setBool(Setting::emailShowAttachments, on); });
    connect(images, &QCheckBox::clicked, this,
            [this](bool on) { m_preferences.setBool(Setting::emailShowImages, on); });
    connect(compact, &QCheckBox::clicked, this,
            [this](bool on) { m_preferences.setBool(Setting::emailCompactBlankLines, on); });
    // A click here only stores the setting. The language row appears or disappears once
    // settingChanged has run the refresh, which sets the box and then derives the row's visibility
    // from it.
    connect(translate, &QCheckBox::clicked, this,
            [this](bool on) { m_preferences.setBool(Setting::emailAutoTranslateEnabled, on); });
    // The closure captures plain widget pointers, all of them descendants of w. Watching w alone
    // is therefore enough: once it is destroyed the guard reads null and the closure returns
    // before it touches any of them.
    QPointer<QWidget> guard(w);
    m_refreshSection = [this, guard, attachments, images, themeButtons, fontSize, lineSpacing, compact, translate,
                        languages, languageBoxes] {
        if (!guard)
            return;
        attachments->setChecked(m_preferences.boolValue(Setting::emailShowAttachments));
        images->setChecked(m_preferences.boolValue(Setting::emailShowImages));
        const QString theme = m_preferences.textValue(Setting::emailReadingThemeMode);
        // The stored mode is matched by object name: a stored "x" would check the button named
        // "theme-x" and uncheck the rest. A stored text that no button carries leaves them all
        // unchecked.
        for (QPushButton *b : themeButtons)
            b->setChecked(b->objectName() == QStringLiteral("theme-") + theme);
        fontSize->show(int(m_preferences.integerValue(Setting::emailReadingFontSize)));
        lineSpacing->show(m_preferences.textValue(Setting::emailReadingLineSpacing));
        compact->setChecked(m_preferences.boolValue(Setting::emailCompactBlankLines));
        translate->setChecked(m_preferences.boolValue(Setting::emailAutoTranslateEnabled));
        // Reads the box that was set on the line before, so these two lines must keep their order.
        languages->setVisible(translate->isChecked());
        const QStringList ignored = m_preferences.textListValue(Setting::emailAutoTranslateIgnoredLanguages);
        // A checked box means the language is in the ignored list, that is, mail in it is left
        // untranslated.
        for (const auto &[code, box] : languageBoxes)
            box->setChecked(ignored.contains(code));
    };
    return w;
}

// Adds the title and a row with one button for each reading theme. The buttons are returned
// because the caller's refresh closure decides which is checked; they share no exclusive button
// group, so the click handler only stores the mode.
QList<QPushButton *> EmailSettingsTab::addThemePicker(QGroupBox *reading)
{
    auto *themeTitle = plainLabel(text(QStringLiteral("settings.readingTheme"), QStringLiteral("阅读主题")), reading);
    themeTitle->setFont(textStyleFont(TextStyle::subheadline));
    reading->layout()->addWidget(themeTitle);
    auto *themes = new QHBoxLayout;
    themes->setSpacing(10);
    QList<QPushButton *> themeButtons;
    for (const EmailReadingThemeMode mode : allEmailReadingThemeModes()) {
        auto *b = new QPushButton(reading);
        b->setObjectName(QStringLiteral("theme-") + orvelle::rawValue(mode));
        b->setCheckable(true);
        b->setFlat(true);
        b->setAutoDefault(false);
        b->setAccessibleName(displayName(mode));
        b->setToolTip(displayName(mode));
        auto *col = new QVBoxLayout(b);
        col->setContentsMargins(4, 4, 4, 4);
        col->setSpacing(4);
        // A push button's own size hint knows nothing of the layout inside it: the layout sets the
        // button's minimum (at least 64 px square), so the name is never cut.
        col->setSizeConstraint(QLayout::SetMinimumSize);
        // In a vertical layout the strut sets a minimum width: 64 - 2 * 4 = 56 px of content, and
        // the 4 px margins on both sides bring the button back to 64. If the margins change, this
        // sum must change with them.
        col->addStrut(64 - 2 * 4);
        // The colours are resolved once, when the button is built. A refresh doesn't recompute
        // them; a rebuild of the section does.
        col->addWidget(new ThemeSwatch(previewColors(resolvedTheme(mode)), b), 0, Qt::AlignHCenter);
        QLabel *name = plainLabel(displayName(mode), b);
        name->setFont(textStyleFont(TextStyle::caption2));
        name->setAlignment(Qt::AlignCenter);
        col->addWidget(name);
        themes->addWidget(b);
        themeButtons.append(b);
        connect(b, &QPushButton::clicked, this,
                [this, mode] { m_preferences.setText(Setting::emailReadingThemeMode, orvelle::rawValue(mode)); });
    }
    themes->addStretch();
    static_cast<QVBoxLayout *>(reading->layout())->addLayout(themes);
    return themeButtons;
}

// Appends to the caller's list and doesn't clear it first. The heading and the boxes sit in a
// widget of their own, so the caller can hide both with a single setVisible() when automatic
// translation is off.
QWidget *EmailSettingsTab::buildIgnoredLanguages(QGroupBox *reading, QList<QPair<QString, QCheckBox *>> &languageBoxes)
{
    auto *languages = new QWidget(reading);
    languages->setObjectName(QStringLiteral("ignoredLanguages"));
    auto *lv = new QVBoxLayout(languages);
    lv->setContentsMargins(2, 0, 0, 0);
    lv->addWidget(footer(
        text(QStringLiteral("settings.autoTranslate.ignoredLanguages"), QStringLiteral("不翻译这些语言")), languages));
    auto *lrow = new QHBoxLayout;
    lrow->setSpacing(14);
    for (const EmailDetectedLanguage language : selectableLanguages()) {
        auto *box = new QCheckBox(languageName(language), languages);
        const QString code = orvelle::rawValue(language);
        box->setObjectName(QStringLiteral("ignore-") + code);
        lrow->addWidget(box);
        languageBoxes.append({code, box});
        // The code is captured by value, since the loop's variables are gone by the time a box is
        // clicked. Each click adds or removes just its own language, so the other entries aren't
        // rewritten from the state of the boxes.
        connect(box, &QCheckBox::clicked, this,
                [this, code](bool on) { m_preferences.setAutoTranslateIgnored(code, on); });
    }
    lrow->addStretch();
    lv->addLayout(lrow);
    return languages;
}

// Puts together automatic reply, signature and undo send. The reply template and the undo delay
// are shown only while their switches are on, which the refresh closure decides.
QWidget *EmailSettingsTab::buildSending()
{
    auto *w = new QWidget;
    QVBoxLayout *v = sectionColumn(w);
    QGroupBox *reply = group(text(QStringLiteral("自动回复")), w);
    auto *replyOn = new QCheckBox(text(QStringLiteral("启用自动回复")), reply);
    replyOn->setObjectName(QStringLiteral("emailAutoReplyEnabled"));
    replyOn->setToolTip(text(QStringLiteral("收到新邮件时自动发送回复（排除no-reply地址）")));
    auto *templ = new QPlainTextEdit(reply);
    templ->setObjectName(QStringLiteral("emailAutoReplyTemplate"));
    templ->setFixedHeight(100);
    templ->setAccessibleName(replyOn->text());
    reply->layout()->addWidget(replyOn);
    reply->layout()->addWidget(templ);
    v->addWidget(reply);

    QGroupBox *signature = group(text(QStringLiteral("settings.signature.section"), QStringLiteral("签名")), w);
    auto *sig = new QCheckBox(
        text(QStringLiteral("settings.signature.autoReply"), QStringLiteral("回复时自动添加签名")), signature);
    sig->setObjectName(QStringLiteral("emailAutoSignatureOnReplyEnabled"));
    sig->setToolTip(
        text(QStringLiteral("settings.signature.autoReply.help"), QStringLiteral("回复邮件时自动插入默认签名")));
    signature->layout()->addWidget(sig);
    signature->layout()->addWidget(footer(
        text(QStringLiteral("settings.signature.autoReply.footer"), QStringLiteral("签名在邮件签名设置中管理。")),
        signature));
    v->addWidget(signature);

    QGroupBox *undo = group(text(QStringLiteral("settings.undo.send"), QStringLiteral("撤销发送")), w);
    auto *undoOn = new QCheckBox(text(QStringLiteral("settings.undo.send"), QStringLiteral("撤销发送")), undo);
    undoOn->setObjectName(QStringLiteral("undoSendEnabled"));
    undoOn->setToolTip(
        text(QStringLiteral("settings.undo.send.description"), QStringLiteral("发送后短时间内可以撤销")));
    // A widget rather than a bare layout, because a layout can't be hidden: this way the label and
    // the combo box disappear together.
    auto *delayRow = new QWidget(undo);
    auto *dr = new QHBoxLayout(delayRow);
    dr->setContentsMargins(0, 0, 0, 0);
    QLabel *delayLabel =
        plainLabel(text(QStringLiteral("settings.undo.send.delay"), QStringLiteral("撤销时限")), delayRow);
    auto *delay = new QComboBox(delayRow);
    delay->setObjectName(QStringLiteral("undoSendDelaySeconds"));
    delay->setAccessibleName(delayLabel->text());
    // The number of seconds is used twice, in the formatted text and as the item's data. The
    // choice for 5 carries the int 5, which the activated handler stores and the refresh looks
    // for.
    for (const int s : {5, 10, 15, 30})
        delay->addItem(format(text(QStringLiteral("settings.undo.send.seconds"), QStringLiteral("%d 秒")), s), s);
    dr->addWidget(delayLabel);
    dr->addStretch();
    dr->addWidget(delay);
    undo->layout()->addWidget(undoOn);
    undo->layout()->addWidget(delayRow);
    v->addWidget(undo);

    connect(replyOn, &QCheckBox::clicked, this,
            [this](bool on) { m_preferences.setBool(Setting::emailAutoReplyEnabled, on); });
    // Unlike clicked, textChanged is also emitted when code sets the text. The "refreshing"
    // property marks that case, so loading the stored template isn't mistaken for typing and
    // written back.
    connect(templ, &QPlainTextEdit::textChanged, this, [this, templ] {
        if (templ->property("refreshing").toBool())
            return;
        m_preferences.setText(Setting::emailAutoReplyTemplate, templ->toPlainText());
    });
    connect(sig, &QCheckBox::clicked, this,
            [this](bool on) { m_preferences.setBool(Setting::emailAutoSignatureOnReplyEnabled, on); });
    connect(undoOn, &QCheckBox::clicked, this,
            [this](bool on) { m_preferences.setBool(Setting::undoSendEnabled, on); });
    connect(delay, &QComboBox::activated, this, [this, delay](int i) {
        m_preferences.setInteger(Setting::undoSendDelaySeconds, delay->itemData(i).toInt());
    });
    QPointer<QWidget> guard(w);
    m_refreshSection = [this, guard, replyOn, templ, sig, undoOn, delayRow, delay] {
        if (!guard)
            return;
        replyOn->setChecked(m_preferences.boolValue(Setting::emailAutoReplyEnabled));
        templ->setVisible(replyOn->isChecked());
        const QString stored = m_preferences.textValue(Setting::emailAutoReplyTemplate);
        // Replacing the text resets the cursor and the undo history, so it is done only when the
        // text differs. While the user types, each change is stored first and the refresh that
        // follows finds both sides equal, which leaves the editor alone.
        if (templ->toPlainText() != stored) {
            // setPlainText() emits textChanged before it returns, so the flag needs to be up for
            // just this one call. It must be lowered again, or later typing would no longer be
            // saved.
            templ->setProperty("refreshing", true);
            templ->setPlainText(stored);
            templ->setProperty("refreshing", false);
        }
        sig->setChecked(m_preferences.boolValue(Setting::emailAutoSignatureOnReplyEnabled));
        undoOn->setChecked(m_preferences.boolValue(Setting::undoSendEnabled));
        delayRow->setVisible(undoOn->isChecked());
        // The stored number is cast to int to match the item data. findData() gives -1 for a value
        // that isn't offered: a stored 20 would leave the box with no selection, and the setting
        // itself stays as it was.
        delay->setCurrentIndex(delay->findData(int(m_preferences.integerValue(Setting::undoSendDelaySeconds))));
    };
    return w;
}

// Puts together the read receipt and mark-as-read group and the privacy group. Most texts are
// fixed here; the mark-as-read footer and the label of the image button depend on stored state and
// are set at each refresh.
QWidget *EmailSettingsTab::buildPrivacy()
{
    auto *w = new QWidget;
    QVBoxLayout *v = sectionColumn(w);
    QGroupBox *receipts = group(text(QStringLiteral("读回执 / 标已读")), w);
    auto *receipt = new QCheckBox(text(QStringLiteral("发送读回执")), receipts);
    receipt->setObjectName(QStringLiteral("emailReadReceiptEnabled"));
    receipt->setToolTip(text(QStringLiteral("阅读邮件时发送已读回执（默认关闭以保护隐私）")));
    auto *markRow = new QHBoxLayout;
    QLabel *markLabel = plainLabel(text(QStringLiteral("自动标已读")), receipts);
    auto *mark = new QComboBox(receipts);
    mark->setObjectName(QStringLiteral("emailMarkAsReadDelaySeconds"));
    mark->setAccessibleName(markLabel->text());
    mark->setToolTip(text(QStringLiteral("打开邮件后停留多久标记已读。鼠标点击与上下键切换使用同一延迟；切走会取消上一"
                                         "封的倒计时。默认 3 秒，选「仅手动」则永不自动标记。")));
    // The numbers are seconds and go into the setting unchanged. Two are special: 0 means at once,
    // and -1 means by hand only, a value the refresh below also tests for when it chooses the
    // footer.
    const QList<QPair<QString, int>> choices = {
        {text(QStringLiteral("立即")), 0},     {text(QStringLiteral("1 秒后")), 1},
        {text(QStringLiteral("3 秒后")), 3},   {text(QStringLiteral("5 秒后")), 5},
        {text(QStringLiteral("10 秒后")), 10}, {text(QStringLiteral("仅手动")), -1}};
    for (const auto &[label, value] : choices)
        mark->addItem(label, value);
    markRow->addWidget(markLabel);
    markRow->addStretch();
    markRow->addWidget(mark);
    receipts->layout()->addWidget(receipt);
    static_cast<QVBoxLayout *>(receipts->layout())->addLayout(markRow);
    // Created empty, because its wording depends on the chosen delay.
    QLabel *markFooter = footer(QString(), receipts);
    markFooter->setObjectName(QStringLiteral("markAsReadFooter"));
    receipts->layout()->addWidget(markFooter);
    v->addWidget(receipts);

    QGroupBox *privacy = group(text(QStringLiteral("隐私")), w);
    auto *super = new QCheckBox(text(QStringLiteral("超级隐私模式")), privacy);
    super->setObjectName(QStringLiteral("emailSuperPrivacyMode"));
    super->setToolTip(text(QStringLiteral("一旦开启，永远不会加载任何远程内容、不会显示图片、不会发送读回执等")));
    QLabel *notice =
        footer(text(QStringLiteral("超级隐私模式已启用：所有远程内容将被阻止，图片不会显示，读回执不会发送")), privacy);
    notice->setObjectName(QStringLiteral("superPrivacyNotice"));
    auto *entry =
        new QPushButton(symbolIcon(QStringLiteral("photo.fill")), text(QStringLiteral("管理图片显示偏好")), privacy);
    entry->setObjectName(QStringLiteral("imagePreferencesEntry"));
    entry->setFlat(true);
    entry->setAutoDefault(false);
    entry->setToolTip(text(QStringLiteral("查看和管理已保存的图片显示偏好设置")));
    privacy->layout()->addWidget(super);
    privacy->layout()->addWidget(notice);
    privacy->layout()->addWidget(entry);
    privacy->layout()->addWidget(
        footer(text(QStringLiteral("超级隐私模式会覆盖所有其他设置，确保最大程度的隐私保护")), privacy));
    v->addWidget(privacy);

    connect(receipt, &QCheckBox::clicked, this,
            [this](bool on) { m_preferences.setBool(Setting::emailReadReceiptEnabled, on); });
    connect(mark, &QComboBox::activated, this, [this, mark](int i) {
        m_preferences.setInteger(Setting::emailMarkAsReadDelaySeconds, mark->itemData(i).toInt());
    });
    connect(super, &QCheckBox::clicked, this,
            [this](bool on) { m_preferences.setBool(Setting::emailSuperPrivacyMode, on); });
    // The slot returns the sheet for callers in code; when it is reached through the signal, the
    // result is ignored.
    connect(entry, &QPushButton::clicked, this, &EmailSettingsTab::openImagePreferences);
    QPointer<QWidget> guard(w);
    m_refreshSection = [this, guard, receipt, mark, markFooter, super, notice, entry] {
        if (!guard)
            return;
        receipt->setChecked(m_preferences.boolValue(Setting::emailReadReceiptEnabled));
        const int delay = int(m_preferences.integerValue(Setting::emailMarkAsReadDelaySeconds));
        mark->setCurrentIndex(mark->findData(delay));
        markFooter->setText(
            delay == -1 ? text(QStringLiteral("仅手动模式下，邮件永远不会被自动标已读，需要使用菜单或右键手动标读。"))
                        : text(QStringLiteral(
                              "打开邮件并停留所选时间后标记为已读；提前切走不会误标，服务器同步也会随之更新。")));
        super->setChecked(m_preferences.boolValue(Setting::emailSuperPrivacyMode));
        notice->setVisible(super->isChecked());
        // The label is composed from the base text each time, so repeated refreshes don't pile up
        // counts. With an empty map the base stands alone; with three entries it is followed by
        // two spaces and the count 3.
        const QString base = text(QStringLiteral("管理图片显示偏好"));
        entry->setText(m_imagePreferences.isEmpty() ? base
                                                    : base + QStringLiteral("  ") +
                               format(text(QStringLiteral("%lld 项")), qlonglong(m_imagePreferences.size())));
    };
    return w;
}

// Puts together the junk and blocked sender group, the rules group and the label group. Only the
// first takes part in the refresh closure.
QWidget *EmailSettingsTab::buildFiltering()
{
    auto *w = new QWidget;
    QVBoxLayout *v = sectionColumn(w);
    QGroupBox *junk = group(text(QStringLiteral("垃圾邮件 / 黑名单")), w);
    auto *junkOn = new QCheckBox(text(QStringLiteral("启用智能垃圾邮件过滤")), junk);
    junkOn->setObjectName(QStringLiteral("emailJunkFilterEnabled"));
    junkOn->setToolTip(text(QStringLiteral("使用本地启发式评分和轻量离群检测识别可疑邮件")));
    QComboBox *junkAction = junkActionPicker(junk, QStringLiteral("emailJunkFilterAction"));
    auto *blockedOn = new QCheckBox(text(QStringLiteral("启用黑名单邮件过滤")), junk);
    blockedOn->setObjectName(QStringLiteral("emailBlockedSenderFilterEnabled"));
    QComboBox *blockedAction = junkActionPicker(junk, QStringLiteral("emailBlockedSenderAction"));
    junk->layout()->addWidget(junkOn);
    addPickerRow(junk, text(QStringLiteral("垃圾邮件行为")), junkAction);
    junk->layout()->addWidget(blockedOn);
    addPickerRow(junk, text(QStringLiteral("黑名单命中行为")), blockedAction);

    auto *entryRow = new QHBoxLayout;
    // Starts with the text kept in m_newBlockedSender, which the textChanged handler updates on
    // each edit. A half-typed address therefore survives a switch to another section, although the
    // field itself is destroyed.
    auto *field = new QLineEdit(m_newBlockedSender, junk);
    field->setObjectName(QStringLiteral("newBlockedSender"));
    field->setPlaceholderText(QStringLiteral("someone@example.com") + text(QStringLiteral(" 或 ")) +
                              QStringLiteral("@example.com"));
    field->setAccessibleName(field->placeholderText());
    auto *add = new QPushButton(text(QStringLiteral("添加")), junk);
    add->setObjectName(QStringLiteral("blockedSenderAdd"));
    add->setAutoDefault(false);
    entryRow->addWidget(field, 1);
    entryRow->addWidget(add);
    static_cast<QVBoxLayout *>(junk->layout())->addLayout(entryRow);
    auto *list = new RemovableRowList(junk);
    list->setObjectName(QStringLiteral("blockedSenderList"));
    list->setAccessibleName(text(QStringLiteral("垃圾邮件 / 黑名单")));
    list->setDeleteText(text(QStringLiteral("delete"), QStringLiteral("删除")));
    QLabel *none = footer(text(QStringLiteral("暂无黑名单地址")), junk);
    none->setObjectName(QStringLiteral("blockedSendersEmpty"));
    junk->layout()->addWidget(none);
    junk->layout()->addWidget(list);
    junk->layout()->addWidget(
        footer(text(QStringLiteral("黑名单精确匹配邮箱，也支持填入域名或 ")) + QStringLiteral("@example.com") +
                   text(QStringLiteral("。智能过滤会综合主题、链接、远程资源、发件域名和异常特征评分。")),
               junk));
    v->addWidget(junk);

    v->addWidget(buildRulesGroup(w));
    v->addWidget(buildLabelsGroup(w));

    connect(junkOn, &QCheckBox::clicked, this,
            [this](bool on) { m_preferences.setBool(Setting::emailJunkFilterEnabled, on); });
    connect(blockedOn, &QCheckBox::clicked, this,
            [this](bool on) { m_preferences.setBool(Setting::emailBlockedSenderFilterEnabled, on); });
    connect(junkAction, &QComboBox::activated, this, [this, junkAction](int i) {
        m_preferences.setText(Setting::emailJunkFilterAction, junkAction->itemData(i).toString());
    });
    connect(blockedAction, &QComboBox::activated, this, [this, blockedAction](int i) {
        m_preferences.setText(Setting::emailBlockedSenderAction, blockedAction->itemData(i).toString());
    });
    // Adding needs text that isn't just spaces and an account to block for. Both the field's
    // handler and the refresh ask this, so the button also follows a change of accounts while the
    // text stays the same.
    auto canAdd = [this, field] {
        return !field->text().trimmed().isEmpty() && m_store.preferredAccount().has_value();
    };
    connect(field, &QLineEdit::textChanged, this, [this, add, canAdd](const QString &t) {
        m_newBlockedSender = t;
        add->setEnabled(canAdd());
    });
    connect(add, &QPushButton::clicked, this, [this, field] {
        // Asked again at the click, because the account that enabled the button may be gone by
        // now; the click then does nothing and the typed text is kept.
        const auto account = m_store.preferredAccount();
        if (!account)
            return;
        m_junkFilter.blockSender(account->id, field->text(), std::nullopt);
        // Clearing the field emits textChanged, and that handler empties m_newBlockedSender and
        // disables the button, so neither needs resetting here.
        field->clear();
    });
    QPointer<QWidget> guard(w);
    // The row number refers to the list as shown, which is filtered and so needn't match the
    // service's own list. The entry to remove is taken from the row's key, after a check that the
    // row exists.
    connect(list, &RemovableRowList::removeRequested, this, [this, list](int row) {
        if (row >= 0 && row < list->rows().size())
            m_junkFilter.removeBlockedSender(list->rows().at(row).key.value<BlockedSender>());
    });
    m_refreshSection = [this, guard, junkOn, junkAction, blockedOn, blockedAction, add, canAdd, list, none] {
        if (!guard)
            return;
        junkOn->setChecked(m_preferences.boolValue(Setting::emailJunkFilterEnabled));
        junkAction->setCurrentIndex(junkAction->findData(m_preferences.textValue(Setting::emailJunkFilterAction)));
        // An action can be chosen only while its filter is on. The state is read from the box set
        // two lines earlier, and a disabled picker still shows the stored action.
        junkAction->setEnabled(junkOn->isChecked());
        blockedOn->setChecked(m_preferences.boolValue(Setting::emailBlockedSenderFilterEnabled));
        blockedAction->setCurrentIndex(
            blockedAction->findData(m_preferences.textValue(Setting::emailBlockedSenderAction)));
        blockedAction->setEnabled(blockedOn->isChecked());
        add->setEnabled(canAdd());
        // The list is filled again at each refresh, so a change in blocked senders or in accounts
        // shows up through the same closure.
        showBlockedSenders(list, none);
    };
    return w;
}

// Holds just a button and a footer and shows no stored value, so the refresh closure has nothing
// to do here.
QGroupBox *EmailSettingsTab::buildRulesGroup(QWidget *w)
{
    QGroupBox *rules = group(text(QStringLiteral("rules.title"), QStringLiteral("邮件规则")), w);
    auto *rulesButton = new QPushButton(symbolIcon(QStringLiteral("slider.horizontal.3")),
                                        text(QStringLiteral("rules.manage"), QStringLiteral("管理邮件规则")), rules);
    rulesButton->setObjectName(QStringLiteral("openRuleManagement"));
    rulesButton->setFlat(true);
    rulesButton->setAutoDefault(false);
    rulesButton->setToolTip(
        text(QStringLiteral("rules.manage.help"), QStringLiteral("创建结构化规则，并可预览或应用到已有本地邮件。")));
    rules->layout()->addWidget(rulesButton);
    rules->layout()->addWidget(footer(text(QStringLiteral("rules.settings.footer"),
                                           QStringLiteral("规则在本地执行，可按发件人、主题、正文、附件和读态匹配邮件，"
                                                          "再标读、加标签、标重要或归入垃圾/删除状态。")),
                                      rules));
    connect(rulesButton, &QPushButton::clicked, this, [this] {
        // The rule sheet is opened by a function held in this member, called with the tab as its
        // argument. When none is set, the click has no effect.
        if (m_openRuleSheet)
            m_openRuleSheet(this);
    });
    return rules;
}

// The embedded view works on the label store by itself; this section neither refreshes it nor
// listens to it.
QGroupBox *EmailSettingsTab::buildLabelsGroup(QWidget *w)
{
    QGroupBox *labels = group(text(QStringLiteral("label.management.title"), QStringLiteral("标签管理")), w);
    labels->setObjectName(QStringLiteral("labelManagement"));
    labels->layout()->addWidget(new LabelManagementView(m_labels, labels));
    return labels;
}

// Shows the entries for the preferred account, or asks with no account id when there is none.
// Exactly one of the two widgets is visible afterwards: the list when it has rows, the hint when
// it is empty.
void EmailSettingsTab::showBlockedSenders(RemovableRowList *list, QLabel *none)
{
    const auto preferred = m_store.preferredAccount();
    const QList<BlockedSender> shown = settings::blockedSendersFor(
        m_junkFilter.blockedSenders(), preferred ? std::optional(preferred->id) : std::nullopt);
    QList<RemovableRowList::Row> listed;
    listed.reserve(shown.size());
    for (const BlockedSender &entry : shown)
        listed.append({entry.email, QString(), QStringLiteral("nosign"), QColor(), QVariant::fromValue(entry)});
    list->setRows(std::move(listed));
    list->setVisible(!shown.isEmpty());
    none->setVisible(shown.isEmpty());
}

// Builds a check box for each row of the table below, plus the button that starts a new analysis.
QWidget *EmailSettingsTab::buildAI()
{
    auto *w = new QWidget;
    QVBoxLayout *v = sectionColumn(w);
    QGroupBox *ai = group(text(QStringLiteral("settings.ai.section")), w);
    // One row supplies all that a check box needs. "settings.ai.summary" is the key of its label,
    // the same key with ".help" appended gives its tooltip, and the setting gives its object name
    // and the value it reads and writes. Adding a row is enough to add a switch.
    struct Toggle {
        const char *key;
        Setting setting;
    };
    const Toggle toggles[] = {
        {"settings.ai.smartTagging", Setting::emailAISmartTaggingEnabled},
        {"settings.ai.summary", Setting::emailAISummaryEnabled},
        {"settings.ai.priorityDetection", Setting::emailAIPriorityDetectionEnabled},
        {"settings.ai.actionItems", Setting::emailAIActionItemsEnabled},
        {"settings.ai.backgroundAnalysis", Setting::emailAIBackgroundAnalysisEnabled},
    };
    QList<QPair<QCheckBox *, Setting>> boxes;
    for (const Toggle &t : toggles) {
        const QString key = QString::fromLatin1(t.key);
        auto *box = new QCheckBox(text(key), ai);
        box->setObjectName(settingKey(t.setting));
        box->setToolTip(text(key + QStringLiteral(".help")));
        ai->layout()->addWidget(box);
        boxes.append({box, t.setting});
        // Copied for the closure, because `t` refers into a local array that no longer exists when
        // a click arrives.
        const Setting setting = t.setting;
        connect(box, &QCheckBox::clicked, this, [this, setting](bool on) { m_preferences.setBool(setting, on); });
    }
    auto *reanalyze = new QPushButton(symbolIcon(QStringLiteral("arrow.clockwise")),
                                      text(QStringLiteral("settings.ai.reanalyzeAll")), ai);
    reanalyze->setObjectName(QStringLiteral("reanalyzeAll"));
    reanalyze->setFlat(true);
    reanalyze->setAutoDefault(false);
    ai->layout()->addWidget(reanalyze);
    v->addWidget(ai);
    // The returned task is dropped on purpose: a QCoro task starts running at once and goes on
    // without its handle, so the click handler returns as soon as the coroutine first suspends.
    connect(reanalyze, &QPushButton::clicked, this, [this] { reanalyzeTask(); });
    QPointer<QWidget> guard(w);
    m_refreshSection = [this, guard, boxes, reanalyze] {
        if (!guard)
            return;
        for (const auto &[box, setting] : boxes)
            box->setChecked(m_preferences.boolValue(setting));
        // The button is usable only while background analysis is switched on; clicking that box
        // updates it through the refresh.
        reanalyze->setEnabled(m_preferences.boolValue(Setting::emailAIBackgroundAnalysisEnabled));
    };
    return w;
}

// Uses the service set in m_background, or the shared one when that is null. Nothing of the tab is
// used after the co_await, by which time the tab may have been closed; code added there would
// first have to check that it still exists.
QCoro::Task<> EmailSettingsTab::reanalyzeTask()
{
    // The service collects what is unanalysed; it decides alone whether anything is queued.
    EmailAIBackgroundService &service = m_background ? *m_background : EmailAIBackgroundService::shared();
    QPointer<EmailAIBackgroundService> guard(&service);
    auto collecting = service.reanalyzeAll();
    co_await collecting;
    Q_UNUSED(guard);
}

// Puts together the loading options and the data group. CleanupDuplicateMessagesView works on the
// store directly and takes no part in the refresh.
QWidget *EmailSettingsTab::buildData()
{
    auto *w = new QWidget;
    QVBoxLayout *v = sectionColumn(w);
    QGroupBox *loading = group(text(QStringLiteral("加载")), w);
    auto *stop = new QCheckBox(text(QStringLiteral("达到阈值后停止自动加载")), loading);
    stop->setObjectName(QStringLiteral("emailStopAutoSyncAfterThreshold"));
    stop->setToolTip(text(QStringLiteral("每个文件夹加载到指定数量后停止自动同步，滚动到底部时手动加载更多")));
    loading->layout()->addWidget(stop);
    // The tooltip is set on the row's widget so that it covers the label as well, and the widget
    // lets the refresh hide both parts at once.
    auto *thresholdRow = new QWidget(loading);
    thresholdRow->setObjectName(QStringLiteral("initialLoadThresholdRow"));
    thresholdRow->setToolTip(text(QStringLiteral("每个文件夹初始自动加载的邮件数量")));
    auto *rowLayout = new QHBoxLayout(thresholdRow);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    QLabel *thresholdLabel = plainLabel(text(QStringLiteral("初始加载数量")), thresholdRow);
    auto *threshold = new QComboBox(thresholdRow);
    threshold->setObjectName(QStringLiteral("emailInitialLoadThreshold"));
    threshold->setAccessibleName(thresholdLabel->text());
    threshold->setFixedWidth(100);
    // Each count is also the item's int data, which is what gets stored; the refresh finds the
    // item by that number and not by its text.
    for (const int n : {20, 30, 50, 100, 200})
        threshold->addItem(format(text(QStringLiteral("%lld 封")), n), n);
    rowLayout->addWidget(thresholdLabel);
    rowLayout->addStretch();
    rowLayout->addWidget(threshold);
    loading->layout()->addWidget(thresholdRow);
    QLabel *caption = footer(text(QStringLiteral("达到阈值后，滚动到底部可加载更多邮件")), loading);
    caption->setObjectName(QStringLiteral("initialLoadThresholdCaption"));
    loading->layout()->addWidget(caption);
    loading->layout()->addWidget(
        footer(text(QStringLiteral("启用此选项可减少应用启动时的资源占用，邮件将按需加载")), loading));
    v->addWidget(loading);

    QGroupBox *data = group(text(QStringLiteral("数据管理")), w);
    data->setObjectName(QStringLiteral("dataManagement"));
    data->layout()->addWidget(new CleanupDuplicateMessagesView(m_store, data));
    data->layout()->addWidget(footer(
        text(QStringLiteral("清理重复邮件可以释放存储空间并提高性能。系统会自动保留最完整、最新的邮件版本。")), data));
    v->addWidget(data);

    connect(stop, &QCheckBox::clicked, this,
            [this](bool on) { m_preferences.setBool(Setting::emailStopAutoSyncAfterThreshold, on); });
    connect(threshold, &QComboBox::activated, this, [this, threshold](int i) {
        m_preferences.setInteger(Setting::emailInitialLoadThreshold, threshold->itemData(i).toInt());
    });
    QPointer<QWidget> guard(w);
    m_refreshSection = [this, guard, stop, thresholdRow, threshold, caption] {
        if (!guard)
            return;
        stop->setChecked(m_preferences.boolValue(Setting::emailStopAutoSyncAfterThreshold));
        // Switching the limit off only hides the row and the caption. The stored threshold isn't
        // touched, so the same number is back when the limit is switched on again.
        thresholdRow->setVisible(stop->isChecked());
        caption->setVisible(stop->isChecked());
        threshold->setCurrentIndex(
            threshold->findData(int(m_preferences.integerValue(Setting::emailInitialLoadThreshold))));
    };
    return w;
}

// Opens the manager for saved image choices and returns it without waiting. The sheet deletes
// itself when closed, so a caller must not keep the plain pointer beyond that.
QWidget *EmailSettingsTab::openImagePreferences()
{
    // Read afresh so that the sheet and the count on the button start from the same map. The
    // refresh is called by hand because this read emits no signal.
    m_imagePreferences = m_images.allSettings();
    if (m_refreshSection)
        m_refreshSection();
    auto *sheet = new ImagePreferencesManagerView(m_images, m_imagePreferences, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<EmailSettingsTab> self(this);
    // The signal carries the complete map, which replaces the tab's copy. The count then follows
    // edits made while the sheet is still open.
    connect(sheet, &ImagePreferencesManagerView::preferencesChanged, this, [self](QMap<QString, bool> map) {
        if (!self)
            return;
        self->m_imagePreferences = std::move(map);
        // The closure is looked up at this moment, so if another section is shown by now, its own
        // refresh runs, and the new map is used when the privacy section is next built.
        if (self->m_refreshSection)
            self->m_refreshSection();
    });
    // open() shows the sheet modally to its window and returns at once, so the connection above
    // has to be in place first.
    sheet->open();
    return sheet;
}

} // namespace orvelle::ui
