// Signature benchmark (plain timing program): rendering of a 1 MB one-line signature (plain text
// around one cell with an unfilled variable, and sixty thousand cells), the sanitiser over it,
// and the insertion into a 1 MB draft. Prints the median of 9 runs per case in milliseconds.
#include "platform/uuid.h"
#include "signatures/email_signature_service.h"
#include "signatures/signature_html_sanitizer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace orvelle;

namespace {

double medianMs(const std::function<void()> &work)
{
    std::vector<double> runs;
    for (int i = 0; i < 9; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        runs.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    EmailAccount account;
    account.id = uuid::create();
    account.displayName = QStringLiteral("Sender");
    account.emailAddress = QStringLiteral("sender@example.com");
    EmailSignature s;
    s.id = uuid::create();
    s.accountId = account.id;
    s.isHtml = true;

    const QString filler(512 * 1024, u'x');
    s.content = QStringLiteral("<td>{{name}}</td>") + filler + QStringLiteral("<td>{{phone}}</td>") + filler;
    std::printf("render, 1 MB one line of text:        %8.2f ms (target < 50 ms)\n",
                medianMs([&] { (void)EmailSignatureService::renderSignature(s, account); }));

    QString cells = QStringLiteral("<td>{{name}}</td>");
    while (cells.size() < 1024 * 1024)
        cells += QStringLiteral("<td>cell text</td>");
    s.content = cells + QStringLiteral("<td>{{phone}}</td>");
    std::printf("render, 1 MB one line of 60 000 cells: %8.2f ms (target < 50 ms)\n",
                medianMs([&] { (void)EmailSignatureService::renderSignature(s, account); }));
    std::printf("sanitise, the same 1 MB:               %8.2f ms\n",
                medianMs([&] { (void)SignatureHtmlSanitizer::sanitize(cells); }));

    s.content = QStringLiteral("<b>{{name}}</b>");
    const QString body = QString(1024 * 1024, u'y');
    std::printf("insert into a 1 MB draft:              %8.2f ms\n",
                medianMs([&] { (void)EmailSignatureService::insertSignature(s, body, body, account, true); }));
    return 0;
}
