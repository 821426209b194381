/*
 * Builds the centred columns of icon, text and sometimes a button that replace the list or the
 * reader, all from the same few helpers. Three of them are fixed once constructed; the empty list
 * alone picks its texts again at each refresh, looking first for a database fault and then for a
 * hint that suits the selection. Both unlock buttons lead to one free function, which starts a
 * coroutine and returns at once, so the view is held by QPointer from the click to the end of the
 * reload.
 */
#include "ui/mainwindow/list_placeholders.h"

#include "database/email_database.h"
#include "store/email_store.h"
#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/mainwindow/email_view.h"
#include "viewmodel/main_view_list.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {
QLabel *iconLabel(const QString &symbol, int size, QWidget *parent)
{
    auto *l = new QLabel(parent);
    setSymbolPixmap(l, symbol, size);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

QLabel *styledLabel(const QString &text, TextStyle style, QFont::Weight weight, bool secondary, QWidget *parent)
{
    QLabel *l = plainLabel(text, parent);
    QFont f = textStyleFont(style);
    f.setWeight(weight);
    l->setFont(f);
    l->setAlignment(Qt::AlignCenter);
    // Lets a long translation break into lines instead of forcing the pane wider.
    l->setWordWrap(true);
    // A disabled label is drawn in the palette's disabled text colour, which gives secondary text
    // its dimmed look in any palette.
    if (secondary)
        l->setEnabled(false);
    return l;
}

QPushButton *makeUnlockButton(EmailView &view, QWidget *parent)
{
    auto *b = new QPushButton(symbolIcon(QStringLiteral("touchid")),
                              text(QStringLiteral("email.privacy.unlock.button"), QStringLiteral("解锁")), parent);
    b->setObjectName(QStringLiteral("unlock"));
    b->setDefault(true);
    QPointer<EmailView> guard(&view);
    // The button is the connection's context, so the handler goes with it; the guard covers the
    // other case, a view destroyed before its button.
    QObject::connect(b, &QPushButton::clicked, b, [guard] {
        if (guard)
            unlockSelectedAccount(*guard);
    });
    return b;
}
} // namespace

void unlockSelectedAccount(EmailView &view)
{
    // The account is fixed at the click: choosing another one while the unlock waits does not
    // change which one is unlocked.
    const auto account = view.viewModel().selectedAccount();
    if (!account)
        return;
    auto run = [](QPointer<EmailView> view, QUuid id) -> QCoro::Task<> {
        if (!view)
            co_return;
        auto unlocking = view->viewModel().unlockPrivateAccount(id);
        const bool unlocked = co_await unlocking;
        // A refused unlock ends here without a reload. The view is tested again because it may
        // have closed during the wait.
        if (!unlocked || !view)
            co_return;
        auto loading = view->viewModel().loadAccounts();
        co_await loading;
    };
    run(&view, account->id);
}

LockedListPlaceholder::LockedListPlaceholder(EmailView &view, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("lockedListPlaceholder"));
    auto *l = new QVBoxLayout(this);
    // This stretch and the equal one at the end share the spare height, which keeps the column in
    // the vertical middle.
    l->addStretch(1);
    l->addWidget(iconLabel(QStringLiteral("lock.shield"), 48, this));
    l->addWidget(styledLabel(text(QStringLiteral("email.privacy.locked.title"), QStringLiteral("隐私账号已锁定")),
                             TextStyle::title3, QFont::Medium, false, this));
    l->addWidget(styledLabel(
        text(QStringLiteral("email.privacy.locked.message"), QStringLiteral("验证身份后才会显示邮件列表。")),
        TextStyle::subheadline, QFont::Normal, true, this));
    m_unlock = makeUnlockButton(view, this);
    // The alignment leaves the button at its natural size; without it the layout would stretch it
    // across the column.
    l->addWidget(m_unlock, 0, Qt::AlignCenter);
    l->addStretch(1);
}

// Keeps a reference to the view and reads it at each refresh, so the view must still exist
// whenever refresh is called.
EmptyListPlaceholder::EmptyListPlaceholder(EmailView &view, QWidget *parent) : QWidget(parent), m_view(view)
{
    setObjectName(QStringLiteral("emptyListPlaceholder"));
    auto *l = new QVBoxLayout(this);
    l->addStretch(1);
    l->addWidget(iconLabel(QStringLiteral("envelope"), 48, this));
    m_title = styledLabel(text(QStringLiteral("email.no.messages")), TextStyle::title3, QFont::Medium, false, this);
    l->addWidget(m_title);
    m_hint = styledLabel(QString(), TextStyle::subheadline, QFont::Normal, true, this);
    m_hint->setObjectName(QStringLiteral("emptyHint"));
    l->addWidget(m_hint);
    l->addStretch(1);
    // Comes last because refresh writes to both labels, which must exist by then.
    refresh();
}

QString EmptyListPlaceholder::hint() const
{
    // Tells whether refresh hid the hint, not whether it is on screen: in a window not yet shown
    // isVisible is false, yet isHidden already follows the last setHidden. A hidden hint gives an
    // empty string.
    return m_hint->isVisible() || !m_hint->isHidden() ? m_hint->text() : QString();
}

void EmptyListPlaceholder::refresh()
{
    // A database that cannot be used is not an empty mailbox: the list says so, and why.
    if (const auto fault = m_view.viewModel().emailStore().database().fault()) {
        m_title->setText(text(QStringLiteral("database.fault.title"), QStringLiteral("邮件数据库无法使用")));
        m_hint->setText(fault->description());
        // An earlier refresh without a hint may have hidden this label, so it has to be shown
        // again for the reason to be seen.
        m_hint->setHidden(false);
        return;
    }
    // Set again each time, since an earlier refresh may have left the fault title here.
    m_title->setText(text(QStringLiteral("email.no.messages")));
    const QString key = emptyListHintKey(m_view.viewModel());
    m_hint->setText(key.isEmpty() ? QString() : text(key));
    // An empty key means there is no hint for this selection; the hidden label then takes no room
    // in the layout.
    m_hint->setHidden(key.isEmpty());
}

LockedAccountPlaceholder::LockedAccountPlaceholder(EmailView &view, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("lockedAccountPlaceholder"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(32, 32, 32, 32);
    l->setSpacing(16);
    l->addStretch(1);
    l->addWidget(iconLabel(QStringLiteral("lock.rectangle.stack"), 52, this));
    l->addWidget(styledLabel(text(QStringLiteral("email.privacy.detail.title"), QStringLiteral("内容受保护")),
                             TextStyle::title3, QFont::DemiBold, false, this));
    QLabel *message = styledLabel(text(QStringLiteral("email.privacy.detail.message"),
                                       QStringLiteral("这个邮箱账号启用了隐私模式，解锁后才能查看正文。")),
                                  TextStyle::subheadline, QFont::Normal, true, this);
    // Longer text wraps at 360 pixels, and the centre alignment below keeps the narrower label in
    // the middle of a wide pane.
    message->setMaximumWidth(360);
    l->addWidget(message, 0, Qt::AlignHCenter);
    m_unlock = makeUnlockButton(view, this);
    l->addWidget(m_unlock, 0, Qt::AlignCenter);
    l->addStretch(1);
}

// Takes no view: its texts depend on no state, so there is nothing to refresh or unlock.
SelectMessagePlaceholder::SelectMessagePlaceholder(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("selectMessagePlaceholder"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(32, 32, 32, 32);
    l->setSpacing(18);
    l->addStretch(1);
    l->addWidget(iconLabel(QStringLiteral("envelope.open.fill"), 48, this));
    l->addWidget(styledLabel(text(QStringLiteral("email.select.message.hint")), TextStyle::title3, QFont::DemiBold,
                             false, this));
    QLabel *subtitle = styledLabel(text(QStringLiteral("email.empty.detail.subtitle")), TextStyle::subheadline,
                                   QFont::Normal, true, this);
    subtitle->setMaximumWidth(360);
    l->addWidget(subtitle, 0, Qt::AlignHCenter);
    l->addStretch(1);
}

} // namespace orvelle::ui
