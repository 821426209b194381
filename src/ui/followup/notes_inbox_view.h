#pragma once
// NotesInboxView: every message carrying an internal note, most recently updated first, with a
// search over subject, sender and note. A row click hands the message's id to the host
// (messageSelected); a row's menu clears its note, also when the message's folder is not loaded,
// and loads again. OK and Escape ask to close. Rows of a locked private account keep their place
// but show only the locked placeholder, and the search skips them. Main thread.
#include "followup/email_internal_note_service.h"
#include "ui/followup/inbox_panel_parts.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace orvelle {
class EmailStore;
class PrivateAccountGate;
} // namespace orvelle

namespace orvelle::ui {

class NotesInboxModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { idRole = Qt::UserRole + 1, senderRole, noteRole, dateRole, lockedRole };
    NotesInboxModel(EmailStore &store, PrivateAccountGate &gate, QObject *parent = nullptr);

    void setRows(QList<NotedMessageSummary> rows);
    std::optional<NotedMessageSummary> summaryAt(int row) const;
    bool isLocked(const QUuid &accountId) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    EmailStore &m_store;
    PrivateAccountGate &m_gate;
    QList<NotedMessageSummary> m_rows;
};

class NotesInboxDelegate : public InboxRowDelegate
{
    Q_OBJECT
public:
    using InboxRowDelegate::InboxRowDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

class NotesInboxView : public QWidget
{
    Q_OBJECT
public:
    static constexpr QSize minimumPanelSize{540, 500};
    static constexpr QSize idealPanelSize{620, 640};

    NotesInboxView(EmailInternalNoteService &notes, EmailStore &store, PrivateAccountGate &gate,
                   QWidget *parent = nullptr);

    QCoro::Task<> load();
    // The list read again without the loading state (after a change elsewhere).
    QCoro::Task<> reloadInPlace();
    QCoro::Task<> clearNote(NotedMessageSummary summary);
    const QList<NotedMessageSummary> &summaries() const { return m_summaries; }
    QList<NotedMessageSummary> filteredSummaries() const;
    bool isLoading() const { return m_isLoading; }

    // For tests and screenshots.
    NotesInboxModel *model() const { return m_model; }
    QListView *list() const { return m_list; }
    QLineEdit *searchField() const { return m_search; }
    QToolButton *clearSearchButton() const { return m_clearSearch; }
    QLabel *countLabel() const { return m_count; }
    QPushButton *okButton() const { return m_ok; }
    // 0 loading, 1 empty state, 2 list.
    int shownState() const;
    QSize sizeHint() const override { return idealPanelSize; }

Q_SIGNALS:
    void messageSelected(const QUuid &messageId);
    void dismissRequested();
    void loaded();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void showMenu(int row, QPoint globalPosition);

    EmailInternalNoteService &m_notes;
    QList<NotedMessageSummary> m_summaries;
    bool m_isLoading = false;
    bool m_loadStarted = false;
    NotesInboxModel *m_model = nullptr;
    QListView *m_list = nullptr;
    QLineEdit *m_search = nullptr;
    QToolButton *m_clearSearch = nullptr;
    QLabel *m_count = nullptr;
    QPushButton *m_ok = nullptr;
    QStackedWidget *m_stack = nullptr;
};

} // namespace orvelle::ui
