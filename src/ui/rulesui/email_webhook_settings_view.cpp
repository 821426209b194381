/*
 * Draws the list of outgoing webhooks and turns button presses into service calls, each followed
 * by a fresh reading of the list. m_webhooks holds the last reading and m_testing the ids with a
 * delivery running; rebuildRows derives the rows from these two alone, so a change to either shows
 * only after a rebuild. Reloading, testing and deleting are coroutines that wait for the service
 * and then check a QPointer, since the view may be gone by then. Saving in the editor, deleting
 * and testing all lead back to reloadWebhooks, which swaps the list and announces it.
 */
#include "ui/rulesui/email_webhook_settings_view.h"

#include "automation/email_webhook_service.h"
#include "store/email_store.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/rulesui/email_webhook_editor.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>

namespace orvelle::ui {

namespace {

// The colour comes from a palette role instead of a fixed value, so the dimmed text follows a
// change of palette.
QLabel *caption(const QString &textValue, TextStyle style, QWidget *parent)
{
    QLabel *label = plainLabel(textValue, parent);
    label->setFont(textStyleFont(style));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// An icon-only button has no text of its own, so the tip doubles as the name that assistive tools
// read out.
QToolButton *iconButton(const QString &symbol, const QString &tip, const QString &objectName, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setIcon(symbolIcon(symbol));
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setObjectName(objectName);
    return b;
}

} // namespace

// A null service or store selects the shared one. Neither is owned; the view keeps references
// only.
EmailWebhookSettingsView::EmailWebhookSettingsView(EmailWebhookService *service, EmailStore *store, QWidget *parent)
    : QWidget(parent), m_service(service ? *service : EmailWebhookService::shared()),
      m_store(store ? *store : EmailStore::shared())
{
    setObjectName(QStringLiteral("webhookSettings"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto *header = new QHBoxLayout;
    QLabel *title =
        plainLabel(text(QStringLiteral("settings.mcp.webhook.title"), QStringLiteral("收信 Webhook")), this);
    title->setFont(textStyleFont(TextStyle::headline));
    header->addWidget(title);
    header->addStretch();
    auto *docs = new QPushButton(
        symbolIcon(QStringLiteral("book.pages")),
        text(QStringLiteral("settings.mcp.webhook.documentation.open"), QStringLiteral("打开 Webhook 文档")), this);
    docs->setObjectName(QStringLiteral("webhookDocumentation"));
    auto *add = new QPushButton(symbolIcon(QStringLiteral("plus")),
                                text(QStringLiteral("settings.mcp.webhook.add"), QStringLiteral("添加")), this);
    add->setObjectName(QStringLiteral("webhookAdd"));
    for (QPushButton *b : {docs, add}) {
        // Push buttons inside a dialog are auto-default unless told otherwise, and Return could
        // then press one of them.
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::NoFocus);
        header->addWidget(b);
    }
    connect(docs, &QPushButton::clicked, this, &EmailWebhookSettingsView::openWebhookDocumentation);
    connect(add, &QPushButton::clicked, this, &EmailWebhookSettingsView::openCreateSheet);
    layout->addLayout(header);

    QLabel *description =
        caption(text(QStringLiteral("settings.mcp.webhook.description"),
                     QStringLiteral("收到新邮件后向指定 HTTPS 地址发送 POST；默认只发送元数据，隐私账号不会触发。")),
                TextStyle::caption, this);
    description->setWordWrap(true);
    layout->addWidget(description);

    m_empty = caption(text(QStringLiteral("settings.mcp.webhook.empty"), QStringLiteral("尚未配置 Webhook")),
                      TextStyle::callout, this);
    m_empty->setObjectName(QStringLiteral("webhookEmpty"));
    m_empty->setContentsMargins(0, 8, 0, 8);
    layout->addWidget(m_empty);
    auto *rows = new QWidget(this);
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    layout->addWidget(rows);
    m_statusLabel = caption(QString(), TextStyle::caption, this);
    m_statusLabel->setObjectName(QStringLiteral("webhookStatus"));
    m_statusLabel->setWordWrap(true);
    m_statusLabel->hide();
    layout->addWidget(m_statusLabel);
    // m_webhooks is still empty here, so the empty text shows until the first reading arrives.
    // m_rows and m_empty must exist by now.
    rebuildRows();
}

// Rebuilds the address from the parts that may be shown, so a part that is not copied over cannot
// appear. Text that does not parse or has no host comes back trimmed but otherwise unchanged. For
// scheme https, host example.com, port 8443, path /in and query k=1, the result holds the scheme,
// host, port and path, with the ellipsis standing for the query.
QString EmailWebhookSettingsView::displayURL(const QString &url)
{
    const QUrl parsed(url.trimmed());
    if (!parsed.isValid() || parsed.host().isEmpty())
        return url.trimmed();
    // A bare question mark or hash sign counts too, since hasQuery and hasFragment report the
    // delimiter even with nothing after it.
    const bool cut = !parsed.userInfo().isEmpty() || parsed.hasQuery() || parsed.hasFragment();
    QUrl shown;
    shown.setScheme(parsed.scheme());
    shown.setHost(parsed.host());
    // port() gives -1 when the address names none, and setPort takes -1 as no port, so no default
    // port is written in.
    shown.setPort(parsed.port());
    shown.setPath(parsed.path());
    QString out = shown.toString(QUrl::FullyEncoded);
    if (cut)
        out += QStringLiteral("…");
    return out;
}

// The constructor reads nothing from the service; the first reading starts here. The returned task
// is not awaited, and the coroutine runs on by itself.
void EmailWebhookSettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    reloadWebhooks();
}

// Reads into a local list and swaps it in only after the wait, so the old rows stay on screen
// meanwhile. A reading that throws counts as an empty list. The signal comes last, when m_webhooks
// and the rows already agree.
QCoro::Task<> EmailWebhookSettingsView::reloadWebhooks()
{
    QPointer<EmailWebhookSettingsView> self(this);
    QList<EmailWebhook> loaded;
    try {
        auto listing = m_service.listWebhooks();
        loaded = co_await listing;
    } catch (const std::exception &) {
        loaded.clear();
    }
    if (!self)
        co_return;
    m_webhooks = std::move(loaded);
    rebuildRows();
    Q_EMIT webhooksReloaded();
}

// Discards the old rows and builds new ones. Dividers stand only between rows: three webhooks give
// three rows and two lines, a single webhook gives no line.
void EmailWebhookSettingsView::rebuildRows()
{
    // takeAt gives null once the layout is empty, which ends the loop. Deleting a layout item does
    // not delete its widget, so the two are disposed of separately.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Out of the tree at once (a row's button may be emitting right now), freed later.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    m_empty->setVisible(m_webhooks.isEmpty());
    for (qsizetype i = 0; i < m_webhooks.size(); ++i) {
        m_rows->addWidget(row(m_webhooks.at(i)));
        if (i + 1 < m_webhooks.size()) {
            auto *line = new QFrame;
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            line->setObjectName(QStringLiteral("webhookDivider"));
            m_rows->addWidget(line);
        }
    }
}

// Builds one row without a parent; the layout in rebuildRows adopts it. Each handler captures its
// own copy of the webhook, because a reload replaces m_webhooks and a reference into the list
// would dangle.
QWidget *EmailWebhookSettingsView::row(const EmailWebhook &webhook)
{
    auto *rowWidget = new QWidget;
    rowWidget->setObjectName(QStringLiteral("webhookRow"));
    auto *h = new QHBoxLayout(rowWidget);
    h->setContentsMargins(0, 4, 0, 4);
    h->setSpacing(12);
    auto *state = new QLabel(rowWidget);
    state->setTextFormat(Qt::PlainText);
    setSymbolPixmap(
        state, webhook.isEnabled ? QStringLiteral("bolt.horizontal.circle.fill") : QStringLiteral("bolt.slash.circle"),
        20);
    // A disabled label is drawn dimmed, so a webhook that is off differs in tone as well as in
    // symbol.
    state->setEnabled(webhook.isEnabled);
    h->addWidget(state);

    auto *lines = new QVBoxLayout;
    lines->setSpacing(3);
    QLabel *name = plainLabel(webhook.name, rowWidget);
    QFont nameFont = textStyleFont(TextStyle::callout);
    nameFont.setWeight(QFont::Medium);
    name->setFont(nameFont);
    lines->addWidget(name);
    QLabel *url = caption(displayURL(webhook.url), TextStyle::caption, rowWidget);
    url->setObjectName(QStringLiteral("webhookRowUrl"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // pixelSize() is -1 for a font sized in points, and 11 is used then; a caption font of 12
    // pixels gives 12.
    mono.setPixelSize(textStyleFont(TextStyle::caption).pixelSize() > 0 ? textStyleFont(TextStyle::caption).pixelSize()
                                                                        : 11);
    url->setFont(mono);
    lines->addWidget(url);
    auto *detail = new QHBoxLayout;
    detail->setSpacing(8);
    detail->addWidget(caption(
        webhook.includeBody ? text(QStringLiteral("settings.mcp.webhook.body.included"), QStringLiteral("包含正文"))
                            : text(QStringLiteral("settings.mcp.webhook.body.metadata"), QStringLiteral("仅元数据")),
        TextStyle::caption2, rowWidget));
    if (webhook.lastStatusCode) {
        QLabel *code =
            caption(format(text(QStringLiteral("HTTP %lld")), *webhook.lastStatusCode), TextStyle::caption2, rowWidget);
        code->setObjectName(QStringLiteral("webhookRowStatus"));
        detail->addWidget(code);
    }
    detail->addStretch();
    lines->addLayout(detail);
    h->addLayout(lines, 1);

    const bool testing = m_testing.contains(webhook.id);
    if (testing) {
        auto *busy = new QProgressBar(rowWidget);
        busy->setObjectName(QStringLiteral("webhookTesting"));
        // A minimum and maximum of 0 turn the bar into a moving busy indicator, as the length of a
        // delivery is not known ahead.
        busy->setRange(0, 0);
        busy->setMaximumWidth(60);
        busy->setTextVisible(false);
        h->addWidget(busy);
    }
    QToolButton *test = iconButton(QStringLiteral("paperplane"),
                                   text(QStringLiteral("settings.mcp.webhook.test"), QStringLiteral("测试 Webhook")),
                                   QStringLiteral("webhookTest"), rowWidget);
    test->setEnabled(!testing);
    QToolButton *edit = iconButton(QStringLiteral("pencil"), text(QStringLiteral("edit"), QStringLiteral("编辑")),
                                   QStringLiteral("webhookEdit"), rowWidget);
    QToolButton *remove = iconButton(QStringLiteral("trash"), text(QStringLiteral("delete"), QStringLiteral("删除")),
                                     QStringLiteral("webhookDelete"), rowWidget);
    h->addWidget(test);
    h->addWidget(edit);
    h->addWidget(remove);
    connect(test, &QToolButton::clicked, this, [this, webhook] { runTest(webhook); });
    connect(edit, &QToolButton::clicked, this, [this, webhook] { openEditSheet(webhook); });
    connect(remove, &QToolButton::clicked, this, [this, webhook] { removeWebhook(webhook); });
    return rowWidget;
}

// m_status has no value until the first message; after that each message replaces the last and the
// line stays visible.
void EmailWebhookSettingsView::setStatus(QString textValue)
{
    m_status = textValue;
    m_statusLabel->setText(textValue);
    m_statusLabel->show();
}

// Marks the id before the coroutine starts, so the row is redrawn with its busy bar and a second
// call for the same webhook returns at once. The webhook is taken by value because the rebuild
// discards the row whose handler supplied it.
void EmailWebhookSettingsView::runTest(EmailWebhook webhook)
{
    if (m_testing.contains(webhook.id))
        return;
    m_testing.insert(webhook.id);
    rebuildRows();
    testTask(std::move(webhook));
}

// Turns the outcome into one status text: success first, then the service's own error if it is not
// empty, then a general failure text, which also covers an exception.
QCoro::Task<> EmailWebhookSettingsView::testTask(EmailWebhook webhook)
{
    QPointer<EmailWebhookSettingsView> self(this);
    std::optional<EmailWebhookDeliveryResult> result;
    try {
        auto sending = m_service.sendTest(webhook.id);
        result = co_await sending;
    } catch (const std::exception &) {
        result.reset();
    }
    if (!self)
        co_return;
    // Must come before the reload, because the rebuilt row asks m_testing whether to show the busy
    // bar and enable the button.
    m_testing.remove(webhook.id);
    if (result && result->success)
        setStatus(text(QStringLiteral("settings.mcp.webhook.test.success"), QStringLiteral("测试投递成功")));
    else if (result && result->error && !result->error->isEmpty())
        setStatus(*result->error);
    else
        setStatus(text(QStringLiteral("settings.mcp.webhook.test.failed"), QStringLiteral("测试投递失败")));
    auto reloading = reloadWebhooks();
    co_await reloading;
    // The reload was a second wait, so the pointer is tested again. The webhook is the coroutine's
    // own copy and remains valid.
    if (self)
        Q_EMIT self->testFinished(webhook.id);
}

void EmailWebhookSettingsView::removeWebhook(EmailWebhook webhook)
{
    removeTask(std::move(webhook));
}

// Reloads whether or not the deletion threw, so the list shows what the service reports and not
// what was asked for.
QCoro::Task<> EmailWebhookSettingsView::removeTask(EmailWebhook webhook)
{
    QPointer<EmailWebhookSettingsView> self(this);
    try {
        auto deleting = m_service.deleteWebhook(webhook.id);
        co_await deleting;
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;
    auto reloading = reloadWebhooks();
    co_await reloading;
}

EmailWebhookEditor *EmailWebhookSettingsView::openCreateSheet()
{
    return openEditor(std::nullopt);
}

EmailWebhookEditor *EmailWebhookSettingsView::openEditSheet(const EmailWebhook &webhook)
{
    return openEditor(webhook);
}

// An empty optional opens the editor for a new webhook, a filled one for changing it. open()
// returns at once, so the caller gets the pointer while the sheet is showing. The editor deletes
// itself on closing, and the plain pointer must not be used after that.
EmailWebhookEditor *EmailWebhookSettingsView::openEditor(std::optional<EmailWebhook> webhook)
{
    QPointer<EmailWebhookSettingsView> self(this);
    auto *editor = new EmailWebhookEditor(
        m_service, std::move(webhook), m_store.accounts(),
        [self] {
            if (self)
                self->reloadWebhooks();
        },
        this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->open();
    return editor;
}

void EmailWebhookSettingsView::openWebhookDocumentation()
{
    // locate searches the user's data folder before the system ones and gives an empty path when
    // none of them holds the document.
    const QString path =
        QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("orvelle/docs/webhook.md"));
    if (path.isEmpty()) {
        setStatus(text(QStringLiteral("settings.mcp.webhook.documentation.missing"),
                       QStringLiteral("未找到 Webhook 文档。")));
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace orvelle::ui
