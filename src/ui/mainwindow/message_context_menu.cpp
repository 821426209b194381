/*
 * Builds the menu once, in the constructor, from the message's state at that moment; later changes
 * to the message are not followed. build() lays out the sections in order and its helpers fill
 * theirs, choosing between an item that sets a state and one that cancels it. The handlers keep
 * copies of the message data and hooks they need, while the view model and the label store are
 * held by pointer and must outlive the menu. Marking as unread is the one handler here that awaits
 * a store write before it updates the loaded lists.
 */
#include "ui/mainwindow/message_context_menu.h"
#include "viewmodel/error_sentence.h"

#include "database/label_store.h"
#include "model/email_deep_link.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "receive/snooze_duration.h"
#include "store/email_store.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/ui_text.h"
#include "viewmodel/email_view_model.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

namespace orvelle::ui {

namespace {
// The action of a hook on the message; an empty hook does nothing.
auto withHook(const std::function<void(const EmailMessage &)> &hook, const EmailMessage &m)
{
    // Both are captured by value, because the handler runs after the references passed in may have
    // gone.
    return [hook, m] {
        if (hook)
            hook(m);
    };
}
} // namespace

MessageContextMenu::MessageContextMenu(EmailMessage message, EmailViewModel &viewModel, Hooks hooks, QWidget *parent)
    : QMenu(parent), m_message(std::move(message)), m_viewModel(viewModel), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("messageContextMenu"));
    build();
}

// The text key doubles as the object name, which is how item() finds the action again. An empty
// fallback looks up the key alone, and an empty symbol leaves the action without an icon. The
// action does nothing until the caller connects it.
QAction *MessageContextMenu::add(QMenu *menu, const QString &key, const QString &fallback, const QString &symbol)
{
    QAction *action = menu->addAction(menuText(fallback.isEmpty() ? ui::text(key) : ui::text(key, fallback)));
    action->setObjectName(key);
    if (!symbol.isEmpty())
        action->setIcon(symbolIcon(symbol));
    return action;
}

QAction *MessageContextMenu::item(const QString &key) const
{
    // The search goes down into the submenus, so "export.as_eml" is found as well as
    // "context.star". When the snooze and reply-later submenus are both present, a preset's name
    // occurs in each, and the match from the snooze submenu, created first, is returned.
    return findChild<QAction *>(key);
}

QString MessageContextMenu::deepLinkText(const EmailMessage &message)
{
    return EmailDeepLink::threadLink(message).url();
}

void MessageContextMenu::build()
{
    EmailViewModel *vm = &m_viewModel;
    const EmailMessage m = m_message;
    const Hooks hooks = m_hooks;
    addStateActions();
    addSeparator();
    addFollowUpActions();
    addSeparator();

    connect(
        add(this, QStringLiteral("context.reply"), QStringLiteral("回复"), QStringLiteral("arrowshape.turn.up.left")),
        &QAction::triggered, this, withHook(hooks.reply, m));
    connect(add(this, QStringLiteral("context.forward"), QStringLiteral("转发"),
                QStringLiteral("arrowshape.turn.up.right")),
            &QAction::triggered, this, withHook(hooks.forward, m));
    addSeparator();

    addLabelMenu();
    addExportMenu();

    connect(
        add(this, QStringLiteral("share.copyDeepLink"), QStringLiteral("复制 orvelle:// 深链"), QStringLiteral("link")),
        &QAction::triggered, this, [m] {
            QClipboard *clipboard = QGuiApplication::clipboard();
            clipboard->clear();
            clipboard->setText(deepLinkText(m));
        });
    addSeparator();
    connect(add(this, QStringLiteral("context.delete"), QStringLiteral("删除"), QStringLiteral("trash")),
            &QAction::triggered, this, [vm, m] { vm->deleteMessage(m, false); });
}

void MessageContextMenu::addStateActions()
{
    EmailViewModel *vm = &m_viewModel;
    const EmailMessage m = m_message;
    const Hooks hooks = m_hooks;
    // A draft gets neither of the read-state items; the star and own-window items are added for
    // every message.
    if (!m_viewModel.isDraftMessage(m)) {
        if (m.isRead)
            connect(add(this, QStringLiteral("context.mark.unread"), QStringLiteral("标为未读"),
                        QStringLiteral("envelope.badge")),
                    &QAction::triggered, this, [vm, m] {
                        // The lambda captures nothing and takes its values as parameters. A
                        // coroutine keeps its parameters in its own frame, while captures would
                        // stay in this local lambda object, which is gone once the click handler
                        // returns.
                        auto unread = [](QPointer<EmailViewModel> model, EmailMessage copy) -> QCoro::Task<> {
                            copy.isRead = false;
                            auto writing = model->emailStore().setReadStateForMessageCopies(copy, false);
                            auto written = co_await std::move(writing);
                            // The view model may be destroyed during the write. The QPointer is
                            // then null, and neither the error message nor the lists can be
                            // reached.
                            if (!model)
                                co_return;
                            // A failed write returns before the loaded lists are touched, so they
                            // do not show a state that was not stored.
                            if (!written) {
                                model->setErrorMessage(
                                    ErrorSentence::of(ErrorSentence::Action::markUnread, written.error()));
                                log::error("❌", "MessageContextMenu",
                                           QStringLiteral("标记未读失败: ") + written.error().description);
                                co_return;
                            }
                            model->applyReadStateToLoadedLists(false, copy, written.value());
                        };
                        // Dropping the returned task does not stop the coroutine; QCoro lets it
                        // run to its end.
                        unread(QPointer<EmailViewModel>(vm), m);
                    });
        else
            connect(add(this, QStringLiteral("context.mark.read"), QStringLiteral("标为已读"),
                        QStringLiteral("envelope.open")),
                    &QAction::triggered, this, [vm, m] { vm->markAsRead(m); });
    }
    // Only the name, text and icon differ: both items call toggleStar() with the message as it was
    // when the menu was built.
    connect(m.isStarred
                ? add(this, QStringLiteral("context.unstar"), QStringLiteral("取消星标"), QStringLiteral("star.slash"))
                : add(this, QStringLiteral("context.star"), QStringLiteral("星标"), QStringLiteral("star.fill")),
            &QAction::triggered, this, [vm, m] { vm->toggleStar(m); });
    connect(add(this, QStringLiteral("context.openInWindow"), QStringLiteral("在新窗口中打开"),
                QStringLiteral("macwindow.badge.plus")),
            &QAction::triggered, this, withHook(hooks.openInWindow, m));
}

// Serves both the snooze and the reply-later submenu, which differ only in what choose does with
// the time. Each item keeps its own copy of choose and of the preset, since the parameter and the
// loop variable end before a click.
void MessageContextMenu::addSnoozePresets(QMenu *menu, std::function<void(const QDateTime &)> choose)
{
    for (const SnoozeDuration &d : SnoozeDuration::allCases()) {
        if (d.value() == SnoozeDuration::custom)
            continue;
        QAction *a = menu->addAction(symbolIcon(d.icon()), menuText(d.title()));
        a->setObjectName(d.titleKey());
        // A preset that yields no date ends the click without calling choose.
        connect(a, &QAction::triggered, this, [d, choose] {
            // The wake-up time is taken when the preset is chosen.
            if (const std::optional<QDateTime> when = d.date())
                choose(*when);
        });
    }
}

// The three states are independent, and each shows either its setting item or its cancelling one.
// A message with snoozedUntil set and the other two empty gets "snooze.cancel", the reply-later
// submenu and "followup.waiting_on.title".
void MessageContextMenu::addFollowUpActions()
{
    const EmailMessage m = m_message;
    const Hooks hooks = m_hooks;
    if (!m.snoozedUntil) {
        QMenu *snooze = addMenu(symbolIcon(QStringLiteral("clock.badge.checkmark")),
                                menuText(ui::text(QStringLiteral("snooze.title"), QStringLiteral("稍后提醒"))));
        // item() searches for actions, so the name goes on the submenu's own action and not on the
        // QMenu.
        snooze->menuAction()->setObjectName(QStringLiteral("snooze.title"));
        addSnoozePresets(snooze, [hooks, m](const QDateTime &when) {
            // Calling an empty std::function would throw, so the hook is tested first.
            if (hooks.snooze)
                hooks.snooze(m, when);
        });
    } else {
        connect(
            add(this, QStringLiteral("snooze.cancel"), QStringLiteral("取消稍后提醒"), QStringLiteral("bell.slash")),
            &QAction::triggered, this, withHook(hooks.unsnooze, m));
    }
    if (!m.replyLaterUntil) {
        QMenu *later =
            addMenu(symbolIcon(QStringLiteral("arrowshape.turn.up.left.circle")),
                    menuText(ui::text(QStringLiteral("followup.reply_later.title"), QStringLiteral("稍后回复"))));
        later->menuAction()->setObjectName(QStringLiteral("followup.reply_later.title"));
        addSnoozePresets(later, [hooks, m](const QDateTime &when) {
            if (hooks.setReplyLater)
                hooks.setReplyLater(m, when);
        });
    } else {
        connect(add(this, QStringLiteral("followup.reply_later.cancel"), QStringLiteral("取消「稍后回复」"),
                    QStringLiteral("arrow.uturn.backward.circle")),
                &QAction::triggered, this, withHook(hooks.clearReplyLater, m));
    }
    if (!m.waitingSince)
        connect(add(this, QStringLiteral("followup.waiting_on.title"), QStringLiteral("等对方回复"),
                    QStringLiteral("hourglass.bottomhalf.filled")),
                &QAction::triggered, this, [hooks, m] {
                    // The waiting time starts at the click, not when the menu was opened.
                    if (hooks.setWaitingOn)
                        hooks.setWaitingOn(m, clock::now());
                });
    else
        connect(add(this, QStringLiteral("followup.waiting_on.cancel"), QStringLiteral("取消「等对方回复」"),
                    QStringLiteral("hourglass.bottomhalf.filled")),
                &QAction::triggered, this, withHook(hooks.clearWaitingOn, m));
}

void MessageContextMenu::addLabelMenu()
{
    const EmailMessage m = m_message;
    const Hooks hooks = m_hooks;
    QMenu *labels = addMenu(symbolIcon(QStringLiteral("tag")),
                            menuText(ui::text(QStringLiteral("context.label"), QStringLiteral("标签"))));
    labels->menuAction()->setObjectName(QStringLiteral("context.label"));
    // A missing store is treated like a store without labels: both give an empty list and end in
    // the disabled placeholder.
    const QList<EmailLabel> all = hooks.labels ? hooks.labels->labels() : QList<EmailLabel>();
    if (all.isEmpty()) {
        QAction *none = labels->addAction(menuText(ui::text(QStringLiteral("label.none"), QStringLiteral("暂无标签"))));
        none->setObjectName(QStringLiteral("label.none"));
        none->setEnabled(false);
    }
    for (const EmailLabel &label : all) {
        QAction *a = labels->addAction(symbolIcon(label.systemImage), menuText(label.name));
        // Not null here, because without a store the list is empty and the loop does not run.
        LabelStore *store = hooks.labels;
        const QUuid id = m.id;
        // Only adds: a label already on the message stays as it is.
        connect(a, &QAction::triggered, this, [store, label, id] { store->addLabel(label, id); });
    }
}

// Every item ends in the same exportMessage hook and tells it what to do by the kind string alone.
// A further format needs a row in the table and a kind the hook understands.
void MessageContextMenu::addExportMenu()
{
    const EmailMessage m = m_message;
    const Hooks hooks = m_hooks;
    QMenu *exports = addMenu(symbolIcon(QStringLiteral("square.and.arrow.up")),
                             menuText(ui::text(QStringLiteral("context.export"), QStringLiteral("导出"))));
    exports->menuAction()->setObjectName(QStringLiteral("context.export"));
    // Each row holds the text key, fallback text, symbol and kind. The first one makes the item
    // "export.as_eml", which calls the hook with "eml".
    const QList<std::tuple<QString, QString, QString, QString>> kinds = {
        {QStringLiteral("export.as_eml"), QStringLiteral("导出为 EML"), QStringLiteral("doc"), QStringLiteral("eml")},
        {QStringLiteral("export.as_text"), QStringLiteral("导出为文本"), QStringLiteral("doc.text"),
         QStringLiteral("text")},
        {QStringLiteral("export.threadContext"), QStringLiteral("导出线程上下文 (Markdown)"),
         QStringLiteral("text.alignleft"), QStringLiteral("thread")}};
    // kind = kind gives the handler its own string, as the local table is gone before a click.
    for (const auto &[key, fallback, symbol, kind] : kinds)
        connect(add(exports, key, fallback, symbol), &QAction::triggered, this, [hooks, m, kind = kind] {
            if (hooks.exportMessage)
                hooks.exportMessage(m, kind);
        });
    exports->addSeparator();
    connect(add(exports, QStringLiteral("export.print"), QStringLiteral("打印"), QStringLiteral("doc.text")),
            &QAction::triggered, this, [hooks, m] {
                if (hooks.exportMessage)
                    hooks.exportMessage(m, QStringLiteral("print"));
            });
}

} // namespace orvelle::ui
