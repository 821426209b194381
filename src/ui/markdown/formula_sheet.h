#pragma once
// FormulaSheet: the one KaTeX page behind every run of rich text with inline formulas. A document
// with many such paragraphs would otherwise load KaTeX once per paragraph, each in a web view of
// its own (time and memory grow with the count); here the paragraphs ask for their content at
// their width, the requests of one event-loop turn are typeset together on a page loaded once,
// and each paragraph gets back a picture of its area with the size the page measured and the
// places of its links. The page lives in a window that is never shown on screen, shares the
// markdown views' profile, bridge and request rules (MarkdownWebView), and is loaded again after
// its renderer ended. Main thread only.
#include <QColor>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QUrl>
#include <functional>
#include <map>
#include <optional>

class QWidget;

namespace orvelle::ui::markdown {

class MarkdownWebView;

struct FormulaSheetLink {
    QRectF rect;
    QString address;
};

struct FormulaSheetResult {
    bool success = false;
    QString message;
    double height = 0;
    double width = 0;
    int formulas = 0;
    // The paragraph's area, its width by max(30, height), at the screen's pixel ratio.
    QImage image;
    QList<FormulaSheetLink> links;
};

class FormulaSheet : public QObject
{
    Q_OBJECT
public:
    using Ticket = quint64;
    static FormulaSheet &shared();
    // Whether the shared sheet exists (it is gone once the application ends).
    static bool exists();

    // contentHtml: richTextContentHTML's output, drawn in textColor on backgroundColor (the
    // paragraph's own colours). done runs once, on a later turn, unless the ticket was cancelled
    // or receiver is gone.
    Ticket typeset(const QString &contentHtml, int width, bool isTransparentBackground, const QColor &textColor,
                   const QColor &backgroundColor, QObject *receiver,
                   std::function<void(const FormulaSheetResult &)> done);
    void cancel(Ticket ticket);
    // The sheet's view (created on first use); for tests.
    MarkdownWebView *webView() const { return m_web; }
    int pendingCount() const { return int(m_jobs.size()); }

private:
    struct Job {
        QString html;
        int width = 0;
        bool transparent = false;
        QColor text;
        QColor background;
        QPointer<QObject> receiver;
        std::function<void(const FormulaSheetResult &)> done;
        bool inFlight = false;
    };

    FormulaSheet();
    ~FormulaSheet() override;
    void ensurePage();
    void scheduleRun();
    void run();
    void received(const QJsonObject &body);
    void grab(int attempt);
    void finish(Ticket ticket, const FormulaSheetResult &result);
    void failInFlight(const QString &message);
    void pageEnded(const QString &message);

    QWidget *m_window = nullptr;
    MarkdownWebView *m_web = nullptr;
    bool m_pageReady = false;
    bool m_runScheduled = false;
    quint32 m_batch = 0;
    int m_widest = 1;
    bool m_batchInFlight = false;
    std::optional<QJsonObject> m_result;
    QImage m_lastPicture;
    std::map<Ticket, Job> m_jobs;
    Ticket m_nextTicket = 1;
};

} // namespace orvelle::ui::markdown
