#pragma once
// MessageContextMenu: the context menu of one message row, built from the message value at show
// time: read state, star, own window, snooze, reply later, waiting on, reply, forward, labels,
// export, the deep link and delete. View-model actions run on the window's view model; the
// others come in through Hooks (an empty hook leaves its item without effect). Delete asks
// nothing and never deletes on the server. Main thread only.
#include "model/email_message.h"

#include <QDateTime>
#include <QMenu>
#include <functional>

namespace orvelle {
class EmailViewModel;
class LabelStore;
} // namespace orvelle

namespace orvelle::ui {

class MessageContextMenu : public QMenu
{
    Q_OBJECT
public:
    struct Hooks {
        std::function<void(const EmailMessage &)> reply;
        std::function<void(const EmailMessage &)> forward;
        std::function<void(const EmailMessage &)> openInWindow;
        std::function<void(const EmailMessage &, const QDateTime &)> snooze;
        std::function<void(const EmailMessage &)> unsnooze;
        std::function<void(const EmailMessage &, const QDateTime &)> setReplyLater;
        std::function<void(const EmailMessage &)> clearReplyLater;
        std::function<void(const EmailMessage &, const QDateTime &)> setWaitingOn;
        std::function<void(const EmailMessage &)> clearWaitingOn;
        // Export and print (the export presenter): "eml", "text", "thread", "print".
        std::function<void(const EmailMessage &, const QString &kind)> exportMessage;
        LabelStore *labels = nullptr;
    };

    MessageContextMenu(EmailMessage message, EmailViewModel &viewModel, Hooks hooks, QWidget *parent = nullptr);

    // The item of a text key ("context.star"), or null.
    QAction *item(const QString &key) const;
    // The deep link of the message as copied.
    static QString deepLinkText(const EmailMessage &message);

private:
    void build();
    void addStateActions();
    void addSnoozePresets(QMenu *menu, std::function<void(const QDateTime &)> choose);
    void addFollowUpActions();
    void addLabelMenu();
    void addExportMenu();
    QAction *add(QMenu *menu, const QString &key, const QString &fallback, const QString &symbol);

    EmailMessage m_message;
    EmailViewModel &m_viewModel;
    Hooks m_hooks;
};

} // namespace orvelle::ui
