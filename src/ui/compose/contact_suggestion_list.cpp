/*
 * Shows contacts as clickable rows on a rounded panel with a shadow, without taking the keyboard
 * focus. setSuggestions builds the rows afresh from the contacts it is given and marks the
 * selected one; a row's mark is fixed when it is made, so moving the selection means calling
 * setSuggestions again. A click travels from the row's mouse handlers through its callback to the
 * picked signal. Showing and placing the list is left to its owner.
 */
#include "ui/compose/contact_suggestion_list.h"

#include "ui/common/symbol_icon.h"
#include "ui/common/ui_text.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {

class SuggestionRow : public QWidget
{
public:
    SuggestionRow(const StoredContact &contact, bool selected, std::function<void()> onClick, QWidget *parent)
        : QWidget(parent), m_selected(selected), m_onClick(std::move(onClick))
    {
        setObjectName(QStringLiteral("suggestionRow"));
        setFocusPolicy(Qt::NoFocus);
        setAccessibleName(contact.email);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 4, 8, 4);
        row->setSpacing(8);
        auto *icon = new QLabel(this);
        icon->setTextFormat(Qt::PlainText);
        setSymbolPixmap(icon, QStringLiteral("person.circle"), 16);
        row->addWidget(icon);
        auto *lines = new QVBoxLayout;
        lines->setSpacing(1);
        if (contact.name && !contact.name->isEmpty()) {
            auto *name = new QLabel(*contact.name, this);
            name->setTextFormat(Qt::PlainText);
            lines->addWidget(name);
        }
        auto *email = new QLabel(contact.email, this);
        email->setTextFormat(Qt::PlainText);
        email->setForegroundRole(QPalette::PlaceholderText);
        lines->addWidget(email);
        row->addLayout(lines);
        row->addStretch(1);
        // A count of 0 or 1 is left out; from 2 on it is shown.
        if (contact.frequency >= 2) {
            auto *count = new QLabel(ui::format(QStringLiteral("%lld"), qint64(contact.frequency)), this);
            count->setTextFormat(Qt::PlainText);
            count->setForegroundRole(QPalette::PlaceholderText);
            row->addWidget(count);
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_selected)
            return;
        QPainter p(this);
        QColor tint = palette().color(QPalette::Highlight);
        tint.setAlphaF(0.12f);
        p.fillRect(rect(), tint);
    }
    // QWidget ignores a press by default, and the release then goes to the parent that took the
    // press. Accepting it here makes this row receive the release as well.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Letting go outside the row cancels the click.
        if (rect().contains(event->position().toPoint()) && m_onClick)
            m_onClick();
    }

private:
    bool m_selected;
    std::function<void()> m_onClick;
};

} // namespace

ContactSuggestionList::ContactSuggestionList(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("contactSuggestions"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 26));
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 2);
    setGraphicsEffect(shadow);
    // The explicit hide keeps the list from appearing together with its parent; it becomes visible
    // only once show is called on it.
    hide();
}

void ContactSuggestionList::setSuggestions(const QList<StoredContact> &contacts, int selectedIndex)
{
    // A click callback can lead back here while its row is still handling the mouse event, so the
    // rows are deleted only after control returns to the event loop.
    for (QWidget *row : std::as_const(m_rows))
        row->deleteLater();
    m_rows.clear();
    m_contacts = contacts;
    m_selected = selectedIndex;
    for (int i = 0; i < contacts.size(); ++i) {
        const StoredContact contact = contacts.at(i);
        // The callback holds its own copy of the contact, so what it emits does not depend on
        // m_contacts staying the same.
        auto *row = new SuggestionRow(
            contact, i == selectedIndex, [this, contact] { Q_EMIT picked(contact); }, this);
        layout()->addWidget(row);
        m_rows.append(row);
    }
    adjustSize();
}

QWidget *ContactSuggestionList::rowAt(int index) const
{
    // An index outside the list gives a null pointer, so callers need no range check but must test
    // the result.
    return m_rows.value(index);
}

void ContactSuggestionList::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(path, palette().color(QPalette::Base));
}

} // namespace orvelle::ui
