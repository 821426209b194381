#pragma once
// The stored threads of the main window: EmailThreadListModel over the view model's threads (one
// row per thread, painted by ThreadRowDelegate), EmailThreadView (a QListView whose selection
// tells the view model which thread is selected) and EmailThreadDetailView (the thread's messages
// as cards, oldest first, one card per Message-ID, each with at most 200 characters of text in
// three lines). Mail-derived text is painted as plain text. Main thread only.
#include "model/email_message.h"
#include "model/email_thread.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

class QVBoxLayout;

namespace orvelle {
class EmailThreadService;
class EmailViewModel;
} // namespace orvelle

namespace orvelle::ui {

class EmailThreadListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { SubjectRole = Qt::UserRole + 1, ParticipantsRole, CountRole, UnreadRole, DateRole, IdRole };
    explicit EmailThreadListModel(EmailViewModel &viewModel, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    const QList<EmailThread> &threads() const { return m_threads; }

private:
    void reload();
    EmailViewModel &m_viewModel;
    QList<EmailThread> m_threads;
};

// "无主题" for a thread without subject; the ICU short relative date of the last message.
QString threadSubject(const EmailThread &thread);
QString relativeShortDate(const QDateTime &date, const QDateTime &now);
// The first 200 characters of the text body; empty without one.
QString threadCardPreview(const EmailMessage &message);
// Oldest first, one message per Message-ID (copies in several folders are one card).
QList<EmailMessage> threadCards(QList<EmailMessage> messages);

class ThreadRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

class EmailThreadView : public QListView
{
    Q_OBJECT
public:
    explicit EmailThreadView(EmailViewModel &viewModel, QWidget *parent = nullptr);
    EmailThreadListModel *threadModel() const { return m_model; }

private:
    EmailViewModel &m_viewModel;
    EmailThreadListModel *m_model = nullptr;
};

class EmailThreadDetailView : public QWidget
{
    Q_OBJECT
public:
    EmailThreadDetailView(const EmailThread &thread, EmailThreadService *threads = nullptr, QWidget *parent = nullptr);
    const QList<EmailMessage> &messages() const { return m_messages; }
    // Reloads the thread's messages (also when shown).
    void reload();

protected:
    void showEvent(QShowEvent *event) override;

private:
    EmailThread m_thread;
    EmailThreadService *m_service;
    QList<EmailMessage> m_messages;
    QVBoxLayout *m_cards = nullptr;
};

} // namespace orvelle::ui
