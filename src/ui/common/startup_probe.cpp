/*
 * Times how soon a list shows its rows and message bodies, by sending the window synthetic mouse
 * and key events and logging the outcome. An event filter waits for the first paint with rows; the
 * environment then decides whether the probe ends, opens one row or plays a session. A click
 * stores its row and a continuation, and a render signal or the time limit ends that open in
 * finishOpen, which queues the continuation. The steps follow one another on the event loop
 * through timers tied to the probe, so one open is under way at a time.
 */
#include "ui/common/startup_probe.h"

#include "platform/log.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <algorithm>
#include <ctime>
#include <functional>
#include <unistd.h>
#include <utility>

namespace orvelle::ui {

namespace {
constexpr int sessionBodies = 18;
constexpr int sessionScrollPages = 40;
// What the session types into the search field, and the pause between its keys.
const QString sessionSearch = QStringLiteral("invoice");
constexpr int keyIntervalMs = 120;
// How long the list may take to show the search's rows, and the list's rows after it was cleared.
constexpr int searchLimitMs = 5000;

void note(const QString &line)
{
    log::info("⏱️", "StartupProbe", line);
}
} // namespace

// Returns -1 when the process entry can't be opened or parsed. The start time is counted in clock
// ticks, so the result is no finer than one tick: 10 ms at 100 ticks a second.
qint64 StartupProbe::millisecondsSinceProcessStart()
{
    // Field 22 of /proc/self/stat: start time in clock ticks after boot.
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The second field is the program's name in parentheses, which may itself hold spaces or a
    // ')', so counting starts after the last one.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return -1;
    // Skipping ") " makes index 0 the third field, so field 22 is at index 19 and at least 20
    // entries are needed.
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 20)
        return -1;
    const double startSeconds = fields.at(19).toDouble() / double(sysconf(_SC_CLK_TCK));
    timespec now{};
    // The boot-time clock includes time spent suspended, as the start time does; a monotonic clock
    // would fall behind it after a suspend.
    clock_gettime(CLOCK_BOOTTIME, &now);
    return qint64((double(now.tv_sec) + double(now.tv_nsec) / 1e9 - startSeconds) * 1000.0);
}

void StartupProbe::watch(QAbstractItemView *view)
{
    // The view becomes the parent, so a probe still waiting goes when the view does.
    new StartupProbe(view);
}

StartupProbe::StartupProbe(QAbstractItemView *view) : QObject(view), m_view(view)
{
    // Item views paint in their viewport, so a filter on the view itself would miss these paints.
    view->viewport()->installEventFilter(this);
    m_limit.setSingleShot(true);
    m_limit.setInterval(bodyPaintLimitMs);
    connect(&m_limit, &QTimer::timeout, this,
            [this] { finishOpen(false, QStringLiteral("not painted within %1 ms").arg(bodyPaintLimitMs)); });
}

bool StartupProbe::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint && m_view->model() && m_view->model()->rowCount() > 0) {
        // Counted now, because the model may change before the queued lambda runs.
        const int rows = m_view->model()->rowCount();
        // After this paint has finished.
        QTimer::singleShot(0, this, [this, rows] {
            note(QStringLiteral("%1 painted with %2 rows after %3 ms")
                     .arg(m_view->objectName(), QString::number(rows),
                          QString::number(millisecondsSinceProcessStart())));
            // The session variable is read first and wins when both are set; ok stays false for an
            // unset or non-numeric value.
            bool ok = false;
            const qint64 sessionAt = qEnvironmentVariableIntValue("ORVELLE_STARTUP_PROBE_SESSION", &ok);
            if (ok) {
                // The moment counts from process start: with 3000 asked for and 1200 ms gone, the
                // wait is 1800 ms; a moment already past gives 0.
                QTimer::singleShot(std::max<qint64>(0, sessionAt - millisecondsSinceProcessStart()), this,
                                   [this] { openSessionRow(0); });
                return;
            }
            const qint64 openAt = qEnvironmentVariableIntValue("ORVELLE_STARTUP_PROBE_OPEN", &ok);
            if (!ok) {
                deleteLater();
                return;
            }
            QTimer::singleShot(std::max<qint64>(0, openAt - millisecondsSinceProcessStart()), this,
                               &StartupProbe::openFirstRow);
        });
        // Later paints must not start a second run. A paint of an empty list doesn't get here, so
        // the filter stays until rows show.
        watched->removeEventFilter(this);
    }
    return false;
}

void StartupProbe::watchBodies()
{
    // The message body is the reader's widget; it is found by its name and its signal, as the
    // list and the search field are.
    for (QWidget *body : m_view->window()->findChildren<QWidget *>(QStringLiteral("messageBody"))) {
        if (m_bodies.contains(body))
            continue;
        // Connected by signature, so the widget's class need not be known here. A widget without
        // that signal fails to connect and is not listed; a listed one is skipped next time, or
        // its renders would arrive twice.
        if (connect(body, SIGNAL(renderFinished(bool)), this, SLOT(bodyRendered(bool))))
            m_bodies << body;
    }
}

void StartupProbe::clickRow(int row, std::function<void()> then)
{
    // Set before the early exits below: finishOpen ignores calls while no row is set, and the
    // continuation would never run.
    m_row = row;
    m_then = std::move(then);
    watchBodies();
    const QModelIndex index = m_view->model()->index(row, 0);
    // Scrolling comes first because the rectangle depends on the scroll position.
    m_view->scrollTo(index);
    const QRect rect = m_view->visualRect(index);
    if (m_bodies.isEmpty()) {
        finishOpen(false, QStringLiteral("the window has no message body"));
        return;
    }
    if (!rect.isValid()) {
        finishOpen(false, QStringLiteral("the row is not on screen"));
        return;
    }
    // A press and release on the row's text, left of the buttons a row shows at its right end,
    // through the view's own mouse handling.
    const QPoint at(rect.left() + std::min(rect.width() / 3, 120), rect.center().y());
    const QPoint global = m_view->viewport()->mapToGlobal(at);
    // The clock and the limit start before the press, so work done inside the click handlers
    // counts towards the time.
    m_clickedAt = millisecondsSinceProcessStart();
    m_limit.start();
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_view->viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(m_view->viewport(), &release);
    // A body made by the click itself.
    watchBodies();
}

void StartupProbe::bodyRendered(bool ok)
{
    if (m_row < 0)
        return;
    QObject *body = sender();
    // The preview shown while a body is on its way is not the body.
    if (body->property("showsPreview").toBool())
        return;
    // Read now, since sender() is valid only during the slot and the body may show something else
    // by the time the lambda runs.
    const bool web = body->property("showsWebPage").toBool();
    // Judged once the click's other receivers ran: the list's current row follows the opened
    // message, so a body painted for another row is not this one.
    QTimer::singleShot(0, this, [this, ok, web, row = m_row] {
        // Also drops a second render of the same row: the first one's finishOpen has already reset
        // m_row.
        if (m_row != row || m_view->currentIndex().row() != row)
            return;
        if (!ok) {
            finishOpen(false, QStringLiteral("its page failed"));
            return;
        }
        ++m_painted;
        if (web)
            ++m_webPages;
        note(QStringLiteral("body painted: row %1 (%2) in %3 ms")
                 .arg(QString::number(row), web ? QStringLiteral("web page") : QStringLiteral("text"),
                      QString::number(millisecondsSinceProcessStart() - m_clickedAt)));
        finishOpen(true, QString());
    });
}

void StartupProbe::finishOpen(bool painted, const QString &why)
{
    if (m_row < 0)
        return;
    m_limit.stop();
    if (!painted) {
        ++m_missed;
        log::error("❌", "StartupProbe",
                   QStringLiteral("body missed: row %1 %2 (current row %3)")
                       .arg(QString::number(m_row), why, QString::number(m_view->currentIndex().row())));
    }
    // Cleared before the continuation runs, so a late render or timeout can't end this open twice
    // and the next click can set its own row.
    m_row = -1;
    // Runs once this signal's other receivers are done.
    QTimer::singleShot(0, this, std::exchange(m_then, {}));
}

void StartupProbe::openFirstRow()
{
    clickRow(0, [this] {
        if (m_painted == 1)
            note(QStringLiteral("body shown after %1 ms").arg(millisecondsSinceProcessStart()));
        deleteLater();
    });
}

void StartupProbe::openSessionRow(int row)
{
    // Ends early on a short list: with 5 rows, rows 0 to 4 are clicked and row 5 leads on to the
    // search. A missed row also moves on to the next.
    if (row >= sessionBodies || row >= m_view->model()->rowCount()) {
        search();
        return;
    }
    // The next row a moment after this body painted.
    clickRow(row, [this, row] { QTimer::singleShot(100, this, [this, row] { openSessionRow(row + 1); }); });
}

void StartupProbe::typeKeys(QLineEdit *field, const QString &text, std::function<void()> then)
{
    if (text.isEmpty()) {
        then();
        return;
    }
    const QString key = text.left(1);
    const QChar c = key.at(0).toLower();
    // Letters map to their key codes, 'i' being Key_A + 8; other characters get code 0 and still
    // carry their text in the event.
    const int code = c >= u'a' && c <= u'z' ? Qt::Key_A + (c.unicode() - u'a') : 0;
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, key);
    QApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, key);
    QApplication::sendEvent(field, &release);
    QTimer::singleShot(keyIntervalMs, this,
                       [this, field, rest = text.mid(1), then = std::move(then)] { typeKeys(field, rest, then); });
}

void StartupProbe::search()
{
    auto *found = m_view->window()->findChild<QLineEdit *>(QStringLiteral("searchField"));
    if (!found) {
        log::error("❌", "StartupProbe", QStringLiteral("search missed: the window has no search field"));
        scrollDown();
        return;
    }
    QPointer<QLineEdit> field(found);
    // The search counts as shown once the row count differs from this one, checked only after the
    // last key and its pause.
    const int before = m_view->model()->rowCount();
    field->setFocus(Qt::OtherFocusReason);
    // Key by key, as the user types; the list follows through the field's own edits.
    typeKeys(field, sessionSearch, [this, field, before] {
        // Shared, because the lambda can't change its own copies and the count must last from tick
        // to tick.
        auto waited = std::make_shared<int>(0);
        auto *poll = new QTimer(this);
        poll->setInterval(50);
        connect(poll, &QTimer::timeout, this, [this, field, before, waited, poll] {
            const int rows = m_view->model()->rowCount();
            // Time is added only while the count is unchanged; at 50 ms a tick, the hundredth tick
            // reaches 5000 and gives up.
            if (rows == before && (*waited += 50) < searchLimitMs)
                return;
            // Deferred, because deleting the timer here would destroy the lambda that is running.
            poll->deleteLater();
            m_searchRows = rows;
            if (rows == before)
                log::error("❌", "StartupProbe",
                           QStringLiteral("search missed: the list still shows %1 rows").arg(rows));
            else
                note(QStringLiteral("search listed %1 rows").arg(rows));
            if (!field) {
                scrollDown();
                return;
            }
            // Select all and delete: the field's own keys, so the list shows the folder again.
            QKeyEvent selectAll(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
            QApplication::sendEvent(field, &selectAll);
            QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
            QApplication::sendEvent(field, &erase);
            auto cleared = std::make_shared<int>(0);
            auto *back = new QTimer(this);
            back->setInterval(50);
            connect(back, &QTimer::timeout, this, [this, rows, cleared, back] {
                // Waits for the count to leave the search's result, under the same limit; running
                // out is not logged, and scrolling follows either way.
                if (m_view->model()->rowCount() == rows && (*cleared += 50) < searchLimitMs)
                    return;
                back->deleteLater();
                scrollDown();
            });
            back->start();
        });
        poll->start();
    });
}

void StartupProbe::scrollDown()
{
    auto step = std::make_shared<int>(0);
    auto *timer = new QTimer(this);
    timer->setInterval(30);
    connect(timer, &QTimer::timeout, this, [this, step, timer] {
        QScrollBar *bar = m_view->verticalScrollBar();
        // The bar stops at its maximum, so a short list stays at its end while the steps go on
        // counting.
        bar->setValue(bar->value() + bar->pageStep());
        if (++*step < sessionScrollPages)
            return;
        timer->stop();
        note(QStringLiteral("session done after %1 ms: %2 bodies painted (%3 web pages, %4 texts), %5 missed; "
                            "search listed %6 rows")
                 .arg(QString::number(millisecondsSinceProcessStart()), QString::number(m_painted),
                      QString::number(m_webPages), QString::number(m_painted - m_webPages), QString::number(m_missed),
                      QString::number(m_searchRows)));
        deleteLater();
    });
    timer->start();
}

} // namespace orvelle::ui
