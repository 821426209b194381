#pragma once
// StartupProbe writes one line when the object named "messageList" is first painted with rows:
//   ⏱️ [StartupProbe] messageList painted with <n> rows after <ms> ms
// (milliseconds since the process started, from /proc). The start-up benchmarks wait for it.
// With ORVELLE_STARTUP_PROBE_OPEN=<ms> in the environment it also selects the first row that many
// milliseconds after the process started, as a click would, and writes
//   ⏱️ [StartupProbe] body shown after <ms> ms
// once the window's web view finished that body (the memory benchmark's "one message opened").
// With ORVELLE_STARTUP_PROBE_SESSION=<ms> instead it plays a short session from that moment: the
// first 18 rows opened one after another, a search typed into the "searchField", the list
// scrolled down 40 pages, then
//   ⏱️ [StartupProbe] session done after <ms> ms
#include <QObject>

class QAbstractItemView;

namespace orvelle::ui {

class StartupProbe : public QObject
{
    Q_OBJECT
public:
    // Watches the view's viewport; deletes itself after the line.
    static void watch(QAbstractItemView *view);
    // Milliseconds since this process was started.
    static qint64 millisecondsSinceProcessStart();

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit StartupProbe(QAbstractItemView *view);
    void openFirstRow();
    void openSessionRow(int row);
    void searchAndScroll();
    QAbstractItemView *m_view;
};

} // namespace orvelle::ui
