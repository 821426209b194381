// Mail AI text work on the main thread: the clean-up of a 2 MB layout answer, the context of a
// 200-message thread found among 50 000 in-memory messages, and a 40-entry folder listing.
// Prints the median and the slowest of each over a number of runs.
//   ai_prompt_bench [runs]
#include "ai/email_ai_answers.h"
#include "ai/email_qa_context.h"
#include "platform/clock.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <functional>

using namespace orvelle;

namespace {

struct Figures {
    double median = 0;
    double slowest = 0;
};

Figures measure(int runs, const std::function<void()> &work)
{
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        times << t.nsecsElapsed() / 1e6;
    }
    std::sort(times.begin(), times.end());
    return {times.at(times.size() / 2), times.last()};
}

// A fenced whole document of about `size` UTF-16 units: head with styles, a body of sections with
// headers (each a "<header>" the lazy head pattern tries), paragraphs, lists and quotes.
QString layoutAnswer(qsizetype size)
{
    QString out =
        QStringLiteral("```html\n<!DOCTYPE html>\n<html lang=\"zh\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<style>\nbody { font: 16px/1.6 sans-serif }\n</style>\n</head>\n<BODY class=\"mail\">\n");
    int n = 0;
    while (out.size() < size) {
        out += QStringLiteral(
                   "<header><h2>第 %1 节 Section</h2></header>\n<p>这是一个较长的段落，包含 <strong>重点</strong> "
                   "和 <a href=\"https://example.com/%1\">链接</a>。The quarterly numbers are attached.</p>\n"
                   "<ul><li>议程</li><li>预算</li></ul>\n<blockquote>引用内容 quoted text</blockquote>\n")
                   .arg(++n);
    }
    out += QStringLiteral("</body>\n</html>\n```");
    return out;
}

EmailMessage message(const QUuid &account, int i, std::optional<QString> thread)
{
    EmailMessage m;
    m.accountId = account;
    m.threadId = std::move(thread);
    m.subject = QStringLiteral("Re: 项目进度 %1").arg(i);
    m.from = EmailContact(QStringLiteral("同事 %1").arg(i % 17), QStringLiteral("user%1@example.com").arg(i % 17));
    m.to = {EmailContact(QStringLiteral("我"), QStringLiteral("me@example.com"))};
    m.date = clock::fromSeconds(1'765'800'000.0 - i * 60.0);
    m.preview = QStringLiteral("预览文字 preview text of message %1, ").repeated(8);
    m.textBody = QStringLiteral("正文段落 body paragraph with some words 👍 ").repeated(90);
    return m;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;

    const QString answer = layoutAnswer(1600 * 1024); // about 2 MB as UTF-8
    qsizetype cleanedSize = 0;
    const Figures cleanup = measure(runs, [&] { cleanedSize = EmailAIAnswers::beautifiedHTML(answer).size(); });

    // 50 folders of 1000 messages; every 250th message belongs to the thread (200 in all).
    const QUuid account = QUuid::createUuid();
    EmailQAContext::MessageLists lists;
    int index = 0;
    for (int folder = 0; folder < 50; ++folder) {
        QList<EmailMessage> list;
        for (int i = 0; i < 1000; ++i, ++index)
            list << message(account, index,
                            index % 250 == 0 ? std::optional<QString>(QStringLiteral("t")) : std::nullopt);
        lists.insert(QUuid::createUuid(), list);
    }
    qsizetype threadSize = 0;
    qsizetype contextSize = 0;
    const Figures thread = measure(runs, [&] {
        const QList<EmailMessage> found = EmailQAContext::threadMessages(lists, QStringLiteral("t"), account);
        threadSize = found.size();
        contextSize = QCoro::waitFor(EmailQAContext::threadContext(found)).size();
    });

    // The folder scope: the store's listing (sorted newest first, first 40) and its 40 entries.
    const QList<EmailMessage> folder = lists.begin().value();
    qsizetype listingSize = 0;
    const Figures listing = measure(runs, [&] {
        QList<EmailMessage> sorted = folder;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const EmailMessage &a, const EmailMessage &b) { return a.date > b.date; });
        sorted.resize(EmailQAContext::listingLimit);
        listingSize = EmailQAContext::listingContext(sorted).size();
    });

    std::printf("beautifyHTML clean-up, %.1f MB (UTF-8) answer → %lld units: median %.2f ms, slowest %.2f ms "
                "(target < 200)\n",
                answer.toUtf8().size() / 1048576.0, static_cast<long long>(cleanedSize), cleanup.median,
                cleanup.slowest);
    std::printf("thread context, %lld of 50000 messages → %lld units: median %.2f ms, slowest %.2f ms (target < 50)\n",
                static_cast<long long>(threadSize), static_cast<long long>(contextSize), thread.median, thread.slowest);
    std::printf("folder listing, 40 of 1000 → %lld units: median %.3f ms, slowest %.3f ms (target < 5)\n",
                static_cast<long long>(listingSize), listing.median, listing.slowest);
    return 0;
}
