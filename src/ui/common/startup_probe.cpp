#include "ui/common/startup_probe.h"

#include "platform/log.h"
#include "ui/common/web_view_host.h"

#include <QAbstractItemView>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <ctime>
#include <unistd.h>

namespace orvelle::ui {

qint64 StartupProbe::millisecondsSinceProcessStart()
{
    // Field 22 of /proc/self/stat: start time in clock ticks after boot.
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 20)
        return -1;
    const double startSeconds = fields.at(19).toDouble() / double(sysconf(_SC_CLK_TCK));
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return qint64((double(now.tv_sec) + double(now.tv_nsec) / 1e9 - startSeconds) * 1000.0);
}

void StartupProbe::watch(QAbstractItemView *view)
{
    new StartupProbe(view);
}

StartupProbe::StartupProbe(QAbstractItemView *view) : QObject(view), m_view(view)
{
    view->viewport()->installEventFilter(this);
}

bool StartupProbe::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint && m_view->model() && m_view->model()->rowCount() > 0) {
        const int rows = m_view->model()->rowCount();
        // After this paint has finished.
        QTimer::singleShot(0, this, [this, rows] {
            log::info("⏱️", "StartupProbe",
                      QStringLiteral("%1 painted with %2 rows after %3 ms")
                          .arg(m_view->objectName(), QString::number(rows),
                               QString::number(millisecondsSinceProcessStart())));
            bool ok = false;
            const qint64 sessionAt = qEnvironmentVariableIntValue("ORVELLE_STARTUP_PROBE_SESSION", &ok);
            if (ok) {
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
        watched->removeEventFilter(this);
    }
    return false;
}

void StartupProbe::openFirstRow()
{
    auto *body = m_view->window()->findChild<WebViewHost *>();
    if (body) {
        const auto shown = [this] {
            log::info("⏱️", "StartupProbe",
                      QStringLiteral("body shown after %1 ms").arg(millisecondsSinceProcessStart()));
            deleteLater();
        };
        connect(body, &WebViewHost::loadFinished, this, shown);
        connect(body, &WebViewHost::documentReplaced, this, shown);
    }
    m_view->setCurrentIndex(m_view->model()->index(0, 0));
    if (!body)
        deleteLater();
}

namespace {
constexpr int sessionBodies = 18;
constexpr int sessionScrollPages = 40;
} // namespace

void StartupProbe::openSessionRow(int row)
{
    if (row >= sessionBodies || row >= m_view->model()->rowCount()) {
        searchAndScroll();
        return;
    }
    // The next row once this body is shown (plain text shows no web page: a pause then).
    auto next = std::make_shared<bool>(false);
    auto advance = [this, next, row] {
        if (*next)
            return;
        *next = true;
        QTimer::singleShot(100, this, [this, row] { openSessionRow(row + 1); });
    };
    if (auto *body = m_view->window()->findChild<WebViewHost *>()) {
        // The first body loads; later ones replace it in place.
        connect(body, &WebViewHost::loadFinished, this, advance, Qt::SingleShotConnection);
        connect(body, &WebViewHost::documentReplaced, this, advance, Qt::SingleShotConnection);
    }
    QTimer::singleShot(1500, this, advance);
    m_view->setCurrentIndex(m_view->model()->index(row, 0));
}

void StartupProbe::searchAndScroll()
{
    auto *field = m_view->window()->findChild<QLineEdit *>(QStringLiteral("searchField"));
    if (field)
        field->setText(QStringLiteral("number 7"));
    QTimer::singleShot(1500, this, [this, field] {
        if (field)
            field->clear();
        QTimer::singleShot(1000, this, [this] {
            auto step = std::make_shared<int>(0);
            auto *timer = new QTimer(this);
            timer->setInterval(30);
            connect(timer, &QTimer::timeout, this, [this, step, timer] {
                QScrollBar *bar = m_view->verticalScrollBar();
                bar->setValue(bar->value() + bar->pageStep());
                if (++*step < sessionScrollPages)
                    return;
                timer->stop();
                log::info("⏱️", "StartupProbe",
                          QStringLiteral("session done after %1 ms").arg(millisecondsSinceProcessStart()));
                deleteLater();
            });
            timer->start();
        });
    });
}

} // namespace orvelle::ui
