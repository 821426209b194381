#pragma once
// EmailStatsDashboard: the statistics sheet. A window-modal dialog over a scroll area: seven
// counters, the ten most frequent senders and the messages received per day as bars. It loads
// once when shown (the counting runs on the database thread) and drops a load that finishes after
// it closed. Accounts given as excluded (the locked private ones) are left out of every figure.
// Main thread only.
#include "database/email_stats_service.h"

#include <QDialog>
#include <QList>
#include <QUuid>

class QGroupBox;
class QVBoxLayout;

namespace orvelle {
class EmailViewModel;
}

namespace orvelle::ui {

class EmailStatsDashboard : public QDialog
{
    Q_OBJECT
public:
    EmailStatsDashboard(EmailStatsService &service, QList<QUuid> excludedAccountIds, QWidget *parent = nullptr);

    // The accounts of the view model's store that are locked now.
    static QList<QUuid> lockedAccountIds(const EmailViewModel &viewModel);

    bool isLoading() const { return m_isLoading; }
    const EmailStats &stats() const { return m_stats; }
    // Shows a result as if it had been loaded (screenshots, tests of the layout).
    void showStats(const EmailStats &stats);

    static constexpr int barWidth = 28;
    static constexpr int barMinimumHeight = 4;
    static constexpr int barPixelsPerMessage = 3;
    static int barHeight(qint64 received);

Q_SIGNALS:
    void loaded();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void addCardRows();
    QGroupBox *buildTopSenders();
    QGroupBox *buildDailyVolume();

    EmailStatsService &m_service;
    QList<QUuid> m_excluded;
    EmailStats m_stats;
    bool m_isLoading = true;
    bool m_loadStarted = false;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_contentLayout = nullptr;
};

} // namespace orvelle::ui
