/*
 * Builds a scrolling settings page for the MCP command link, the exposure level, webhooks,
 * documentation and the configuration snippet. The constructor builds the sections before the
 * first refresh, because refreshInstallState and refreshLevel write into widgets that the build
 * methods create. Install and uninstall act through MCPCLIInstaller, look at the link again on
 * success and report through setStatus. The level is not cached: shownLevel reads the stored
 * setting, and a click on a segment goes to pickLevel, which stores the level, at once or after a
 * confirmation, and redraws the segments from the setting.
 */
#include "ui/rulesui/mcp_settings_tab.h"

#include "mcp/mcp_cli_installer.h"
#include "preferences/user_preferences.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/rulesui/email_webhook_settings_view.h"

#include <QButtonGroup>
#include <QClipboard>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace orvelle::ui {

namespace {

// A segment keeps room on both sides of its text; the style's own button margin is too narrow for
// segments set edge to edge.
class LevelSegment : public QPushButton
{
public:
    using QPushButton::QPushButton;
    // Takes the wider of the style's own width and the text plus padding on both sides. With text
    // 40 wide and a padding of, say, 16, the floor is 72: a style width of 60 grows to 72, while
    // one of 80 stays. The height is left to the style.
    QSize sizeHint() const override
    {
        QSize size = QPushButton::sizeHint();
        const int textWidth = fontMetrics().horizontalAdvance(text());
        size.setWidth(std::max(size.width(), textWidth + 2 * MCPSettingsTab::segmentTextPadding));
        return size;
    }
    // Using the preferred size as the minimum keeps a layout from squeezing the padding away in a
    // narrow window.
    QSize minimumSizeHint() const override { return sizeHint(); }
};

QLabel *headline(const QString &key, const QString &fallback, QWidget *parent)
{
    QLabel *label = plainLabel(text(key, fallback), parent);
    label->setFont(textStyleFont(TextStyle::headline));
    return label;
}

// Wraps because it carries whole sentences, and takes its colour from a palette role so that it
// follows a change of palette.
QLabel *secondary(const QString &value, TextStyle style, QWidget *parent)
{
    QLabel *label = plainLabel(value, parent);
    label->setFont(textStyleFont(style));
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(true);
    return label;
}

// Gives the system's fixed-width font the size of a text style. A font is sized in pixels or in
// points, and pixelSize() is -1 in the second case, so the size is copied in whichever unit the
// style uses.
QFont monospaced(TextStyle style)
{
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFont base = textStyleFont(style);
    if (base.pixelSize() > 0)
        mono.setPixelSize(base.pixelSize());
    else
        mono.setPointSizeF(base.pointSizeF());
    return mono;
}

QPushButton *button(const QString &key, const QString &fallback, const QString &symbol, const QString &name,
                    QWidget *parent)
{
    auto *b = new QPushButton(symbolIcon(symbol), text(key, fallback), parent);
    b->setObjectName(name);
    // Keeps Return in a surrounding dialog from pressing one of these buttons.
    b->setAutoDefault(false);
    return b;
}

// Our link is in place: a symbolic link whose target exists. A regular file or a folder of that
// name is someone else's and does not count.
bool linkIsInstalled()
{
    return MCPCLIInstaller::linkPresent() && MCPCLIInstaller::isInstalled();
}

// Asks without blocking: open() returns at once, and answer is called later, when the box
// finishes. Only the OK button yields true; Cancel, Escape and closing the window yield false.
void defaultConfirm(QWidget *parent, QString message, std::function<void(bool)> answer)
{
    auto *box = new QMessageBox(QMessageBox::Warning,
                                text(QStringLiteral("settings.mcp.exposure.title"), QStringLiteral("暴露级别")),
                                message, QMessageBox::Ok | QMessageBox::Cancel, parent);
    box->setObjectName(QStringLiteral("mcpExposureConfirmation"));
    // Plain text keeps markup in the message from being interpreted.
    box->setTextFormat(Qt::PlainText);
    labelStandardButtons(box);
    // Return on the freshly opened box cancels, so agreeing takes a deliberate choice of OK.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // The signal's number is ignored and the clicked button is compared instead. The box can still
    // be used here, because closing deletes it only later, through the event loop.
    QObject::connect(box, &QMessageBox::finished, box, [box, answer = std::move(answer)](int) {
        answer(box->clickedButton() == box->button(QMessageBox::Ok));
    });
    box->open();
}

} // namespace

// Null preferences select the shared ones, and m_confirm starts as the message box above. The
// webhook service and the store are passed on unchanged, null included, since the webhook view
// picks its own defaults.
MCPSettingsTab::MCPSettingsTab(UserPreferences *preferences, EmailWebhookService *webhooks, EmailStore *store,
                               QWidget *parent)
    : QWidget(parent), m_preferences(preferences ? *preferences : UserPreferences::shared()), m_confirm(defaultConfirm)
{
    setObjectName(QStringLiteral("mcpSettingsTab"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *page = new QWidget(scroll);
    // The page follows the width of the scroll area up to 760; the side margins of 28 then leave
    // 704 for the content.
    page->setMaximumWidth(760);
    auto *stack = new QVBoxLayout(page);
    stack->setContentsMargins(28, 28, 28, 28);
    stack->setSpacing(18);

    stack->addLayout(buildStatusSection(page));
    stack->addLayout(buildCommandLinkSection(page));
    stack->addLayout(buildExposureSection(page));

    // Webhooks.
    m_webhooks = new EmailWebhookSettingsView(webhooks, store, page);
    stack->addWidget(m_webhooks);

    stack->addLayout(buildDocumentationSection(page));
    stack->addLayout(buildConfigurationSection(page));
    stack->addStretch();
    // The page is handed over once its layout is filled, because the scroll area sizes the page
    // from that layout.
    scroll->setWidget(page);

    // refreshInstallState draws from m_isInstalled and does not set it, so the link has to be
    // looked at first.
    m_isInstalled = linkIsInstalled();
    refreshInstallState();
    refreshLevel();
}

// Both the state line and the message line start without text. refreshInstallState fills the
// first; setStatus fills the second and unhides it.
QVBoxLayout *MCPSettingsTab::buildStatusSection(QWidget *page)
{
    auto *status = new QVBoxLayout;
    status->setSpacing(10);
    m_installState = plainLabel(QString(), page);
    m_installState->setObjectName(QStringLiteral("mcpInstallState"));
    m_installState->setFont(textStyleFont(TextStyle::headline));
    // The symbol beside the state tells a status from a dimmed control.
    m_installSymbol = plainLabel(QString(), page);
    m_installSymbol->setObjectName(QStringLiteral("mcpInstallSymbol"));
    auto *stateRow = new QHBoxLayout;
    stateRow->setSpacing(6);
    stateRow->addWidget(m_installSymbol);
    stateRow->addWidget(m_installState, 1);
    status->addLayout(stateRow);
    status->addWidget(secondary(text(QStringLiteral("settings.mcp.description")), TextStyle::callout, page));
    m_status = plainLabel(QString(), page);
    m_status->setObjectName(QStringLiteral("mcpStatus"));
    m_status->setFont(textStyleFont(TextStyle::caption));
    m_status->setWordWrap(true);
    m_status->hide();
    status->addWidget(m_status);
    return status;
}

// Install stays enabled throughout; refreshInstallState switches only Uninstall, which is why both
// buttons are kept as members.
QVBoxLayout *MCPSettingsTab::buildCommandLinkSection(QWidget *page)
{
    auto *cli = new QVBoxLayout;
    cli->setSpacing(10);
    cli->addWidget(headline(QStringLiteral("settings.mcp.cli.title"), QString(), page));
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_install = button(QStringLiteral("settings.mcp.install"), QString(), QStringLiteral("square.and.arrow.down"),
                       QStringLiteral("mcpInstall"), page);
    m_uninstall = button(QStringLiteral("settings.mcp.uninstall"), QString(), QStringLiteral("trash"),
                         QStringLiteral("mcpUninstall"), page);
    buttons->addWidget(m_install);
    buttons->addWidget(m_uninstall);
    buttons->addStretch();
    cli->addLayout(buttons);
    cli->addWidget(secondary(text(QStringLiteral("settings.mcp.commandPath")), TextStyle::caption, page));
    QLabel *path = plainLabel(MCPCLIInstaller::linkPath(), page);
    path->setObjectName(QStringLiteral("mcpLinkPath"));
    path->setFont(monospaced(TextStyle::caption));
    // Selectable text lets the user copy the path by mouse or keyboard.
    path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    path->setWordWrap(true);
    cli->addWidget(path);
    connect(m_install, &QPushButton::clicked, this, &MCPSettingsTab::install);
    connect(m_uninstall, &QPushButton::clicked, this, &MCPSettingsTab::uninstall);
    return cli;
}

// Makes one segment per level, keyed by the level's integer value in both the button group and
// m_levelButtons. As the group is not exclusive, Qt does not uncheck the other segments;
// refreshLevel has to do it.
QVBoxLayout *MCPSettingsTab::buildExposureSection(QWidget *page)
{
    auto *exposure = new QVBoxLayout;
    exposure->setSpacing(10);
    exposure->addWidget(headline(QStringLiteral("settings.mcp.exposure.title"), QStringLiteral("暴露级别"), page));
    auto *segments = new QHBoxLayout;
    segments->setSpacing(0);
    m_levels = new QButtonGroup(this);
    m_levels->setExclusive(false); // an unknown stored value shows no forced choice
    for (const MCPExposureLevel level : allMCPExposureLevels()) {
        auto *segment = new LevelSegment(displayName(level), page);
        segment->setCheckable(true);
        segment->setAutoDefault(false);
        segment->setObjectName(QStringLiteral("mcpLevel-") + rawValue(level));
        m_levels->addButton(segment, int(level));
        m_levelButtons.insert(int(level), segment);
        segments->addWidget(segment);
        // Qt has already flipped the segment's checked state when clicked arrives, so each path
        // through pickLevel calls refreshLevel to set the segments from the stored level.
        connect(segment, &QPushButton::clicked, this, [this, level] { pickLevel(level); });
    }
    segments->addStretch();
    exposure->addLayout(segments);
    m_summary = secondary(QString(), TextStyle::caption, page);
    m_summary->setObjectName(QStringLiteral("mcpLevelSummary"));
    exposure->addWidget(m_summary);
    // The setting can also change outside this tab, and the segments and summary then follow.
    // Having the tab as context object ends the connection when the tab is destroyed.
    connect(&m_preferences, &UserPreferences::settingChanged, this, [this](Setting s) {
        if (s == Setting::mcpExposureLevel)
            refreshLevel();
    });
    return exposure;
}

QVBoxLayout *MCPSettingsTab::buildDocumentationSection(QWidget *page)
{
    auto *docs = new QVBoxLayout;
    docs->setSpacing(10);
    docs->addWidget(headline(QStringLiteral("settings.mcp.documentation.title"), QStringLiteral("MCP 使用文档"), page));
    docs->addWidget(secondary(text(QStringLiteral("settings.mcp.documentation.description"),
                                   QStringLiteral("查看工具清单、权限分级、参数示例、Webhook 签名与安全说明。")),
                              TextStyle::caption, page));
    QPushButton *openDocs = button(QStringLiteral("settings.mcp.documentation.open"), QStringLiteral("打开 MCP 文档"),
                                   QStringLiteral("book.pages"), QStringLiteral("mcpDocumentation"), page);
    openDocs->setFocusPolicy(Qt::NoFocus);
    auto *docsRow = new QHBoxLayout;
    docsRow->addWidget(openDocs);
    docsRow->addStretch();
    docs->addLayout(docsRow);
    connect(openDocs, &QPushButton::clicked, this, &MCPSettingsTab::openDocumentation);
    return docs;
}

QVBoxLayout *MCPSettingsTab::buildConfigurationSection(QWidget *page)
{
    auto *config = new QVBoxLayout;
    config->setSpacing(10);
    auto *configHeader = new QHBoxLayout;
    configHeader->addWidget(headline(QStringLiteral("settings.mcp.config.title"), QString(), page));
    configHeader->addStretch();
    m_copy = button(QStringLiteral("copy"), QStringLiteral("复制"), QStringLiteral("doc.on.doc"),
                    QStringLiteral("mcpCopy"), page);
    configHeader->addWidget(m_copy);
    config->addLayout(configHeader);
    auto *box = new QFrame(page);
    box->setObjectName(QStringLiteral("mcpSnippetBox"));
    box->setFrameShape(QFrame::StyledPanel);
    // Without this the frame would not paint the Base colour chosen on the next line as its
    // background.
    box->setAutoFillBackground(true);
    box->setBackgroundRole(QPalette::Base);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(12, 12, 12, 12);
    m_snippet = plainLabel(MCPCLIInstaller::configurationSnippet(), box);
    m_snippet->setObjectName(QStringLiteral("mcpSnippet"));
    m_snippet->setFont(monospaced(TextStyle::caption));
    m_snippet->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    boxLayout->addWidget(m_snippet);
    config->addWidget(box);
    connect(m_copy, &QPushButton::clicked, this, &MCPSettingsTab::copyConfiguration);
    return config;
}

// Gives null for a level that has no segment.
QAbstractButton *MCPSettingsTab::levelButton(MCPExposureLevel level) const
{
    return m_levelButtons.value(int(level));
}

// Reads the preference on each call, so a change made elsewhere is seen without a second copy to
// keep in step.
MCPExposureLevel MCPSettingsTab::shownLevel() const
{
    return mcpExposureLevelFromSettingText(m_preferences.textValue(Setting::mcpExposureLevel));
}

void MCPSettingsTab::setStatus(QString message, bool isError)
{
    m_statusMessage = std::move(message);
    m_statusIsError = isError;
    m_status->setText(m_statusMessage);
    // Starts from the tab's palette and not the label's, so the red of an earlier error does not
    // carry over to the next message. A message that is no error takes the dimmed placeholder
    // colour.
    QPalette pal = palette();
    if (isError)
        pal.setColor(QPalette::WindowText, QColor(255, 59, 48));
    else
        pal.setColor(QPalette::WindowText, pal.color(QPalette::PlaceholderText));
    m_status->setPalette(pal);
    // The kind of message is also kept on the label as a property, so it can be read without
    // comparing colours.
    m_status->setProperty("isError", isError);
    m_status->show();
}

// Draws the text, colour and symbol from m_isInstalled without looking at the link again; only the
// state of the Uninstall button asks the installer afresh.
void MCPSettingsTab::refreshInstallState()
{
    m_installState->setText(m_isInstalled ? text(QStringLiteral("settings.mcp.status.installed"))
                                          : text(QStringLiteral("settings.mcp.status.notInstalled")));
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, m_isInstalled ? QColor(52, 199, 89) : pal.color(QPalette::PlaceholderText));
    m_installState->setPalette(pal);
    const QString symbol =
        m_isInstalled ? QStringLiteral("checkmark.seal.fill") : QStringLiteral("exclamationmark.circle");
    m_installState->setProperty("symbol", symbol);
    // The symbol's side equals the line height of the state's font, so symbol and text keep
    // matching when the font size changes.
    const int side = QFontMetrics(m_installState->font()).height();
    setSymbolPixmap(m_installSymbol, symbol, side);
    // A link whose target is gone is not installed, but it can still be removed.
    m_uninstall->setEnabled(m_isInstalled || MCPCLIInstaller::linkPresent());
}

// Checks the segment of the stored level and unchecks the others. setChecked does not emit
// clicked, so this cannot lead back into pickLevel.
void MCPSettingsTab::refreshLevel()
{
    const MCPExposureLevel level = shownLevel();
    for (const MCPExposureLevel l : allMCPExposureLevels())
        m_levelButtons.value(int(l))->setChecked(l == level);
    m_summary->setText(summary(level));
}

// An empty string from the installer means success; any other string is the message to show, and
// the method stops there.
void MCPSettingsTab::install()
{
    const QString error = MCPCLIInstaller::install();
    if (!error.isEmpty()) {
        setStatus(error, true);
        refreshInstallState();
        return;
    }
    // Looks at the link again instead of assuming true, so the headline follows what is in place.
    m_isInstalled = linkIsInstalled();
    refreshInstallState();
    setStatus(text(QStringLiteral("settings.mcp.install.success")), false);
}

// Takes the same steps as install. Once the link is gone, m_isInstalled and linkPresent are both
// false, and refreshInstallState disables the button that was just pressed.
void MCPSettingsTab::uninstall()
{
    const QString error = MCPCLIInstaller::uninstall();
    if (!error.isEmpty()) {
        setStatus(error, true);
        refreshInstallState();
        return;
    }
    m_isInstalled = linkIsInstalled();
    refreshInstallState();
    setStatus(text(QStringLiteral("settings.mcp.uninstall.success")), false);
}

// The snippet is produced anew and not read from the label, so the copied text does not depend on
// what the label holds.
void MCPSettingsTab::copyConfiguration()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(MCPCLIInstaller::configurationSnippet());
    setStatus(text(QStringLiteral("settings.mcp.config.copied")), false);
}

void MCPSettingsTab::openDocumentation()
{
    const QString path =
        QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("orvelle/docs/mcp.md"));
    // An empty path means that neither the user's nor a system data folder holds the document;
    // there is nothing to open, so this is reported as an error.
    if (path.isEmpty()) {
        setStatus(text(QStringLiteral("settings.mcp.documentation.missing"), QStringLiteral("未找到 MCP 文档。")),
                  true);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// Settles a click in one of three ways. The current level is only redrawn, since the click has
// just unchecked its segment. Another level below the confirmation case is stored at once. The
// level full is stored only after m_confirm answers yes: a click on it followed by Cancel leaves
// the setting untouched and the earlier segment checked.
void MCPSettingsTab::pickLevel(MCPExposureLevel level)
{
    const MCPExposureLevel current = shownLevel();
    if (level == current) {
        refreshLevel();
        return;
    }
    if (level != MCPExposureLevel::full) {
        // The level is stored as its raw text, the form that shownLevel converts back.
        m_preferences.setText(Setting::mcpExposureLevel, rawValue(level));
        refreshLevel();
        return;
    }
    refreshLevel(); // the segment stays off until the answer
    // The answer may come long after this method has returned, even when the tab is gone, so the
    // callback holds a QPointer and tests it first.
    QPointer<MCPSettingsTab> self(this);
    m_confirm(this, summary(MCPExposureLevel::full), [self](bool yes) {
        if (!self)
            return;
        if (yes)
            self->m_preferences.setText(Setting::mcpExposureLevel, rawValue(MCPExposureLevel::full));
        // Runs for both answers; after a no, the setting is unchanged and the earlier level is
        // shown again.
        self->refreshLevel();
    });
}

} // namespace orvelle::ui
