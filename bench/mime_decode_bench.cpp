// MIME decoding throughput side by side with the previous release's decoder and with GMime, with
// the ratios printed at the end (above 1.0: ours is faster). Corpora: "mixed" and "text" are
// generated (60 MB each); "real" is the test mail of Python's e-mail package (Debian's
// libpython3.11-testsuite, or ORVELLE_PYTHON_EMAIL_CORPUS) and our probe messages, repeated to 20 MB.
// Orvelle decodes each message the way the body fetch does it: the text and HTML bodies (transfer
// encoding and charset decoded to text, remote resources detected) plus the attachment list
// (part paths, file names, sizes). GMime parses the message into its part tree, decodes every text
// part to UTF-8 text and reads the file name of every other part. Neither side decodes the bytes
// of attachments. "mixed" has a fifth of its messages with a 100-400 kB attachment (most of the
// bytes); "text" has only text messages, so the figure is the text decoding alone. The previous
// release's decoder (built from the repository's history, bench/previous_decoder.cmake) does the
// same work as ours.
#ifdef ORVELLE_BENCH_WITH_GMIME
#include <gmime/gmime.h>
#endif
#include "content/email_content_decoder.h"
#include "platform/text.h"
#ifdef ORVELLE_BENCH_WITH_PREVIOUS
#include "previous_decoder/email_content_decoder.h"
#endif

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

using namespace orvelle;

namespace {

constexpr qsizetype kCorpusBytes = 60 * 1024 * 1024;

QByteArray crlf(QByteArray s)
{
    return s.replace("\n", "\r\n");
}

QByteArray wrap76(const QByteArray &b64)
{
    QByteArray out;
    out.reserve(b64.size() + b64.size() / 38);
    for (qsizetype i = 0; i < b64.size(); i += 76)
        out += b64.mid(i, 76) + "\r\n";
    return out;
}

QByteArray prose(QRandomGenerator &rng, qsizetype bytes)
{
    static const char *const words[] = {"meeting", "project", "Wednesday", "schedule", "invoice", "please", "review",
                                        "attached", "report", "thanks", "the", "and", "of", "to", "for", "update",
                                        "quarterly", "numbers", "team", "regards", "café", "Zürich", "naïve"};
    QByteArray out;
    out.reserve(bytes + 16);
    int col = 0;
    while (out.size() < bytes) {
        const QByteArray w = words[rng.bounded(int(std::size(words)))];
        out += w;
        col += int(w.size()) + 1;
        if (col > 70) {
            out += "\n";
            col = 0;
        } else {
            out += ' ';
        }
    }
    return out;
}

QByteArray qpEncode(const QByteArray &utf8)
{
    QByteArray out;
    int col = 0;
    for (const char ch : utf8) {
        const uchar c = uchar(ch);
        if (c == '\n') {
            out += "\n";
            col = 0;
            continue;
        }
        QByteArray piece = (c >= 33 && c <= 126 && c != '=') || c == ' ' ? QByteArray(1, ch)
                                                                         : "=" + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
        if (col + piece.size() > 75) {
            out += "=\n";
            col = 0;
        }
        out += piece;
        col += int(piece.size());
    }
    return out;
}

QByteArray plainQp(QRandomGenerator &rng)
{
    return crlf("From: a@example.com\nSubject: =?UTF-8?Q?Status_update?=\nMIME-Version: 1.0\n"
                "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n" +
                qpEncode(prose(rng, 4000 + rng.bounded(8000))) + "\n");
}

QByteArray alternative(QRandomGenerator &rng)
{
    const QByteArray text = prose(rng, 6000 + rng.bounded(10000));
    QByteArray html = "<html><body><div style=\"font-family:sans-serif\"><p>" + text;
    html.replace("\n", "</p>\n<p>");
    html += "</p><img src=\"https://t.example.com/pixel.gif\"></div></body></html>";
    return crlf("From: a@example.com\nSubject: newsletter\nMIME-Version: 1.0\n"
                "Content-Type: multipart/alternative;\n\tboundary=\"alt-1234\"\n\n"
                "--alt-1234\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" +
                text + "\n--alt-1234\nContent-Type: text/html; charset=utf-8\n"
                "Content-Transfer-Encoding: quoted-printable\n\n" +
                qpEncode(html) + "\n--alt-1234--\n");
}

QByteArray gbkBase64(QRandomGenerator &rng)
{
    QString zh;
    const QString sentence = QString::fromUtf8("您好，您的订单已经发货，请注意查收。如有任何问题请随时联系客服。\n");
    const int n = 40 + rng.bounded(120);
    for (int i = 0; i < n; ++i)
        zh += sentence;
    const QByteArray gbk = *text::encodeStrict(zh, "GB18030");
    return crlf("From: b@example.cn\nSubject: =?GBK?B?xOO6ww==?=\nMIME-Version: 1.0\n"
                "Content-Type: text/plain; charset=\"gbk\"\nContent-Transfer-Encoding: base64\n\n") +
           wrap76(gbk.toBase64());
}

QByteArray withAttachment(QRandomGenerator &rng)
{
    QByteArray pdf(100000 + rng.bounded(300000), Qt::Uninitialized);
    for (char &c : pdf)
        c = char(rng.bounded(256));
    const QByteArray text = prose(rng, 2000);
    return crlf("From: c@example.com\nSubject: report\nMIME-Version: 1.0\n"
                "Content-Type: multipart/mixed; boundary=\"mix-9\"\n\n"
                "--mix-9\nContent-Type: multipart/alternative; boundary=\"alt-9\"\n\n"
                "--alt-9\nContent-Type: text/plain; charset=utf-8\n\n" + text +
                "\n--alt-9\nContent-Type: text/html; charset=utf-8\n\n<p>" + text + "</p>\n--alt-9--\n"
                "--mix-9\nContent-Type: application/pdf; name=\"report.pdf\"\n"
                "Content-Disposition: attachment; filename*=UTF-8''%E6%8A%A5%E5%91%8A.pdf\n"
                "Content-Transfer-Encoding: base64\n\n") +
           wrap76(pdf.toBase64()) + "\r\n--mix-9--\r\n";
}

QList<QByteArray> makeCorpus(bool withAttachments)
{
    QRandomGenerator rng(20261215);
    QList<QByteArray> out;
    qsizetype total = 0;
    while (total < kCorpusBytes) {
        QByteArray m;
        switch (rng.bounded(withAttachments ? 10 : 8)) {
        case 0: case 1: case 2: m = plainQp(rng); break;
        case 3: case 4: case 5: m = alternative(rng); break;
        case 6: case 7: m = gbkBase64(rng); break;
        default: m = withAttachment(rng); break;
        }
        total += m.size();
        out << m;
    }
    return out;
}

// The real messages, each copy its own buffer so that the passes do not run from the cache.
QList<QByteArray> makeRealCorpus()
{
    QStringList dirs = {qEnvironmentVariable("ORVELLE_PYTHON_EMAIL_CORPUS"),
                        QStringLiteral("/usr/lib/python3.11/test/test_email/data")};
    QList<QByteArray> files;
    for (const QString &dir : dirs) {
        if (dir.isEmpty() || !QFile::exists(dir + QStringLiteral("/msg_01.txt")))
            continue;
        for (const QString &name : QDir(dir).entryList({QStringLiteral("msg_*.txt")}, QDir::Files, QDir::Name)) {
            QFile f(dir + QLatin1Char('/') + name);
            if (f.open(QIODevice::ReadOnly))
                files << f.readAll();
        }
        break;
    }
    const QString probes = QStringLiteral(ORVELLE_PROBE_DIR);
    for (const QString &name : QDir(probes).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
        QFile f(probes + QLatin1Char('/') + name);
        if (f.open(QIODevice::ReadOnly))
            files << f.readAll();
    }
    QList<QByteArray> out;
    qsizetype total = 0;
    while (!files.isEmpty() && total < 20 * 1024 * 1024)
        for (const QByteArray &m : files) {
            out << QByteArray(m.constData(), m.size());
            total += m.size();
        }
    return out;
}

enum class Corpus { mixed, text, real };

const QList<QByteArray> &corpus(Corpus which)
{
    static const QList<QByteArray> mixed = makeCorpus(true);
    static const QList<QByteArray> text = makeCorpus(false);
    static const QList<QByteArray> real = makeRealCorpus();
    switch (which) {
    case Corpus::mixed:
        return mixed;
    case Corpus::text:
        return text;
    case Corpus::real:
        break;
    }
    return real;
}

qint64 corpusSize(const QList<QByteArray> &messages)
{
    qint64 n = 0;
    for (const QByteArray &m : messages)
        n += m.size();
    return n;
}

void setCounters(benchmark::State &state, const QList<QByteArray> &messages, qint64 textParts, qint64 attachments)
{
    const qint64 bytes = corpusSize(messages);
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["MB"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["messages"] = double(messages.size());
    state.counters["corpus_MB"] = double(bytes) / 1e6;
    // Per pass: what each side produced, to show that both did the same work.
    state.counters["text_parts"] = double(textParts);
    state.counters["attachments"] = double(attachments);
}

// Decoder is the current EmailContentDecoder or the previous release's.
template<typename Decoder> void BM_Decoder(benchmark::State &state, Corpus which)
{
    const auto &messages = corpus(which);
    qint64 textParts = 0, attachments = 0;
    for (auto _ : state) {
        textParts = attachments = 0;
        for (const QByteArray &m : messages) {
            EmailBodyContent body = Decoder::decodeBody(m);
            body.attachments = Decoder::attachmentMetas(m);
            textParts += (body.textBody ? 1 : 0) + (body.htmlBody ? 1 : 0);
            attachments += body.attachments.size();
            benchmark::DoNotOptimize(body);
        }
    }
    setCounters(state, messages, textParts, attachments);
}

#ifdef ORVELLE_BENCH_WITH_GMIME
// The same corpora through GMime: every text part decoded to UTF-8, the file name of every other part.
struct GMimeTally {
    qint64 textParts = 0;
    qint64 attachments = 0;
};

void collectGMimePart(GMimeObject *, GMimeObject *part, gpointer data)
{
    auto *tally = static_cast<GMimeTally *>(data);
    if (GMIME_IS_TEXT_PART(part)) {
        char *text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
        benchmark::DoNotOptimize(text);
        tally->textParts += text ? 1 : 0;
        g_free(text);
    } else if (GMIME_IS_PART(part)) {
        benchmark::DoNotOptimize(g_mime_part_get_filename(GMIME_PART(part)));
        ++tally->attachments;
    }
}

void BM_GMime(benchmark::State &state, Corpus which)
{
    static const bool initialised = [] {
        g_mime_init();
        return true;
    }();
    benchmark::DoNotOptimize(initialised);
    const auto &messages = corpus(which);
    GMimeTally tally;
    for (auto _ : state) {
        tally = {};
        for (const QByteArray &m : messages) {
            GMimeStream *stream = g_mime_stream_mem_new_with_buffer(m.constData(), size_t(m.size()));
            GMimeParser *parser = g_mime_parser_new_with_stream(stream);
            GMimeMessage *message = g_mime_parser_construct_message(parser, nullptr);
            if (message) {
                g_mime_message_foreach(message, collectGMimePart, &tally);
                g_object_unref(message);
            }
            g_object_unref(parser);
            g_object_unref(stream);
        }
    }
    setCounters(state, messages, tally.textParts, tally.attachments);
}
#endif

// The console output, and per benchmark the least CPU time of its repetitions for the ratios: on a
// shared machine the wall time mostly measures the other users.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0)
                continue;
            const double t = run.GetAdjustedCPUTime();
            auto [it, inserted] = m_best.emplace(run.run_name.function_name, t);
            if (!inserted && t < it->second)
                it->second = t;
        }
    }

    void printRatios() const
    {
        std::printf("\nRatio (their CPU time / ours; above 1.0: ours is faster)\n");
        for (const char *name : {"mixed", "text", "real"}) {
            const auto ours = m_best.find(std::string("Orvelle/") + name);
            if (ours == m_best.end())
                continue;
            for (const char *other : {"Previous", "GMime"}) {
                const auto theirs = m_best.find(std::string(other) + "/" + name);
                if (theirs != m_best.end())
                    std::printf("  %-6s vs %-8s %.2f\n", name, other, theirs->second / ours->second);
            }
        }
    }

private:
    std::map<std::string, double> m_best;
};

} // namespace

int main(int argc, char **argv)
{
    const std::pair<const char *, Corpus> corpora[] = {
        {"mixed", Corpus::mixed}, {"text", Corpus::text}, {"real", Corpus::real}};
    for (const auto &[name, which] : corpora) {
        // Side by side per corpus, so that a change in the machine's load hits all of them alike.
        const auto add = [&](const char *decoder, auto fn) {
            benchmark::RegisterBenchmark((std::string(decoder) + "/" + name).c_str(), fn, which)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(1.0)
                ->Repetitions(5);
        };
        add("Orvelle", BM_Decoder<EmailContentDecoder>);
#ifdef ORVELLE_BENCH_WITH_PREVIOUS
        add("Previous", BM_Decoder<previous::EmailContentDecoder>);
#endif
#ifdef ORVELLE_BENCH_WITH_GMIME
        add("GMime", BM_GMime);
#endif
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
