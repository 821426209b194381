/*
 * Builds the reading pane for one message, and the column that chooses between that pane, a
 * conversation, a locked notice and a prompt to select. The column's sync() answers view model
 * signals and hands the selected message to setMessage(), which rebinds what differs and then
 * calls refresh(). refresh() decides which element boxes show, then binds the toolbar and the
 * body. The boxes are built once, hidden, and reused for later messages. Long bodies are analysed
 * and prepared on worker threads, and a serial or a key kept in the pane drops results that come
 * back too late.
 */
#include "ui/reader/email_detail_pane.h"

#include "model/email_attachment.h"
#include "platform/log.h"
#include "preferences/user_preferences.h"
#include "rules/email_image_display_preferences.h"
#include "rules/email_marketing_insight_service.h"
#include "store/email_store.h"
#include "ui/common/flow_layout.h"
#include "ui/common/menu_indicator.h"
#include "ui/common/offscreen_drawing.h"
#include "ui/common/skin_colors.h"
#include "ui/common/skin_style.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/reader/conversation_detail_view.h"
#include "ui/reader/detail_cards.h"
#include "ui/reader/email_avatar_view.h"
#include "ui/reader/email_body_web_view.h"
#include "ui/reader/email_internal_note_card.h"
#include "ui/reader/email_privacy_card.h"
#include "viewmodel/email_view_model.h"
#include "viewmodel/message_date_label.h"

#include <QDesktopServices>
#include <QFrame>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <algorithm>

namespace orvelle::ui {

namespace {
// A widget shown under a visible parent lays out each of its ancestors at once, so building the
// pane (cards replaced, rows of chips shown) would lay out the whole column once per widget, in
// one turn of the event loop. While a hold lasts, the layouts from the widget up wait; when it
// ends they are asked once, and lay out on their own turn.
class LayoutHold
{
public:
    // Walks from the widget to its window, the window included. The list therefore runs from the
    // innermost layout outward, which the destructor relies on.
    explicit LayoutHold(QWidget *from)
    {
        for (QWidget *w = from; w; w = w->parentWidget()) {
            // A layout that is already disabled is not taken, so holds can nest: addChips() inside
            // setMessage() holds the layouts below the pane, and when it ends the pane's layout
            // and those above it still wait for the outer hold.
            if (QLayout *l = w->layout(); l && l->isEnabled()) {
                l->setEnabled(false);
                m_held.append(l);
            }
            if (w->isWindow())
                break;
        }
    }
    ~LayoutHold()
    {
        // A held layout may be destroyed together with its widget before the hold ends. The
        // QPointer is then null and the entry is skipped.
        for (const QPointer<QLayout> &l : std::as_const(m_held))
            if (l)
                l->setEnabled(true);
        // Enabling a layout does not ask it to run. invalidate() on the innermost one posts that
        // request, and it comes after the loop so that the layouts above are enabled again by the
        // time the request spreads to them.
        if (!m_held.isEmpty() && m_held.first())
            m_held.first()->invalidate();
    }
    // A copy would enable the layouts when it ended, while the other hold still counts on them
    // being off.
    LayoutHold(const LayoutHold &) = delete;
    LayoutHold &operator=(const LayoutHold &) = delete;

private:
    QList<QPointer<QLayout>> m_held;
};

// The translation strip: a purple text on a faint purple wash.
const QColor translationPurple(0x8E, 0x44, 0xAD);
// The alpha of 20 out of 255 is about 8 percent. Over a white card the wash comes out near (246,
// 240, 249), and bindBody() picks the text colour against that blend, not against the bare card.
const QColor translationWash(0x8E, 0x44, 0xAD, 20);

// The detail toolbar's groups of buttons: spread over one line (the first at the leading edge, the
// last at the trailing one) while they fit, else on as many lines as they need, each line from the
// leading edge, so a narrow column never scrolls sideways to reach a button.
class ToolbarGroupsLayout : public QLayout
{
public:
    // The margins are zero because arrange() places groups in the full rectangle it is given and
    // subtracts none.
    explicit ToolbarGroupsLayout(QWidget *parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
    ~ToolbarGroupsLayout() override
    {
        // This deletes the layout items alone. The group widgets inside them belong to their
        // parent widget and are destroyed with it.
        while (QLayoutItem *item = takeAt(0))
            delete item;
    }
    void addItem(QLayoutItem *item) override
    {
        m_items.append(item);
        invalidate();
    }
    int count() const override { return int(m_items.size()); }
    // value() gives a null pointer for an index out of range. Qt walks a layout by raising the
    // index until it meets null, so at() would be wrong here.
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override
    {
        // Null past the end is what stops the "while takeAt(0)" loops, both in the destructor
        // above and in bindToolbar().
        if (index < 0 || index >= m_items.size())
            return nullptr;
        invalidate();
        return m_items.takeAt(index);
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    // A dry run of the same code that places the groups, so the height promised for a width and
    // the height used at that width cannot drift apart.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override
    {
        // The preferred size is one line with the smallest gaps: groups 100, 60 and 40 wide ask
        // for 100 + 12 + 60 + 12 + 40 = 224. Empty items, such as hidden groups, add neither width
        // nor a gap.
        int width = 0;
        int height = 0;
        for (QLayoutItem *item : m_items) {
            if (item->isEmpty())
                continue;
            width += (width > 0 ? groupSpacing : 0) + item->sizeHint().width();
            height = std::max(height, item->sizeHint().height());
        }
        return {width, height};
    }
    QSize minimumSize() const override
    {
        // The least width is that of the widest group, since groups can go on lines of their own
        // but a group is not split. Groups of 100, 60 and 40 can shrink to 100.
        QSize s;
        for (QLayoutItem *item : m_items)
            if (!item->isEmpty())
                s = s.expandedTo(item->sizeHint());
        return s;
    }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

private:
    // On a single line this is the least gap and spare width is added to it; on wrapped lines it
    // is the exact gap.
    static constexpr int groupSpacing = 12;
    static constexpr int lineSpacing = 4;

    // Measures and, when apply is set, places the groups. It first adds up the width of one line
    // with the smallest gaps; if that fits it spreads the groups, else it fills lines from the
    // leading edge. The result is the height used, and 0 when there is no group to show.
    int arrange(const QRect &rect, bool apply) const
    {
        QList<QLayoutItem *> shown;
        int total = 0;
        for (QLayoutItem *item : m_items)
            if (!item->isEmpty()) {
                total += (shown.isEmpty() ? 0 : groupSpacing) + item->sizeHint().width();
                shown << item;
            }
        if (shown.isEmpty())
            return 0;
        if (total <= rect.width()) {
            int height = 0;
            for (QLayoutItem *item : shown)
                height = std::max(height, item->sizeHint().height());
            if (apply) {
                const int gaps = int(shown.size()) - 1;
                int spare = rect.width() - total;
                int x = rect.x();
                for (qsizetype i = 0; i < shown.size(); ++i) {
                    const QSize s = shown.at(i)->sizeHint();
                    shown.at(i)->setGeometry(QRect(QPoint(x, rect.y()), s));
                    // Dividing what is left by the gaps that are left spends the rounding
                    // remainder too, so the last group ends exactly at the right edge. Groups of
                    // 100, 60 and 40 in a width of 301 leave 77 spare: the gaps get 38 and then 39
                    // more. A lone group has no gap, and the test on i avoids a division by zero.
                    const int share = i < gaps ? spare / (gaps - int(i)) : 0;
                    spare -= share;
                    x += s.width() + groupSpacing + share;
                }
            }
            return height;
        }
        int x = rect.x();
        int y = rect.y();
        int lineHeight = 0;
        for (QLayoutItem *item : shown) {
            const QSize s = item->sizeHint();
            // The first group of a line stays there even if it is too wide, or an empty line would
            // be added before it. With a width of 180, groups of 100 and 60 end at 172 and share a
            // line; the next, 40 wide, would end at 224 and moves down.
            if (x > rect.x() && x + s.width() > rect.x() + rect.width()) {
                x = rect.x();
                y += lineHeight + lineSpacing;
                lineHeight = 0;
            }
            if (apply)
                item->setGeometry(QRect(QPoint(x, y), s));
            x += s.width() + groupSpacing;
            lineHeight = std::max(lineHeight, s.height());
        }
        // The last line's height is not yet in y, so it is added here. Two lines of 32 give 32 + 4
        // + 32 = 68.
        return y + lineHeight - rect.y();
    }

    QList<QLayoutItem *> m_items;
};
} // namespace

using mainview::DetailElement;

namespace {
// Both counters are shared by the panes of the process and only grow, so a caller compares two
// readings rather than looking at one.
int builtCount = 0;
int insightCount = 0;

qsizetype bodyLength(const EmailMessage &m)
{
    // Counts the characters of both bodies, since both are read when a body is prepared. A missing
    // body counts as 0. The sum is compared with workerBodyLength to choose between working at
    // once and using a worker.
    return (m.htmlBody ? m.htmlBody->size() : 0) + (m.textBody ? m.textBody->size() : 0);
}

// The preview line, shown while a long body is prepared.
mainview::BodyChoice previewChoice(const EmailMessage &m)
{
    // Works on a copy with both bodies removed and no translation or optimised HTML, so
    // chooseBody() has no long text to go through on this thread.
    EmailMessage preview = m;
    preview.htmlBody.reset();
    preview.textBody.reset();
    return mainview::chooseBody(preview, std::nullopt, std::nullopt, false);
}

// What tells one body from another: its hash while it is short, else its length and the hashes of
// its head and tail (copies of one body, read again from the store, are the same body; hashing
// megabytes at each bind would cost what the worker saves).
QString textIdentity(const std::optional<QString> &text)
{
    // A missing text gets a mark of its own, so it differs from a text that is present but empty,
    // which takes the hash form below.
    if (!text)
        return QStringLiteral("|n");
    if (text->size() <= EmailDetailPane::workerBodyLength)
        return QStringLiteral("|h%1").arg(qHash(*text));
    // first() and last() need at least this many characters, which holds while workerBodyLength is
    // not set below 8191. For a text of 20,000 characters that comes this way, the hashes cover
    // characters 0 to 8191 and 11808 to 19999.
    constexpr qsizetype ends = 8 * 1024;
    return QStringLiteral("|l%1:%2:%3")
        .arg(text->size())
        .arg(qHash(QStringView(*text).first(ends)))
        .arg(qHash(QStringView(*text).last(ends)));
}

// Must equal the number of DetailElement values, which must run from 0 without holes: the
// constructor turns 0 to 13 into elements. Their numeric order is also their order down the pane.
// A new element needs this count raised and a case in buildElement().
constexpr int elementCount = 14;

QColor hsv(const mainview::HsvColor &c, double alpha = 1.0)
{
    QColor color = QColor::fromHsvF(float(c.hue), float(c.saturation), float(c.value));
    color.setAlphaF(float(alpha));
    return color;
}

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

QColor badgeColor(mainview::BadgeColor c, const QPalette &palette)
{
    // The accent and the secondary colour come from the palette and so follow the skin; the others
    // are fixed. The secondary case leaves the switch and takes the return at the end.
    switch (c) {
    case mainview::BadgeColor::yellow:
        return QColor(0xE0, 0xA8, 0x00);
    case mainview::BadgeColor::accent:
        return palette.color(QPalette::Highlight);
    case mainview::BadgeColor::green:
        return QColor(0x34, 0xA8, 0x53);
    case mainview::BadgeColor::red:
        return QColor(0xE5, 0x39, 0x35);
    case mainview::BadgeColor::orange:
        return QColor(0xF5, 0x8A, 0x07);
    case mainview::BadgeColor::secondary:
        break;
    }
    return palette.color(QPalette::PlaceholderText);
}

// A capsule chip of plain text.
QWidget *chip(const QString &label, const QColor &color, double fillAlpha, double strokeAlpha, QWidget *parent)
{
    auto *card = new DetailCard(parent);
    card->setColors(withAlpha(color, fillAlpha), withAlpha(color, strokeAlpha), 0.5);
    auto *layout = new QHBoxLayout(card);
    layout->setContentsMargins(8, 4, 8, 5);
    QLabel *text = plainLabel(label, card);
    QPalette p = text->palette();
    // The text colour is worked out from the chip's colour and its faint fill together, because
    // the plain colour may be hard to read on a wash of itself.
    p.setColor(QPalette::WindowText, chipText(color, withAlpha(color, fillAlpha), p));
    text->setPalette(p);
    layout->addWidget(text);
    // Taken after the label is in the layout, since the size hint depends on it. A chip 26 high
    // gets a radius of 26 / 2 - 2 = 11, a little less than a full half circle.
    card->setRadius(double(card->sizeHint().height()) / 2.0 - 2);
    return card;
}

} // namespace

int EmailDetailPane::elementWidgetsBuilt()
{
    return builtCount;
}

int EmailDetailPane::insightRuns()
{
    return insightCount;
}

EmailDetailPane::EmailDetailPane(EmailViewModel &viewModel, UserPreferences &preferences, QWidget *parent)
    : QWidget(parent), m_viewModel(viewModel), m_preferences(preferences), m_contactActions(preferences)
{
    ContactActions::Callbacks callbacks;
    callbacks.writeTo = [this](const EmailContact &contact) { Q_EMIT writeToRequested(contact, QString()); };
    callbacks.showProfile = [this](const QUuid &account, const EmailContact &contact) {
        Q_EMIT senderProfileRequested(account, contact);
    };
    callbacks.createRule = [this](const QUuid &account, const QString &from) {
        Q_EMIT ruleRequested(account, from, QString());
    };
    m_contactActions.setCallbacks(std::move(callbacks));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(16);
    for (int i = 0; i < elementCount; ++i) {
        // The boxes are made in element order and added hidden. Later code shows, hides and
        // refills them but does not move them, so this loop fixes their order on screen.
        QWidget *w = buildElement(DetailElement(i));
        w->setVisible(false);
        m_elements.insert(i, w);
        m_layout->addWidget(w);
    }
    // Takes the space left under a short message, so the boxes keep to the top instead of being
    // pulled apart.
    m_layout->addStretch(1);
    // The opener and the confirmation below are held as functions, so openUnsubscribeLink() does
    // not depend on the desktop or on a dialog directly.
    m_opener = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    m_factories.privacyCard = [this](const EmailMessage &m, QWidget *parent) -> QWidget * {
        // Show-images only outside privacy mode; super privacy keeps images off.
        std::function<void()> show;
        // In privacy mode the function stays empty, so the card is given no way to show images.
        // Super privacy is read at the click instead, so a change of that setting after the card
        // was made still counts.
        if (!m_viewModel.isPrivacyModeActive())
            show = [this] {
                if (!m_preferences.get<Setting::emailSuperPrivacyMode>())
                    m_viewModel.setShowImages(true);
                else
                    m_viewModel.setShowImages(false);
            };
        return new EmailPrivacyCard(m, show, m_viewModel.showImages(), {}, parent);
    };
    // m_noteWriter is read when the factory runs for a message, not when the pane is built, so it
    // may be set after construction.
    m_factories.internalNote = [this](const EmailMessage &m, QWidget *parent) -> QWidget * {
        return new EmailInternalNoteCard(m, m_noteWriter, parent);
    };
    m_confirm = [this](const QUrl &url) {
        QMessageBox box(QMessageBox::Question, text(QStringLiteral("link.open.title"), QStringLiteral("打开链接")),
                        QString(), QMessageBox::NoButton, window());
        // The link comes from a mail. As plain text it is shown letter for letter, where rich text
        // would render markup inside it; the fully encoded form also shows unusual characters as
        // percent codes.
        box.setTextFormat(Qt::PlainText);
        box.setText(
            format(text(QStringLiteral("link.open.message"), QStringLiteral("要用默认应用打开这个链接吗？\n%@")),
                   url.toString(QUrl::FullyEncoded)));
        QPushButton *open =
            box.addButton(text(QStringLiteral("link.open.confirm"), QStringLiteral("打开")), QMessageBox::AcceptRole);
        box.addButton(text(QStringLiteral("common.cancel"), QStringLiteral("取消")), QMessageBox::RejectRole);
        box.exec();
        // exec() waits for the answer. Closing the box or pressing Escape does not make the open
        // button the clicked one, so both count as a refusal.
        return box.clickedButton() == open;
    };
    // The shown message's labels are bound from the tables: bound again after a language switch.
    connect(&LanguageSwitch::shared(), &LanguageSwitch::languageChanged, this, [this] {
        if (!m_message)
            return;
        // A copy, since the calls below should work from one message even if m_message is assigned
        // while they run.
        const EmailMessage m = *m_message;
        bindHeader(m);
        bindSummary(m);
        bindTags(m);
        // Titles and link labels of the insight banner are written by applyInsight(), so the
        // analysis is run again to get them in the new language.
        m_insightKey.clear();
        bindInsight(m);
        bindAttachments(m);
        refresh();
    });
}

EmailDetailPane::~EmailDetailPane() = default;

void EmailDetailPane::setFactories(Factories factories)
{
    // An empty function in the argument leaves the factory already in place, so a caller may set
    // just one of the four. Cards are made when a new message is set, so a change here does not
    // touch the cards on screen.
    for (auto [from, to] : {std::pair{&factories.actionItems, &m_factories.actionItems},
                            std::pair{&factories.privacyCard, &m_factories.privacyCard},
                            std::pair{&factories.internalNote, &m_factories.internalNote},
                            std::pair{&factories.remoteBanner, &m_factories.remoteBanner}})
        if (*from)
            *to = std::move(*from);
}

QWidget *EmailDetailPane::buildElement(DetailElement element)
{
    // Makes the box and the fixed widgets of one element. Message text is filled in later by the
    // bind methods, which find these widgets through the members set here. Every box has a layout,
    // and replaceCard(), elementHasContent() and syncElementPlaces() rely on that.
    ++builtCount;
    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("detailElement%1").arg(int(element)));
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    switch (element) {
    case DetailElement::header:
        buildHeaderElement(box, v);
        break;
    case DetailElement::aiSummary:
        buildSummaryElement(box, v);
        break;
    case DetailElement::aiTags: {
        auto *host = new QWidget(box);
        m_tagFlow = new FlowLayout(6, 6, host);
        v->addWidget(host);
        break;
    }
    case DetailElement::aiNotice:
        buildNoticeElement(box, v);
        break;
    case DetailElement::divider: {
        auto *line = new QFrame(box);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        v->addWidget(line);
        break;
    }
    case DetailElement::insightBanner:
        buildInsightElement(box, v);
        break;
    case DetailElement::truncatedNotice:
        buildTruncatedElement(box, v);
        break;
    case DetailElement::body:
        buildBodyElement(box, v);
        break;
    case DetailElement::bodyStatus:
        buildBodyStatusElement(box, v);
        break;
    case DetailElement::attachments: {
        auto *line = new QFrame(box);
        line->setFrameShape(QFrame::HLine);
        v->addWidget(line);
        m_attachmentTitle = plainLabel(QString(), box);
        v->addWidget(m_attachmentTitle);
        m_attachmentRows = new QVBoxLayout;
        m_attachmentRows->setSpacing(8);
        v->addLayout(m_attachmentRows);
        break;
    }
    // These four start as empty boxes. replaceCard() puts a factory's card in them for each new
    // message, which is also why the factories can be set after the boxes are built.
    case DetailElement::actionItems:
    case DetailElement::privacyCard:
    case DetailElement::internalNote:
    case DetailElement::remoteBanner:
        break;
    }
    return box;
}

void EmailDetailPane::buildHeaderElement(QWidget *box, QVBoxLayout *v)
{
    m_headerCard = new DetailCard(box);
    m_headerCard->setShadowed(true);
    auto *row = new QHBoxLayout(m_headerCard);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    // No network until the message's account is known to allow it.
    m_avatar = new EmailAvatarView(QString(), 38, false, m_headerCard);
    m_avatar->setObjectName(QStringLiteral("detailAvatar"));
    row->addWidget(m_avatar, 0, Qt::AlignTop);
    auto *details = new QVBoxLayout;
    details->setSpacing(7);
    buildSubjectAndSender(details);
    // The rows are To, Cc and Bcc in that order; bindHeader() fills them by the same indexes 0, 1
    // and 2.
    for (int i = 0; i < 3; ++i) {
        m_addressRows[i] = new QWidget(m_headerCard);
        auto *h = new QHBoxLayout(m_addressRows[i]);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        QLabel *label = plainLabel(QString(), m_addressRows[i]);
        // One width for the three labels makes the chips of all rows start at the same place.
        label->setFixedWidth(26);
        // bindAddressRow() finds the label by this name and uses the result without a null check,
        // so the two places must change together.
        label->setObjectName(QStringLiteral("addressLabel"));
        h->addWidget(label, 0, Qt::AlignTop);
        auto *column = new QVBoxLayout;
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        auto *flowHost = new QWidget(m_addressRows[i]);
        m_addressFlows[i] = new FlowLayout(4, 4, flowHost);
        column->addWidget(flowHost);
        m_addressMore[i] = plainLabel(QString(), m_addressRows[i]);
        m_addressMore[i]->setObjectName(QStringLiteral("addressMore"));
        m_addressMore[i]->hide();
        column->addWidget(m_addressMore[i]);
        h->addLayout(column, 1);
        details->addWidget(m_addressRows[i]);
    }
    auto *dateRow = new QHBoxLayout;
    dateRow->setSpacing(6);
    m_date = plainLabel(QString(), m_headerCard);
    m_date->setObjectName(QStringLiteral("detailDate"));
    dateRow->addWidget(m_date, 0, Qt::AlignTop);
    // The badges take the rest of the line and wrap as whole badges in a narrow column.
    m_badges = new QWidget(m_headerCard);
    m_badges->setObjectName(QStringLiteral("detailBadges"));
    // Not kept in a member: bindHeader() reaches it through the layout of m_badges.
    new FlowLayout(4, 4, m_badges);
    dateRow->addWidget(m_badges, 1);
    details->addLayout(dateRow);
    row->addLayout(details, 1);
    row->addSpacing(8);
    v->addWidget(m_headerCard);
    auto *line = new QFrame(box);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    v->addWidget(line);
    m_toolbarRow = new QWidget(box);
    m_toolbarRow->setObjectName(QStringLiteral("detailToolbarRow"));
    // Three groups of buttons spread over one line, or the later groups on lines of their own
    // when the column is too narrow for all of them.
    new ToolbarGroupsLayout(m_toolbarRow);
    v->addWidget(m_toolbarRow);
}

void EmailDetailPane::buildSubjectAndSender(QVBoxLayout *details)
{
    m_subject = plainLabel(QString(), m_headerCard);
    m_subject->setObjectName(QStringLiteral("detailSubject"));
    // The subject wraps instead of widening the page, since the column does not scroll sideways.
    m_subject->setWordWrap(true);
    m_subject->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_subject->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_subject, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { popUp(subjectMenu(this), m_subject, at); });
    QFont sf = m_subject->font();
    sf.setBold(true);
    // Scaled from the current font so that it follows the interface's size: 12 points become 13.8.
    sf.setPointSizeF(sf.pointSizeF() * 1.15);
    m_subject->setFont(sf);
    details->addWidget(m_subject);
    m_sender = new QToolButton(m_headerCard);
    m_sender->setObjectName(QStringLiteral("detailSender"));
    m_sender->setAutoRaise(true);
    m_sender->setFocusPolicy(Qt::StrongFocus);
    m_sender->setToolTip(text(QStringLiteral("email.contact.compose.help")));
    // The handlers read m_message when they run, so one connection made here serves each message
    // shown later. Before the first message they do nothing.
    connect(m_sender, &QToolButton::clicked, this, [this] {
        if (m_message)
            m_contactActions.writeTo(m_message->from);
    });
    m_sender->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_sender, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        if (m_message)
            popUp(contactMenu(m_message->from, this), m_sender, at);
    });
    installContactKeys(m_sender);
    details->addWidget(m_sender, 0, Qt::AlignLeft);
}

void EmailDetailPane::buildSummaryElement(QWidget *box, QVBoxLayout *v)
{
    QLabel *title = plainLabel(text(QStringLiteral("email.ai.summary")), box);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    v->addWidget(title);
    auto *card = new DetailCard(box);
    card->setColors(withAlpha(palette().color(QPalette::Highlight), 0.10),
                    withAlpha(palette().color(QPalette::Mid), 0.6), 1);
    auto *inner = new QVBoxLayout(card);
    inner->setContentsMargins(16, 16, 16, 16);
    m_summaryText = plainLabel(QString(), card);
    m_summaryText->setObjectName(QStringLiteral("detailSummary"));
    m_summaryText->setWordWrap(true);
    m_summaryText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    inner->addWidget(m_summaryText);
    v->addWidget(card);
}

void EmailDetailPane::buildNoticeElement(QWidget *box, QVBoxLayout *v)
{
    auto *card = new DetailCard(box);
    const QColor purple(0x8E, 0x44, 0xAD);
    card->setColors(withAlpha(purple, 0.07), withAlpha(purple, 0.16), 1);
    card->setRadius(10);
    auto *h = new QHBoxLayout(card);
    h->setContentsMargins(12, 12, 12, 12);
    h->setSpacing(10);
    // Its own symbol and settings button mark it as the application's notice, not part of the
    // card above it.
    auto *symbol = plainLabel(QString(), card);
    symbol->setObjectName(QStringLiteral("detailNoticeSymbol"));
    setSymbolPixmap(symbol, QStringLiteral("sparkles"), 16);
    symbol->setFixedWidth(20);
    symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    h->addWidget(symbol, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    // Both lines wrap: in a narrow column the button beside them leaves the title too little room
    // for one line.
    QLabel *title = plainLabel(QString(), card);
    title->setObjectName(QStringLiteral("detailNoticeTitle"));
    title->setWordWrap(true);
    QFont tf = textStyleFont(TextStyle::subheadline);
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    texts->addWidget(title);
    m_noticeText = plainLabel(QString(), card);
    m_noticeText->setObjectName(QStringLiteral("detailNoticeText"));
    m_noticeText->setWordWrap(true);
    m_noticeText->setFont(textStyleFont(TextStyle::caption));
    QPalette np = m_noticeText->palette();
    np.setColor(QPalette::WindowText, np.color(QPalette::PlaceholderText));
    m_noticeText->setPalette(np);
    texts->addWidget(m_noticeText);
    h->addLayout(texts, 1);
    auto *settings = new QToolButton(card);
    settings->setObjectName(QStringLiteral("detailNoticeSettings"));
    // The title and the button get their words here. The reason under the title is different:
    // prepareDrawing() and refresh() set it from the preferences.
    followLanguage(card, [title, settings] {
        title->setText(text(QStringLiteral("AI 功能需要可用服务")));
        settings->setText(text(QStringLiteral("AI 设置")));
    });
    settings->setIcon(symbolIcon(QStringLiteral("slider.horizontal.3")));
    settings->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QFont sf = textStyleFont(TextStyle::caption);
    sf.setWeight(QFont::Medium);
    settings->setFont(sf);
    connect(settings, &QToolButton::clicked, this, &EmailDetailPane::aiSettingsRequested);
    h->addWidget(settings, 0, Qt::AlignTop);
    v->addWidget(card);
}

void EmailDetailPane::buildInsightElement(QWidget *box, QVBoxLayout *v)
{
    // Colours, symbol, texts and the unsubscribe button are left blank here, since applyInsight()
    // sets them from the result of an analysis.
    m_insightCard = new DetailCard(box);
    m_insightCard->setRadius(10);
    auto *h = new QHBoxLayout(m_insightCard);
    h->setContentsMargins(12, 12, 12, 12);
    h->setSpacing(10);
    m_insightSymbol = plainLabel(QString(), m_insightCard);
    m_insightSymbol->setObjectName(QStringLiteral("detailInsightSymbol"));
    m_insightSymbol->setFixedWidth(20);
    m_insightSymbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    h->addWidget(m_insightSymbol, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_insightTitle = plainLabel(QString(), m_insightCard);
    m_insightReason = plainLabel(QString(), m_insightCard);
    m_insightReason->setWordWrap(true);
    texts->addWidget(m_insightTitle);
    texts->addWidget(m_insightReason);
    h->addLayout(texts, 1);
    m_unsubscribe = new MenuLabelButton(m_insightCard);
    m_unsubscribe->setObjectName(QStringLiteral("detailUnsubscribe"));
    m_unsubscribe->setPopupMode(QToolButton::InstantPopup);
    h->addWidget(m_unsubscribe, 0, Qt::AlignTop);
    v->addWidget(m_insightCard);
}

void EmailDetailPane::buildTruncatedElement(QWidget *box, QVBoxLayout *v)
{
    auto *card = new DetailCard(box);
    const QColor orange(0xF5, 0x8A, 0x07);
    card->setColors(withAlpha(orange, 0.08), Qt::transparent, 0);
    card->setRadius(6);
    auto *h = new QVBoxLayout(card);
    h->setContentsMargins(8, 8, 8, 8);
    h->setSpacing(2);
    h->addWidget(plainLabel(text(QStringLiteral("正文过长，已截断显示")), card));
    m_truncatedText = plainLabel(QString(), card);
    h->addWidget(m_truncatedText);
    v->addWidget(card);
}

void EmailDetailPane::buildBodyElement(QWidget *box, QVBoxLayout *v)
{
    // The card is painted around the web view: no effect on or above it.
    m_bodyCard = new DetailCard(box);
    m_bodyCard->setShadowed(true);
    auto *inner = new QVBoxLayout(m_bodyCard);
    inner->setContentsMargins(3, 2, 3, 4);
    inner->setSpacing(0);
    m_strip = new QWidget(m_bodyCard);
    m_strip->setObjectName(QStringLiteral("translationStrip"));
    // A plain widget does not paint its palette's window colour unless it fills its background, so
    // without this the wash set below would not show.
    m_strip->setAutoFillBackground(true);
    QPalette sp = m_strip->palette();
    sp.setColor(QPalette::Window, translationWash);
    m_strip->setPalette(sp);
    auto *strip = new QHBoxLayout(m_strip);
    strip->setContentsMargins(16, 8, 16, 8);
    strip->setSpacing(6);
    m_stripSymbol = plainLabel(QString(), m_strip);
    m_stripSymbol->setObjectName(QStringLiteral("translationSymbol"));
    strip->addWidget(m_stripSymbol);
    m_stripText = plainLabel(QString(), m_strip);
    m_stripText->setFont(textStyleFont(TextStyle::caption));
    strip->addWidget(m_stripText);
    // A borderless button in the strip's purple, as a link reads; the pointer says it acts.
    m_showOriginal = new QToolButton(m_strip);
    m_showOriginal->setObjectName(QStringLiteral("showOriginal"));
    m_showOriginal->setAutoRaise(true);
    m_showOriginal->setCursor(Qt::PointingHandCursor);
    m_showOriginal->setFont(textStyleFont(TextStyle::caption));
    m_showOriginal->setText(text(QStringLiteral("email.translate.showOriginal"), QStringLiteral("显示原文")));
    // The button toggles, like the toolbar's translate control. It can be reached only while the
    // strip shows, which is while the translation is the displayed form, so here the toggle leads
    // back to the original.
    connect(m_showOriginal, &QToolButton::clicked, this, [this] {
        if (m_message)
            m_viewModel.toggleTranslation(*m_message);
    });
    strip->addWidget(m_showOriginal);
    strip->addStretch(1);
    inner->addWidget(m_strip);
    m_body = new EmailBodyWebView(m_preferences, m_bodyCard);
    m_body->setObjectName(QStringLiteral("messageBody"));
    inner->addWidget(m_body);
    v->addWidget(m_bodyCard);
}

void EmailDetailPane::buildBodyStatusElement(QWidget *box, QVBoxLayout *v)
{
    m_spinner = new QWidget(box);
    auto *loading = new QVBoxLayout(m_spinner);
    loading->setContentsMargins(0, 8, 0, 8);
    auto *bar = new QProgressBar(m_spinner);
    // A range of 0 to 0 makes the bar a busy indicator, as the progress of a load is not known.
    bar->setRange(0, 0);
    bar->setMaximumWidth(160);
    loading->addWidget(bar, 0, Qt::AlignHCenter);
    m_loadingText = plainLabel(text(QStringLiteral("正在加载正文...")), m_spinner);
    m_loadingText->setAlignment(Qt::AlignHCenter);
    loading->addWidget(m_loadingText);
    v->addWidget(m_spinner);
    m_failureBlock = plainLabel(text(QStringLiteral("正文加载失败")), box);
    m_failureBlock->setObjectName(QStringLiteral("detailFailureTitle"));
    v->addWidget(m_failureBlock, 0, Qt::AlignHCenter);
    m_statusText = plainLabel(QString(), box);
    m_statusText->setObjectName(QStringLiteral("detailLoadFailure"));
    m_statusText->setWordWrap(true);
    m_statusText->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    v->addWidget(m_statusText);
    m_retry = new QToolButton(box);
    m_retry->setObjectName(QStringLiteral("detailRetry"));
    m_retry->setText(text(QStringLiteral("重试")));
    // Puts the box in the same state as bindStatus() does for a message without a failure, so the
    // next bind does not flicker between the two.
    connect(m_retry, &QToolButton::clicked, this, [this] {
        if (!m_message)
            return;
        // The spinner at once; the view model's publish follows.
        m_statusText->hide();
        m_retry->hide();
        m_failureBlock->hide();
        m_spinner->show();
        Q_EMIT retryRequested(*m_message);
    });
    v->addWidget(m_retry, 0, Qt::AlignHCenter);
}

void EmailDetailPane::replaceCard(DetailElement element, const CardFactory &factory, const EmailMessage &m)
{
    // Empties the box and asks the factory for a card with the box as parent. A missing factory or
    // a null card leaves the layout's count at 0, which elementHasContent() reads as nothing to
    // show.
    QWidget *box = m_elements.value(int(element));
    while (QLayoutItem *item = box->layout()->takeAt(0)) {
        // The old card is deleted at once, not later, so this must not be called from code that
        // the card itself is still running.
        delete item->widget();
        delete item;
    }
    // A card that is not installed (or has nothing to show) leaves its place empty.
    if (QWidget *card = factory ? factory(m, box) : nullptr)
        box->layout()->addWidget(card);
}

void EmailDetailPane::bindAddressRow(int row, const QString &labelKey, const QList<EmailContact> &contacts)
{
    // Fills one address row in three steps: drop chips beyond the new count, give the kept chips
    // their new contact, then let addChips() build those still wanted. Going from 5 addresses to 3
    // drops two chips and rewrites three; going from 3 to 5 rewrites three and builds two.
    QWidget *host = m_addressRows[row];
    host->findChild<QLabel *>(QStringLiteral("addressLabel"))->setText(text(labelKey));
    FlowLayout *flow = m_addressFlows[row];
    // A list of thousands (a hostile or a mass mailing) shows its first addresses and how many
    // more there are: a chip each would hold the window for minutes.
    const qsizetype shown = std::min<qsizetype>(contacts.size(), shownAddressLimit);
    const qsizetype more = contacts.size() - shown;
    m_addressMore[row]->setText(
        more > 0 ? format(text(QStringLiteral("email.header.moreAddresses"), QStringLiteral("还有 %lld 个地址")),
                          qint64(more))
                 : QString());
    m_addressMore[row]->setVisible(more > 0);
    // The chips in place take the new addresses; only the difference in count is built or dropped,
    // so a long recipient list that changes by one address costs one chip.
    while (flow->count() > shown) {
        // Taken from the end, so the chips that stay keep their places and indexes.
        QLayoutItem *item = flow->takeAt(flow->count() - 1);
        delete item->widget();
        delete item;
    }
    // The loop above left no more chips than there are addresses shown, so at(i) stays in range.
    // The cast holds because addChips() puts only ContactChip widgets in this layout.
    for (int i = 0; i < flow->count(); ++i)
        static_cast<ContactChip *>(flow->itemAt(i)->widget())->setContact(contacts.at(i));
    m_addressChips[row] = contacts.first(shown);
    // Raised before addChips(), so a batch still waiting for the previous list sees another serial
    // and stops instead of adding to the new one.
    ++m_addressSerial[row];
    addChips(row);
    // A row without addresses goes away with its label, so a message with no Cc or Bcc shows no
    // empty line.
    host->setVisible(!contacts.isEmpty());
}

void EmailDetailPane::addChips(int row)
{
    FlowLayout *flow = m_addressFlows[row];
    const QList<EmailContact> &wanted = m_addressChips[row];
    QWidget *flowHost = flow->parentWidget();
    const LayoutHold hold(flowHost);
    // Adds one batch and, if chips are still wanted, asks for another turn of the event loop, so
    // the window stays responsive. If chipBatch were 10, then 25 addresses would come as 10, 20
    // and 25 chips. Counting from flow->count() lets the first call skip the chips that
    // bindAddressRow() reused.
    const qsizetype upTo = std::min<qsizetype>(wanted.size(), flow->count() + chipBatch);
    for (qsizetype i = flow->count(); i < upTo; ++i) {
        auto *chip = new ContactChip(wanted.at(i), flowHost);
        // Both handlers ask the chip for its contact when they run. A contact captured here would
        // be out of date after setContact() gives the chip another address.
        connect(chip, &QAbstractButton::clicked, this, [this, chip] { m_contactActions.writeTo(chip->contact()); });
        connect(chip, &ContactChip::menuRequested, this,
                [this, chip](const QPoint &at) { popUp(contactMenu(chip->contact(), this), chip, at); });
        flow->addWidget(chip);
        // A child added to a visible parent stays hidden until the event loop shows it, so it is
        // shown explicitly. The hold above keeps that from laying out the column once per chip.
        chip->show();
    }
    flow->invalidate();
    // The timer carries the row's serial at this moment and has the pane as its context, so it
    // does nothing after a newer bind and does not fire once the pane is destroyed.
    if (flow->count() < wanted.size())
        QTimer::singleShot(0, this, [this, row, serial = m_addressSerial[row]] {
            if (serial == m_addressSerial[row])
                addChips(row);
        });
}

QMenu *EmailDetailPane::contactMenu(const EmailContact &contact, QWidget *parent) const
{
    // Without a message there is no account to name, and a null id is passed instead.
    return m_contactActions.contactMenu(contact, m_message ? m_message->accountId : QUuid(), parent);
}

QMenu *EmailDetailPane::subjectMenu(QWidget *parent) const
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("subjectMenu"));
    // The caller gets a menu in each case, an empty one when no message is shown, so popUp() needs
    // no null check.
    if (!m_message)
        return menu;
    // Copied so that the actions still refer to the message the menu was opened for, even if
    // another one is shown before the user chooses.
    const QUuid account = m_message->accountId;
    const QString subject = m_message->subject;
    const QString sender = m_message->from.email;
    // Building a menu does not change the pane, but emitting its signal needs a non-const object.
    auto *self = const_cast<EmailDetailPane *>(this);
    if (!subject.isEmpty())
        connect(menu->addAction(symbolIcon(QStringLiteral("slider.horizontal.3")),
                                text(QStringLiteral("rules.create.fromSubject"), QStringLiteral("按此主题创建规则…"))),
                &QAction::triggered, self,
                [self, account, subject] { Q_EMIT self->ruleRequested(account, QString(), subject); });
    connect(menu->addAction(symbolIcon(QStringLiteral("person.crop.circle.badge.checkmark")),
                            text(QStringLiteral("rules.create.fromSender"), QStringLiteral("按此发件人创建规则…"))),
            &QAction::triggered, self,
            [self, account, sender] { Q_EMIT self->ruleRequested(account, sender, QString()); });
    return menu;
}

QWidget *EmailDetailPane::senderButton() const
{
    return m_sender;
}

QWidget *EmailDetailPane::subjectLabel() const
{
    return m_subject;
}

void EmailDetailPane::popUp(QMenu *menu, QWidget *anchor, const QPoint &at)
{
    // popup() returns while the menu is still open, so the menu must live on the heap and delete
    // itself on closing. A caller must not use the pointer after that.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(anchor->mapToGlobal(at));
}

void EmailDetailPane::bindHeader(const EmailMessage &m)
{
    const mainview::HsvColor color = mainview::senderColor(m.from.email);
    m_headerCard->setColors(withAlpha(palette().color(QPalette::Base), 0.62), hsv(color, 0.16), 1);
    m_headerCard->setTint(hsv(color));
    // Private accounts never reveal their correspondents to an avatar server.
    const std::optional<EmailAccount> account = m_viewModel.emailStore().account(m.accountId);
    // The avatar widget is reused for each message, so the permission is set before the new
    // address. The other way round, the new address would meet the permission of the message shown
    // before.
    m_avatar->setNetworkAllowed(!m_viewModel.isPrivacyModeActive() &&
                                !(account && (account->isPrivacyModeEnabled || account->requiresBiometricUnlock)));
    m_avatar->setEmail(m.from.email);
    m_avatar->setDecoration(QColor(255, 255, 255, 115), hsv(color, 0.25));
    m_subject->setText(mainview::displayedSubject(m.subject));
    // A sender with a name reads as the name, two spaces and the address. A missing or an empty
    // name leaves the address alone, without leading spaces.
    m_sender->setText(m.from.name && !m.from.name->isEmpty() ? *m.from.name + QStringLiteral("  ") + m.from.email
                                                             : m.from.email);
    bindAddressRow(0, QStringLiteral("email.header.to"), m.to);
    bindAddressRow(1, QStringLiteral("email.header.cc"), m.cc);
    bindAddressRow(2, QStringLiteral("email.header.bcc"), m.bcc);
    m_date->setText(formatRelativeMessageDate(m.date));
    QLayout *badges = m_badges->layout();
    while (QLayoutItem *item = badges->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<mainview::FlagBadge> list = mainview::flagBadges(m);
    // Badges past the limit are left out, with no sign of how many there are. The order of
    // flagBadges() thus decides which ones are seen.
    for (int i = 0; i < std::min<int>(int(list.size()), mainview::shownBadgeLimit); ++i)
        badges->addWidget(chip(list.at(i).label, badgeColor(list.at(i).color, palette()), 0.1, 0.18, m_badges));
    m_badges->setVisible(!list.isEmpty());
}

void EmailDetailPane::bindSummary(const EmailMessage &m)
{
    m_summaryText->setText(m.aiSummary.value_or(QString()));
}

void EmailDetailPane::bindTags(const EmailMessage &m)
{
    // Tags are few and plain, so they are built anew instead of reused as the address chips are.
    while (QLayoutItem *item = m_tagFlow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QColor purple(0x8E, 0x44, 0xAD);
    for (const QString &tag : m.aiTags)
        m_tagFlow->addWidget(chip(tag, purple, 0.1, 0.2, m_tagFlow->parentWidget()));
}

void EmailDetailPane::bindInsight(const EmailMessage &m)
{
    ++insightCount;
    // Raised for short bodies too. A worker started earlier for a long body then finds another
    // serial and cannot overwrite the newer result.
    const quint64 serial = ++m_insightSerial;
    // The short path applies its result but does not refresh the pane: setMessage() and the
    // language handler both call refresh() after this method.
    if (bodyLength(m) <= workerBodyLength) {
        applyInsight(EmailMarketingInsightService::shared().analyze(m));
        return;
    }
    // No banner until the analysis of a long body is in.
    applyInsight(EmailMarketingInsight{});
    // A watcher for each run, owned by the pane. It removes itself in the handler, also when its
    // result is no longer wanted.
    auto *watcher = new QFutureWatcher<EmailMarketingInsight>(this);
    connect(watcher, &QFutureWatcher<EmailMarketingInsight>::finished, this, [this, watcher, serial] {
        watcher->deleteLater();
        if (serial != m_insightSerial)
            return;
        // applyInsight() records whether there are signals, and only refresh() turns that into a
        // visible banner. It has to be called here because the caller's own refresh() has long
        // passed.
        applyInsight(watcher->result());
        refresh();
    });
    // The message is copied into the task, so the worker does not touch the pane's copy. The
    // future is set after the connection, so a quick finish is not missed. analyze() runs on this
    // thread for short bodies and on a worker here, so it must work on both.
    watcher->setFuture(QtConcurrent::run([m] { return EmailMarketingInsightService::shared().analyze(m); }));
}

void EmailDetailPane::applyInsight(const EmailMarketingInsight &insight)
{
    // Kept on the box itself; refresh() reads the property back when it decides whether the banner
    // shows.
    m_elements.value(int(DetailElement::insightBanner))->setProperty("hasSignals", insight.hasSignals());
    // Fraud outranks the other findings throughout this method: it decides the colour, symbol,
    // title and reason before a subscription is considered, and the marketing wording is what
    // remains.
    const QColor tint = insight.isFraudSuspected ? QColor(0xE5, 0x39, 0x35) : QColor(0xF5, 0x8A, 0x07);
    m_insightCard->setColors(withAlpha(tint, insight.isFraudSuspected ? 0.1 : 0.08),
                             withAlpha(tint, insight.isFraudSuspected ? 0.24 : 0.18), 1);
    setSymbolPixmap(m_insightSymbol,
                    insight.isFraudSuspected     ? QStringLiteral("exclamationmark.shield.fill")
                        : insight.isSubscription ? QStringLiteral("link.badge.plus")
                                                 : QStringLiteral("tag.fill"),
                    16);
    if (insight.isFraudSuspected)
        m_insightTitle->setText(
            text(QStringLiteral("email.fraud.title"), QStringLiteral("这封邮件可能涉嫌欺诈或钓鱼")));
    else if (insight.isSubscription)
        m_insightTitle->setText(
            text(QStringLiteral("email.marketing.subscription.title"), QStringLiteral("这封邮件可能是订阅邮件")));
    else
        m_insightTitle->setText(
            text(QStringLiteral("email.marketing.title"), QStringLiteral("这封邮件可能是营销或推荐邮件")));
    m_insightReason->setText(insight.isFraudSuspected && insight.fraudReason ? *insight.fraudReason : insight.reason);
    // A fraud banner offers no way to the sender's links.
    m_unsubscribeLinks = insight.isFraudSuspected ? QList<QUrl>() : insight.unsubscribeLinks;
    // The button is reused, so what the previous insight left must go first. An old menu would
    // show the earlier links, and an old click handler would fire beside the new one, opening a
    // link of another message.
    delete m_unsubscribe->menu();
    m_unsubscribe->setMenu(nullptr);
    disconnect(m_unsubscribe, &QToolButton::clicked, this, nullptr);
    // One link makes the button act directly, two or more make it open a menu, and none hides it
    // below.
    if (m_unsubscribeLinks.size() == 1) {
        const QUrl link = m_unsubscribeLinks.constFirst();
        m_unsubscribe->setText(
            text(QStringLiteral("email.marketing.unsubscribe.open"), QStringLiteral("打开退订链接")));
        m_unsubscribe->setToolTip(link.host());
        m_unsubscribe->setPopupMode(QToolButton::DelayedPopup);
        connect(m_unsubscribe, &QToolButton::clicked, this, [this, link] { openUnsubscribeLink(link); });
    } else if (m_unsubscribeLinks.size() > 1) {
        m_unsubscribe->setText(
            text(QStringLiteral("email.marketing.unsubscribe.choose"), QStringLiteral("选择退订链接")));
        m_unsubscribe->setToolTip(QString());
        m_unsubscribe->setPopupMode(QToolButton::InstantPopup);
        auto *menu = new QMenu(m_unsubscribe);
        for (int i = 0; i < m_unsubscribeLinks.size(); ++i) {
            // Each action holds its own copy of the link, so it does not depend on
            // m_unsubscribeLinks, which the next insight replaces.
            const QUrl link = m_unsubscribeLinks.at(i);
            QAction *a = menu->addAction(format(
                text(QStringLiteral("email.marketing.unsubscribe.option"), QStringLiteral("退订链接 %d")), i + 1));
            a->setToolTip(link.host());
            connect(a, &QAction::triggered, this, [this, link] { openUnsubscribeLink(link); });
        }
        menu->setToolTipsVisible(true);
        m_unsubscribe->setMenu(menu);
    }
    m_unsubscribe->setVisible(!m_unsubscribeLinks.isEmpty());
    m_unsubscribe->updateGeometry();
}

void EmailDetailPane::openUnsubscribeLink(const QUrl &url)
{
    // The link is taken from a mail, so just three schemes go further: http and https to the
    // opener, mailto to the composer. The scheme is put in lower case before the comparison.
    // Others, such as file, stop here before the user is asked.
    const QString scheme = url.scheme().toLower();
    const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    const bool mail = scheme == QLatin1String("mailto");
    if (!url.isValid() || (!web && !mail)) {
        // Only the scheme is logged, since the rest of an unsubscribe link often identifies the
        // recipient.
        log::info("🚫", "EmailDetailPane", QStringLiteral("unsubscribe link not opened: scheme ") + url.scheme());
        return;
    }
    // Web and mail links are both confirmed. Without a confirmation function the link is not
    // opened at all.
    if (!m_confirm || !m_confirm(url))
        return;
    if (web) {
        m_opener(url);
        return;
    }
    // A mailto link fills a new message rather than sending one. Its path is the recipient, and a
    // query of subject=Stop%20mail gives the subject "Stop mail"; other query fields are not used.
    const QUrlQuery query(url);
    Q_EMIT writeToRequested(EmailContact(std::nullopt, url.path().trimmed()),
                            query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded));
}

mainview::BodyChoice EmailDetailPane::preparedBody(const EmailMessage &m)
{
    // Gives the body to show now, and may start a worker that calls bindBody() later. There are
    // three cases: a short text is prepared at once, a long one already known under its key is
    // returned, and a new long one returns a stand-by while the worker runs.
    const std::optional<QString> translated = m_viewModel.translatedBody(m);
    const std::optional<QString> optimised = m_viewModel.optimizedHTML(m);
    const bool compact = m_preferences.get<Setting::emailCompactBlankLines>();
    // The translation and the optimised HTML count as well, so a short mail with a long
    // translation still goes to the worker.
    const qsizetype length =
        bodyLength(m) + (translated ? translated->size() : 0) + (optimised ? optimised->size() : 0);
    if (length <= workerBodyLength) {
        // The long body prepared before goes with its key.
        m_bodyKey.clear();
        m_bodyChoice = {};
        return mainview::chooseBody(m, translated, optimised, compact);
    }
    // Prepared once per body on a worker, then bound again from here.
    const QString key = m.id.toString() + textIdentity(m.htmlBody) + textIdentity(m.textBody) +
        textIdentity(translated) + textIdentity(optimised) + (compact ? QLatin1Char('c') : QLatin1Char('-'));
    // This also answers while the worker is still running, with the stand-by choice. Repeated
    // refreshes therefore do not start the same work twice.
    if (key == m_bodyKey)
        return m_bodyChoice;
    // Until it is ready the body shown before stays when it was this message's, else its preview.
    if (!m_bodyKey.startsWith(m.id.toString()))
        m_bodyChoice = previewChoice(m);
    // Stored before the worker starts, so that the next bind finds it. The prefix test above had
    // to read the old key first.
    m_bodyKey = key;
    auto *watcher = new QFutureWatcher<mainview::BodyChoice>(this);
    connect(watcher, &QFutureWatcher<mainview::BodyChoice>::finished, this, [this, watcher, key] {
        watcher->deleteLater();
        // The user may have moved to another message, or the body may have changed, since the work
        // began. The newer bind has started its own preparation if it needs one.
        if (key != m_bodyKey || !m_message)
            return;
        // Stored before binding again: bindBody() comes back through preparedBody(), finds the
        // same key and gets this result instead of starting over.
        m_bodyChoice = watcher->result();
        bindBody(*m_message);
    });
    watcher->setFuture(QtConcurrent::run(
        [m, translated, optimised, compact] { return mainview::chooseBody(m, translated, optimised, compact); }));
    return m_bodyChoice;
}

void EmailDetailPane::bindBody(const EmailMessage &m)
{
    // AI output takes the same document and request filter as any mail HTML.
    const mainview::BodyChoice choice = preparedBody(m);
    // The strip belongs to the translated form alone, so it follows the choice and not whether a
    // translation exists.
    m_strip->setVisible(choice.form == mainview::BodyForm::translation);
    if (choice.form == mainview::BodyForm::translation)
        m_stripText->setText(format(text(QStringLiteral("email.translate.banner.title"), QStringLiteral("已翻译为%@")),
                                    m_preferences.translationTargetLanguage()));
    const EmailReadingTheme theme = m_preferences.resolvedReadingTheme();
    const ReadingThemeColor bg = backgroundColor(theme);
    // A theme gives either a colour of its own or names a system one; in the second case the card
    // takes the palette's base colour and so follows light and dark.
    QColor fill = bg.system == SystemColor::none
        ? QColor::fromRgbF(bg.color.red, bg.color.green, bg.color.blue, bg.color.alpha)
        : palette().color(QPalette::Base);
    m_bodyCard->setColors(fill, withAlpha(palette().color(QPalette::Mid), 0.5), 0.5);
    if (choice.form == mainview::BodyForm::translation) {
        // The strip's purple, shaded until it reads on the strip over this card.
        const QColor purple = readableTint(translationPurple, {composited(translationWash, fill)});
        for (QWidget *w : {static_cast<QWidget *>(m_stripText), static_cast<QWidget *>(m_showOriginal)}) {
            QPalette p = w->palette();
            // Set for the active and the inactive group, or the words would change colour when the
            // window loses focus. The label draws with WindowText and the button with ButtonText,
            // hence both roles.
            for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
                for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText})
                    p.setColor(group, role, purple);
            w->setPalette(p);
        }
        // The symbol is drawn as high as the caption's line, and at the screen's pixel ratio so
        // that it stays sharp.
        const int size = QFontMetrics(m_stripText->font()).height();
        m_stripSymbol->setPixmap(lineSymbolInColour(symbolIcon(QStringLiteral("character.bubble")), QSize(size, size),
                                                    devicePixelRatioF(), purple)
                                     .pixmap(QSize(size, size), devicePixelRatioF()));
    }
    // Set before the content, so that parts the new body refers to are looked up in this message's
    // attachments and not in those of the one before.
    m_body->setInlinePartSource(inlinePartSource(m.attachments));
    // Translation and HTML are both passed as HTML, but only the original HTML comes with its
    // plain text, as that text is not the translated one. The preview has its own call, and the
    // remaining case passes an empty HTML string with the text.
    if (choice.form == mainview::BodyForm::translation || choice.form == mainview::BodyForm::html)
        m_body->setContent(choice.html,
                           choice.form == mainview::BodyForm::html ? std::optional<QString>(choice.text) : std::nullopt,
                           m_viewModel.showImages());
    else if (choice.form == mainview::BodyForm::preview)
        m_body->setPreviewContent(choice.text);
    else
        m_body->setContent(QString(), choice.text, m_viewModel.showImages());
}

void EmailDetailPane::bindStatus(const EmailMessage &m)
{
    // value() gives an empty string when no failure is recorded, and that is taken as still
    // loading. So either the spinner shows, or the title, reason and retry button do.
    const QString failure = m_viewModel.bodyLoadFailures().value(m.id);
    m_spinner->setVisible(failure.isEmpty());
    m_failureBlock->setVisible(!failure.isEmpty());
    m_statusText->setVisible(!failure.isEmpty());
    m_retry->setVisible(!failure.isEmpty());
    m_statusText->setText(failure);
}

void EmailDetailPane::bindAttachments(const EmailMessage &m)
{
    while (QLayoutItem *item = m_attachmentRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The buttons were deleted with their rows above. The list holds plain pointers, so it must be
    // emptied before attachmentOpenFinished() can walk it.
    m_attachmentButtons.clear();
    m_attachmentTitle->setText(format(text(QStringLiteral("附件 (%lld)")), qint64(m.attachments.size())));
    for (const EmailAttachment &a : m.attachments) {
        auto *row = new QWidget(m_elements.value(int(DetailElement::attachments)));
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 4, 0, 4);
        const QString symbol = mainview::attachmentKindSymbol(a.mimeType);
        auto *kind = plainLabel(QString(), row);
        kind->setObjectName(QStringLiteral("attachmentKind"));
        kind->setProperty("symbol", symbol);
        setSymbolPixmap(kind, symbol, 20);
        kind->setFixedWidth(20);
        h->addWidget(kind);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *name = new MiddleElidedLabel(row);
        name->setObjectName(QStringLiteral("attachmentName"));
        name->setFullText(a.filename);
        name->setToolTip(a.filename);
        texts->addWidget(name);
        texts->addWidget(plainLabel(a.formattedSize(), row));
        h->addLayout(texts, 1);
        auto *open = new QToolButton(row);
        open->setObjectName(QStringLiteral("attachmentOpen"));
        // A local path means the file is already here and can be opened; without one the button
        // offers a download. Both lead to the same signal.
        open->setText(a.localPath ? text(QStringLiteral("打开")) : text(QStringLiteral("下载")));
        // Several rows have a button with the same word, so the file name is added for those who
        // hear the button rather than see it.
        open->setAccessibleName(open->text() + u' ' + a.filename);
        // The id ties the button to its file: attachmentOpenFinished() looks for it to enable the
        // button again.
        open->setProperty("attachmentId", a.id);
        connect(open, &QToolButton::clicked, this, [this, open, a] {
            // The message is asked for at the click and not captured with the row. With no
            // selection the button stays enabled and no signal goes out.
            const std::optional<EmailMessage> selected = m_viewModel.selectedMessage();
            if (!selected)
                return;
            // One open at a time per file: two downloads of one attachment never race.
            open->setEnabled(false);
            Q_EMIT attachmentOpenRequested(a, *selected);
        });
        h->addWidget(open);
        m_attachmentButtons << open;
        m_attachmentRows->addWidget(row);
    }
}

void EmailDetailPane::attachmentOpenFinished(const QUuid &attachmentId)
{
    // Whoever handles attachmentOpenRequested must call this on failure as well as on success,
    // since the click left the button disabled. An id with no button in the list, as after a
    // change of message, does nothing.
    for (QToolButton *b : std::as_const(m_attachmentButtons))
        if (b->property("attachmentId").toUuid() == attachmentId)
            b->setEnabled(true);
}

void EmailDetailPane::runControl(mainview::DetailControl control)
{
    // The message displayed at the click.
    if (!m_message)
        return;
    // A copy, because a toggle may make the view model publish a new state, and setMessage() then
    // assigns m_message while this call still uses the message.
    const EmailMessage m = *m_message;
    switch (control) {
    case mainview::DetailControl::layout:
        m_viewModel.toggleOptimization(m);
        break;
    case mainview::DetailControl::translate:
        m_viewModel.toggleTranslation(m);
        break;
    // The pane handles just the two controls that change how the body is shown. The rest go out as
    // a signal for its owner to act on.
    default:
        Q_EMIT actionRequested(control, m);
        break;
    }
}

void EmailDetailPane::bindToolbar(const EmailMessage &m)
{
    // Gathers the message and its busy states, asks detailToolbar() for the wanted controls, and
    // then does as little as possible: nothing if they are unchanged, new states if the same
    // controls stand in the same order, and a new row otherwise.
    mainview::ToolbarInputs in;
    in.message = m;
    in.isDraft = m_viewModel.isDraftMessage(m);
    in.isSendingCompose = m_viewModel.isSendingCompose();
    in.isOptimizing = m_viewModel.isOptimizing(m);
    in.hasOptimizedHTML = m_viewModel.hasOptimizedHTML(m);
    in.isTranslating = m_viewModel.isTranslating(m);
    in.hasTranslation = m_viewModel.hasTranslation(m);
    in.interfaceLanguage = m_preferences.translationTargetLanguage();
    const QList<mainview::ToolbarControl> shape = mainview::detailToolbar(in);
    if (shape == m_toolbarShape && m.id == m_toolbarMessage)
        return;
    // The same message's controls in the same places (a star, a busy translation, a control that
    // became available): the buttons take their new state where they are. Taking the row apart
    // would lay the column out again and repaint all of it, a moment after the message showed.
    const auto sameControls = [&] {
        if (m.id != m_toolbarMessage || shape.size() != m_toolbarShape.size())
            return false;
        for (qsizetype i = 0; i < shape.size(); ++i)
            if (shape.at(i).control != m_toolbarShape.at(i).control)
                return false;
        return true;
    };
    if (sameControls()) {
        for (const mainview::ToolbarControl &c : shape)
            if (QToolButton *b = m_toolButtons.value(int(c.control)))
                setToolbarButtonState(b, c);
        // Stored here too, so the next call compares with the states now on the buttons.
        m_toolbarShape = shape;
        return;
    }
    m_toolbarShape = shape;
    // Another message rebuilds the row even if its controls are the same, because the rules menu
    // below captures the account, sender and subject.
    m_toolbarMessage = m.id;
    QLayout *bar = m_toolbarRow->layout();
    while (QLayoutItem *item = bar->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The buttons were deleted with their groups, so these pointers must go before new ones are
    // put in.
    m_toolButtons.clear();
    QHBoxLayout *group = nullptr;
    for (const mainview::ToolbarControl &c : shape) {
        // The first control opens a group, and so do the headers and qa controls wherever they
        // come. With both present after the first control, that makes three groups.
        if (!group || c.control == mainview::DetailControl::headers || c.control == mainview::DetailControl::qa) {
            auto *groupWidget = new QWidget(m_toolbarRow);
            groupWidget->setObjectName(QStringLiteral("detailToolbarGroup"));
            group = new QHBoxLayout(groupWidget);
            group->setContentsMargins(0, 0, 0, 0);
            group->setSpacing(4);
            bar->addWidget(groupWidget);
            // Shown now, not when the event loop next runs: a row rebuilt while visible stays whole.
            groupWidget->show();
        }
        auto *b = new QToolButton(group->parentWidget());
        b->setFixedSize(32, 32);
        b->setAutoRaise(true);
        setToolbarButtonState(b, c);
        if (c.control == mainview::DetailControl::rules) {
            b->setPopupMode(QToolButton::InstantPopup);
            hideMenuIndicator(b);
            auto *menu = new QMenu(b);
            // Copies, because the menu's actions run long after this call, when m may no longer
            // exist.
            const QUuid account = m.accountId;
            const QString sender = m.from.email;
            const QString subject = m.subject;
            connect(
                menu->addAction(symbolIcon(QStringLiteral("person.crop.circle.badge.checkmark")),
                                text(QStringLiteral("rules.create.fromSender"), QStringLiteral("按此发件人创建规则…"))),
                &QAction::triggered, this,
                [this, account, sender] { Q_EMIT ruleRequested(account, sender, QString()); });
            if (!subject.isEmpty())
                connect(menu->addAction(
                            symbolIcon(QStringLiteral("text.quote")),
                            text(QStringLiteral("rules.create.fromSubject"), QStringLiteral("按此主题创建规则…"))),
                        &QAction::triggered, this,
                        [this, account, subject] { Q_EMIT ruleRequested(account, QString(), subject); });
            menu->addSeparator();
            connect(menu->addAction(symbolIcon(QStringLiteral("slider.horizontal.3")),
                                    text(QStringLiteral("rules.manage"), QStringLiteral("管理邮件规则"))),
                    &QAction::triggered, this,
                    [this, account] { Q_EMIT ruleRequested(account, QString(), QString()); });
            b->setMenu(menu);
        } else {
            const mainview::DetailControl control = c.control;
            // Only the control is captured. runControl() looks up the message at the click, so
            // these buttons need no rebuild when a field of the message changes.
            connect(b, &QToolButton::clicked, this, [this, control] { runControl(control); });
        }
        m_toolButtons.insert(int(c.control), b);
        group->addWidget(b);
        // A button added to a shown group would show only when the event loop next runs; until
        // then the row has no height, and the column is laid out twice (without it and with it).
        b->show();
    }
}

void EmailDetailPane::setToolbarButtonState(QToolButton *b, const mainview::ToolbarControl &c)
{
    // Used for a new button and for one that stays, so it must set each property that can differ
    // between two states. The object name follows the symbol and can change, which is why
    // m_toolButtons is keyed by the control instead.
    b->setObjectName(QStringLiteral("toolbar.") + c.symbol);
    b->setToolTip(c.help);
    b->setAccessibleName(c.help);
    b->setEnabled(c.enabled);
    b->setProperty("busy", c.busy);
    b->setIcon(symbolIcon(c.busy ? QStringLiteral("progress.indicator") : c.symbol));
}

void EmailDetailPane::setMessage(const EmailMessage &message)
{
    // The old message is copied before m_message is overwritten, as the comparisons below need
    // both.
    const std::optional<EmailMessage> before = m_message;
    m_message = message;
    // Refers to the pane's own copy, so the binding does not depend on how long the caller's
    // message lives.
    const EmailMessage &m = *m_message;
    const bool newMessage = !before || before->id != m.id;
    // Takes a function that picks a field and tells whether that field differs from the message
    // before. A new message counts as changed in each field, and that test comes first because
    // without a message before there is nothing to compare.
    const auto changed = [&](auto field) { return newMessage || !(field(*before) == field(m)); };
    // Lasts until the end of this method, so the cards, chips and rows changed below lead to one
    // layout of the column in a later turn.
    const LayoutHold hold(this);

    // The privacy report runs on a worker: started first, it overlaps the binding below.
    if (newMessage) {
        replaceCard(DetailElement::privacyCard, m_factories.privacyCard, m);
        // The connection is made anew because the card is new. The report arrives later and may
        // decide whether the card shows at all, so the places of the elements are worked out again
        // then.
        if (auto *privacy = m_elements.value(int(DetailElement::privacyCard))->findChild<EmailPrivacyCard *>())
            connect(privacy, &EmailPrivacyCard::reportReady, this, &EmailDetailPane::syncElementPlaces);
    } else if (auto *privacy = m_elements.value(int(DetailElement::privacyCard))->findChild<EmailPrivacyCard *>())
        // A body that arrived after the open is reported; other field updates keep the report.
        privacy->setMessage(m);
    // The list sizes alone would miss one address replaced by another: one To recipient before and
    // one after compare as equal. The second condition compares the lists themselves for that
    // case.
    if (changed([](const EmailMessage &x) {
            return std::make_tuple(x.subject, x.from.email, x.from.name, x.to.size(), x.cc.size(), x.bcc.size(), x.date,
                                   x.isStarred, x.isRead, x.hasBeenReplied, x.hasAttachments, x.aiPriority);
        }) ||
        (!newMessage && (before->to != m.to || before->cc != m.cc || before->bcc != m.bcc)))
        bindHeader(m);
    if (changed([](const EmailMessage &x) { return x.aiSummary; }))
        bindSummary(m);
    if (changed([](const EmailMessage &x) { return x.aiTags; }))
        bindTags(m);
    if (newMessage) {
        // These cards are replaced for a new message only. Rebuilding them at a field update would
        // discard their state, such as a note being typed.
        replaceCard(DetailElement::actionItems, m_factories.actionItems, m);
        replaceCard(DetailElement::internalNote, m_factories.internalNote, m);
        replaceCard(DetailElement::remoteBanner, m_factories.remoteBanner, m);
    }
    // The analysis runs again only for another message or other bodies.
    const QString insightKey = m.id.toString() + textIdentity(m.htmlBody) + textIdentity(m.textBody) + m.subject;
    if (insightKey != m_insightKey) {
        m_insightKey = insightKey;
        bindInsight(m);
    }
    if (changed([](const EmailMessage &x) { return x.attachments; }))
        bindAttachments(m);
    // Comes after bindInsight(), which for a short body has just recorded whether the banner has
    // signals.
    refresh();
    // Once per newly displayed message, never for field updates; the view model gates it.
    if (m_autoTranslated != m.id) {
        // Stored before the call, so that a state change published during it, which leads back
        // here, does not start a second translation. One id is remembered, so going to another
        // message and back asks again.
        m_autoTranslated = m.id;
        m_viewModel.autoTranslateIfNeeded(m);
    }
}

// Draws samples off screen ahead of the first message, so that the fonts, styles and icons are
// loaded by then. It collects steps and leaves them to runStepsInTurns(), which keeps the event
// loop free between them. No step changes the message or what the pane shows.
void EmailDetailPane::prepareDrawing()
{
    // The fonts of the pane's own widgets, of the chips and the avatar made for each message, and
    // of a plain body; the sample holds the interface's words as the pane shows them.
    QList<QFont> fonts;
    QStringList texts;
    const auto addFont = [&fonts](const QFont &font) {
        // Compared by key because many widgets share a font, and each font kept here costs two
        // drawing steps.
        if (std::none_of(fonts.cbegin(), fonts.cend(), [&](const QFont &f) { return f.key() == font.key(); }))
            fonts << font;
    };
    addFont(font());
    for (const QWidget *w : findChildren<QWidget *>()) {
        addFont(w->font());
        if (const auto *label = qobject_cast<const QLabel *>(w))
            texts << label->text();
        else if (const auto *button = qobject_cast<const QAbstractButton *>(w))
            texts << button->text();
    }
    // The AI notice names the service, often in another script, whose fallback font would
    // otherwise be looked up and loaded inside the first opening: it is set here already.
    if (const std::optional<QString> notice = m_preferences.aiReadinessNotice()) {
        texts << *notice;
        m_noticeText->setText(*notice);
    }
    addFont(ContactChip::chipFont(font()));
    addFont(m_body->textFont(false));
    addFont(m_body->textFont(true));
    const QString sample = sampleCharacters(texts);
    const qreal ratio = devicePixelRatioF();
    // The steps capture fonts, sample and ratio by value, since they run after this method has
    // returned.
    std::vector<std::function<void()>> steps;
    for (const QFont &f : std::as_const(fonts)) {
        steps.push_back([f, sample, ratio] { drawTextOffScreen(f, sample, ratio); });
        steps.push_back([f, sample, ratio] { drawTextAtQuartersOffScreen(f, sample, ratio); });
    }
    // A card, a chip and a plain body as the pane draws them: their first layout and painting, not
    // only their fonts, cost a first showing more than a later one.
    steps.push_back([sample, ratio] {
        DetailCard card;
        card.setShadowed(true);
        // An alpha of 158 out of 255 is about 0.62, the opacity that bindHeader() gives the header
        // card, so blending is exercised as in the real card.
        card.setColors(QColor(255, 255, 255, 158), QColor(0, 0, 0, 40), 1);
        // The header's card has a sender's tint, drawn with a gradient.
        card.setTint(QColor(0x3d, 0x7e, 0xd6));
        auto *v = new QVBoxLayout(&card);
        QLabel *text = plainLabel(sample, &card);
        text->setWordWrap(true);
        v->addWidget(text);
        v->addWidget(new ContactChip(EmailContact(std::nullopt, QStringLiteral("someone@example.org")), &card));
        card.resize(600, std::max(120, card.heightForWidth(600)));
        drawWidgetOffScreen(card, ratio);
    });
    steps.push_back([font = m_body->textFont(false), sample, ratio] {
        QTextEdit text;
        text.setReadOnly(true);
        text.setFrameShape(QFrame::NoFrame);
        text.setFont(font);
        text.setPlainText(sample + u'\n' + sample);
        text.resize(600, 200);
        drawWidgetOffScreen(text, ratio);
    });
    // The note card comes new with every message; its editor's style sheet is read at its first
    // polish in the process.
    steps.push_back([ratio] {
        // The sample card gets an empty message and a writer that returns at once, so preparing it
        // cannot store a note.
        EmailInternalNoteCard note(EmailMessage{}, [](QUuid, QString) -> QCoro::Task<> { co_return; });
        note.resize(600, note.sizeHint().height());
        drawWidgetOffScreen(note, ratio);
    });
    steps.push_back([ratio] {
        // The image is made in device pixels, 80 by 80 at a ratio of 2, and then told its ratio so
        // that the painter works in the same units as a widget. The empty picture makes the avatar
        // draw its form without a photo.
        QImage disc(QSize(40, 40) * ratio, QImage::Format_RGB32);
        disc.setDevicePixelRatio(ratio);
        QPainter p(&disc);
        EmailAvatarView::paintAvatar(p, QRectF(1, 1, 38, 38), QStringLiteral("someone@example.org"), QImage());
    });
    // The toolbar of an ordinary message, a few icons a turn (each is read from the theme first).
    QStringList symbols;
    for (const mainview::ToolbarControl &c : mainview::detailToolbar(mainview::ToolbarInputs{}))
        symbols << c.symbol;
    symbols << QStringLiteral("note.text.badge.plus");
    // mid() stops at the end of the list, so a last group may be smaller: ten symbols go as 4, 4
    // and 2.
    for (qsizetype i = 0; i < symbols.size(); i += 4)
        steps.push_back([part = symbols.mid(i, 4), ratio] {
            for (const QString &symbol : part)
                drawToolButtonOffScreen(symbolIcon(symbol), QSize(32, 32), ratio);
        });
    // The pane itself is hidden until the first message: its widgets are polished and each of its
    // element boxes is laid out at that message's turn. Done here, a box a turn, the first opening
    // finds their styles and the sizes of their fixed texts already worked out.
    steps.push_back([this] {
        ensurePolished();
        for (QWidget *w : findChildren<QWidget *>())
            w->ensurePolished();
    });
    for (int i = 0; i < elementCount; ++i)
        steps.push_back([box = QPointer<QWidget>(m_elements.value(i))] {
            // The box may be gone by the time its turn comes, so the QPointer is tested before the
            // layout is used.
            if (box && box->layout())
                box->layout()->activate();
        });
    runStepsInTurns(this, std::move(steps), std::chrono::milliseconds(0), std::chrono::milliseconds(5));
}

void EmailDetailPane::refresh()
{
    // Brings the whole pane in line with the message and the view model. It may be called at any
    // time; before the first message it does nothing.
    if (!m_message)
        return;
    const EmailMessage &m = *m_message;
    mainview::DetailInputs in;
    in.message = m;
    in.isDraft = m_viewModel.isDraftMessage(m);
    in.showImages = m_viewModel.showImages();
    in.senderImageChoice = m_viewModel.imageDisplayPreferences().allowsRemoteImages(m.from);
    const std::optional<QString> notice = m_preferences.aiReadinessNotice();
    in.hasAINotice = notice.has_value();
    // Written by applyInsight(). While a long body is still being analysed this is the value of
    // the empty insight, so the banner is left out.
    in.insightHasSignals = m_elements.value(int(DetailElement::insightBanner))->property("hasSignals").toBool();
    in.isTruncated = m_viewModel.isBodyTruncated(m.id);
    // Setting a wrapped label again may lay it out again, and refresh() runs often, so the text is
    // set only when it differs. Without a notice the old text stays, as its element is then not
    // wanted.
    if (notice && m_noticeText->text() != *notice)
        m_noticeText->setText(*notice);
    if (auto *privacy = m_elements.value(int(DetailElement::privacyCard))->findChild<EmailPrivacyCard *>())
        privacy->setImagesShown(in.showImages);
    if (auto *note = m_elements.value(int(DetailElement::internalNote))->findChild<EmailInternalNoteCard *>())
        note->setMessage(m);
    if (in.isTruncated) {
        const QString size = m_viewModel.truncatedOriginalSizeText(m.id).value_or(QString());
        m_truncatedText->setText(
            format(text(QStringLiteral("原始邮件 %@；若需查看完整内容，请用「保存为 .eml」导出。")), size));
    }
    // m_visible holds what the rules want shown. syncElementPlaces() still drops elements whose
    // card is missing or has nothing to say, so the two can differ.
    m_visible = mainview::detailElements(in);
    syncElementPlaces();
    bindToolbar(m);
    bindBody(m);
    // With the status box out of sight its labels are left as they are; they are bound again when
    // it is next wanted.
    if (m_visible.contains(DetailElement::bodyStatus))
        bindStatus(m);
}

bool EmailDetailPane::elementHasContent(DetailElement element) const
{
    // A second test after m_visible. It is about the card in the box and not the message, and
    // elements made by the pane itself pass it.
    const QWidget *box = m_elements.value(int(element));
    switch (element) {
    case DetailElement::actionItems:
    case DetailElement::internalNote:
    case DetailElement::remoteBanner:
        // A card that is not installed shows nothing.
        return box->layout()->count() > 0;
    case DetailElement::privacyCard: {
        // A message with nothing to report has no card at all, not an empty one with its spacing.
        const auto *card = box->findChild<EmailPrivacyCard *>();
        // The model is asked, not the widget: the card's own visibility depends on the box that
        // this answer is about to show or hide.
        return card && card->model().visible;
    }
    default:
        return true;
    }
}

void EmailDetailPane::syncElementPlaces()
{
    // Showing a widget lays it out at once, its wrapped texts and all. A box shown here is laid
    // out instead with the pane, in the next turn of the loop, which lays the pane out anyway: the
    // binding of a message and the layout of what it shows are two turns, not one.
    QList<QLayout *> deferred;
    for (int i = 0; i < elementCount; ++i) {
        const auto e = DetailElement(i);
        QWidget *box = m_elements.value(i);
        const bool shown = m_visible.contains(e) && elementHasContent(e);
        QLayout *layout = box->layout();
        // Only a hidden box that is about to appear in a visible pane is deferred. A box already
        // shown keeps its layout, and in a hidden pane nothing is laid out at once.
        if (shown && box->isHidden() && isVisible() && layout && layout->isEnabled()) {
            layout->setEnabled(false);
            deferred << layout;
        }
        box->setVisible(shown);
    }
    for (QLayout *layout : std::as_const(deferred)) {
        // Must come after setVisible(), or the box would be laid out as it is shown. invalidate()
        // then posts the request that makes the layout run, since enabling it does not.
        layout->setEnabled(true);
        layout->invalidate();
    }
}

QList<DetailElement> EmailDetailPane::visibleElements() const
{
    QList<DetailElement> shown;
    // isHidden() tells whether a box itself was hidden, while isVisible() would also be false when
    // the column or the window is not on screen. The answer is therefore right before the window
    // shows.
    for (const DetailElement e : m_visible)
        if (!m_elements.value(int(e))->isHidden())
            shown << e;
    return shown;
}

// ---- The column ----

namespace {
// The scrolled page of the column. Its rows wrap, so its height depends on its width; the scroll
// area does not always measure it again when a row's wrapping changes, and then squeezes the
// page into the column. The page keeps its height for its width as its least height instead.
class ColumnPage : public QWidget
{
protected:
    bool event(QEvent *event) override
    {
        // The base class goes first, so the layout has taken in the change by the time the height
        // is asked for.
        const bool handled = QWidget::event(event);
        if (event->type() == QEvent::LayoutRequest)
            keepHeight();
        return handled;
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // A new width breaks the lines elsewhere, so the height must be worked out again: a
        // narrower column needs a taller page.
        keepHeight();
    }

private:
    void keepHeight()
    {
        // The minimum follows the content down as well as up. It is set only when it differs,
        // because setting it asks for another layout, which ends here again. A height of 0 or -1
        // means there is none to keep.
        const int height = heightForWidth(width());
        if (height > 0 && height != minimumHeight())
            setMinimumHeight(height);
    }
};
} // namespace

EmailDetailColumn::EmailDetailColumn(EmailViewModel &viewModel, UserPreferences &preferences, QWidget *parent)
    : QStackedWidget(parent), m_viewModel(viewModel)
{
    QLabel *locked = plainLabel(text(QStringLiteral("email.locked.title"), QStringLiteral("需要验证身份解锁")), this);
    locked->setAlignment(Qt::AlignCenter);
    locked->setObjectName(QStringLiteral("lockedPlaceholder"));
    // The pages are added in the order locked, conversation, message, select. lockedPage,
    // conversationPage, messagePage and selectPage must match these positions, since sync()
    // switches by index.
    addWidget(locked);
    m_conversation = new ConversationDetailView(ConversationGroup{}, viewModel, this);
    addWidget(m_conversation);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The page follows the column's width (its rows wrap or elide); it never scrolls sideways.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new ColumnPage;
    // An explicit least width takes the place of the one from the layout. Without it a wide row
    // would keep the page wider than the column, and there is no sideways scrolling to reach the
    // rest.
    content->setMinimumWidth(1);
    auto *stack = new QVBoxLayout(content);
    stack->setSpacing(16);
    m_pane = new EmailDetailPane(viewModel, preferences, content);
    stack->addWidget(m_pane);
    m_scroll->setWidget(content);
    addWidget(m_scroll);
    QLabel *select = plainLabel(QString(), this);
    m_select = select;
    followLanguage(select, [this] { showSelectText(); });
    select->setAlignment(Qt::AlignCenter);
    select->setWordWrap(true);
    select->setContentsMargins(32, 0, 32, 0);
    select->setObjectName(QStringLiteral("selectPlaceholder"));
    addWidget(select);
    setCurrentIndex(selectPage);
    // Both signals lead to the same slot, and one change may send both. sync() must therefore stay
    // harmless when it is called twice with the same state.
    connect(&viewModel, &EmailViewModel::stateChanged, this, &EmailDetailColumn::sync);
    connect(&viewModel, &EmailViewModel::selectedMessageChanged, this, &EmailDetailColumn::sync);
    connect(m_pane, &EmailDetailPane::retryRequested, this,
            [this](const EmailMessage &m) { m_viewModel.retryLoadMessageBody(m); });
    // The signals tell of later changes only, so the state that the view model already has is
    // taken in here.
    sync();
}

void EmailDetailColumn::showEvent(QShowEvent *event)
{
    QStackedWidget::showEvent(event);
    // Static, so the preparation runs once in the process and not once per column: what it warms
    // up is shared between windows.
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    // Delayed so that the window can appear first. The pane is the receiver, so nothing runs if it
    // is destroyed before the time is up.
    QTimer::singleShot(prepareDelay, m_pane, &EmailDetailPane::prepareDrawing);
}

void EmailDetailColumn::showSelectText()
{
    // Nothing from a damaged database is read: the column points at the reason rather than asking
    // for a message.
    const QString wanted = m_viewModel.isStoreDamaged()
        ? text(QStringLiteral("database.fault.title"), QStringLiteral("邮件数据库无法使用"))
        : text(QStringLiteral("email.select.message"), QStringLiteral("选择一封邮件"));
    // sync() calls this at each state change, so the label is touched only when its words differ.
    if (m_select->text() != wanted)
        m_select->setText(wanted);
}

void EmailDetailColumn::sync()
{
    showSelectText();
    const std::optional<EmailMessage> selected = m_viewModel.selectedMessage();
    // The conversations matter in thread mode only (in list mode they are not grouped at all).
    const bool threadMode = m_viewModel.viewMode() == EmailViewModel::ViewMode::thread;
    // Works out which page fits the state, fills it, and switches last. The locked state of the
    // account is an input here, and the page follows the result, not the selection alone.
    const mainview::DetailColumnContent content = mainview::detailColumnContent(
        m_viewModel.isSelectedAccountLocked(), threadMode, m_viewModel.selectedMessageId(),
        threadMode ? m_viewModel.conversationGroups() : QList<ConversationGroup>(), selected.has_value());
    const int page = content == mainview::DetailColumnContent::locked ? lockedPage
        : content == mainview::DetailColumnContent::conversation      ? conversationPage
        : content == mainview::DetailColumnContent::message           ? messagePage
                                                                      : selectPage;
    // Called again for the message already shown whenever the state changes; setMessage() compares
    // and rebinds only the parts that differ.
    if (content == mainview::DetailColumnContent::message && selected)
        m_pane->setMessage(*selected);
    if (content == mainview::DetailColumnContent::conversation)
        if (const std::optional<ConversationGroup> group =
                mainview::selectedConversation(m_viewModel.selectedMessageId(), m_viewModel.conversationGroups()))
            m_conversation->setConversation(*group);
    // Switching after the page was filled keeps the previous message from showing for a moment.
    // The index is tested too, because the constructor has chosen a page without going through
    // m_content.
    if (content != m_content || currentIndex() != page) {
        m_content = content;
        setCurrentIndex(page);
    }
}

} // namespace orvelle::ui
