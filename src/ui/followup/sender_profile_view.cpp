/*
 * Builds a fixed-size panel about one correspondent: figures, a category and VIP switch, a note
 * editor and recent mail. The constructor makes the frame, while the scrolled middle is built anew
 * from each loaded profile by buildContent. load shows the spinner and takes a new generation
 * number; reloadProfile refreshes in place after a category change and keeps the typed note. Both
 * drop their result if a newer load has begun. Category and note go to the contact store and the
 * VIP list to the preferences, and updateTraining brings the controls back into line with what is
 * stored.
 */
#include "ui/followup/sender_profile_view.h"

#include "database/contact_store.h"
#include "followup/sender_profile_presenters.h"
#include "preferences/user_preferences.h"
#include "receive/private_account_gate.h"
#include "rules/sender_profile_service.h"
#include "store/email_store.h"
#include "ui/common/flow_layout.h"
#include "ui/common/horizontal_rule.h"
#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {

// One factory for all panels, made on first use and empty until setAvatarFactory fills it.
SenderProfileView::AvatarFactory &avatarFactory()
{
    static SenderProfileView::AvatarFactory factory;
    return factory;
}

// The first letter of the address on the skin's colour of it.
QLabel *letteredAvatar(const QString &email, int size, QWidget *parent)
{
    auto *label = plainLabel(QString(), parent);
    label->setFixedSize(size, size);
    const qreal ratio = parent ? parent->devicePixelRatioF() : 1.0;
    // The pixmap has device pixels but is painted in logical ones: at size 40 and ratio 2 it is 80
    // by 80 pixels, while the drawing below still uses 0 to 40. Without the ratio the letter would
    // look blurred on dense screens.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Lower-cased first, so one address gets the same colour however it was typed.
    painter.setBrush(SkinColors::avatar(email.toLower()));
    painter.drawEllipse(QRectF(0, 0, size, size));
    QFont font = textStyleFont(TextStyle::title3);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QString letter = email.isEmpty() ? QStringLiteral("?") : email.left(1).toUpper();
    painter.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, letter);
    // Painting must end before the pixmap is handed to the label, as a pixmap should not be copied
    // while a painter is active on it.
    painter.end();
    label->setPixmap(pixmap);
    label->setAccessibleName(email);
    return label;
}

// A row that takes clicks and the keyboard (Space, Return) and reads as a button.
class ClickableRow : public QWidget
{
public:
    explicit ClickableRow(std::function<void()> action, QWidget *parent) : QWidget(parent), m_action(std::move(action))
    {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint the row when the pointer enters or leaves; paintEvent needs that, as it
        // draws the wash from underMouse.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Acts on release inside the row, so a press that is dragged off it does nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_action)
            m_action();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            m_action) {
            // Return is used up here. If it went on to the panel, the panel's own key handler
            // would click OK and ask to close as well.
            m_action();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        if (!hasFocus() && !underMouse())
            return;
        QPainter painter(this);
        QColor wash = palette().color(QPalette::Highlight);
        // Focus wins over hover, so the row the keyboard acts on stands out from the one under the
        // pointer.
        wash.setAlphaF(hasFocus() ? 0.15 : 0.07);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(wash);
        painter.drawRoundedRect(rect(), 6, 6);
    }

private:
    std::function<void()> m_action;
};

QLabel *symbolLabel(const QString &symbol, int size, QWidget *parent)
{
    auto *label = plainLabel(QString(), parent);
    setSymbolPixmap(label, symbol, size);
    return label;
}

QLabel *styledLabel(const QString &value, TextStyle style, bool secondary, QWidget *parent)
{
    QLabel *label = plainLabel(value, parent);
    label->setFont(textStyleFont(style));
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

// Affects avatars made from now on. An open panel keeps the one it has until its address changes.
void SenderProfileView::setAvatarFactory(AvatarFactory factory)
{
    avatarFactory() = std::move(factory);
}

SenderProfileView::SenderProfileView(Services services, EmailContact contact, std::optional<QUuid> accountIdScope,
                                     bool avatarNetworkAllowed, QWidget *parent)
    : QWidget(parent), m_profiles(services.profiles), m_contacts(services.contacts),
      m_preferences(services.preferences), m_store(services.store), m_gate(services.gate),
      m_contact(std::move(contact)), m_scope(accountIdScope), m_avatarNetworkAllowed(avatarNetworkAllowed)
{
    setFixedSize(panelSize);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(18, 14, 18, 14);
    header->setSpacing(12);
    m_avatarSlot = new QWidget(this);
    m_avatarSlot->setFixedSize(avatarSize, avatarSize);
    // Left empty on purpose: an empty layout is how setContact knows that the first avatar is
    // still to be made.
    new QVBoxLayout(m_avatarSlot);
    m_avatarSlot->layout()->setContentsMargins(0, 0, 0, 0);
    header->addWidget(m_avatarSlot);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    m_name = styledLabel(QString(), TextStyle::headline, false, this);
    names->addWidget(m_name);
    m_email = styledLabel(QString(), TextStyle::caption, true, this);
    m_email->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    names->addWidget(m_email);
    header->addLayout(names, 1);
    m_close = new QToolButton(this);
    m_close->setAutoRaise(true);
    m_close->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill")));
    m_close->setIconSize(QSize(20, 20));
    m_close->setAccessibleName(text(QStringLiteral("common.close"), QStringLiteral("关闭")));
    connect(m_close, &QToolButton::clicked, this, &SenderProfileView::dismissRequested);
    header->addWidget(m_close);
    layout->addLayout(header);
    layout->addWidget(horizontalRule(this));

    m_middle = new QStackedWidget(this);
    auto *loading = new QWidget(m_middle);
    auto *loadingLayout = new QVBoxLayout(loading);
    auto *spinner = new QProgressBar(loading);
    // Minimum and maximum both 0 put the bar into its busy state, without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(120);
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    // Added first, so the spinner is page 0 and the scroll area after it page 1, the numbers load
    // switches between.
    m_middle->addWidget(loading);
    m_scroll = new QScrollArea(m_middle);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_middle->addWidget(m_scroll);
    m_middle->addWidget(new QWidget(m_middle));
    layout->addWidget(m_middle, 1);
    layout->addWidget(horizontalRule(this));

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(18, 12, 18, 12);
    footer->setSpacing(10);
    m_compose = new QPushButton(symbolIcon(QStringLiteral("square.and.pencil")),
                                text(QStringLiteral("email.contact.compose"), QStringLiteral("写邮件给此地址")), this);
    m_compose->setFont(textStyleFont(TextStyle::caption));
    m_compose->setAccessibleName(m_compose->text());
    // Reads the contact at click time, so the button follows a later setContact; the block button
    // does the same.
    connect(m_compose, &QPushButton::clicked, this, [this] { Q_EMIT writeToAddressRequested(m_contact); });
    footer->addWidget(m_compose);
    m_block = new QPushButton(symbolIcon(QStringLiteral("nosign")),
                              text(QStringLiteral("email.contact.addBlacklist"), QStringLiteral("加入黑名单")), this);
    m_block->setFont(textStyleFont(TextStyle::caption));
    m_block->setAccessibleName(m_block->text());
    // The destructive role: drawn in red.
    QPalette red = m_block->palette();
    red.setColor(QPalette::ButtonText, QColor(220, 53, 69));
    m_block->setPalette(red);
    connect(m_block, &QPushButton::clicked, this, [this] { Q_EMIT addBlacklistRequested(m_contact); });
    footer->addWidget(m_block);
    footer->addStretch(1);
    m_ok = new QPushButton(text(QStringLiteral("common.ok")), this);
    m_ok->setDefault(true);
    m_ok->setAutoDefault(true);
    m_ok->setAccessibleName(m_ok->text());
    connect(m_ok, &QPushButton::clicked, this, &SenderProfileView::dismissRequested);
    footer->addWidget(m_ok);
    layout->addLayout(footer);

    // The VIP list can also change outside this panel. Before the first profile is built,
    // updateTraining returns without doing anything.
    connect(&m_preferences, &UserPreferences::settingChanged, this, [this](Setting s) {
        if (s == Setting::emailVIPSenders)
            updateTraining();
    });
    // Fills the labels and the avatar. No load starts from here, since m_loadStarted is still
    // false until the panel is shown.
    setContact(m_contact);
}

void SenderProfileView::setContact(EmailContact contact)
{
    // Compares addresses, not names: a contact with a new name but the same address gets new
    // labels and keeps its avatar.
    const bool changed = contact.email != m_contact.email || !m_avatarSlot->layout()->count();
    m_contact = std::move(contact);
    m_name->setText(senderProfileDisplayName(m_contact));
    m_email->setText(m_contact.email);
    if (changed) {
        // takeAt hands over the layout item but not its widget, so both are deleted; the widget
        // would otherwise stay in the slot as a child.
        while (QLayoutItem *item = m_avatarSlot->layout()->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        // The factory may be unset or may return null; either way the lettered avatar takes its
        // place.
        QWidget *avatar = avatarFactory()
            ? avatarFactory()(m_contact.email, avatarSize, m_avatarNetworkAllowed, m_avatarSlot)
            : nullptr;
        if (!avatar)
            avatar = letteredAvatar(m_contact.email, avatarSize, m_avatarSlot);
        m_avatarSlot->layout()->addWidget(avatar);
    }
    // Before the first show the contact is just remembered and showEvent loads it. After that,
    // each call loads again, even for the same address.
    if (m_loadStarted)
        load();
}

void SenderProfileView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_loadStarted) {
        m_loadStarted = true;
        load();
    }
}

bool SenderProfileView::isVIPSender() const
{
    // The namespace is spelled out because this method's own name hides the free function. The
    // list is read at each call, so the answer follows the preferences.
    return orvelle::isVIPSender(m_preferences.get<Setting::emailVIPSenders>(), m_contact.email);
}

QCoro::Task<> SenderProfileView::load()
{
    // Guards against the panel being destroyed while the profile is read; it is tested first
    // below, before any member is used.
    QPointer<SenderProfileView> self(this);
    m_loadStarted = true;
    // Marks this load as the newest. If the load for one address takes 1 and the user moves to
    // another, which takes 2, the first reply finds 1 against 2 and is dropped, whichever arrives
    // first.
    const quint64 generation = ++m_generation;
    m_isLoading = true;
    m_middle->setCurrentIndex(0);
    // Taken when the load begins: the service is given the accounts locked at that moment.
    const QSet<QUuid> locked = m_gate.lockedAccountIds(m_store.accounts());
    auto loading = m_profiles.loadProfile(m_contact.email, m_contact.name, m_scope, locked);
    SenderProfile profile = co_await loading;
    // A newer load (another address) owns the panel now.
    if (!self || generation != m_generation)
        co_return;
    m_profile = std::move(profile);
    // Must come before the note is set, as it creates the editor that m_note points to.
    buildContent();
    // Setting the draft stores it again, as every change of the note does.
    m_note->setPlainText(m_profile->note.value_or(QString()));
    m_isLoading = false;
    // The page switches once the content and note are in place, so the half-built column is not
    // shown.
    m_middle->setCurrentIndex(1);
    Q_EMIT profileLoaded();
}

QCoro::Task<> SenderProfileView::reloadProfile()
{
    QPointer<SenderProfileView> self(this);
    // Takes the current number without raising it: a load started meanwhile makes this result
    // stale, but a reload does not cancel a load.
    const quint64 generation = m_generation;
    const QSet<QUuid> locked = m_gate.lockedAccountIds(m_store.accounts());
    auto loading = m_profiles.loadProfile(m_contact.email, m_contact.name, m_scope, locked);
    SenderProfile profile = co_await loading;
    // Without a profile there is no built content to refresh, and the first load will bring it.
    if (!self || generation != m_generation || !m_profile)
        co_return;
    // The note editor keeps what the user is typing.
    const QString draft = m_note ? m_note->toPlainText() : QString();
    m_profile = std::move(profile);
    buildContent();
    // Blocks the textChanged that setPlainText would send, so putting the draft back does not
    // store it again.
    const QSignalBlocker blocker(m_note);
    m_note->setPlainText(draft);
    Q_EMIT profileLoaded();
}

QWidget *SenderProfileView::sectionHeader(const QString &symbol, const QString &title, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(symbolLabel(symbol, 12, row));
    QLabel *label = styledLabel(title, TextStyle::caption, false, row);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    layout->addWidget(label);
    layout->addStretch(1);
    // Building a header also records its title, so sectionTitles follows the order in which
    // buildContent calls the builders.
    m_sectionTitles.append(title);
    return row;
}

void SenderProfileView::buildContent()
{
    // These lists point into the content about to be replaced. They are emptied first, and the
    // builders below fill them with the new widgets.
    m_chips.clear();
    m_statValues.clear();
    m_recentRows.clear();
    m_sectionTitles.clear();
    // Needs a loaded profile; both callers set m_profile just before.
    const SenderProfile &p = *m_profile;

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(18);

    column->addLayout(buildStats(p, content));
    column->addLayout(buildTraining(content));
    column->addLayout(buildNote(content));
    // The three sections from here on are left out when they have nothing to show; figures,
    // training and note are built for each profile.
    if (!p.recentMessages.isEmpty())
        column->addLayout(buildRecentMessages(p, content));
    if (!p.recentAttachments.isEmpty())
        column->addLayout(buildRecentAttachments(p, content));
    if (!p.commonCoRecipients.isEmpty())
        column->addLayout(buildCoRecipients(p, content));
    column->addStretch(1);
    // The scroll area owns its widget and deletes the previous one here. The single pointers to
    // the note, VIP box, clear button and consequences already refer to the new widgets by now.
    m_scroll->setWidget(content);
    // The chips and the VIP box are built without a state; this gives them their checks, colours
    // and texts.
    updateTraining();
}

QHBoxLayout *SenderProfileView::buildStats(const SenderProfile &p, QWidget *content)
{
    auto *stats = new QHBoxLayout;
    stats->setSpacing(10);
    const auto tile = [&](const QString &title, const QString &value) {
        auto *cell = new QFrame(content);
        cell->setObjectName(QStringLiteral("statCell"));
        // Selecting by object name keeps the background and rounding on the tile itself, and off
        // the labels inside it.
        cell->setStyleSheet(QStringLiteral("#statCell { background: rgba(128,128,128,20); border-radius: 8px; }"));
        auto *cellLayout = new QVBoxLayout(cell);
        cellLayout->setContentsMargins(12, 10, 12, 10);
        cellLayout->setSpacing(4);
        QLabel *valueLabel = styledLabel(value, TextStyle::title3, false, cell);
        QFont font = valueLabel->font();
        font.setWeight(QFont::DemiBold);
        valueLabel->setFont(font);
        cellLayout->addWidget(valueLabel);
        cellLayout->addWidget(styledLabel(title, TextStyle::caption2, true, cell));
        m_statValues.append(valueLabel);
        // An equal stretch gives the tiles a share of the width each, whether there are three or
        // four.
        stats->addWidget(cell, 1);
    };
    tile(text(QStringLiteral("sender.profile.stat.received"), QStringLiteral("收件")),
         QString::number(p.totalReceived));
    tile(text(QStringLiteral("sender.profile.stat.sent"), QStringLiteral("发件")), QString::number(p.totalSent));
    tile(text(QStringLiteral("sender.profile.stat.30d"), QStringLiteral("30 天")),
         QString::number(p.receivedLast30Days));
    // An unranked sender gets three tiles and no empty fourth; rank 3 reads "#3".
    if (p.frequencyRank)
        tile(text(QStringLiteral("sender.profile.stat.rank"), QStringLiteral("排名")),
             QStringLiteral("#") + QString::number(*p.frequencyRank));
    return stats;
}

QVBoxLayout *SenderProfileView::buildTraining(QWidget *content)
{
    auto *training = new QVBoxLayout;
    training->setSpacing(8);
    training->addWidget(
        sectionHeader(QStringLiteral("wand.and.stars"),
                      text(QStringLiteral("sender.profile.training.title"), QStringLiteral("以后这类邮件…")), content));
    // The chips wrap onto more lines where the panel is too narrow for them (longer names in
    // some languages), never widening the panel into a sideways scroll.
    auto *chipArea = new QWidget(content);
    chipArea->setObjectName(QStringLiteral("categoryChips"));
    auto *chipRow = new FlowLayout(8, 8, chipArea);
    // Chips are appended in the order of allSenderCategories, and categoryChip relies on it to
    // find a chip by position.
    for (SenderCategory category : allSenderCategories()) {
        auto *chip = new QToolButton(chipArea);
        chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        chip->setIcon(symbolIcon(iconName(category)));
        chip->setText(displayName(category));
        chip->setAccessibleName(chip->text());
        chip->setCheckable(true);
        chip->setFont(textStyleFont(TextStyle::caption));
        chip->setAutoRaise(true);
        // Uses clicked and not toggled, so the setChecked calls in updateTraining do not come back
        // as a choice.
        connect(chip, &QToolButton::clicked, this, [this, category] { chooseCategory(category); });
        m_chips.append(chip);
        chipRow->addWidget(chip);
    }
    m_clearCategory = new QToolButton(chipArea);
    m_clearCategory->setAutoRaise(true);
    m_clearCategory->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_clearCategory->setIcon(symbolIcon(QStringLiteral("xmark.circle")));
    m_clearCategory->setText(text(QStringLiteral("sender.profile.training.clear"), QStringLiteral("清除")));
    m_clearCategory->setAccessibleName(m_clearCategory->text());
    m_clearCategory->setFont(textStyleFont(TextStyle::caption));
    connect(m_clearCategory, &QToolButton::clicked, this, &SenderProfileView::clearCategory);
    chipRow->addWidget(m_clearCategory);
    QSizePolicy flowing(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Lets the column ask the chip area how tall it is at the width it gets. Without it, chips
    // wrapped onto a second line would not be given room.
    flowing.setHeightForWidth(true);
    chipArea->setSizePolicy(flowing);
    training->addWidget(chipArea);
    training->addSpacing(4);
    m_vip =
        new QCheckBox(text(QStringLiteral("sender.profile.vip.toggle"), QStringLiteral("标记为 VIP 联系人")), content);
    m_vip->setFont(textStyleFont(TextStyle::subheadline));
    m_vip->setAccessibleName(m_vip->text());
    // Only the user's click changes the list; following the preferences does not.
    connect(m_vip, &QCheckBox::clicked, this, &SenderProfileView::setVIP);
    training->addWidget(m_vip);
    m_consequences = styledLabel(QString(), TextStyle::caption2, true, content);
    m_consequences->setWordWrap(true);
    training->addWidget(m_consequences);
    return training;
}

QVBoxLayout *SenderProfileView::buildNote(QWidget *content)
{
    auto *noteSection = new QVBoxLayout;
    noteSection->setSpacing(8);
    noteSection->addWidget(sectionHeader(QStringLiteral("square.and.pencil"),
                                         text(QStringLiteral("sender.profile.note.title"), QStringLiteral("备注")),
                                         content));
    m_note = new QPlainTextEdit(content);
    m_note->setFont(textStyleFont(TextStyle::subheadline));
    m_note->setMinimumHeight(56);
    m_note->setMaximumHeight(100);
    // Tab moves on to the next control and is not typed into the note, so the keyboard can leave
    // the editor.
    m_note->setTabChangesFocus(true);
    m_note->setAccessibleName(text(QStringLiteral("sender.profile.note.title"), QStringLiteral("备注")));
    m_note->setStyleSheet(QStringLiteral("QPlainTextEdit { background: rgba(128,128,128,15); border: 1px solid "
                                         "rgba(128,128,128,38); border-radius: 8px; padding: 6px; }"));
    // Stores the whole text at each change, under the contact the panel has at that moment. There
    // is no separate save step, so code that sets the text without wanting a store must block the
    // editor's signals.
    connect(m_note, &QPlainTextEdit::textChanged, this,
            [this] { m_contacts.setNote(m_note->toPlainText(), m_contact.email, m_contact.name); });
    noteSection->addWidget(m_note);
    return noteSection;
}

QVBoxLayout *SenderProfileView::buildRecentMessages(const SenderProfile &p, QWidget *content)
{
    auto *section = new QVBoxLayout;
    section->setSpacing(4);
    section->addWidget(sectionHeader(QStringLiteral("clock.arrow.circlepath"),
                                     text(QStringLiteral("sender.profile.recent.title"), QStringLiteral("最近往来")),
                                     content));
    for (const SenderProfile::RecentMessage &m : p.recentMessages) {
        // The id is copied into the action, because the profile that `m` belongs to is replaced by
        // the next load or reload.
        auto *row = new ClickableRow([this, id = m.id] { Q_EMIT messageSelected(id); }, content);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(4, 4, 4, 4);
        rowLayout->setSpacing(8);
        rowLayout->addWidget(
            symbolLabel(m.isSent ? QStringLiteral("arrow.up.right") : QStringLiteral("arrow.down.left"), 11, row));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        const QString subject = m.subject.isEmpty() ? text(QStringLiteral("email.no.subject")) : m.subject;
        QLabel *subjectLabel = styledLabel(subject, TextStyle::subheadline, false, row);
        // A label normally asks for the full width of its text. A minimum of 1 lets a long subject
        // be cut off where it would otherwise push the column wider than the panel.
        subjectLabel->setMinimumWidth(1);
        texts->addWidget(subjectLabel);
        texts->addWidget(styledLabel(relativeDateText(m.date), TextStyle::caption2, true, row));
        rowLayout->addLayout(texts, 1);
        rowLayout->addWidget(symbolLabel(QStringLiteral("chevron.right"), 10, row));
        row->setAccessibleName(subject);
        m_recentRows.append(row);
        section->addWidget(row);
    }
    return section;
}

QVBoxLayout *SenderProfileView::buildRecentAttachments(const SenderProfile &p, QWidget *content)
{
    auto *section = new QVBoxLayout;
    section->setSpacing(4);
    section->addWidget(
        sectionHeader(QStringLiteral("paperclip"),
                      text(QStringLiteral("sender.profile.attachments.title"), QStringLiteral("最近附件")), content));
    for (const SenderProfile::RecentAttachment &a : p.recentAttachments) {
        // A plain layout and not a ClickableRow: attachments are listed for information and take
        // no click or focus.
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 2, 0, 2);
        row->setSpacing(8);
        row->addWidget(symbolLabel(QStringLiteral("doc"), 12, content));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        QLabel *name = styledLabel(a.filename, TextStyle::subheadline, false, content);
        // As with the subjects above, a long file name may be cut rather than widen the column.
        name->setMinimumWidth(1);
        texts->addWidget(name);
        texts->addWidget(styledLabel(fileSizeText(a.size) + QStringLiteral(" · ") + relativeDateText(a.messageDate),
                                     TextStyle::caption2, true, content));
        row->addLayout(texts, 1);
        section->addLayout(row);
    }
    return section;
}

QVBoxLayout *SenderProfileView::buildCoRecipients(const SenderProfile &p, QWidget *content)
{
    auto *section = new QVBoxLayout;
    section->setSpacing(4);
    section->addWidget(sectionHeader(
        QStringLiteral("person.2"),
        text(QStringLiteral("sender.profile.coRecipients.title"), QStringLiteral("常一起出现")), content));
    for (const SenderProfile::CoRecipient &c : p.commonCoRecipients) {
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 2, 0, 2);
        row->setSpacing(8);
        row->addWidget(symbolLabel(QStringLiteral("envelope"), 12, content));
        QLabel *name = styledLabel(c.displayName(), TextStyle::subheadline, false, content);
        name->setMinimumWidth(1);
        row->addWidget(name, 1);
        // The name takes the spare width and the count keeps its own, so counts line up at the
        // right edge.
        row->addWidget(styledLabel(
            format(countedText(QStringLiteral("sender.profile.coRecipients.count"), c.count, QStringLiteral("%d 封")),
                   c.count),
            TextStyle::caption2, true, content));
        section->addLayout(row);
    }
    return section;
}

QToolButton *SenderProfileView::categoryChip(SenderCategory category) const
{
    const qsizetype i = allSenderCategories().indexOf(category);
    // The third category maps to m_chips.at(2). Null comes back for a category outside the list,
    // and for all of them while no chips are built.
    return i >= 0 && i < m_chips.size() ? m_chips.at(i) : nullptr;
}

QStringList SenderProfileView::sectionTitles() const
{
    return m_sectionTitles;
}

void SenderProfileView::updateTraining()
{
    // Called from the preferences signal as well, which may arrive before the first profile and
    // its widgets exist.
    if (!m_profile || !m_vip)
        return;
    const auto selected = m_profile->category;
    const QColor accent = SkinColors::forSkin(m_preferences.visualSkin(), palette()).accent;
    for (SenderCategory category : allSenderCategories()) {
        QToolButton *chip = categoryChip(category);
        // `selected` is optional: with no category stored it equals none of them, and all chips
        // are drawn as off.
        const bool on = selected == category;
        chip->setChecked(on);
        QColor fill = on ? accent : QColor(128, 128, 128);
        fill.setAlphaF(on ? 0.18 : 0.08);
        QColor border = accent;
        border.setAlphaF(0.5);
        chip->setStyleSheet(
            QStringLiteral("QToolButton { background: %1; color: %2; border-radius: 11px; "
                           "padding: 5px 10px; border: %3; }")
                .arg(fill.name(QColor::HexArgb), on ? accent.name() : palette().color(QPalette::Text).name(),
                     on ? QStringLiteral("1px solid ") + border.name(QColor::HexArgb) : QStringLiteral("none")));
    }
    m_clearCategory->setVisible(selected.has_value());
    {
        const QSignalBlocker blocker(m_vip);
        m_vip->setChecked(isVIPSender());
    }
    const QString consequences = senderProfileConsequencesText(selected, isVIPSender());
    m_consequences->setText(consequences);
    // Hidden when there is nothing to say, so no empty line is left under the VIP box.
    m_consequences->setVisible(!consequences.isEmpty());
}

void SenderProfileView::chooseCategory(SenderCategory category)
{
    if (!m_profile)
        return;
    // The chip shows the state of the profile until the reload has finished.
    {
        // Qt has already flipped the checkable chip by the time the click arrives, so the check is
        // put back to the stored state.
        const QSignalBlocker blocker(categoryChip(category));
        categoryChip(category)->setChecked(m_profile->category == category);
    }
    // Compares with the profile and not with the chip's check. Clicking the stored category
    // removes it; clicking another replaces it, so a sender has at most one.
    if (m_profile->category == category)
        m_contacts.setCategory(std::nullopt, m_contact.email, m_contact.name);
    else
        m_contacts.setCategory(category, m_contact.email, m_contact.name);
    // Reads the profile back and rebuilds the content, which is how the new choice reaches the
    // chips, the clear button and the consequences text.
    reloadProfile();
}

void SenderProfileView::clearCategory()
{
    m_contacts.setCategory(std::nullopt, m_contact.email, m_contact.name);
    reloadProfile();
}

void SenderProfileView::setVIP(bool on)
{
    const QStringList list = m_preferences.get<Setting::emailVIPSenders>();
    if (on) {
        // No value means the list needs no change, and the preference is then not written.
        if (const auto added = vipListAdding(list, m_contact.email))
            m_preferences.set<Setting::emailVIPSenders>(*added);
    } else {
        m_preferences.set<Setting::emailVIPSenders>(vipListRemoving(list, m_contact.email));
    }
    // Called directly too, because without a write there may be no settingChanged; the box then
    // still ends up showing what the list says.
    updateTraining();
}

void SenderProfileView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Escape takes the path of the close button, which emits the same dismissRequested as OK.
        m_close->click();
        return;
    }
    // Return confirms from anywhere but the note editor, where it belongs to the text. m_note is
    // tested first, as it is null until a profile has been built.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier &&
        !(m_note && m_note->hasFocus())) {
        m_ok->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace orvelle::ui
