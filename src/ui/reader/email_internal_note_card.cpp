/*
 * Edits one message's note and hands the text to a writer function. Typing goes from the editor
 * through scheduleSave and the timer to save, while flushDraft takes the short way when the
 * message changes, the card hides or the card is destroyed. m_pendingFor and m_savedDraft tie
 * these paths together: one holds the id the waiting text belongs to, the other the text last
 * handed over. The header and preview are drawn from m_message, so they follow setMessage and not
 * the editor. The writer made at the end looks the message up and passes it with the text to the
 * note service.
 */
#include "ui/reader/email_internal_note_card.h"

#include "followup/email_internal_note_service.h"
#include "platform/log.h"
#include "platform/timing.h"
#include "store/email_store.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/ui_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvelle::ui {

EmailInternalNoteCard::EmailInternalNoteCard(const EmailMessage &message, NoteWriter writer, QWidget *parent)
    : QWidget(parent), m_writer(std::move(writer))
{
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 4, 0, 4);
    v->setSpacing(6);
    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    m_icon = plainLabel(QString(), this);
    m_icon->setFixedSize(16, 16);
    header->addWidget(m_icon);
    QLabel *title = plainLabel(QString(), this);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    header->addWidget(title);
    header->addStretch(1);
    m_toggle = new QToolButton(this);
    m_toggle->setObjectName(QStringLiteral("noteToggle"));
    m_toggle->setAutoRaise(true);
    connect(m_toggle, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });
    header->addWidget(m_toggle);
    v->addLayout(header);
    m_editor = new QPlainTextEdit(this);
    m_editor->setObjectName(QStringLiteral("noteEditor"));
    m_editor->setMinimumHeight(56);
    m_editor->setMaximumHeight(140);
    m_editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: rgba(255, 204, 0, 20); border: 1px solid "
                                           "rgba(255, 204, 0, 77); border-radius: 8px; padding: 6px; }"));
    v->addWidget(m_editor);
    m_hint = plainLabel(QString(), this);
    v->addWidget(m_hint);
    m_preview = plainLabel(QString(), this);
    m_preview->setObjectName(QStringLiteral("notePreview"));
    // 22 is the 16-pixel icon plus the 6-pixel header spacing, so the preview starts under the
    // title.
    m_preview->setContentsMargins(22, 0, 0, 0);
    // The label takes the card's width and is elided to it, never the other way round.
    m_preview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    v->addWidget(m_preview);

    m_saveTimer = new timing::Timer(this);
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(std::chrono::milliseconds(saveDelayMs));
    connect(m_saveTimer, &timing::Timer::timeout, this, [this] {
        // The text goes to the message it was typed for.
        save(m_pendingFor, m_editor->toPlainText());
    });
    // Loading a note also emits textChanged; m_loading keeps that from being scheduled as an edit.
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_loading)
            scheduleSave();
    });
    // Comes after the editor, labels and timer exist, because it uses them all. m_message still
    // has a null id here, so nothing is flushed.
    setMessage(message);
    followLanguage(this, [this, title] {
        title->setText(text(QStringLiteral("internalNote.title"), QStringLiteral("内部备注")));
        m_hint->setText(
            text(QStringLiteral("internalNote.localHint"), QStringLiteral("仅本机可见,不会出现在邮件回复 / 转发里。")));
        syncHeader();
    });
}

// The editor and timer are still alive here; the base class deletes the children only after this
// body.
EmailInternalNoteCard::~EmailInternalNoteCard()
{
    flushDraft();
}

bool EmailInternalNoteCard::hasNote() const
{
    return m_message.internalNote && !m_message.internalNote->trimmed().isEmpty();
}

// The flush must come before m_message is replaced, since a draft without a running timer is saved
// under m_message.id. An update with the same id leaves the editor and the expanded state alone,
// so text being typed is not overwritten.
void EmailInternalNoteCard::setMessage(const EmailMessage &message)
{
    const bool other = message.id != m_message.id;
    if (other && !m_message.id.isNull())
        flushDraft();
    m_message = message;
    if (other) {
        m_saveTimer->stop();
        m_loading = true;
        m_editor->setPlainText(message.internalNote.value_or(QString()));
        m_loading = false;
        // Read back from the editor, which may normalise the text (line endings, for example);
        // comparing with the original string could make an untouched note look edited.
        m_savedDraft = m_editor->toPlainText();
        m_expanded = false;
    }
    syncHeader();
}

void EmailInternalNoteCard::setExpanded(bool expanded)
{
    m_expanded = expanded;
    syncHeader();
}

// The "add" label appears only when the card is collapsed without a note; an expanded empty card
// needs the chevron to be collapsed again.
void EmailInternalNoteCard::syncHeader()
{
    setSymbolPixmap(m_icon, hasNote() ? QStringLiteral("note.text") : QStringLiteral("note.text.badge.plus"), 16);
    if (hasNote() || m_expanded) {
        m_toggle->setText(QString());
        m_toggle->setIcon(symbolIcon(m_expanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down")));
        m_toggle->setAccessibleName(text(QStringLiteral("internalNote.title"), QStringLiteral("内部备注")));
    } else {
        m_toggle->setIcon(QIcon());
        m_toggle->setText(text(QStringLiteral("internalNote.add"), QStringLiteral("添加")));
        m_toggle->setAccessibleName(m_toggle->text());
    }
    m_editor->setVisible(m_expanded);
    m_hint->setVisible(m_expanded);
    const bool preview = !m_expanded && hasNote();
    m_preview->setVisible(preview);
    if (preview)
        elidePreview();
}

void EmailInternalNoteCard::elidePreview()
{
    if (!hasNote())
        return;
    // The label spans the card (the card's layout has no side margins).
    const QString first = m_message.internalNote->section(u'\n', 0, 0);
    const QMargins margins = m_preview->contentsMargins();
    // A card 300 wide leaves 300 - 22 = 278 for the text; one 90 wide would leave 68, so the
    // minimum of 80 applies.
    const int room = width() - margins.left() - margins.right();
    m_preview->setText(m_preview->fontMetrics().elidedText(first, Qt::ElideRight, std::max(80, room)));
}

void EmailInternalNoteCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    elidePreview();
}

// Each edit restarts the wait: changes at 0 and 400 ms give one save at about 1000 ms.
void EmailInternalNoteCard::scheduleSave()
{
    m_pendingFor = m_message.id;
    m_saveTimer->start();
}

void EmailInternalNoteCard::save(const QUuid &messageId, const QString &text)
{
    // Set even when there is no writer or id, so flushDraft does not offer the same text again.
    m_savedDraft = text;
    if (!m_writer || messageId.isNull())
        return;
    // Values only: the write may outlive the card.
    auto writing = m_writer(messageId, text);
    // Nothing waits for the write, and its outcome does not come back to the card.
    Q_UNUSED(writing);
}

// A running timer means an edit is pending, which is saved even if the text is back to the saved
// one. Otherwise only a difference is saved, so hiding the card and then destroying it writes
// once.
void EmailInternalNoteCard::flushDraft()
{
    const QString draft = m_editor->toPlainText();
    if (m_saveTimer->isActive()) {
        m_saveTimer->stop();
        save(m_pendingFor, draft);
        return;
    }
    if (draft != m_savedDraft)
        save(m_message.id, draft);
}

void EmailInternalNoteCard::hideEvent(QHideEvent *event)
{
    flushDraft();
    QWidget::hideEvent(event);
}

namespace {
// The id and text are taken by value so that they live in the coroutine across its suspensions. A
// message already loaded reaches setNote without suspending first.
QCoro::Task<> writeNoteThroughService(EmailInternalNoteService *service, EmailStore *store, QUuid messageId,
                                      QString text)
{
    std::optional<EmailMessage> message = store->message(messageId);
    if (!message) {
        auto reading = store->storedMessage(messageId);
        message = co_await std::move(reading);
    }
    if (!message) {
        log::info("⏭️", "EmailInternalNoteCard", QStringLiteral("邮件已不存在，备注未保存"));
        co_return;
    }
    auto writing = service->setNote(std::move(text), std::move(*message));
    co_await std::move(writing);
}
} // namespace

EmailInternalNoteCard::NoteWriter noteServiceWriter(EmailInternalNoteService &service, EmailStore &store)
{
    // Not a coroutine itself: the task keeps only the two pointers and the values.
    return [service = &service, store = &store](QUuid messageId, QString text) {
        // A coroutine lambda would read its captures from the closure, which can go away with the
        // card while a write is suspended; here they are copied into the called coroutine as
        // arguments.
        return writeNoteThroughService(service, store, messageId, std::move(text));
    };
}

} // namespace orvelle::ui
