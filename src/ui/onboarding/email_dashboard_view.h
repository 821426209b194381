#pragma once
// EmailDashboardView: four figure tiles (summarised, today, this week, important), the today,
// important and week sections of SummaryCards and an empty state, all from HomeDashboardModel's
// dashboard lists; the widgets are rebuilt when the model announces new lists, never while
// painting. A card's click selects its message. Main thread only; the model must outlive the view.
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace orvelle {
class HomeDashboardModel;
struct EmailMessage;
} // namespace orvelle

namespace orvelle::ui {

namespace dashboard {
class StatCard;
}

class EmailDashboardView : public QWidget
{
    Q_OBJECT
public:
    explicit EmailDashboardView(HomeDashboardModel &model, QWidget *parent = nullptr);

    QList<dashboard::StatCard *> statCards() const { return m_stats; }
    // The section frames present now ("dashboardToday", "dashboardImportant", "dashboardWeek").
    QWidget *section(const QString &objectName) const;
    QWidget *emptyState() const { return m_empty; }

private:
    void rebuild();
    QWidget *makeSection(const QString &objectName, const QString &symbol, const QString &titleKey,
                         const QList<EmailMessage> &rows, qsizetype total, bool fullSummary);

    HomeDashboardModel &m_model;
    QList<dashboard::StatCard *> m_stats;
    QVBoxLayout *m_sections = nullptr;
    QWidget *m_empty = nullptr;
};

} // namespace orvelle::ui
