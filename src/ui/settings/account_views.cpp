/*
 * Builds two lists of mail accounts, one as cards and one as compact rows, on a shared base that
 * runs adding, editing and deleting. The widgets are snapshots: each rebuild empties the layout,
 * reads the view model's accounts again and creates new widgets holding copies of them. User
 * actions go to the view model, and its change signals come back to open the account form or to
 * rebuild the list. Picker and form hang on the surrounding window and are tracked by guarded
 * pointers, which also keep a second one from opening. A subclass must have created its list
 * layout before its first rebuild.
 */
#include "ui/settings/account_views.h"

#include "rules/email_privacy_lock_service.h"
#include "ui/common/menu_indicator.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/settings/account_edit_form_sheet.h"
#include "ui/settings/settings_view_slots.h"
#include "viewmodel/email_account_view_model.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {

// Looks up a dotted key and passes the text along as fallback. The key goes through Latin-1, so it
// must stay within that range; the fallback is UTF-16 and can hold Chinese.
QString t(const char *key, const char16_t *fallback)
{
    return text(QString::fromLatin1(key), QString::fromUtf16(fallback));
}

// For texts without a dotted key: the Chinese string is both the lookup key and the fallback, so
// rewording it here also changes the key that translations are found by.
QString own(const char16_t *s)
{
    return text(QString::fromUtf16(s), QString::fromUtf16(s));
}

// Recolours a symbol by its shape. SourceIn keeps the alpha already in the pixmap and replaces the
// colour, so transparent pixels stay transparent and soft edges stay soft; with the default mode
// the fill would give a solid square.
QPixmap tinted(const QString &symbol, int size, const QColor &color)
{
    QPixmap pm = symbolIcon(symbol).pixmap(size, size);
    QPainter p(&pm);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pm.rect(), color);
    return pm;
}

// One badge as plain data, so the same list can feed both the widgets and the text-only queries.
struct Badge {
    QString text;
    QString symbol;
    QColor color;
};

// Draws icon and text in the badge's own colour. The text colour is set in the label's palette
// under WindowText, the role a label paints its text with.
QWidget *badgeWidget(const Badge &b, QWidget *parent)
{
    auto *w = new QWidget(parent);
    w->setObjectName(QStringLiteral("accountBadge"));
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);
    auto *icon = new QLabel(w);
    icon->setTextFormat(Qt::PlainText);
    icon->setPixmap(tinted(b.symbol, 10, b.color));
    l->addWidget(icon);
    QLabel *label = plainLabel(b.text, w);
    label->setFont(textStyleFont(TextStyle::caption2));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, b.color);
    label->setPalette(p);
    l->addWidget(label);
    return w;
}

// The order of the checks is the display order, and managerBadges relies on the default badge
// coming first. A default account that is switched off gives two badges, 默认 and then 已停用; an
// enabled account with no flag set gives an empty list.
QList<Badge> tabBadges(const EmailAccount &a)
{
    QList<Badge> badges;
    if (a.isDefault)
        badges.append({t("settings.account.default", u"默认"), QStringLiteral("star.fill"), QColor(255, 149, 0)});
    if (a.requiresBiometricUnlock)
        badges.append({t("email.account.privacy.badge", u"隐私"), QStringLiteral("lock.fill"), QColor(0, 122, 255)});
    if (a.isPrivacyModeEnabled)
        badges.append({t("email.account.privacy.mode.badge", u"隐私模式"), QStringLiteral("eye.slash.fill"),
                       QColor(175, 82, 222)});
    if (!a.isEnabled)
        badges.append(
            {t("settings.account.disabled", u"已停用"), QStringLiteral("pause.circle.fill"), QColor(142, 142, 147)});
    return badges;
}

QList<Badge> managerBadges(const EmailAccount &a)
{
    QList<Badge> badges = tabBadges(a);
    // The badge is recognised by its symbol, not by its translated text, so renaming the symbol in
    // tabBadges without changing it here would let the badge through.
    badges.removeIf([&](const Badge &b) { return b.symbol == QLatin1String("pause.circle.fill"); });
    // first() needs a non-empty list. That holds because a default account always gets its star
    // badge first and the removal above drops only the pause badge. A default, private,
    // switched-off account goes from 默认, 隐私, 已停用 to 默认, 隐私.
    if (a.isDefault)
        badges.first().text = own(u"默认");
    return badges;
}

// An invalid colour, such as a plain QColor(), means that the symbol keeps its normal icon instead
// of being tinted. The tip is also the accessible name, since the button shows no text a screen
// reader could use.
QToolButton *iconButton(const QString &symbol, int size, const QColor &color, const QString &tip, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setIcon(color.isValid() ? QIcon(tinted(symbol, size, color)) : symbolIcon(symbol));
    b->setIconSize(QSize(size, size));
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// Hands back three things: the scroll area as the result, and the content widget and its list
// layout through the out parameters. Both pointers must be non-null. The Qt parent chain owns all
// of them, so callers keep plain pointers and delete nothing.
QScrollArea *scrollingList(QWidget *owner, QWidget **content, QVBoxLayout **list, int margin, int spacing)
{
    auto *scroll = new QScrollArea(owner);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    *content = new QWidget(scroll);
    *list = new QVBoxLayout(*content);
    (*list)->setContentsMargins(margin, margin, margin, margin);
    (*list)->setSpacing(spacing);
    // Comes after the layout is installed because QScrollArea expects the content to have its
    // layout before it is set; otherwise the content may not become visible.
    scroll->setWidget(*content);
    return scroll;
}

QStringList badgeTextsOf(const QList<Badge> &badges)
{
    QStringList texts;
    for (const Badge &b : badges)
        texts << b.text;
    return texts;
}

// Walks the layout instead of searching child widgets. After a rebuild the old cards are still
// children until their deferred deletion runs, but they have already left the layout, so only
// current entries are found, in display order. Spacers have no widget and are skipped, as are
// widgets with other names.
QList<QWidget *> widgetsNamed(QVBoxLayout *list, QLatin1String name)
{
    QList<QWidget *> out;
    for (int i = 0; i < list->count(); ++i)
        if (QWidget *w = list->itemAt(i)->widget(); w && w->objectName() == name)
            out.append(w);
    return out;
}

// Takes items from the front until takeAt returns null on the empty layout. It handles widgets and
// spacers, which is what the rebuilds put in at the top level; widgets inside a directly nested
// layout would not be deleted.
void clearLayout(QVBoxLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        // Deferred, because a rebuild can be set off by a button or menu inside the very widget
        // being removed, and that object must survive until its signal has returned.
        if (QWidget *w = item->widget())
            w->deleteLater();
        // Deleting a layout item frees only the item, never the widget it refers to, so both
        // deletions are needed.
        delete item;
    }
}

QPushButton *prominentAdd(const QString &label, QWidget *parent)
{
    auto *b = new QPushButton(symbolIcon(QStringLiteral("plus.circle.fill")), label, parent);
    b->setObjectName(QStringLiteral("addAccount"));
    // Inside a dialog, push buttons are auto-default and could be pressed by Enter; this one
    // should react only to a deliberate activation.
    b->setAutoDefault(false);
    b->setMinimumHeight(34);
    return b;
}

} // namespace

// ---- Status indicator ----

StatusIndicator::StatusIndicator(ConnectionStatus status, QWidget *parent) : QWidget(parent), m_status(status)
{
    // Leaves exact room for the ring: its radius of 5.5 plus half of the 1-wide pen reaches 6 from
    // the centre, half of 12. A larger ring or thicker pen would be clipped.
    setFixedSize(12, 12);
}

// The switch has no default label, so compilers can warn when a new status is not handled.
// Disconnected leaves the switch and takes its colour from the palette passed in, which is why it
// follows the current theme while the others are fixed.
QColor StatusIndicator::colorFor(ConnectionStatus status, const QPalette &palette)
{
    switch (status) {
    case ConnectionStatus::connected:
        return QColor::fromRgbF(0.2f, 0.78f, 0.35f);
    case ConnectionStatus::connecting:
        return QColor::fromRgbF(1.0f, 0.58f, 0.0f);
    case ConnectionStatus::error:
        return QColor::fromRgbF(1.0f, 0.23f, 0.19f);
    case ConnectionStatus::disconnected:
        break;
    }
    return palette.color(QPalette::PlaceholderText);
}

void StatusIndicator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = colorFor(m_status, palette());
    const QPointF centre(width() / 2.0, height() / 2.0);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(centre, 4.5, 4.5);
    // The ring reuses the dot's colour with its alpha set to 0.2, so it tints whatever lies behind
    // the widget.
    QColor ring = c;
    ring.setAlphaF(0.2f);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ring, 1));
    p.drawEllipse(centre, 5.5, 5.5);
}

// ---- Shared list behaviour ----

AccountListBase::AccountListBase(Services services, QWidget *parent) : QWidget(parent), m_lock(services.lock)
{
    // A view model passed in is only borrowed; without one the list creates and owns its own.
    // Later code goes through m_vm and need not know which case applies.
    if (services.viewModel) {
        m_vm = services.viewModel;
    } else {
        m_ownViewModel = std::make_unique<EmailAccountViewModel>();
        m_vm = m_ownViewModel.get();
    }
    m_confirmDelete = [](QWidget *parent, const EmailAccount &account) {
        QMessageBox box(QMessageBox::Warning, t("settings.account.delete.title", u"删除账户"), deleteMessage(account),
                        QMessageBox::NoButton, parent);
        // The message contains the account's address. Plain text keeps Qt from detecting markup in
        // it and rendering it as rich text.
        box.setTextFormat(Qt::PlainText);
        QPushButton *confirm =
            box.addButton(t("settings.account.delete.confirm", u"删除"), QMessageBox::DestructiveRole);
        QPushButton *cancel = box.addButton(t("settings.account.delete.cancel", u"取消"), QMessageBox::RejectRole);
        confirm->setAutoDefault(false);
        cancel->setAutoDefault(false);
        // Enter therefore cancels. Escape does too, because Cancel is the only button with the
        // reject role, and the comparison with the confirm button then yields false.
        box.setDefaultButton(cancel);
        box.exec();
        return box.clickedButton() == confirm;
    };
    // Both ways into the form, adding and editing, end here, so the form follows the view model's
    // state and not a particular button. The check on m_form keeps one form per list when both
    // signals fire for the same action; signals that report the end of adding or editing open
    // nothing.
    auto formState = [this] {
        if ((m_vm->isAddingAccount() || m_vm->editingAccount()) && !m_form)
            openForm();
    };
    connect(m_vm, &EmailAccountViewModel::isAddingAccountChanged, this, formState);
    connect(m_vm, &EmailAccountViewModel::editingAccountChanged, this, formState);
    // Calls the subclass's rebuild when the signal arrives. The first fill has to come from the
    // subclass constructor, since rebuild is pure virtual while this constructor runs.
    connect(m_vm, &EmailAccountViewModel::accountsChanged, this, [this] { rebuild(); });
}

AccountListBase::~AccountListBase()
{
    // Form and picker are children of the window, not of this list, so they could outlive it. The
    // form refers to the view model, which this object may own; deleting the form in the
    // destructor body puts that before the members are destroyed. A pointer already cleared makes
    // the delete a no-op.
    delete m_form.data();
    delete m_picker.data();
}

// Resolved on each call, so the shared service is not touched until something asks for it.
EmailPrivacyLockService &AccountListBase::lock() const
{
    return m_lock ? *m_lock : EmailPrivacyLockService::shared();
}

QString AccountListBase::deleteMessage(const EmailAccount &account)
{
    return format(
        t("settings.account.delete.message", u"确定要删除「%@」吗？该账户的所有本地邮件数据将被清除，此操作不可撤销。"),
        account.emailAddress);
}

void AccountListBase::showProviderPicker()
{
    if (m_picker)
        return;
    // The picker belongs to the window, so its callback may run after this list is gone; the
    // guarded pointer then turns the choice into nothing.
    QPointer<AccountListBase> self(this);
    QWidget *picker = settings_slots::makeProviderPicker(
        [self](EmailServiceType provider) {
            if (self)
                self->providerChosen(provider);
        },
        window());
    // A picker that already is a dialog is shown as it is. Any other widget is wrapped below, so
    // that the modality and delete-on-close settings that follow apply in both cases.
    auto *dialog = qobject_cast<QDialog *>(picker);
    if (!dialog) {
        // A stand-in picker: give it a sheet of its own.
        dialog = new QDialog(window());
        auto *layout = new QVBoxLayout(dialog);
        picker->setParent(dialog);
        layout->addWidget(picker);
        dialog->resize(620, 520);
    }
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The guarded pointer clears itself once the closed dialog is deleted, which is what allows
    // the picker to be opened again.
    m_picker = dialog;
    dialog->show();
}

// Does not open the form itself; that happens in the constructor's handler when the view model
// reports that adding has begun. The picker is closed first, so the two sheets do not stack.
void AccountListBase::providerChosen(EmailServiceType provider)
{
    if (m_picker)
        m_picker->close();
    m_vm->startAddingAccount();
    m_vm->setServiceType(provider);
    m_vm->serviceTypeChanged();
}

void AccountListBase::openForm()
{
    auto *form = new AccountEditFormSheet(*m_vm, m_lock ? m_lock : &EmailPrivacyLockService::shared(), window());
    // Deletion on close clears m_form, and only then can the signal handler open another form.
    form->setAttribute(Qt::WA_DeleteOnClose);
    m_form = form;
    form->resize(600, 720);
    form->show();
}

// The account is taken by value because a coroutine may suspend at the unlock: the copy lives in
// its frame, while a reference could dangle after a rebuild. Callers may drop the returned task,
// as QCoro tasks start at once and run on without it.
QCoro::Task<> AccountListBase::edit(EmailAccount account)
{
    QPointer<AccountListBase> self(this);
    EmailPrivacyLockService *gate = &lock();
    if (account.requiresBiometricUnlock) {
        // A locked private account opens only for its owner.
        auto unlocking = gate->unlock(account);
        const bool allowed = co_await unlocking;
        // The list may have been destroyed while the unlock was pending, so self is tested before
        // any member is used again. A refusal ends here, before the view model has been touched.
        if (!self || !allowed)
            co_return;
    }
    self->m_vm->loadAccountForEditing(account);
}

// The steps run in a fixed order: unlock for a private account, then the question, then the
// deletion. A refused unlock therefore never gets as far as the question. The entry is not removed
// from the list here; the rebuild on accountsChanged does that.
QCoro::Task<> AccountListBase::remove(EmailAccount account)
{
    QPointer<AccountListBase> self(this);
    if (account.requiresBiometricUnlock) {
        auto unlocking = lock().unlock(account);
        const bool allowed = co_await unlocking;
        if (!self || !allowed)
            co_return;
    }
    // An empty confirmation function counts as consent and skips the question; tests or callers
    // that replace the default should pass a real function.
    if (self->m_confirmDelete && !self->m_confirmDelete(self, account))
        co_return;
    auto deleting = self->m_vm->deleteAccount(account);
    co_await deleting;
}

// ---- Accounts tab ----

AccountSettingsTab::AccountSettingsTab(QWidget *parent) : AccountSettingsTab(Services{}, parent) {}

AccountSettingsTab::AccountSettingsTab(Services services, QWidget *parent) : AccountListBase(services, parent)
{
    setObjectName(QStringLiteral("AccountSettingsTab"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scrollingList(this, &m_content, &m_list, 20, 12));
    // Safe to call only now that scrollingList has set m_list and m_content. Nobody outside can be
    // connected to accountsShown yet, so the first emission goes unheard and callers read cards()
    // directly after construction.
    rebuild();
}

QStringList AccountSettingsTab::badgeTexts(const EmailAccount &account)
{
    return badgeTextsOf(tabBadges(account));
}

QList<QWidget *> AccountSettingsTab::cards() const
{
    return widgetsNamed(m_list, QLatin1String("accountCard"));
}

// Matches on the accountId property that card() stores. Returns null for an id that is not listed,
// including while the empty page is shown. The menu is a child of the card's More button, which
// the recursive child search reaches.
QMenu *AccountSettingsTab::menuFor(const QUuid &accountId) const
{
    for (QWidget *c : cards())
        if (c->property("accountId").toUuid() == accountId)
            return c->findChild<QMenu *>();
    return nullptr;
}

// Leaves the list alone; a new position of the default badge shows up only when the view model
// emits accountsChanged.
QCoro::Task<> AccountSettingsTab::setDefault(EmailAccount account)
{
    auto setting = viewModel().setDefaultAccount(account);
    co_await setting;
}

QCoro::Task<> AccountSettingsTab::toggleEnabled(EmailAccount account)
{
    auto updating = viewModel().updateAccount(account);
    co_await updating;
}

QWidget *AccountSettingsTab::card(const EmailAccount &a, QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("accountCard"));
    // This property ties the card to its account for menuFor; the object name is the same on all
    // cards.
    card->setProperty("accountId", a.id);
    card->setFrameShape(QFrame::StyledPanel);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(14);
    auto *dot = new StatusIndicator(a.connectionStatus, card);
    row->addWidget(dot, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto *nameLine = new QHBoxLayout;
    nameLine->setSpacing(6);
    QLabel *name = plainLabel(a.displayName, card);
    name->setObjectName(QStringLiteral("accountName"));
    name->setFont(textStyleFont(TextStyle::headline));
    nameLine->addWidget(name);
    for (const Badge &b : tabBadges(a))
        nameLine->addWidget(badgeWidget(b, card));
    nameLine->addStretch(1);
    texts->addLayout(nameLine);
    QLabel *address = plainLabel(a.emailAddress, card);
    address->setFont(textStyleFont(TextStyle::subheadline));
    address->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(address);
    QLabel *provider = plainLabel(text(displayName(a.serviceType)), card);
    provider->setFont(textStyleFont(TextStyle::caption));
    provider->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(provider);
    row->addLayout(texts, 1);

    QToolButton *editButton = iconButton(QStringLiteral("pencil.circle.fill"), 22, QColor(0, 122, 255),
                                         t("settings.account.edit", u"编辑"), card);
    editButton->setObjectName(QStringLiteral("editAccount"));
    // Captures a copy of the account, so the click acts on the data as it was when the card was
    // built, independent of the list that rebuild looped over.
    connect(editButton, &QToolButton::clicked, this, [this, a] { edit(a); });
    row->addWidget(editButton);
    QToolButton *more =
        iconButton(QStringLiteral("ellipsis.circle"), 20, QColor(), t("settings.account.more", u"更多操作"), card);
    more->setObjectName(QStringLiteral("moreActions"));
    // The button has no action of its own: a click opens the menu straight away, without a
    // press-and-hold delay.
    more->setPopupMode(QToolButton::InstantPopup);
    hideMenuIndicator(more);
    auto *menu = new QMenu(more);
    // The default account gets no such entry, so code that looks for the setDefault action must
    // expect null there.
    if (!a.isDefault) {
        QAction *makeDefault =
            menu->addAction(symbolIcon(QStringLiteral("star")), t("settings.account.setDefault", u"设为默认"));
        makeDefault->setObjectName(QStringLiteral("setDefault"));
        connect(makeDefault, &QAction::triggered, this, [this, a] { setDefault(a); });
    }
    QAction *toggle = a.isEnabled
        ? menu->addAction(symbolIcon(QStringLiteral("pause.circle")), t("settings.account.disable", u"停用"))
        : menu->addAction(symbolIcon(QStringLiteral("play.circle")), t("settings.account.enable", u"启用"));
    toggle->setObjectName(a.isEnabled ? QStringLiteral("disable") : QStringLiteral("enable"));
    connect(toggle, &QAction::triggered, this, [this, a] { toggleEnabled(a); });
    menu->addSeparator();
    QAction *del = menu->addAction(symbolIcon(QStringLiteral("trash")), t("settings.account.delete", u"删除"));
    del->setObjectName(QStringLiteral("delete"));
    del->setProperty("destructive", true);
    // Destructive: drawn in red.
    QFont f = menu->font();
    del->setFont(f);
    connect(del, &QAction::triggered, this, [this, a] { remove(a); });
    more->setMenu(menu);
    row->addWidget(more);
    return card;
}

// Shows either the empty page or the cards followed by the add button. The empty page has stretch
// 1 and fills the height, while the closing stretch in the other branch keeps a short list at the
// top.
void AccountSettingsTab::rebuild()
{
    clearLayout(m_list);
    const QList<EmailAccount> accounts = viewModel().accounts();
    const QString addText = t("settings.account.add", u"添加邮箱账号");
    if (accounts.isEmpty()) {
        auto *empty = new QWidget(m_content);
        empty->setObjectName(QStringLiteral("accountsEmpty"));
        auto *l = new QVBoxLayout(empty);
        l->setContentsMargins(40, 40, 40, 40);
        l->setSpacing(18);
        l->addStretch(1);
        auto *icon = new QLabel(empty);
        icon->setTextFormat(Qt::PlainText);
        setSymbolPixmap(icon, QStringLiteral("envelope.badge"), 48);
        icon->setAlignment(Qt::AlignCenter);
        l->addWidget(icon);
        QLabel *title = plainLabel(t("settings.account.empty.title", u"还没有邮箱账号"), empty);
        QFont tf = textStyleFont(TextStyle::title3);
        tf.setWeight(QFont::DemiBold);
        title->setFont(tf);
        title->setAlignment(Qt::AlignCenter);
        l->addWidget(title);
        QLabel *subtitle = plainLabel(t("settings.account.empty.subtitle", u"添加邮箱账号以开始收发邮件"), empty);
        subtitle->setAlignment(Qt::AlignCenter);
        subtitle->setForegroundRole(QPalette::PlaceholderText);
        l->addWidget(subtitle);
        QPushButton *add = prominentAdd(addText, empty);
        connect(add, &QPushButton::clicked, this, &AccountListBase::showProviderPicker);
        l->addWidget(add, 0, Qt::AlignCenter);
        l->addStretch(1);
        m_list->addWidget(empty, 1);
    } else {
        for (const EmailAccount &a : accounts)
            m_list->addWidget(card(a, m_content));
        m_list->addSpacing(8);
        QPushButton *add = prominentAdd(addText, m_content);
        connect(add, &QPushButton::clicked, this, &AccountListBase::showProviderPicker);
        m_list->addWidget(add, 0, Qt::AlignCenter);
        m_list->addStretch(1);
    }
    // Emitted last, so a listener that calls cards() or menuFor() already sees the new widgets.
    Q_EMIT accountsShown();
}

// ---- Manager ----

EmailAccountManagementView::EmailAccountManagementView(QWidget *parent) : EmailAccountManagementView(Services{}, parent)
{}

EmailAccountManagementView::EmailAccountManagementView(Services services, QWidget *parent)
    : AccountListBase(services, parent)
{
    setObjectName(QStringLiteral("EmailAccountManagementView"));
    setMinimumSize(640, 480);
    setWindowTitle(own(u"邮箱账号"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(16, 12, 16, 12);
    m_done = new QPushButton(own(u"完成"), this);
    m_done->setObjectName(QStringLiteral("managerDone"));
    m_done->setAutoDefault(false);
    // Closes the top-level window around this view: the sheet when it was opened through
    // presentAccountManager, or the view itself when it has no parent.
    connect(m_done, &QPushButton::clicked, this, [this] { window()->close(); });
    bar->addWidget(m_done);
    QLabel *title = plainLabel(own(u"邮箱账号"), this);
    title->setFont(textStyleFont(TextStyle::headline));
    bar->addWidget(title, 1, Qt::AlignCenter);
    m_add = new QPushButton(symbolIcon(QStringLiteral("plus")), own(u"添加账号"), this);
    m_add->setObjectName(QStringLiteral("managerAdd"));
    m_add->setAutoDefault(false);
    connect(m_add, &QPushButton::clicked, this, &AccountListBase::showProviderPicker);
    bar->addWidget(m_add);
    outer->addLayout(bar);
    outer->addWidget(scrollingList(this, &m_content, &m_list, 12, 0), 1);
    // The base rebuilds only on accountsChanged, but the empty page here also depends on
    // isAddingAccount, so this signal must trigger a rebuild too.
    connect(&viewModel(), &EmailAccountViewModel::isAddingAccountChanged, this, [this] { rebuild(); });
    rebuild();
}

QStringList EmailAccountManagementView::badgeTexts(const EmailAccount &account)
{
    return badgeTextsOf(managerBadges(account));
}

QList<QWidget *> EmailAccountManagementView::rows() const
{
    return widgetsNamed(m_list, QLatin1String("accountRow"));
}

// Built like the tab's card, but its menu offers only deletion; making an account the default or
// switching it off is left to the tab.
QWidget *EmailAccountManagementView::row(const EmailAccount &a, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("accountRow"));
    row->setProperty("accountId", a.id);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(8, 10, 8, 10);
    line->setSpacing(14);
    auto *indicator = new StatusIndicator(a.connectionStatus, row);
    indicator->setObjectName(QStringLiteral("statusIndicator"));
    line->addWidget(indicator);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(5);
    auto *nameLine = new QHBoxLayout;
    nameLine->setSpacing(6);
    QLabel *name = plainLabel(a.displayName, row);
    name->setFont(textStyleFont(TextStyle::headline));
    nameLine->addWidget(name);
    for (const Badge &b : managerBadges(a))
        nameLine->addWidget(badgeWidget(b, row));
    nameLine->addStretch(1);
    texts->addLayout(nameLine);
    QLabel *address = plainLabel(a.emailAddress, row);
    address->setFont(textStyleFont(TextStyle::subheadline));
    address->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(address);
    QString info = text(displayName(a.serviceType));
    // Since managerBadges drops the switched-off badge, this suffix is the only sign of the state
    // in a row: an enabled account reads provider • 已启用, a disabled one shows the provider alone.
    if (a.isEnabled)
        info += QStringLiteral(" • ") + own(u"已启用");
    QLabel *infoLine = plainLabel(info, row);
    infoLine->setObjectName(QStringLiteral("accountInfo"));
    infoLine->setFont(textStyleFont(TextStyle::caption));
    infoLine->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(infoLine);
    line->addLayout(texts, 1);
    line->addSpacing(12);
    QToolButton *editButton =
        iconButton(QStringLiteral("pencil.circle.fill"), 24, QColor(0, 122, 255), own(u"编辑账号"), row);
    editButton->setObjectName(QStringLiteral("editAccount"));
    connect(editButton, &QToolButton::clicked, this, [this, a] { edit(a); });
    line->addWidget(editButton);
    QToolButton *more = iconButton(QStringLiteral("ellipsis.circle"), 20, QColor(), own(u"更多操作"), row);
    more->setObjectName(QStringLiteral("moreActions"));
    more->setPopupMode(QToolButton::InstantPopup);
    hideMenuIndicator(more);
    auto *menu = new QMenu(more);
    QAction *del = menu->addAction(symbolIcon(QStringLiteral("trash")), own(u"删除账号"));
    del->setObjectName(QStringLiteral("delete"));
    connect(del, &QAction::triggered, this, [this, a] { remove(a); });
    more->setMenu(menu);
    line->addWidget(more);
    return row;
}

void EmailAccountManagementView::rebuild()
{
    clearLayout(m_list);
    const QList<EmailAccount> accounts = viewModel().accounts();
    // With no accounts and an add in progress the other branch runs: its loop adds nothing, and
    // the list stays blank instead of inviting the user to add an account.
    if (accounts.isEmpty() && !viewModel().isAddingAccount()) {
        auto *empty = new QWidget(m_content);
        empty->setObjectName(QStringLiteral("accountsEmpty"));
        auto *l = new QVBoxLayout(empty);
        l->setContentsMargins(40, 40, 40, 40);
        l->setSpacing(20);
        l->addStretch(1);
        auto *icon = new QLabel(empty);
        icon->setTextFormat(Qt::PlainText);
        setSymbolPixmap(icon, QStringLiteral("envelope.badge"), 56);
        icon->setAlignment(Qt::AlignCenter);
        l->addWidget(icon);
        QLabel *title = plainLabel(own(u"还没有邮箱账号"), empty);
        QFont tf = textStyleFont(TextStyle::title2);
        tf.setWeight(QFont::DemiBold);
        title->setFont(tf);
        title->setAlignment(Qt::AlignCenter);
        l->addWidget(title);
        QLabel *body = plainLabel(own(u"添加邮箱账号以开始收发邮件"), empty);
        body->setAlignment(Qt::AlignCenter);
        body->setWordWrap(true);
        body->setForegroundRole(QPalette::PlaceholderText);
        l->addWidget(body);
        QPushButton *add = prominentAdd(own(u"添加账号"), empty);
        connect(add, &QPushButton::clicked, this, &AccountListBase::showProviderPicker);
        l->addWidget(add, 0, Qt::AlignCenter);
        l->addStretch(1);
        m_list->addWidget(empty, 1);
    } else {
        for (const EmailAccount &a : accounts)
            m_list->addWidget(row(a, m_content));
        m_list->addStretch(1);
    }
    Q_EMIT accountsShown();
}

// Escape closes the whole window, as the Done button does, and is accepted so it does not travel
// on to a surrounding dialog that would handle it again. Other keys go to QWidget, which ignores
// them and lets the parent have them.
void EmailAccountManagementView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        window()->close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Returns at once, since show() does not block; window modality only holds back input to the
// parent window. The sheet deletes itself on close, so a caller that keeps the result should hold
// it in a QPointer.
QDialog *presentAccountManager(QWidget *window, AccountListBase::Services services)
{
    auto *sheet = new QDialog(window);
    sheet->setObjectName(QStringLiteral("accountManagerSheet"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    // As a child of the sheet the manager is destroyed with it, and its window() is the sheet, so
    // the picker and the account form open on top of the sheet.
    auto *manager = new EmailAccountManagementView(services, sheet);
    layout->addWidget(manager);
    // A child widget's title is not displayed anywhere, so it is copied to the sheet, which has
    // the visible title bar.
    sheet->setWindowTitle(manager->windowTitle());
    sheet->setMinimumSize(640, 480);
    sheet->resize(720, 540);
    sheet->show();
    return sheet;
}

} // namespace orvelle::ui
