/*
 * Shows one mail in a view of its own, with a toolbar, a chat pane beside the message and a quick
 * reply dialog. The constructor builds the widgets, shows whatever body the message already has,
 * applies the privacy lock and then starts waiting for a body if there is none. A body can come
 * from the store's memory, its change signals or a stored row; each goes through adoptBody, which
 * copies it into the view's own message and calls showBody. Locking swaps the message page for a
 * placeholder, disables the toolbar and closes the reply dialog, while the reply text stays in a
 * draft member.
 */
#include "ui/reader/independent_email_view.h"

#include "content/email_content_decoder.h"
#include "platform/log.h"
#include "preferences/user_preferences.h"
#include "rules/email_privacy_lock_service.h"
#include "store/email_store.h"
#include "ui/common/flow_layout.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/ui_text.h"
#include "ui/mainwindow/privacy_account_activity_monitor.h"
#include "ui/reader/detail_cards.h"
#include "ui/reader/detail_contacts.h"
#include "ui/reader/email_avatar_view.h"
#include "ui/reader/email_body_web_view.h"

#include <QAction>
#include <QCoroTask>
#include <QDialog>
#include <QEvent>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLocale>
#include <QMetaMethod>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QStackedLayout>
#include <QToolBar>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace orvelle::ui {

namespace {
constexpr const char *component = "IndependentEmailView";

// A body that is present but an empty string counts as none, so the view goes on waiting for a
// real one.
bool hasBody(const EmailMessage &m)
{
    return (m.htmlBody && !m.htmlBody->isEmpty()) || (m.textBody && !m.textBody->isEmpty());
}

QString joined(const QList<EmailContact> &contacts)
{
    return joinedAddresses(contacts);
}
} // namespace

IndependentEmailView::IndependentEmailView(const EmailMessage &message, bool showChat, UserPreferences &preferences,
                                           EmailStore &store, EmailPrivacyLockService &lock, QWidget *parent,
                                           AvatarService *avatars)
    : QWidget(parent), m_message(message), m_preferences(preferences), m_store(store), m_lock(lock),
      m_showImages(preferences.get<Setting::emailShowImages>())
{
    // The account may be unknown to the store; the mail is then treated as not private, here and
    // in syncLock.
    const std::optional<EmailAccount> account = m_store.account(m_message.accountId);
    // No images toggle or network avatar for a private account's mail.
    const bool privateAccount = account && (account->isPrivacyModeEnabled || account->requiresBiometricUnlock);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_toolBar = new QToolBar(this);
    outer->addWidget(m_toolBar);
    m_stack = new QStackedLayout;
    outer->addLayout(m_stack, 1);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    auto *scroll = new QScrollArea(m_splitter);
    scroll->setWidgetResizable(true);
    scroll->setMinimumWidth(400);
    scroll->setWidget(buildMessageColumn(privateAccount, avatars));
    m_splitter->addWidget(scroll);
    // Holds the chat pane's place in the splitter until setChatPanel puts the real panel there.
    m_chat = plainLabel(QString(), m_splitter);
    m_chat->setObjectName(QStringLiteral("chatPlaceholder"));
    m_chat->setMinimumWidth(280);
    m_chat->setMaximumWidth(500);
    m_splitter->addWidget(m_chat);
    m_splitter->setSizes({600, 340});
    m_chat->setVisible(showChat);
    m_stack->addWidget(m_splitter);
    QLabel *locked = plainLabel(text(QStringLiteral("email.locked.title"), QStringLiteral("需要验证身份解锁")), this);
    locked->setObjectName(QStringLiteral("lockedPlaceholder"));
    locked->setAlignment(Qt::AlignCenter);
    // The order of adding matters: page 0 is the message and page 1 this placeholder, and syncLock
    // and isLockedPlaceholderShown use those numbers.
    m_stack->addWidget(locked);

    // Needs m_chat and m_splitter, since the chat button takes its first label from their state.
    // showBody in turn needs m_body, made by buildMessageColumn.
    buildToolBarActions(privateAccount);
    showBody();

    buildQuickReplyDialog();

    // The signal reports later changes only, so the call after it sets the state the view opens
    // with.
    connect(&m_lock, &EmailPrivacyLockService::unlockedAccountIdsChanged, this, &IndependentEmailView::syncLock);
    syncLock();
    // Pressing, typing or scrolling anywhere in the window keeps its private account unlocked.
    new PrivacyAccountActivityMonitor([this] { touchPrivacyLock(); }, this);
    // A body found in the store at this point replaces the preview that showBody has just put up.
    followBody();
}

// The column is made without a parent; the scroll area takes ownership in setWidget. It also
// creates m_body, so it has to run before the first showBody.
QWidget *IndependentEmailView::buildMessageColumn(bool privateAccount, AvatarService *avatars)
{
    auto *column = new QWidget;
    auto *v = new QVBoxLayout(column);
    v->setContentsMargins(20, 20, 20, 20);
    v->setSpacing(16);
    QLabel *title = plainLabel(m_message.subject.isEmpty()
                                   ? text(QStringLiteral("email.window.untitled"), QStringLiteral("(无主题)"))
                                   : m_message.subject,
                               column);
    title->setObjectName(QStringLiteral("windowSubject"));
    title->setWordWrap(true);
    title->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont tf = title->font();
    tf.setPixelSize(20);
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    v->addWidget(title);
    v->addLayout(buildSenderLine(column, privateAccount, avatars));
    // Both conditions are needed: tags stored on the message stay hidden while the tag feature is
    // switched off.
    if (!m_message.aiTags.isEmpty() && m_preferences.get<Setting::featureTagSystemEnabled>()) {
        auto *host = new QWidget(column);
        auto *flow = new FlowLayout(5, 5, host);
        for (const QString &tag : m_message.aiTags)
            flow->addWidget(plainLabel(tag, host));
        v->addWidget(host);
    }
    auto *line = new QFrame(column);
    line->setFrameShape(QFrame::HLine);
    v->addWidget(line);
    m_body = new EmailBodyWebView(m_preferences, column);
    v->addWidget(m_body);
    v->addStretch(1);
    return column;
}

// The returned layout has no parent until the caller adds it to its own. The widgets in it belong
// to the column from the start.
QHBoxLayout *IndependentEmailView::buildSenderLine(QWidget *column, bool privateAccount, AvatarService *avatars)
{
    auto *who = new QHBoxLayout;
    who->setSpacing(10);
    who->addWidget(new EmailAvatarView(m_message.from.email, 36, !privateAccount, column, avatars), 0, Qt::AlignTop);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(3);
    auto *first = new QHBoxLayout;
    first->addWidget(plainLabel(m_message.from.displayString(), column));
    first->addStretch(1);
    first->addWidget(
        plainLabel(QLocale().toString(m_message.date.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm")), column));
    lines->addLayout(first);
    if (!m_message.to.isEmpty()) {
        auto *to = new QHBoxLayout;
        to->setSpacing(4);
        to->addWidget(plainLabel(text(QStringLiteral("email.window.to"), QStringLiteral("收件人:")), column));
        QLabel *list = plainLabel(joined(m_message.to), column);
        list->setWordWrap(true);
        to->addWidget(list, 1);
        lines->addLayout(to);
    }
    who->addLayout(lines, 1);
    return who;
}

void IndependentEmailView::buildToolBarActions(bool privateAccount)
{
    QAction *reply = m_toolBar->addAction(symbolIcon(QStringLiteral("arrowshape.turn.up.left")),
                                          text(QStringLiteral("email.window.reply"), QStringLiteral("回复")));
    connect(reply, &QAction::triggered, this, &IndependentEmailView::openQuickReply);
    m_chatAction = m_toolBar->addAction(QString());
    // Reads the pane's state afresh on each call and sets text and icon together, so the button
    // names what the next click will do. The click handler keeps its own copy of this function.
    const auto labelChat = [this] {
        const bool shown = isChatVisible();
        m_chatAction->setText(shown ? text(QStringLiteral("email.window.hideChat"), QStringLiteral("隐藏 AI"))
                                    : text(QStringLiteral("email.window.showChat"), QStringLiteral("显示 AI")));
        m_chatAction->setIcon(symbolIcon(shown ? QStringLiteral("sidebar.right") : QStringLiteral("sparkles")));
    };
    labelChat();
    connect(m_chatAction, &QAction::triggered, this, [this, labelChat] {
        // Looks up m_chat at the time of the click, so the button also works on a panel that
        // setChatPanel put in later. Visibility is asked relative to the splitter, for the reason
        // given at isChatVisible.
        m_chat->setVisible(!m_chat->isVisibleTo(m_splitter));
        labelChat();
    });
    if (!privateAccount) {
        QAction *images = m_toolBar->addAction(symbolIcon(QStringLiteral("photo")),
                                               text(QStringLiteral("email.window.images"), QStringLiteral("图片")));
        images->setCheckable(true);
        images->setChecked(m_showImages);
        connect(images, &QAction::toggled, this, [this](bool on) {
            // This window's own choice; the setting stays as it is.
            m_showImages = on;
            showBody();
        });
    }
}

void IndependentEmailView::buildQuickReplyDialog()
{
    // The quick reply: window-modal, Ctrl+Return sends, Esc cancels.
    m_replyDialog = new QDialog(this);
    m_replyDialog->setWindowModality(Qt::WindowModal);
    m_replyDialog->setMinimumSize(500, 350);
    m_replyDialog->resize(600, 450);
    auto *d = new QVBoxLayout(m_replyDialog);
    auto *head = new QHBoxLayout;
    head->addWidget(plainLabel(text(QStringLiteral("email.window.replyTo"), QStringLiteral("回复:")) + u' ' +
                                   m_message.from.displayString(),
                               m_replyDialog));
    head->addStretch(1);
    auto *send = new QPushButton(text(QStringLiteral("email.window.send"), QStringLiteral("发送")), m_replyDialog);
    auto *cancel = new QPushButton(text(QStringLiteral("email.window.cancel"), QStringLiteral("取消")), m_replyDialog);
    // Buttons in a dialog are auto-default unless told otherwise, and a plain Return could then
    // press one of them. Sending is left to a click or the shortcut.
    send->setAutoDefault(false);
    cancel->setAutoDefault(false);
    head->addWidget(send);
    head->addWidget(cancel);
    d->addLayout(head);
    m_replyEditor = new QPlainTextEdit(m_replyDialog);
    m_replyEditor->setObjectName(QStringLiteral("quickReplyEditor"));
    d->addWidget(m_replyEditor);
    // Copies every edit into the draft at once, so closing the dialog in whatever way, a lock
    // included, loses no text.
    connect(m_replyEditor, &QPlainTextEdit::textChanged, this, [this] { m_replyDraft = m_replyEditor->toPlainText(); });
    auto *sendKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), m_replyDialog);
    connect(sendKey, &QShortcut::activated, this, &IndependentEmailView::sendQuickReply);
    connect(send, &QPushButton::clicked, this, &IndependentEmailView::sendQuickReply);
    // Cancel keeps the draft for the next opening.
    connect(cancel, &QPushButton::clicked, m_replyDialog, &QDialog::reject);
}

// Takes over a body from a copy of the same message and returns whether it did. A missing copy,
// another id or a copy without a body changes nothing, so callers can pass on whatever the store
// gave them. Only the body and a non-empty preview are copied; subject, sender and the rest stay
// as the view was opened with.
bool IndependentEmailView::adoptBody(const std::optional<EmailMessage> &copy)
{
    if (!copy || copy->id != m_message.id || !hasBody(*copy))
        return false;
    m_message.textBody = copy->textBody;
    m_message.htmlBody = copy->htmlBody;
    m_message.isBodyLoaded = true;
    if (!copy->preview.isEmpty())
        m_message.preview = copy->preview;
    // One body is enough, so both subscriptions end here. When followBody finds the body at once
    // they were never made, and disconnecting an empty connection does nothing.
    disconnect(m_bodyFollow);
    disconnect(m_rowFollow);
    showBody();
    return true;
}

// Looks for the body in order of cost: in the message itself, in the store's memory, then by
// subscribing and reading the stored row. It returns early when either of the first two has it,
// leaving no connection behind.
void IndependentEmailView::followBody()
{
    if (hasBody(m_message) || adoptBody(m_store.message(m_message.id)))
        return;
    m_bodyFollow =
        connect(&m_store, &EmailStore::messagesChanged, this, [this] { adoptBody(m_store.message(m_message.id)); });
    // The coroutine takes everything as parameters and captures nothing: parameters are copied
    // into its frame, whereas captures would go with this local lambda when followBody returns,
    // while the read may still be waiting. The store is used only before the wait.
    auto readRow = [](QPointer<IndependentEmailView> view, EmailStore *store, QUuid id) -> QCoro::Task<> {
        auto reading = store->storedMessage(id);
        const std::optional<EmailMessage> row = co_await std::move(reading);
        // During the wait the view may have been destroyed, which clears the QPointer, or another
        // source may have brought the body; the row is then dropped.
        if (view && !hasBody(view->m_message))
            view->adoptBody(row);
    };
    // The returned task is not kept: a QCoro task starts at once and runs on without its handle.
    readRow(QPointer<IndependentEmailView>(this), &m_store, m_message.id);
    // A body fetched for a message no loaded list holds reaches only its row.
    m_rowFollow = connect(&m_store, &EmailStore::messageStored, this, [this, readRow](const QUuid &id) {
        // The signal comes for other messages too; only this one's row is worth reading, and only
        // while the body is still missing.
        if (id == m_message.id && !hasBody(m_message))
            readRow(QPointer<IndependentEmailView>(this), &m_store, id);
    });
}

namespace {

struct PreparedBody {
    QString html;
    std::optional<QString> text;
};

// Chooses what to show: the repaired HTML, else the repaired text, else the repaired preview. HTML
// is judged after the repair, so one that comes out empty falls through to the text. With no HTML,
// an empty text and the preview "Hi", the result is empty HTML and the text "Hi". It works on its
// arguments alone and touches no widget, which lets showBody run it on another thread.
PreparedBody preparedBody(const std::optional<QString> &html, const std::optional<QString> &text,
                          const QString &preview)
{
    const QString repairedHtml = html ? EmailContentDecoder::repairGarbledText(*html) : QString();
    if (!repairedHtml.isEmpty())
        return {repairedHtml, text};
    if (text && !text->isEmpty())
        return {QString(), EmailContentDecoder::repairGarbledText(*text)};
    return {QString(), EmailContentDecoder::repairGarbledText(preview)};
}

} // namespace

// Hands the current body to the web view, at once when it is short and after a background repair
// when it is long. Called at construction, when a body arrives and when the images toggle changes.
void IndependentEmailView::showBody()
{
    // Raised on the short path too, so that a long repair still running cannot overwrite newer
    // content. If the toggle raises it from 1 to 2 during a repair, the result carrying 1 is
    // thrown away.
    const quint64 sequence = ++m_bodySequence;
    const bool showImages = m_showImages;
    const std::optional<QString> html = m_message.htmlBody;
    const std::optional<QString> text = m_message.textBody;
    // The longer of the two decides: 200 characters of HTML with a text above the limit still go
    // to the background.
    const qsizetype length = std::max(html ? html->size() : 0, text ? text->size() : 0);
    if (length <= EmailBodyWebView::inlineDocumentLimit) {
        const PreparedBody body = preparedBody(html, text, m_message.preview);
        m_body->setContent(body.html, body.text, showImages);
        return;
    }
    // The repair reads the whole body: a long one is repaired off the main thread.
    auto *watcher = new QFutureWatcher<PreparedBody>(this);
    // With this view as the context the handler runs on its thread and is dropped if the view is
    // destroyed first.
    connect(watcher, &QFutureWatcher<PreparedBody>::finished, this, [this, watcher, sequence, showImages] {
        watcher->deleteLater();
        if (sequence != m_bodySequence)
            return; // a newer update (the images toggle) follows
        const PreparedBody body = watcher->result();
        m_body->setContent(body.html, body.text, showImages);
    });
    // Set after the connection, so a quick finish cannot be missed. The task holds its own copies
    // of the strings and never reads m_message, which the main thread may change meanwhile.
    watcher->setFuture(
        QtConcurrent::run([html, text, preview = m_message.preview] { return preparedBody(html, text, preview); }));
}

// Swaps the chat pane for the given widget, which must not be null and then belongs to the
// splitter. Position and visibility are read first, while m_chat is still the old pane; carrying
// the visibility over also keeps the toolbar label right. The old pane is deleted later, from the
// event loop, so until then it sits just after the new one.
void IndependentEmailView::setChatPanel(QWidget *panel)
{
    const bool shown = isChatVisible();
    const int index = m_splitter->indexOf(m_chat);
    m_chat->deleteLater();
    m_chat = panel;
    m_chat->setMinimumWidth(280);
    m_chat->setMaximumWidth(500);
    m_splitter->insertWidget(index, m_chat);
    m_chat->setVisible(shown);
}

bool IndependentEmailView::isChatVisible() const
{
    // Asks whether the pane itself is hidden, not whether it is on screen. isVisible would be
    // false before the window is shown and while the locked page covers the splitter.
    return m_chat && m_chat->isVisibleTo(m_splitter);
}

bool IndependentEmailView::isLockedPlaceholderShown() const
{
    return m_stack->currentIndex() == 1;
}

// Only an account that requires biometric unlock can lock the view; privacy mode alone does not,
// and neither does an unknown account. Safe to call repeatedly, as it derives everything from the
// current state.
void IndependentEmailView::syncLock()
{
    const std::optional<EmailAccount> account = m_store.account(m_message.accountId);
    const bool locked = account && account->requiresBiometricUnlock && !m_lock.isUnlocked(*account);
    m_stack->setCurrentIndex(locked ? 1 : 0);
    m_toolBar->setEnabled(!locked);
    // The dialog is a window of its own and would stay open above the locked page. Rejecting it
    // keeps the draft.
    if (locked && m_replyDialog && m_replyDialog->isVisible())
        m_replyDialog->reject();
}

void IndependentEmailView::touchPrivacyLock()
{
    // The service restarts the timer only for an unlocked protected account.
    m_lock.scheduleRelock(m_store.account(m_message.accountId));
}

void IndependentEmailView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Opening or reshowing the window counts as activity, like typing or scrolling in it.
    touchPrivacyLock();
}

void IndependentEmailView::openQuickReply()
{
    if (isLockedPlaceholderShown())
        return;
    // Setting the text resets the cursor and the undo history, so it is done only when editor and
    // draft differ.
    if (m_replyEditor->toPlainText() != m_replyDraft)
        m_replyEditor->setPlainText(m_replyDraft);
    m_replyDialog->open();
}

// Replaces any draft, then opens the dialog. If the view is locked the dialog stays closed, but
// the text is kept and appears at the next opening.
void IndependentEmailView::useAsReply(const QString &text)
{
    m_replyDraft = text;
    m_replyEditor->setPlainText(text);
    openQuickReply();
}

void IndependentEmailView::sendQuickReply()
{
    const QString body = m_replyEditor->toPlainText();
    // Text of only spaces or line breaks is not sent; anything else goes out as typed, without
    // trimming.
    if (body.trimmed().isEmpty())
        return;
    // Handed over once; without a receiver the text stays in the open dialog.
    if (!isSignalConnected(QMetaMethod::fromSignal(&IndependentEmailView::quickReplyRequested))) {
        log::warning("⚠️", component, QStringLiteral("快速回复没有接收方，草稿保留"));
        return;
    }
    // The message goes along as the view holds it now, with any body adopted since opening. Editor
    // and draft are cleared only after the handover, so the next reply starts empty.
    Q_EMIT quickReplyRequested(m_message, body);
    m_replyDialog->accept();
    m_replyEditor->clear();
    m_replyDraft.clear();
}

} // namespace orvelle::ui
