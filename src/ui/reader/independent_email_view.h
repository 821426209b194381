#pragma once
// IndependentEmailView: one message in its own window: the reading column (header, AI tags, body)
// beside an optional AI chat panel, a toolbar (reply, chat, images) and a quick-reply dialog.
// The quick reply is handed to the main window once, through quickReplyRequested; the draft is
// cleared only when something receives it, otherwise the dialog stays open with the text.
// A message handed over without its body (a list row) shows the body as soon as the store holds it.
// The view follows the private-account lock: while the message's account is locked a placeholder
// replaces header, body and chat. Images are this window's own choice. Main thread only.
#include "model/email_account.h"
#include "model/email_message.h"

#include <QWidget>
#include <functional>

class QAction;
class QDialog;
class QHBoxLayout;
class QPlainTextEdit;
class QSplitter;
class QStackedLayout;
class QToolBar;

namespace orvelle {
class EmailPrivacyLockService;
class EmailStore;
class UserPreferences;
} // namespace orvelle

namespace orvelle::ui {

class AvatarService;
class EmailBodyWebView;

class IndependentEmailView : public QWidget
{
    Q_OBJECT
public:
    // avatars: null means the process's avatar service.
    IndependentEmailView(const EmailMessage &message, bool showChat, UserPreferences &preferences, EmailStore &store,
                         EmailPrivacyLockService &lock, QWidget *parent = nullptr, AvatarService *avatars = nullptr);

    // The chat panel (the AI chat of its subsystem; a placeholder until one is installed).
    void setChatPanel(QWidget *panel);
    QToolBar *toolBar() const { return m_toolBar; }
    QSplitter *splitter() const { return m_splitter; }
    EmailBodyWebView *bodyView() const { return m_body; }
    bool showImages() const { return m_showImages; }
    bool isChatVisible() const;
    bool isLockedPlaceholderShown() const;
    QDialog *replyDialog() const { return m_replyDialog; }
    QPlainTextEdit *replyEditor() const { return m_replyEditor; }
    const QString &replyDraft() const { return m_replyDraft; }

    void openQuickReply();
    // The chat panel's use-as-reply: the sheet opens with that text in place of the draft.
    void useAsReply(const QString &text);
    void sendQuickReply();

Q_SIGNALS:
    // To the main window, which opens its compose window as a reply with this body.
    void quickReplyRequested(const orvelle::EmailMessage &replyTo, const QString &body);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void syncLock();
    void touchPrivacyLock();
    void showBody();
    QWidget *buildMessageColumn(bool privateAccount, AvatarService *avatars);
    QHBoxLayout *buildSenderLine(QWidget *column, bool privateAccount, AvatarService *avatars);
    void buildToolBarActions(bool privateAccount);
    void buildQuickReplyDialog();
    // A message opened before its body arrived shows the body once the store's copy or its row has it.
    void followBody();
    bool adoptBody(const std::optional<EmailMessage> &copy);

    EmailMessage m_message;
    UserPreferences &m_preferences;
    EmailStore &m_store;
    EmailPrivacyLockService &m_lock;
    bool m_showImages = false;
    // The body update in progress: a long body is prepared off the main thread.
    quint64 m_bodySequence = 0;
    QString m_replyDraft;
    QStackedLayout *m_stack = nullptr;
    QSplitter *m_splitter = nullptr;
    QWidget *m_chat = nullptr;
    QToolBar *m_toolBar = nullptr;
    QAction *m_chatAction = nullptr;
    EmailBodyWebView *m_body = nullptr;
    QDialog *m_replyDialog = nullptr;
    QPlainTextEdit *m_replyEditor = nullptr;
    QMetaObject::Connection m_bodyFollow;
    QMetaObject::Connection m_rowFollow;
};

} // namespace orvelle::ui
