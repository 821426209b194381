/*
 * Turns typed, pasted or picked addresses into a list of contacts drawn as chips. Keys reach
 * RecipientInput first, which offers them to handleKey(); text the line edit does accept comes
 * back through textChanged, which drops the old error and searches for suggestions. commitInput()
 * and selectSuggestion() add to m_contacts, and publish() then rebuilds the chips and emits
 * contactsChanged. setContacts() rebuilds without emitting. The suggestion list is a child of the
 * window, not of the field, so the field has to place and hide it itself.
 */
#include "ui/compose/recipient_token_field.h"

#include "database/contact_store.h"
#include "model/email_address_validator.h"
#include "platform/text.h"
#include "ui/common/flow_layout.h"
#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/compose/compose_layout_metrics.h"
#include "ui/compose/contact_suggestion_list.h"

#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvelle::ui {

namespace M = ComposeLayoutMetrics;

namespace {

const QColor invalidRed(220, 53, 69);

QString invalidText()
{
    return ui::text(QStringLiteral("compose.recipient.invalid"),
                    QStringLiteral("请输入有效的邮箱地址，例如 name@example.com"));
}

// One recipient as a capsule. It never changes after construction: validity is worked out once,
// and a changed list gets new chips.
class Chip : public QWidget
{
public:
    Chip(const EmailContact &contact, std::function<void()> onRemove, QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("recipientChip"));
        m_valid = EmailAddressValidator::isValid(contact.email);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(9, 5, 9, 5);
        row->setSpacing(3);
        auto *label = new QLabel(contact.name && !contact.name->isEmpty() ? *contact.name : contact.email, this);
        label->setObjectName(QStringLiteral("chipText"));
        // Names can come from outside, so markup in one is shown literally and not rendered.
        label->setTextFormat(Qt::PlainText);
        QFont f = label->font();
        f.setPixelSize(14);
        f.setWeight(QFont::Medium);
        label->setFont(f);
        row->addWidget(label);
        auto *remove = new QToolButton(this);
        remove->setObjectName(QStringLiteral("removeRecipient"));
        remove->setIcon(symbolIcon(QStringLiteral("xmark")));
        remove->setIconSize(QSize(8, 8));
        remove->setAutoRaise(true);
        // A click here must not take the focus from the input, since losing it commits whatever is
        // half typed.
        remove->setFocusPolicy(Qt::NoFocus);
        remove->setAccessibleName(ui::format(
            ui::text(QStringLiteral("compose.recipient.remove"), QStringLiteral("移除收件人 %@")), contact.email));
        row->addWidget(remove);
        connect(remove, &QToolButton::clicked, this, [onRemove = std::move(onRemove)] { onRemove(); });
    }
    bool isValid() const { return m_valid; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QColor base = m_valid ? SkinColors::current().accent : invalidRed;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half of the 0.5 pen width on each side, so the outline is not cut off at the widget's
        // edge.
        const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
        QPainterPath capsule;
        capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
        QColor fill = base;
        fill.setAlphaF(0.12f);
        p.fillPath(capsule, fill);
        QColor line = base;
        line.setAlphaF(0.3f);
        p.setPen(QPen(line, 0.5));
        p.drawPath(capsule);
    }

private:
    bool m_valid = true;
};

} // namespace

// Reads the field's accessible name, so the field must have set its own before it creates the
// input.
RecipientInput::RecipientInput(RecipientTokenField *field) : QLineEdit(field), m_field(field)
{
    setObjectName(QStringLiteral("recipientInput"));
    setFrame(false);
    setMinimumWidth(120);
    setPlaceholderText(ui::text(QStringLiteral("compose.recipient.placeholder"), QStringLiteral("name@example.com")));
    setAccessibleName(field->accessibleName());
    QFont f = font();
    f.setPixelSize(15);
    setFont(f);
    setAttribute(Qt::WA_InputMethodEnabled);
}

QSize RecipientInput::sizeHint() const
{
    // QLineEdit's hint is a fixed number of characters, narrower than the placeholder; the flow
    // layout gives the input its hint, so the placeholder would be elided in a wide empty field.
    // The width does not follow the typed text, so the chips do not move while one types.
    QSize hint = QLineEdit::sizeHint();
    // The hint holds 17 'x' for the text; the placeholder needs its own advance, the bearings the
    // line edit keeps clear and one pixel for the cursor.
    const QFontMetrics fm = fontMetrics();
    const int room = fm.horizontalAdvance(u'x') * 17;
    const int needed = ui::textAdvance(font(), placeholderText()) + std::max(0, -fm.minLeftBearing()) +
        std::max(0, -fm.minRightBearing()) + 1;
    // For example, with room 119 and needed 150 the hint grows by 31; a placeholder that already
    // fits leaves it as it was.
    if (needed > room)
        hint.rwidth() += needed - room;
    return hint;
}

bool RecipientInput::event(QEvent *event)
{
    // QWidget::event() uses Tab to move the focus before keyPressEvent() would see it, so Tab is
    // offered to the field here. When the field does not take it, the base class moves the focus
    // as usual.
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Tab && m_field->handleKey(key))
            return true;
    }
    return QLineEdit::event(event);
}

void RecipientInput::keyPressEvent(QKeyEvent *event)
{
    if (m_field->handleKey(event))
        return;
    QLineEdit::keyPressEvent(event);
}

void RecipientInput::inputMethodEvent(QInputMethodEvent *event)
{
    // text() leaves out the preedit string, so the input can look empty while an input method is
    // composing; the Backspace rule in handleKey() needs this flag to tell the two apart.
    m_composing = !event->preeditString().isEmpty();
    QLineEdit::inputMethodEvent(event);
}

// Leaving the input commits it, so an address typed without Return still becomes a chip. The
// repaint is needed because the border depends on the focus.
void RecipientInput::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    m_field->commitInput();
    m_field->update();
}

RecipientTokenField::RecipientTokenField(const QString &label, ContactStore *contacts, QWidget *parent)
    : QWidget(parent), m_store(contacts)
{
    setObjectName(QStringLiteral("recipientTokenField"));
    setAccessibleName(label);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *top = new QHBoxLayout;
    top->setSpacing(M::labelSpacing);
    m_label = new QLabel(label, this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFixedWidth(M::labelWidth);
    QFont lf = m_label->font();
    lf.setPixelSize(M::labelFontSize);
    lf.setWeight(QFont::Medium);
    m_label->setFont(lf);
    m_label->setForegroundRole(QPalette::PlaceholderText);
    top->addWidget(m_label, 0, Qt::AlignVCenter | Qt::AlignLeading);
    m_box = new QWidget(this);
    m_box->setObjectName(QStringLiteral("recipientBox"));
    m_box->setMinimumHeight(M::fieldMinHeight);
    m_box->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    m_flow = new FlowLayout(4, 4, m_box);
    m_flow->setContentsMargins(M::fieldHorizontalInset, M::fieldVerticalInset, M::fieldHorizontalInset,
                               M::fieldVerticalInset);
    m_input = new RecipientInput(this);
    m_input->setParent(m_box);
    // The input goes in first and chips are inserted at 0, 1, 2 and so on, which keeps it behind
    // them.
    m_flow->addWidget(m_input);
    top->addWidget(m_box, 1);
    column->addLayout(top);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("recipientMessage"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setContentsMargins(M::fieldLeadingInset, 0, 0, 0);
    QFont mf = m_message->font();
    mf.setPixelSize(12);
    m_message->setFont(mf);
    column->addWidget(m_message);
    // Runs for changes made by code as well as by typing, so a setText() or clear() also wipes the
    // validation message and searches again. Callers that want another state must set it after
    // changing the text.
    connect(m_input, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_validationMessage.reset();
        updateSuggestions(text);
        updateMessageLine();
        update();
    });
    updateMessageLine();
}

// A null store is resolved at each search, not at construction.
static ContactStore &storeOf(ContactStore *store)
{
    return store ? *store : ContactStore::shared();
}

void RecipientTokenField::setContacts(const QList<EmailContact> &contacts)
{
    // An owner that hands back the list it has just received stops here, so the chips are not
    // rebuilt for nothing.
    if (contacts == m_contacts)
        return;
    m_contacts = contacts;
    rebuildChips();
}

bool RecipientTokenField::isInvalid() const
{
    // Two separate sources: text rejected by the last commit, and contacts set by the owner, which
    // are taken without a check.
    if (m_validationMessage)
        return true;
    for (const EmailContact &c : m_contacts)
        if (!EmailAddressValidator::isValid(c.email))
            return true;
    return false;
}

QList<QWidget *> RecipientTokenField::chips() const
{
    return m_chips;
}

// For changes made in the field itself. The chips are rebuilt before the signal, so a listener
// finds them in step with the list.
void RecipientTokenField::publish()
{
    rebuildChips();
    Q_EMIT contactsChanged(m_contacts);
}

void RecipientTokenField::rebuildChips()
{
    for (QWidget *chip : std::as_const(m_chips)) {
        m_flow->removeWidget(chip);
        // The rebuild may run inside the click of this very chip's remove button; deleting it at
        // once would destroy the sender during its own signal.
        chip->deleteLater();
    }
    m_chips.clear();
    for (int i = 0; i < m_contacts.size(); ++i) {
        // The captured i stays right only because every change of m_contacts rebuilds all chips.
        // After removing index 1 of 3, the former third chip is replaced by one that holds 1.
        auto *chip = new Chip(
            m_contacts.at(i), [this, i] { removeContact(i); }, m_box);
        m_flow->insertWidget(i, chip);
        // A child added to a parent that is already visible stays hidden until it is shown.
        chip->show();
        m_chips.append(chip);
    }
    updateMessageLine();
    updateGeometry();
    update();
}

// Given two good addresses and one bad piece, this adds two chips, leaves the bad piece in the
// input and emits contactsChanged once. Calling it again on the leftover text rejects it again and
// emits nothing.
void RecipientTokenField::commitInput()
{
    // A pasted list becomes one chip per address; only the pieces that are not addresses stay in the
    // field, marked, so nothing typed is dropped.
    const QStringList pieces = EmailAddressValidator::splitRecipients(m_input->text());
    if (pieces.isEmpty()) {
        // Text that yields no pieces holds nothing to keep, so it is cleared.
        if (!m_input->text().isEmpty())
            m_input->clear();
        return;
    }
    QStringList rejected;
    bool added = false;
    for (const QString &piece : pieces) {
        const std::optional<EmailContact> parsed = EmailAddressValidator::parseAddress(piece);
        if (!parsed) {
            rejected.append(piece);
            continue;
        }
        // Compared without regard to case, and also against pieces added earlier in this loop, so
        // an address pasted twice gives one chip. A duplicate is dropped silently; it does not
        // count as rejected.
        bool duplicate = false;
        for (const EmailContact &c : m_contacts)
            if (c.email.compare(parsed->email, Qt::CaseInsensitive) == 0)
                duplicate = true;
        if (!duplicate) {
            m_contacts.append(*parsed);
            added = true;
        }
    }
    if (rejected.isEmpty()) {
        m_input->clear();
        m_validationMessage.reset();
    } else {
        // setText() comes first: its textChanged handler resets the message and may open the
        // suggestions for the leftover text. The next lines then set the message and close the
        // list, which would be undone in the other order.
        m_input->setText(rejected.join(QStringLiteral(", ")));
        m_validationMessage = invalidText();
        m_showSuggestions = false;
        placeSuggestions();
    }
    // Emitted after the input has settled, so a listener that reads the field sees the final text.
    if (added)
        publish();
    updateMessageLine();
    update();
}

// Replaces the typed text with the chosen contact; one that is already in the list only clears the
// input.
void RecipientTokenField::selectSuggestion(const StoredContact &contact)
{
    // Copied before anything else: handleKey() passes a reference into m_suggestions, and clearing
    // the input empties that list through textChanged.
    EmailContact picked;
    picked.name = contact.name;
    picked.email = contact.email;
    bool duplicate = false;
    for (const EmailContact &c : m_contacts)
        if (c.email.toLower() == picked.email.toLower())
            duplicate = true;
    if (!duplicate)
        m_contacts.append(picked);
    m_input->clear();
    // Set explicitly because clear() emits no textChanged when the input was already empty.
    m_showSuggestions = false;
    m_suggestions.clear();
    placeSuggestions();
    if (!duplicate)
        publish();
}

void RecipientTokenField::removeContact(int index)
{
    // An index outside the list is ignored and emits nothing.
    if (index < 0 || index >= m_contacts.size())
        return;
    m_contacts.removeAt(index);
    publish();
}

void RecipientTokenField::removeLastContact()
{
    // Acts only on an empty input, so typed text is never skipped over to delete a chip.
    if (!m_input->text().isEmpty() || m_contacts.isEmpty())
        return;
    m_contacts.removeLast();
    m_validationMessage.reset();
    publish();
}

// False leaves the key to the line edit. A case may do its work and still return false, as Tab
// does when it commits.
bool RecipientTokenField::handleKey(QKeyEvent *event)
{
    const bool listShown = showsSuggestions();
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Every search resets the selection to 0, so Return takes the first suggestion unless the
        // arrows moved it; the typed text itself is committed only when no list is shown.
        if (listShown && m_selectedIndex < m_suggestions.size())
            selectSuggestion(m_suggestions.at(m_selectedIndex));
        else
            commitInput();
        return true;
    case Qt::Key_Tab:
        if (listShown && m_selectedIndex < m_suggestions.size()) {
            selectSuggestion(m_suggestions.at(m_selectedIndex));
            return true;
        }
        commitInput();
        // Not taken, so the focus still moves on to the next widget after the commit.
        return false;
    case Qt::Key_Down:
    case Qt::Key_Up:
        if (!listShown)
            return false;
        // Clamped without wrapping: with three suggestions, Down at index 2 stays at 2 and Up at 0
        // stays at 0.
        m_selectedIndex = event->key() == Qt::Key_Down ? std::min<int>(m_selectedIndex + 1, m_suggestions.size() - 1)
                                                       : std::max(m_selectedIndex - 1, 0);
        placeSuggestions();
        return true;
    case Qt::Key_Escape:
        // Escape is taken only to close the list; otherwise it is passed on.
        if (!m_showSuggestions)
            return false;
        m_showSuggestions = false;
        placeSuggestions();
        return true;
    case Qt::Key_Backspace: {
        // Backspace with one of these modifiers is left to the line edit and never removes a chip.
        const Qt::KeyboardModifiers blocking = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
        if (!m_input->text().isEmpty() || m_contacts.isEmpty() || (event->modifiers() & blocking) ||
            m_input->isComposing())
            return false;
        removeLastContact();
        return true;
    }
    default:
        break;
    }
    // Compared by the text produced, not the key code, so it works on any keyboard layout. The
    // separator is consumed and never enters the input; pasted ones do not pass here and are split
    // in commitInput().
    if (event->text() == QLatin1String(",") || event->text() == QLatin1String(";")) {
        commitInput();
        return true;
    }
    return false;
}

void RecipientTokenField::updateSuggestions(const QString &typed)
{
    // Spaces alone count as no query and close the list.
    const QString query = text::trimmed(typed);
    if (query.isEmpty()) {
        m_showSuggestions = false;
        m_suggestions.clear();
    } else {
        const QList<StoredContact> found = storeOf(m_store).searchContacts(query, suggestionLimit);
        m_suggestions = found;
        m_showSuggestions = !m_suggestions.isEmpty();
        m_selectedIndex = 0;
    }
    placeSuggestions();
}

// Brings the list widget in line with m_suggestions, m_selectedIndex and m_showSuggestions. Call
// it after changing any of them; it both shows and hides.
void RecipientTokenField::placeSuggestions()
{
    QWidget *host = window();
    // A field that is its own window has no host to hold the list, so none is shown.
    if (!showsSuggestions() || !host || host == this) {
        if (m_list)
            m_list->hide();
        return;
    }
    if (!m_list) {
        // Created on first need, as a child of the window so that it can lie over the rows below
        // without being clipped to the field.
        m_list = new ContactSuggestionList(host);
        connect(m_list, &ContactSuggestionList::picked, this, &RecipientTokenField::selectSuggestion);
    }
    m_list->setSuggestions(m_suggestions, m_selectedIndex);
    // Translated to window coordinates: suggestionTop (50) pixels below the field's top, running
    // from the leading inset to the field's right edge.
    const QPoint at = mapTo(host, QPoint(M::fieldLeadingInset, suggestionTop));
    m_list->setGeometry(QRect(at, QSize(width() - M::fieldLeadingInset, m_list->sizeHint().height())));
    m_list->show();
    // Siblings created later would otherwise cover it.
    m_list->raise();
}

void RecipientTokenField::updateMessageLine()
{
    // An error wins over the hint. The hint appears only with no chips and no text; in any other
    // state the line is hidden and takes no space.
    if (isInvalid()) {
        // Invalid contacts set by the owner leave no stored message, so the general text stands
        // in.
        m_message->setText(m_validationMessage.value_or(invalidText()));
        QPalette p = m_message->palette();
        p.setColor(QPalette::WindowText, invalidRed);
        m_message->setPalette(p);
        m_message->show();
    } else if (m_contacts.isEmpty() && m_input->text().isEmpty()) {
        m_message->setText(
            ui::text(QStringLiteral("compose.recipient.hint"), QStringLiteral("输入完整邮箱地址，按回车添加")));
        m_message->setPalette(palette());
        m_message->setForegroundRole(QPalette::PlaceholderText);
        m_message->show();
    } else {
        m_message->clear();
        m_message->hide();
    }
}

QRect RecipientTokenField::boxRect() const
{
    // The box is a direct child, so its geometry is already in the field's coordinates.
    return m_box->geometry();
}

// Draws the box's card and border on the field itself; the box, the chips and the input are
// children and paint on top.
void RecipientTokenField::paintEvent(QPaintEvent *)
{
    const SkinColors colors = SkinColors::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(boxRect());
    QPainterPath card;
    card.addRoundedRect(box, M::fieldCornerRadius, M::fieldCornerRadius);
    p.fillPath(card, colors.cardBackground);
    const bool invalid = isInvalid();
    const bool focused = m_input->hasFocus();
    const qreal width = invalid || focused ? 1.5 : 1.0;
    QColor border = invalid ? invalidRed : colors.accent;
    border.setAlphaF(invalid || focused ? 0.72f : 0.24f);
    QPainterPath edge;
    // Moving the edge in by half the pen keeps the stroke inside the box: 0.75 per side at width
    // 1.5, 0.5 at 1.0. The radius shrinks by the same amount to stay parallel to the card's
    // corner.
    edge.addRoundedRect(box.adjusted(width / 2, width / 2, -width / 2, -width / 2), M::fieldCornerRadius - width / 2,
                        M::fieldCornerRadius - width / 2);
    p.setPen(QPen(border, width));
    p.drawPath(edge);
}

void RecipientTokenField::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
    // A click on an empty part of the row puts the cursor in the input.
    m_input->setFocus(Qt::MouseFocusReason);
}

// The list belongs to the window and does not follow the field, so each move or resize places it
// again.
void RecipientTokenField::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    placeSuggestions();
}

void RecipientTokenField::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeSuggestions();
}

void RecipientTokenField::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Hiding the field does not hide a list that is the window's child.
    if (m_list)
        m_list->hide();
}

} // namespace orvelle::ui
