/*
 * Builds a main window with a message list above a web view and fills it from the email store.
 * Loading runs as a coroutine: accounts, then folders, then the messages of one inbox, after which
 * the model is pointed at that folder. Selecting a row reads the full message from the database
 * and hands its body to the web view. Wording is set in one method, which runs at the end of
 * construction and again on a language change.
 */
#include "stand_in_window.h"

#include "database/email_message_row.h"
#include "inbox_list_model.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "store/email_store.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/common/web_view_host.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {
// Picks the body to show: a non-empty HTML body as it stands, else the text body, else the
// preview. A text body that is present but empty is still used, since only a missing one falls
// back. Text is escaped, so "a < b" shows as typed.
QString escapedBody(const EmailMessage &m)
{
    if (m.htmlBody && !m.htmlBody->isEmpty())
        return *m.htmlBody;
    const QString text = m.textBody.value_or(m.preview);
    return QStringLiteral(
               "<!doctype html><meta charset=\"utf-8\"><pre style=\"white-space: pre-wrap; font: inherit\">") +
        text.toHtmlEscaped() + QStringLiteral("</pre>");
}
} // namespace

StandInWindow::StandInWindow(EmailStore &store, QWidget *parent)
    : QMainWindow(parent), m_store(store), m_model(new InboxListModel(store, this))
{
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    auto *header = new QHBoxLayout;
    m_title = plainLabel(QString(), central);
    m_title->setFont(textStyleFont(TextStyle::title2));
    m_count = plainLabel(QString(), central);
    m_refresh = new QPushButton(central);
    m_refresh->setIcon(symbolIcon(QStringLiteral("arrow.clockwise")));
    header->addWidget(m_title);
    header->addWidget(m_count);
    header->addStretch();
    header->addWidget(m_refresh);
    layout->addLayout(header);

    m_list = new QTreeView(central);
    m_list->setObjectName(QStringLiteral("messageList"));
    // Set before the header and selection calls below: the header has no sections until there is a
    // model, and setModel() installs the selection model that is connected further down.
    m_list->setModel(m_model);
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(InboxListModel::subjectColumn, QHeaderView::Stretch);
    m_list->header()->resizeSection(InboxListModel::fromColumn, 200);
    m_list->header()->resizeSection(InboxListModel::dateColumn, 150);

    m_body = new WebViewHost(central);
    auto *split = new QSplitter(Qt::Vertical, central);
    split->addWidget(m_list);
    split->addWidget(m_body);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    layout->addWidget(split, 1);
    setCentralWidget(central);

    m_fileMenu = menuBar()->addMenu(QString());
    m_refreshAction = m_fileMenu->addAction(symbolIcon(QStringLiteral("arrow.clockwise")), QString());
    m_fileMenu->addSeparator();
    m_quitAction = m_fileMenu->addAction(QString());
    m_quitAction->setShortcut(QKeySequence::Quit);
    connect(m_quitAction, &QAction::triggered, qApp, &QApplication::quit);

    // The returned task is dropped; load() runs on and checks for itself that the window still
    // exists.
    auto reload = [this] { load(); };
    connect(m_refresh, &QPushButton::clicked, this, reload);
    connect(m_refreshAction, &QAction::triggered, this, reload);
    connect(m_model, &QAbstractItemModel::modelReset, this, &StandInWindow::updateCount);
    // An invalid index means there is no current row; the body shown last then stays.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                if (current.isValid())
                    openMessage(current.data(InboxListModel::messageIdRole).toUuid());
            });
    resize(1100, 760);
    // Comes last because it writes to the labels, the menu, the actions and the list created
    // above.
    retranslate();
}

QCoro::Task<> StandInWindow::load()
{
    // The window may be destroyed during a wait. The pointer is checked before members are used
    // again, and the second wait goes through the local store reference because it must not read a
    // member.
    QPointer<StandInWindow> self(this);
    EmailStore &store = m_store;
    co_await store.loadAccounts();
    co_await store.loadFolders();
    if (!self)
        co_return;
    // A private account's mail stays hidden until the lock can be asked.
    std::optional<EmailAccount> account = store.preferredAccount();
    // A missing or private preferred account gives way to the first one without privacy mode. If
    // every account is private, none is chosen.
    if (!account || account->isPrivacyModeEnabled) {
        account.reset();
        for (const EmailAccount &a : store.accounts())
            if (!a.isPrivacyModeEnabled) {
                account = a;
                break;
            }
    }
    // Stays null when there is no account or no inbox. Nothing is loaded then, but the model still
    // gets the null folder and loaded() is still emitted, so a caller waiting for it goes on.
    QUuid inbox;
    if (account)
        for (const EmailFolder &f : store.folders(account->id))
            if (f.type == EmailFolderType::inbox) {
                inbox = f.id;
                break;
            }
    if (!inbox.isNull())
        co_await store.loadMessages(inbox);
    if (!self)
        co_return;
    m_model->setFolder(inbox);
    Q_EMIT loaded();
}

// Shows one message by its id. If the row is not found or cannot be read, the body in view stays
// and messageOpened() is not emitted.
void StandInWindow::openMessage(const QUuid &messageId)
{
    std::optional<EmailMessage> message;
    // The loaded page carries no bodies: read the stored row.
    try {
        m_store.database().read([&](SqliteConnection &c) {
            // The column list comes from the class that decodes the row, which keeps the two in
            // step.
            const auto rows = c.query(QStringLiteral("SELECT ") + EmailMessageRow::columns() +
                                          QStringLiteral(" FROM email_messages WHERE id = ?"),
                                      {uuid::toText(messageId)});
            if (!rows.isEmpty())
                message = EmailMessageRow::decode(rows.first(), c);
        });
    } catch (const std::exception &e) {
        log::error("❌", "StandInWindow", QStringLiteral("cannot read the message: ") + QString::fromUtf8(e.what()));
    }
    if (!message)
        return;
    m_body->setHtml(escapedBody(*message));
    Q_EMIT messageOpened(messageId);
}

void StandInWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QMainWindow::changeEvent(event);
}

void StandInWindow::retranslate()
{
    setWindowTitle(text(QStringLiteral("app.name"), QStringLiteral("Orvelle")));
    m_title->setText(text(QStringLiteral("email.folder.inbox"), QStringLiteral("收件箱")));
    m_refresh->setText(text(QStringLiteral("email.refresh"), QStringLiteral("刷新")));
    m_refresh->setAccessibleName(m_refresh->text());
    m_fileMenu->setTitle(text(QStringLiteral("menu.file"), QStringLiteral("文件")));
    m_refreshAction->setText(m_refresh->text());
    m_quitAction->setText(text(QStringLiteral("quit.app"), QStringLiteral("退出")));
    m_list->setAccessibleName(m_title->text());
    // The count's wording is translated too, so the label is built anew around the number.
    updateCount();
}

// Shows the larger of the store's total and the rows in the model: a total of 0 with 50 rows gives
// 50, a total of 1200 with 50 rows gives 1200. Without a folder it is 0.
void StandInWindow::updateCount()
{
    const QUuid folder = m_model->folder();
    const qint64 total =
        folder.isNull() ? 0 : std::max<qint64>(m_store.getTotalMessageCount(folder), m_model->rowCount());
    m_count->setText(format(text(QStringLiteral("email.list.count"), QStringLiteral("%lld 封邮件")), total));
}

} // namespace orvelle::ui
