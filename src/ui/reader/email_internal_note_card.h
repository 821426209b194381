#pragma once
// EmailInternalNoteCard: a private note on the shown message, kept only on this machine. Collapsed
// it shows the header and the note's first line; expanded, an editor saved on its own 600 ms
// after the last change (a restartable timer on the timing seam), and at once when the message
// changes or the card goes away. The text goes to the message it was typed for, as plain values
// handed to the note writer, which outlives the card. Main thread only.
#include "model/email_message.h"

#include <QCoroTask>
#include <QWidget>
#include <functional>

class QLabel;
class QPlainTextEdit;
class QToolButton;

namespace orvelle {
class EmailInternalNoteService;
class EmailStore;
} // namespace orvelle

namespace orvelle::timing {
class Timer;
}

namespace orvelle::ui {

class EmailInternalNoteCard : public QWidget
{
    Q_OBJECT
public:
    static constexpr int saveDelayMs = 600;
    // Stores the note of one message (trimmed; empty means none); it writes only the note and the
    // modification time. Installed by the composition; a card without one saves nothing.
    using NoteWriter = std::function<QCoro::Task<>(QUuid messageId, QString text)>;

    EmailInternalNoteCard(const EmailMessage &message, NoteWriter writer, QWidget *parent = nullptr);
    ~EmailInternalNoteCard() override;

    // Another message (or the same one updated): a different id flushes and reloads.
    void setMessage(const EmailMessage &message);
    void setExpanded(bool expanded);
    bool isExpanded() const { return m_expanded; }
    bool hasNote() const;
    QPlainTextEdit *editor() const { return m_editor; }
    QLabel *preview() const { return m_preview; }
    QToolButton *toggleButton() const { return m_toggle; }
    // Saves at once when the text differs from the last saved one.
    void flushDraft();

protected:
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void scheduleSave();
    void save(const QUuid &messageId, const QString &text);
    void syncHeader();
    void elidePreview();

    EmailMessage m_message;
    NoteWriter m_writer;
    bool m_expanded = false;
    QString m_savedDraft;
    bool m_loading = false;
    QLabel *m_icon = nullptr;
    QToolButton *m_toggle = nullptr;
    QPlainTextEdit *m_editor = nullptr;
    QLabel *m_hint = nullptr;
    QLabel *m_preview = nullptr;
    timing::Timer *m_saveTimer = nullptr;
    QUuid m_pendingFor;
};

// The note writer over the note service: the message is the store's copy (read from the database
// when its folder is not loaded); a message no longer stored gets nothing. Both must outlive every
// write; the writer holds no card.
EmailInternalNoteCard::NoteWriter noteServiceWriter(EmailInternalNoteService &service, EmailStore &store);

} // namespace orvelle::ui
