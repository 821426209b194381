// Palette and quick search (plain timing program, offscreen): building the catalogue with 20
// accounts' worth of templates and ranking it for the slowest query, searchMails over 100 000
// loaded messages, and a keystroke in the overlay until its rows are painted.
//   QT_QPA_PLATFORM=offscreen bench/search_bench
// Qt's hash functions before the model headers that overload qHash.
#include <QHash>

#include "ui/search/palette_command.h"
#include "ui/search/quick_search_overlay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <algorithm>
#include <cstdio>

using namespace orvelle;
using namespace orvelle::ui::search;

namespace {

// Takes the middle of the sorted times: 21 runs give index 10, with ten on each side, so one slow
// first run hardly moves the result. runs must be at least 1.
template<typename Fn> double medianMs(int runs, Fn fn)
{
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        fn();
        times.append(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before QApplication, which picks the platform plugin when it is constructed; a
    // platform set by the caller is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);

    QList<EmailTemplate> templates;
    for (int i = 0; i < 20; ++i) {
        EmailTemplate t;
        t.id = QUuid::createUuid();
        t.name = QStringLiteral("Template %1").arg(i);
        t.body = QStringLiteral("Body of the template number %1, long enough to be cut.").arg(i);
        templates.append(t);
    }
    // The lambda holds its own copy of the list, and it is installed before the first catalogue is
    // built below.
    installPaletteTemplateSource([templates] { return templates; });
    QList<EmailMessage> messages;
    messages.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
        EmailMessage m;
        m.id = QUuid::createUuid();
        m.subject = QStringLiteral("Weekly report %1").arg(i);
        m.from = EmailContact(QStringLiteral("Person %1").arg(i % 500), QStringLiteral("p%1@example.com").arg(i % 500));
        m.preview = QStringLiteral("Numbers for week %1 and the plan for the next one").arg(i);
        m.isRead = i % 3 != 0;
        messages.append(m);
    }
    CommandContext context;
    context.selectedMessage = messages.first();

    double worst = 0;
    for (const QString &query : {QStringLiteral(""), QStringLiteral("zzz no match"), QStringLiteral("a e i o u"),
                                 QStringLiteral("template 模板"), QStringLiteral("reply later")}) {
        // The catalogue is built anew in each run, so its cost is in the time. worst is the
        // highest of the medians, not the slowest single run.
        const double ms = medianMs(
            21, [&] { (void)CommandPaletteRegistry::search(CommandPaletteRegistry::commands(context), query); });
        worst = std::max(worst, ms);
    }
    std::printf("catalogue + ranking, worst query: %.2f ms (target < 5 ms)\n", worst);

    const QuickMailSearch search;
    // No subject, name or preview made above holds this text, so no hit can shorten the search.
    const double mail = medianMs(21, [&] { (void)search.searchMails(messages, QStringLiteral("no such text")); });
    std::printf("searchMails over 100 000 loaded (500 examined): %.2f ms (target < 5 ms)\n", mail);

    // The lambda refers to messages, which is declared earlier and so outlives the overlay.
    QuickSearchOverlay overlay(QuickSearchMail{[&messages] { return messages; }, {}, {}}, context);
    overlay.show();
    // Lets the events of the first show run before timing starts.
    QCoreApplication::processEvents();
    int n = 0;
    const double keystroke = medianMs(21, [&] {
        // The number goes from 0 to 9 and round again, because QLineEdit signals a change only
        // when the text differs. repaint() paints at once, where update() would leave the painting
        // to the event loop, outside the measured time.
        overlay.field()->setText(QStringLiteral("report %1").arg(n++ % 10));
        overlay.list()->viewport()->repaint();
    });
    std::printf("keystroke to painted rows, 100 000 loaded: %.2f ms (target < 50 ms)\n", keystroke);
    return 0;
}
