/*
 * Builds a settings tab of three sections: an AI status block and two rows that open management
 * pages. The constructor lays out widgets with empty text, and retranslate() then fills in
 * headers, labels, status and counters, so it also serves a later language change. The status
 * follows the settingChanged signal, while the counters are read again when the tab is shown or a
 * page closes. An opened page is a child of the top-level window, tracked by m_page; an event
 * filter on that window keeps it at full size until closePage() drops it.
 */
#include "ui/settings/ai_model_settings_tab.h"

#include "preferences/user_preferences.h"
#include "ui/common/form_section.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/settings/settings_scroll_page.h"
#include "ui/settings/settings_view_slots.h"
#include "viewmodel/ai_model_status.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {
// The switch has no default, so a compiler can warn when a new colour is added; a value outside
// the three cases falls through to an invalid QColor.
QColor statusColor(AIModelStatus::Color color)
{
    switch (color) {
    case AIModelStatus::Color::orange:
        return QColor(255, 149, 0);
    case AIModelStatus::Color::blue:
        return QColor(0, 122, 255);
    case AIModelStatus::Color::green:
        return QColor(52, 199, 89);
    }
    return {};
}

// SourceIn keeps the alpha already in the pixmap and takes the colour from the fill, so the
// full-rect fill recolours the symbol and leaves its transparent surroundings transparent.
QPixmap tinted(const QString &symbol, int size, const QColor &color)
{
    QPixmap pm = symbolIcon(symbol).pixmap(size, size);
    QPainter p(&pm);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pm.rect(), color);
    return pm;
}

// A row that opens a page: symbol, label, counter and a chevron, as one flat button.
QPushButton *linkRow(const QString &symbol, QLabel **label, QLabel **counter, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setFlat(true);
    // Inside a dialog a push button is auto-default, and Enter could then trigger it; these rows
    // should react to a deliberate press.
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(button);
    row->setContentsMargins(8, 6, 8, 6);
    auto *icon = new QLabel(button);
    icon->setTextFormat(Qt::PlainText);
    setSymbolPixmap(icon, symbol, 16);
    row->addWidget(icon);
    *label = plainLabel(QString(), button);
    // The stretch of 1 gives the label the spare width, which pushes the counter and chevron to
    // the right edge.
    row->addWidget(*label, 1);
    *counter = plainLabel(QString(), button);
    (*counter)->setFont(textStyleFont(TextStyle::caption));
    row->addWidget(*counter);
    auto *chevron = new QLabel(button);
    chevron->setTextFormat(Qt::PlainText);
    setSymbolPixmap(chevron, QStringLiteral("chevron.right"), 10);
    row->addWidget(chevron);
    // QPushButton works out its size hint from its own text and icon, both empty here, and not
    // from the layout inside it, so the height has to be set by hand.
    button->setMinimumHeight(34);
    return button;
}
} // namespace

AIModelSettingsTab::AIModelSettingsTab(QWidget *parent) : AIModelSettingsTab(UserPreferences::shared(), parent) {}

// Keeps a reference to the preferences, which is read on every later refresh. The order at the end
// matters: retranslate() needs m_sections filled and the named labels in place.
AIModelSettingsTab::AIModelSettingsTab(UserPreferences &preferences, QWidget *parent)
    : QWidget(parent), m_preferences(preferences)
{
    const SettingsScrollPage page = addSettingsScrollPage(this, QMargins(28, 20, 28, 28), 20);
    QWidget *content = page.content;
    QVBoxLayout *layout = page.layout;

    auto *status = new FormSection(QString(), QString(), content);
    auto *statusRow = new QWidget(content);
    auto *statusLine = new QHBoxLayout(statusRow);
    statusLine->setContentsMargins(0, 4, 0, 4);
    statusLine->setSpacing(12);
    m_statusIcon = new QLabel(statusRow);
    m_statusIcon->setTextFormat(Qt::PlainText);
    m_statusIcon->setFixedWidth(28);
    m_statusIcon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    statusLine->addWidget(m_statusIcon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(6);
    m_statusTitle = plainLabel(QString(), statusRow);
    m_statusTitle->setObjectName(QStringLiteral("aiStatusTitle"));
    QFont titleFont = textStyleFont(TextStyle::subheadline);
    titleFont.setWeight(QFont::DemiBold);
    m_statusTitle->setFont(titleFont);
    m_statusTitle->setWordWrap(true);
    m_statusDetail = plainLabel(QString(), statusRow);
    m_statusDetail->setObjectName(QStringLiteral("aiStatusDetail"));
    m_statusDetail->setFont(textStyleFont(TextStyle::caption));
    m_statusDetail->setWordWrap(true);
    // A palette role rather than a fixed colour lets the text follow a change of palette.
    m_statusDetail->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(m_statusTitle);
    texts->addWidget(m_statusDetail);
    statusLine->addLayout(texts, 1);
    status->addRow(statusRow);
    layout->addWidget(status);

    auto *services = new FormSection(QString(), QString(), content);
    QLabel *servicesLabel = nullptr;
    m_servicesLink = linkRow(QStringLiteral("server.rack"), &servicesLabel, &m_serviceCounter, content);
    m_servicesLink->setObjectName(QStringLiteral("aiServicesLink"));
    // The label is not kept in a member: retranslate() and refreshCounts() find it by this name
    // and use the result without a null check, so the name must stay the same in all three places.
    // The same holds for aiScenariosLabel.
    servicesLabel->setObjectName(QStringLiteral("aiServicesLabel"));
    connect(m_servicesLink, &QPushButton::clicked, this, &AIModelSettingsTab::openServices);
    services->addRow(m_servicesLink);
    layout->addWidget(services);

    auto *scenarios = new FormSection(QString(), QString(), content);
    QLabel *scenariosLabel = nullptr;
    m_scenariosLink = linkRow(QStringLiteral("slider.horizontal.3"), &scenariosLabel, &m_bindingCounter, content);
    m_scenariosLink->setObjectName(QStringLiteral("aiScenariosLink"));
    scenariosLabel->setObjectName(QStringLiteral("aiScenariosLabel"));
    connect(m_scenariosLink, &QPushButton::clicked, this, &AIModelSettingsTab::openScenarios);
    scenarios->addRow(m_scenariosLink);
    layout->addWidget(scenarios);
    layout->addStretch(1);
    // retranslate() addresses the sections by index: 0 status, 1 services, 2 scenarios. A new
    // section must keep these positions or change the indexes there.
    m_sections = {status, services, scenarios};

    // A changed setting updates the status block but not the counters, which wait for
    // refreshCounts(). With this as context, the connection ends with the tab.
    connect(&preferences, &UserPreferences::settingChanged, this, [this](Setting) { refreshStatus(); });
    retranslate();
    refreshCounts();
}

// If the window destroyed the page first, the QPointer is already null and the delete does
// nothing.
AIModelSettingsTab::~AIModelSettingsTab()
{
    // The page lives on the window, not on the tab.
    delete m_page.data();
}

// Reads both counts from the preferences and rewrites the counters. With 0 bindings the second
// counter says that the default configuration is used; with 2 it shows the number.
void AIModelSettingsTab::refreshCounts()
{
    m_serviceCount = int(m_preferences.aiServiceProfiles().size());
    m_bindingCount = int(m_preferences.aiScenarioBindings().size());
    m_serviceCounter->setText(
        format(text(QStringLiteral("%lld 个服务"), QStringLiteral("%lld 个服务")), m_serviceCount));
    m_serviceCounter->setForegroundRole(QPalette::PlaceholderText);
    // Either text is a quiet counter, as the services' one is.
    m_bindingCounter->setText(
        m_bindingCount < 1
            ? text(QStringLiteral("使用默认配置"), QStringLiteral("使用默认配置"))
            : format(text(QStringLiteral("%lld 个自定义配置"), QStringLiteral("%lld 个自定义配置")), m_bindingCount));
    m_bindingCounter->setForegroundRole(QPalette::PlaceholderText);
    // The button has no text of its own, so a screen reader needs this name, joined from label and
    // counter. The label must therefore be translated and the counter updated before this line.
    m_servicesLink->setAccessibleName(findChild<QLabel *>(QStringLiteral("aiServicesLabel"))->text() + u' ' +
                                      m_serviceCounter->text());
    m_scenariosLink->setAccessibleName(findChild<QLabel *>(QStringLiteral("aiScenariosLabel"))->text() + u' ' +
                                       m_bindingCounter->text());
}

// Computes the status afresh from the preferences, so icon, colour, title and detail come from one
// result and cannot disagree.
void AIModelSettingsTab::refreshStatus()
{
    const AIModelStatus status = aiModelStatus(m_preferences);
    m_statusIcon->setPixmap(tinted(status.icon, 22, statusColor(status.color)));
    m_statusTitle->setText(status.title);
    m_statusDetail->setText(status.detail);
}

// Sets the fixed texts first and refreshes afterwards, since refreshCounts() copies the label
// texts into the accessible names.
void AIModelSettingsTab::retranslate()
{
    auto t = [](const char16_t *s) { return text(QString::fromUtf16(s), QString::fromUtf16(s)); };
    m_sections.at(0)->setHeader(t(u"AI 可用状态"));
    m_sections.at(0)->setFooter(
        t(u"翻译、摘要、AI 排版、撰写润色等入口都会调用这里配置的默认服务或对应场景服务。仅打开邮件里的 AI "
          u"按钮还不够，服务本身必须能连接。"));
    m_sections.at(1)->setHeader(t(u"AI 服务配置"));
    m_sections.at(1)->setFooter(
        t(u"管理多个 AI 服务配置，支持 OpenAI、DashScope、智谱 "
          u"AI、MiniMax（国内/国际）、Ollama、Claude、Nimbrel、Gemini、OpenRouter 及自定义中转站等协议。"));
    m_sections.at(2)->setHeader(t(u"场景映射"));
    m_sections.at(2)->setFooter(t(u"为邮件翻译、邮件撰写、摘要、回复建议和后台智能分析分别指定 AI "
                                  u"服务与模型。不单独指定时，会使用默认 AI 服务。"));
    findChild<QLabel *>(QStringLiteral("aiServicesLabel"))->setText(t(u"管理 AI 服务"));
    findChild<QLabel *>(QStringLiteral("aiScenariosLabel"))->setText(t(u"场景配置"));
    refreshStatus();
    refreshCounts();
}

void AIModelSettingsTab::openServices()
{
    // The view is created without a parent argument; openPage() puts it under the page, which then
    // owns it and deletes it with itself.
    openPage(text(QStringLiteral("AI 服务管理"), QStringLiteral("AI 服务管理")),
             settings_slots::makeAIServiceManagementView());
}

void AIModelSettingsTab::openScenarios()
{
    openPage(text(QStringLiteral("场景配置"), QStringLiteral("场景配置")), settings_slots::makeAIScenarioMappingView());
}

void AIModelSettingsTab::openPage(const QString &title, QWidget *content)
{
    // m_page can track one page, so an earlier one is closed before the new one is built.
    closePage();
    QWidget *host = window();
    auto *page = new QWidget(host);
    page->setObjectName(QStringLiteral("aiManagementPage"));
    // A child widget does not paint its own background by default, and the settings underneath
    // would show through.
    page->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(12, 10, 12, 10);
    auto *back = new QPushButton(symbolIcon(QStringLiteral("chevron.left")),
                                 text(QStringLiteral("back"), QStringLiteral("返回")), page);
    back->setObjectName(QStringLiteral("aiPageBack"));
    back->setAutoDefault(false);
    connect(back, &QPushButton::clicked, this, &AIModelSettingsTab::closePage);
    bar->addWidget(back);
    QLabel *heading = plainLabel(title, page);
    QFont headingFont = textStyleFont(TextStyle::headline);
    heading->setFont(headingFont);
    bar->addWidget(heading, 1, Qt::AlignCenter);
    // Balances the back button on the left, so the heading stays near the middle of the window: a
    // button 80 wide gets a gap of 80 on the right.
    bar->addSpacing(back->sizeHint().width());
    layout->addLayout(bar);
    content->setParent(page);
    layout->addWidget(content, 1);
    // The page is in no layout of the window, so its geometry is set here once and then by
    // eventFilter() at each resize.
    page->setGeometry(host->rect());
    host->installEventFilter(this);
    m_page = page;
    // A child added to a window that is already visible stays hidden until shown, and raise() puts
    // it above its siblings.
    page->show();
    page->raise();
    back->setFocus();
}

// Does nothing when no page is open, which lets openPage() call it unconditionally.
void AIModelSettingsTab::closePage()
{
    if (m_page) {
        window()->removeEventFilter(this);
        // The back button that triggers this slot is a child of the page, so deleting the page at
        // once would destroy the button during its own signal. Deletion waits for the event loop,
        // and hide() takes the page off the screen meanwhile.
        m_page->deleteLater();
        m_page->hide();
        m_page = nullptr;
        refreshCounts();
        m_servicesLink->setFocus();
    }
}

// Passes the event on to the base class after resizing the page, so the window still handles its
// own resize.
bool AIModelSettingsTab::eventFilter(QObject *watched, QEvent *event)
{
    if (m_page && watched == window() && event->type() == QEvent::Resize)
        m_page->setGeometry(window()->rect());
    return QWidget::eventFilter(watched, event);
}

// The counts may have changed while the tab was hidden, and the settingChanged handler does not
// touch them.
void AIModelSettingsTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refreshCounts();
}

void AIModelSettingsTab::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

} // namespace orvelle::ui
