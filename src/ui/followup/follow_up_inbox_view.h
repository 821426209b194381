#pragma once
// FollowUpInboxView: the panel listing the messages marked reply-later or waiting-on and the
// snoozed ones, one segment at a time. Showing it loads all three lists at once (three concurrent
// reads, assigned together); switching segments loads nothing. A row's menu removes the mark of
// the segment shown when the removal runs, then everything loads again. Choosing a row asks the
// host to open its message (messageSelected); OK and Escape ask to close (dismissRequested).
// Main thread.
#include "followup/follow_up_presenters.h"
#include "model/email_message.h"

#include <QCoroTask>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;

namespace orvelle {
class EmailFollowUpService;
class EmailStore;
class PrivateAccountGate;
class SnoozeService;
class UserPreferences;
} // namespace orvelle

namespace orvelle::ui {

class FollowUpInboxModel;

class FollowUpInboxView : public QWidget
{
    Q_OBJECT
public:
    using Segment = FollowUpInboxSegment;
    static constexpr QSize minimumPanelSize{540, 500};
    static constexpr QSize idealPanelSize{620, 640};

    FollowUpInboxView(EmailFollowUpService &service, SnoozeService &snooze, EmailStore &store,
                      UserPreferences &preferences, PrivateAccountGate &gate, QWidget *parent = nullptr);

    void setSegment(Segment segment);
    Segment segment() const { return m_segment; }
    bool isLoading() const { return m_isLoading; }
    const QList<EmailMessage> &replyLaterMessages() const { return m_replyLater; }
    const QList<EmailMessage> &waitingMessages() const { return m_waiting; }
    const QList<EmailMessage> &snoozedMessages() const { return m_snoozed; }

    // Refills the three lists.
    QCoro::Task<> load();
    // Removes the mark of the segment shown now, then loads again.
    QCoro::Task<> unmark(EmailMessage message);

    // For tests and screenshots.
    FollowUpInboxModel *model() const { return m_model; }
    QListView *list() const { return m_list; }
    QLabel *countLabel() const { return m_count; }
    QPushButton *okButton() const { return m_ok; }
    QAbstractButton *segmentButton(Segment segment) const;
    QLabel *emptyTitle() const { return m_emptyTitle; }
    QLabel *emptyHint() const { return m_emptyHint; }
    // 0 loading, 1 empty state, 2 list.
    int shownState() const;
    QSize sizeHint() const override { return idealPanelSize; }

Q_SIGNALS:
    void messageSelected(const orvelle::EmailMessage &message);
    void dismissRequested();
    // After each load assigned its lists.
    void loaded();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void retranslate();
    void showMenu(int row, QPoint globalPosition);
    const QList<EmailMessage> &currentList() const;

    EmailFollowUpService &m_service;
    SnoozeService &m_snooze;
    UserPreferences &m_preferences;
    Segment m_segment = Segment::replyLater;
    QList<EmailMessage> m_replyLater;
    QList<EmailMessage> m_waiting;
    QList<EmailMessage> m_snoozed;
    bool m_isLoading = false;
    bool m_loadStarted = false;

    FollowUpInboxModel *m_model = nullptr;
    QListView *m_list = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_count = nullptr;
    QPushButton *m_ok = nullptr;
    QButtonGroup *m_segments = nullptr;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_loadingText = nullptr;
    QLabel *m_emptyIcon = nullptr;
    QLabel *m_emptyTitle = nullptr;
    QLabel *m_emptyHint = nullptr;
};

} // namespace orvelle::ui
