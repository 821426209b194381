/*
 * Typesets rich-text paragraphs in batches on one hidden web page and cuts each paragraph's
 * picture out of a shared grab. typeset() stores a job and queues run(), which sends the stored
 * jobs to the page as one numbered batch. The page answers through received(), then grab() polls
 * the view until that batch is really showing and hands the results out through finish(). One
 * batch is in flight at a time, and m_batch ties answers, markers and delayed grabs to it. A
 * finished or failed batch schedules the next run; after pageEnded() a later typeset() loads a new
 * page.
 */
#include "ui/markdown/formula_sheet.h"

#include "markdown/markdown_pages.h"
#include "platform/timing.h"
#include "ui/common/web_view_host.h"
#include "ui/markdown/markdown_web_view.h"
#include "ui/markdown/web_libs.h"

#include <QCoreApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cmath>

namespace orvelle::ui::markdown {

namespace {

// The sheet's height while it works; a batch that needs more grows it up to the cap.
constexpr int workingHeight = 2048;
constexpr int heightCap = 8192;
// A picture is taken once the engine has shown the batch; it is asked for again each frame.
constexpr int frameMs = 16;
// Tries 0 to 179 have 179 waits of 16 ms between them, so a batch gets about 2.9 seconds, plus the
// time of the grabs, before it fails.
constexpr int grabAttempts = 180;

FormulaSheet *sharedSheet = nullptr;

// The low byte of the batch number becomes red and the next byte green: batch 300 (0x012c) gives
// (44, 1, 200). The page has to paint its markers in this colour for grab() to accept a picture.
QColor markerColor(quint32 batch)
{
    return QColor(int(batch & 0xff), int((batch >> 8) & 0xff), 200);
}

QString cssColor(const QColor &c)
{
    // An invalid QColor reports opaque black, so without this test an unset background would be
    // painted black.
    if (!c.isValid() || c.alpha() == 0)
        return QStringLiteral("transparent");
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(c.alphaF(), 'f', 3));
}

bool near(const QColor &a, const QColor &b)
{
    // (44, 2, 200) passes for (44, 1, 200), but (44, 3, 200) does not. Only the first colour is
    // tested for being opaque, so the picture's pixel goes first.
    return std::abs(a.red() - b.red()) <= 1 && std::abs(a.green() - b.green()) <= 1 &&
        std::abs(a.blue() - b.blue()) <= 1 && a.alpha() == 255;
}

} // namespace

FormulaSheet &FormulaSheet::shared()
{
    if (!sharedSheet)
        sharedSheet = new FormulaSheet;
    return *sharedSheet;
}

// Asks without creating anything, whereas shared() would build a new sheet if the exit routine had
// already deleted the old one.
bool FormulaSheet::exists()
{
    return sharedSheet != nullptr;
}

FormulaSheet::FormulaSheet() = default;

FormulaSheet::~FormulaSheet()
{
    // The window has no parent to delete it; the web view goes with it as its child.
    delete m_window;
}

FormulaSheet::Ticket FormulaSheet::typeset(const QString &contentHtml, int width, bool transparent,
                                           const QColor &textColor, const QColor &backgroundColor, QObject *receiver,
                                           std::function<void(const FormulaSheetResult &)> done)
{
    // Tickets count up and m_jobs is ordered by them, so run() sends older requests first.
    const Ticket ticket = m_nextTicket++;
    m_jobs.emplace(
        ticket,
        Job{contentHtml, std::max(1, width), transparent, textColor, backgroundColor, receiver, std::move(done)});
    ensurePage();
    scheduleRun();
    return ticket;
}

void FormulaSheet::cancel(Ticket ticket)
{
    // This is enough even in mid-batch: the page still typesets the job, but grab() and finish()
    // look tickets up again and skip a missing one.
    m_jobs.erase(ticket);
}

void FormulaSheet::ensurePage()
{
    // A live page is reused. After pageEnded() only the view is made anew, inside the window that
    // is still there.
    if (m_web)
        return;
    ensureWebLibs();
    if (!m_window) {
        m_window = new QWidget;
        m_window->setObjectName(QStringLiteral("formulaSheet"));
        // The window is still shown below, so that Qt counts it as visible and the engine draws
        // it, while this keeps it off the screen.
        m_window->setAttribute(Qt::WA_DontShowOnScreen);
        m_window->setAttribute(Qt::WA_ShowWithoutActivating);
        auto *layout = new QVBoxLayout(m_window);
        layout->setContentsMargins(0, 0, 0, 0);
        m_window->resize(800, 64);
    }
    m_pageReady = false;
    m_batchInFlight = false;
    m_web = new MarkdownWebView(QStringLiteral("renderComplete"), MarkdownWebView::Scrolling::own, true, m_window);
    m_web->setObjectName(QStringLiteral("formulaSheetWebView"));
    m_window->layout()->addWidget(m_web);
    connect(m_web, &MarkdownWebView::posted, this, &FormulaSheet::received);
    connect(m_web, &MarkdownWebView::pageFailed, this, &FormulaSheet::pageEnded);
    connect(m_web->view()->page(), &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (!ok || m_pageReady)
            return;
        // Jobs asked for before this point are still in m_jobs, because run() returns early
        // without a ready page; the call below picks them up.
        m_pageReady = true;
        // The sheet must go before the web engine and the drawing of its view end at exit. Their
        // clean-ups exist once a page has been shown; later ones run first.
        static const bool cleanUp = [] {
            // The static lets this run once per process, so loading a page again adds no second
            // routine.
            qAddPostRoutine([] {
                delete sharedSheet;
                sharedSheet = nullptr;
            });
            return true;
        }();
        (void)cleanUp;
        scheduleRun();
    });
    const auto assets = orvelle::markdown::KatexAssets::from(orvelle::markdown::CDNManager::shared());
    m_web->load(orvelle::markdown::buildFormulaSheetHTML(assets, orvelle::markdown::pageNonce()), katexBaseUrl(),
                assets.remoteSources());
    m_window->show();
}

void FormulaSheet::scheduleRun()
{
    // The run already queued reads m_jobs when it starts, so it takes the new job along.
    if (m_runScheduled)
        return;
    m_runScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_runScheduled = false;
            run();
        },
        Qt::QueuedConnection);
}

void FormulaSheet::run()
{
    // Nothing is lost by returning: the jobs stay stored, and the page load or the end of the
    // running batch schedules another run.
    if (!m_web || !m_pageReady || m_batchInFlight)
        return;
    QJsonArray jobs;
    int widest = 1;
    for (auto &[ticket, job] : m_jobs) {
        if (!job.receiver) {
            // An empty done marks the job for the erase after the loop; erasing here would break
            // the loop's iterator.
            job.done = nullptr;
            continue;
        }
        job.inFlight = true;
        widest = std::max(widest, job.width);
        // JSON numbers are doubles, which hold a ticket exactly up to 2^53, so grab() can find the
        // job by the returned id.
        jobs.append(QJsonObject{{QStringLiteral("id"), double(ticket)},
                                {QStringLiteral("html"), job.html},
                                {QStringLiteral("width"), job.width},
                                {QStringLiteral("clear"), job.transparent},
                                {QStringLiteral("color"), cssColor(job.text)},
                                {QStringLiteral("background"), cssColor(job.background)}});
    }
    std::erase_if(m_jobs, [](const auto &entry) { return !entry.second.done; });
    if (jobs.isEmpty())
        return;
    // Kept to 16 bits, the part markerColor() can show; 65535 is followed by 0.
    m_batch = (m_batch + 1) & 0xffff;
    m_batchInFlight = true;
    m_result.reset();
    m_widest = widest;
    // The sheet only ever grows: after the view was made smaller and then larger again, the
    // engine went on handing over the picture of the smaller time (the batch typeset since
    // never showed), so every later batch would get the one before's drawing.
    m_window->resize(std::max(m_window->width(), widest), std::max(m_window->height(), workingHeight));
    // The JSON goes in last, since a later arg() would also replace a %1 or %2 inside a
    // paragraph's text.
    m_web->view()->page()->runJavaScript(
        QStringLiteral("window.__typesetSheet(%1, %2);")
            .arg(m_batch)
            .arg(QString::fromUtf8(QJsonDocument(jobs).toJson(QJsonDocument::Compact))));
}

void FormulaSheet::received(const QJsonObject &body)
{
    // Late answers to an earlier batch are dropped. A missing number reads as -1, which no batch
    // has.
    if (!m_batchInFlight || body.value(QStringLiteral("batch")).toInt(-1) != int(m_batch))
        return;
    if (body.value(QStringLiteral("status")).toString() != u"success") {
        const QJsonValue message = body.value(QStringLiteral("message"));
        // Here the batch failed as a whole. A single paragraph's failure comes inside a successful
        // answer and is handled in grab().
        failInFlight(message.isString() ? message.toString() : unknownErrorText(QStringLiteral("renderComplete")));
        m_batchInFlight = false;
        scheduleRun();
        return;
    }
    m_result = body;
    // The two agreeing pictures must both belong to this batch.
    m_lastPicture = QImage();
    // One row is added for the end marker: a height of 3000.4 needs 3002 rows, while 9000 is held
    // at 8192.
    const int needed = std::min(heightCap, int(std::ceil(body.value(QStringLiteral("height")).toDouble())) + 1);
    if (needed > m_window->height())
        m_window->resize(m_window->width(), needed);
    grab(0);
}

void FormulaSheet::grab(int attempt)
{
    // pageEnded() may have cleared both between two tries.
    if (!m_result || !m_web)
        return;
    QWebEngineView *view = m_web->view();
    const qreal ratio = view->devicePixelRatioF();
    const QImage image = viewPicture(view);
    const int end = int(std::ceil(m_result->value(QStringLiteral("height")).toDouble()));
    const int needed = std::min(heightCap, end + 1);
    // The engine hands over only the latest frame, with only what it changed since the one
    // before: the batch's last change is the two markers, whose span covers every job, so once
    // both show, the whole batch does. Two pictures in a row must agree as well.
    const QPoint endMarker(int(std::floor((m_widest - 1) * ratio)), int(std::floor(end * ratio)));
    // At ratio 1.5, with a widest job of 400 and a height of 100, the end marker is looked for at
    // pixel (598, 150). The height test comes first so that a picture from before the sheet grew
    // is not read below its last row. Past the cap the end marker has no row, so only the first
    // one counts.
    const bool marked = !image.isNull() && image.height() >= int(std::floor(needed * ratio)) &&
        near(image.pixelColor(0, 0), markerColor(m_batch)) &&
        (end + 1 > heightCap || near(image.pixelColor(endMarker), markerColor(m_batch)));
    const bool ready = marked && image == m_lastPicture;
    m_lastPicture = marked ? image : QImage();
    if (!ready) {
        if (attempt + 1 < grabAttempts) {
            // If the page ended and another batch began before the timer fires, the old number no
            // longer matches and the old polling stops.
            const quint32 batch = m_batch;
            timing::Timer::singleShot(timing::Milliseconds(frameMs), this, [this, batch, attempt] {
                if (batch == m_batch)
                    grab(attempt + 1);
            });
            return;
        }
        failInFlight(QStringLiteral("The formula picture was not drawn"));
        m_result.reset();
        m_batchInFlight = false;
        scheduleRun();
        return;
    }
    const QJsonArray jobs = m_result->value(QStringLiteral("jobs")).toArray();
    // The batch is closed before results go out, because a done callback may call typeset() or
    // cancel() from inside the loop.
    m_lastPicture = QImage();
    m_result.reset();
    m_batchInFlight = false;
    const int available = int(image.height() / ratio);
    for (const QJsonValue &value : jobs) {
        const QJsonObject entry = value.toObject();
        const Ticket ticket = Ticket(entry.value(QStringLiteral("id")).toDouble());
        auto it = m_jobs.find(ticket);
        if (it == m_jobs.end() || !it->second.inFlight)
            continue;
        const int top = entry.value(QStringLiteral("top")).toInt();
        FormulaSheetResult r;
        if (entry.value(QStringLiteral("status")).toString() != u"success") {
            const QJsonValue message = entry.value(QStringLiteral("message"));
            r.message = message.isString() ? message.toString() : unknownErrorText(QStringLiteral("renderComplete"));
            finish(ticket, r);
            continue;
        }
        r.success = true;
        r.height = entry.value(QStringLiteral("height")).toDouble();
        r.width = entry.value(QStringLiteral("width")).toDouble();
        r.formulas = entry.value(QStringLiteral("formulas")).toInt();
        const int shown = std::max(30, int(std::ceil(r.height)));
        // Past the cap: the next batch, unless the paragraph alone is taller than the cap.
        if (top + shown > available && top > 2) {
            // On a sheet of 8192 rows, a job at top 8100 that shows 200 rows waits again and moves
            // up once the delivered jobs are gone.
            it->second.inFlight = false;
            continue;
        }
        const int width = it->second.width;
        // The page measures in CSS pixels, the picture in device pixels: at ratio 1.5 a job at top
        // 101, 400 wide and 40 high, is cut from row 152 as 600 by 60.
        const QRect area(0, int(std::round(top * ratio)), int(std::round(width * ratio)),
                         int(std::round(std::min(shown, available - top) * ratio)));
        r.image = image.copy(area);
        r.image.setDevicePixelRatio(ratio);
        for (const QJsonValue &link : entry.value(QStringLiteral("links")).toArray()) {
            const QJsonArray l = link.toArray();
            // A link is left, top, width, height and address; an entry of another shape is left
            // out without failing the paragraph.
            if (l.size() == 5 && l[4].isString())
                r.links.append(
                    {QRectF(l[0].toDouble(), l[1].toDouble(), l[2].toDouble(), l[3].toDouble()), l[4].toString()});
        }
        finish(ticket, r);
    }
    // Jobs the answer did not mention go back to waiting and are sent again.
    for (auto &[ticket, job] : m_jobs)
        job.inFlight = false;
    scheduleRun();
}

void FormulaSheet::finish(Ticket ticket, const FormulaSheetResult &result)
{
    auto it = m_jobs.find(ticket);
    if (it == m_jobs.end())
        return;
    // The job is taken out before its callback runs, so done cannot run twice and may change
    // m_jobs freely. If the receiver is gone, the result is dropped.
    const QPointer<QObject> receiver = it->second.receiver;
    auto done = std::move(it->second.done);
    m_jobs.erase(it);
    if (receiver && done)
        done(result);
}

void FormulaSheet::failInFlight(const QString &message)
{
    // Collected first, since finish() erases from m_jobs and its callbacks may add or cancel jobs.
    QList<Ticket> tickets;
    for (const auto &[ticket, job] : m_jobs)
        if (job.inFlight)
            tickets.append(ticket);
    FormulaSheetResult r;
    r.message = message;
    for (Ticket t : tickets)
        finish(t, r);
}

void FormulaSheet::pageEnded(const QString &message)
{
    // Everything waiting fails with the page's text; the next request loads a new page.
    for (auto &[ticket, job] : m_jobs)
        job.inFlight = true;
    failInFlight(message);
    m_result.reset();
    m_batchInFlight = false;
    m_pageReady = false;
    if (m_web) {
        // The old view can report nothing more after this, and it is deleted later because this
        // may be running inside one of its own signals.
        m_web->disconnect(this);
        m_web->deleteLater();
        m_web = nullptr;
    }
}

} // namespace orvelle::ui::markdown
