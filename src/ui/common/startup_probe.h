#pragma once
// StartupProbe writes one line when the object named "messageList" is first painted with rows:
//   ⏱️ [StartupProbe] messageList painted with <n> rows after <ms> ms
// (milliseconds since the process started, from /proc). The start-up benchmarks wait for it.
// With ORVELLE_STARTUP_PROBE_OPEN=<ms> in the environment it also clicks the first row that many
// milliseconds after the process started, as the mouse does, and writes
//   ⏱️ [StartupProbe] body shown after <ms> ms
// once the window's message body (the widget named "messageBody") has painted that row's message,
// or "❌ [StartupProbe] body missed: ..." when it did not within bodyPaintLimitMs.
// With ORVELLE_STARTUP_PROBE_SESSION=<ms> instead it plays a short session from that moment: the
// first 18 rows clicked one after another, each once its body painted, a search typed into the
// "searchField" key by key and cleared, the list scrolled down 40 pages, then
//   ⏱️ [StartupProbe] session done after <ms> ms: <n> bodies painted (<w> web pages, <t> texts),
//   <m> missed; search listed <r> rows
// A body that did not paint is written as "body missed" at once and counted in <m>.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

class QAbstractItemView;
class QLineEdit;
class QWidget;

namespace orvelle::ui {

class StartupProbe : public QObject
{
    Q_OBJECT
public:
    // How long a clicked row's body may take to paint before it counts as missed.
    static constexpr int bodyPaintLimitMs = 15000;

    // Watches the view's viewport; deletes itself after the line.
    static void watch(QAbstractItemView *view);
    // Milliseconds since this process was started.
    static qint64 millisecondsSinceProcessStart();

    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void bodyRendered(bool ok);

private:
    explicit StartupProbe(QAbstractItemView *view);
    // Clicks the row and waits for its body; `then` runs once it painted or was missed.
    void clickRow(int row, std::function<void()> then);
    void finishOpen(bool painted, const QString &why);
    void watchBodies();
    void openFirstRow();
    void openSessionRow(int row);
    void search();
    void typeKeys(QLineEdit *field, const QString &text, std::function<void()> then);
    void scrollDown();

    QAbstractItemView *m_view;
    // The open under way: its row, when it was clicked, what runs after it.
    int m_row = -1;
    qint64 m_clickedAt = 0;
    std::function<void()> m_then;
    QTimer m_limit;
    QList<QPointer<QWidget>> m_bodies;
    int m_painted = 0;
    int m_webPages = 0;
    int m_missed = 0;
    int m_searchRows = -1;
};

} // namespace orvelle::ui
