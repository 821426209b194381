/*
 * Ties a line edit to a floating list of matching contacts. A text change runs suggest, which
 * searches for the entry after the last comma, and then place, which shows or hides the list to
 * match. Keys caught by the event filter and clicks in the list both end in pick, which writes the
 * completed text back, and that change goes through suggest again. m_show and m_suggestions
 * together decide whether the list may be visible.
 */
#include "ui/compose/contact_suggestion_field.h"

#include "database/contact_store.h"
#include "platform/text.h"
#include "ui/compose/contact_suggestion_list.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {

// Strips spaces and tabs only; a line break stays. For " ab" followed by a tab, from stops at 1
// and to at 3, so mid(1, 2) gives "ab".
QString trimBlanks(const QString &s)
{
    qsizetype from = 0;
    qsizetype to = s.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (from < to && blank(s.at(from)))
        ++from;
    while (to > from && blank(s.at(to - 1)))
        --to;
    return s.mid(from, to - from);
}

} // namespace

ContactSuggestionField::ContactSuggestionField(const QString &label, ContactStore *contacts, QWidget *parent)
    : QWidget(parent), m_store(contacts)
{
    setObjectName(QStringLiteral("contactSuggestionField"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(8);
    auto *caption = new QLabel(label, this);
    caption->setTextFormat(Qt::PlainText);
    caption->setFixedWidth(40);
    caption->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    caption->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(caption);
    m_edit = new QLineEdit(this);
    m_edit->setFrame(false);
    m_edit->setAccessibleName(label);
    m_edit->installEventFilter(this);
    row->addWidget(m_edit, 1);
    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString &text) {
        suggest(text);
        Q_EMIT textChanged(text);
    });
}

QString ContactSuggestionField::currentEntry(const QString &text)
{
    // split returns at least one part even for empty text, so constLast is valid. "ann, bo" gives
    // "bo", and "ann," gives an empty entry.
    return text::trimmed(text.split(QLatin1Char(',')).constLast());
}

QString ContactSuggestionField::rewrittenForPick(const QString &text, const QString &displayAddress)
{
    QStringList parts = text.split(QLatin1Char(','));
    for (QString &part : parts)
        part = trimBlanks(part);
    parts.last() = displayAddress;
    // The closing comma leaves the last entry empty, so suggest finds nothing to propose and the
    // next address can be typed at once. "ann ,bo" with the address P becomes "ann, P, ".
    return parts.join(QStringLiteral(", ")) + QStringLiteral(", ");
}

void ContactSuggestionField::suggest(const QString &text)
{
    const QString entry = currentEntry(text);
    if (entry.isEmpty()) {
        m_show = false;
        m_suggestions.clear();
    } else {
        m_suggestions = (m_store ? *m_store : ContactStore::shared()).searchContacts(entry, 5);
        m_show = !m_suggestions.isEmpty();
        m_selected = 0;
    }
    place();
}

void ContactSuggestionField::pick(const StoredContact &contact)
{
    m_show = false;
    m_suggestions.clear();
    m_edit->setText(rewrittenForPick(m_edit->text(), contact.displayAddress()));
    place();
}

// Returning true consumes the key; a break passes it on with its usual effect. So Tab still moves
// the focus when no list is shown, and a second Escape is no longer held back here.
bool ContactSuggestionField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_edit || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    const bool shown = showsSuggestions();
    switch (key->key()) {
    case Qt::Key_Down:
        if (!shown)
            break;
        m_selected = std::min<int>(m_selected + 1, m_suggestions.size() - 1);
        place();
        return true;
    case Qt::Key_Up:
        if (!shown)
            break;
        m_selected = std::max(m_selected - 1, 0);
        place();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
        if (!shown || m_selected >= m_suggestions.size())
            break;
        pick(m_suggestions.at(m_selected));
        return true;
    case Qt::Key_Escape:
        if (!m_show)
            break;
        m_show = false;
        place();
        return true;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void ContactSuggestionField::place()
{
    QWidget *host = window();
    if (!showsSuggestions() || !host || host == this) {
        if (m_list)
            m_list->hide();
        return;
    }
    if (!m_list) {
        // The list is a child of the window, not of this field, so it can extend below the field
        // and cover its neighbours.
        m_list = new ContactSuggestionList(host);
        connect(m_list, &ContactSuggestionList::picked, this, &ContactSuggestionField::pick);
    }
    m_list->setSuggestions(m_suggestions, m_selected);
    // 48 is the caption's width of 40 plus the row spacing of 8, so the list starts under the line
    // edit: a field 400 wide gets a list 352 wide.
    const QPoint at = mapTo(host, QPoint(48, height()));
    m_list->setGeometry(QRect(at, QSize(width() - 48, m_list->sizeHint().height())));
    m_list->show();
    m_list->raise();
}

} // namespace orvelle::ui
