/*
 * Tests the ways mail leaves the program: one message as EML or plain text, and a whole thread as
 * Markdown. EML is checked from three sides, by comparing strings, by reading it back with
 * EmailContentDecoder and by parsing it with Python's email package, so a mistake shared by
 * builder and decoder still shows. Tests that save a file install a FakePresenter, which answers
 * the save dialog at once and records what it was told. The presenter and the interface language
 * are global to the process, so a test that sets one puts it back before the next test runs.
 */
#include "content/email_content_decoder.h"
#include "content/email_eml_builder.h"
#include "content/email_export_service.h"
#include "content/email_thread_exporter.h"
#include "content/export_presenter.h"
#include "model/email_message.h"
#include "model/localized_text.h"
#include "preferences/string_tables.h"
#include "test_env.h"
#include "test_registry.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace orvelle;

namespace {

// The values are picked to be awkward: a non-ASCII subject and sender, a comma inside a display
// name, a recipient without a name, and an equals sign and accents in the text.
EmailMessage sample()
{
    return EmailMessage({.messageId = QStringLiteral("<abc@example.com>"),
                         .subject = QStringLiteral("季度报告 Q3"),
                         .from = EmailContact(QStringLiteral("张三"), QStringLiteral("zhang@example.com")),
                         .to = {EmailContact(QStringLiteral("Doe, John"), QStringLiteral("john@example.com")),
                                EmailContact(std::nullopt, QStringLiteral("ann@example.com"))},
                         .textBody = QStringLiteral("Hello a=b\nsecond line ünïcode"),
                         .htmlBody = QStringLiteral("<p>Hello <b>world</b></p>"),
                         .date = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC)});
}

// Parses an EML text with Python's email package and returns what it saw.
QJsonObject parsedByPython(const QByteArray &eml)
{
    // Needs an interpreter at this fixed path. The script reads the message from standard input
    // and prints one JSON object.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import email, json, sys
from email import policy
m = email.message_from_bytes(sys.stdin.buffer.read(), policy=policy.default)
out = {"subject": str(m["subject"]), "from": str(m["from"]), "to": [str(a) for a in m["to"].addresses],
       "defects": len(m.defects), "headers": list(m.keys())}
for part in m.walk():
    if part.get_content_type() == "text/plain": out["text"] = part.get_content()
    if part.get_content_type() == "text/html": out["html"] = part.get_content()
print(json.dumps(out))
)")});
    python.write(eml);
    // The script reads until end of input, so without closing the channel it would wait until the
    // timeout.
    python.closeWriteChannel();
    // A timeout, a failed start or a script error comes back as an object with an "error" key,
    // which callers can test before they look at the fields.
    if (!python.waitForFinished(20000) || python.exitCode() != 0)
        return {{"error", QString::fromUtf8(python.readAllStandardError())}};
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// Stands in for the dialogs of the export code. The completion runs inside chooseSaveLocation, so
// no event loop is needed; an empty answer plays the user who cancels.
class FakePresenter : public ExportPresenter
{
public:
    void chooseSaveLocation(const QString &, const QString &suggestedName, const QStringList &,
                            std::function<void(std::optional<QString>)> completion) override
    {
        suggested = suggestedName;
        completion(answer);
    }
    void printText(const QString &text) override { printed = text; }
    void revealFile(const QString &path) override { revealed = path; }
    std::optional<QString> answer;
    QString suggested, printed, revealed;
};

} // namespace

class TestEmlExport : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Lines may have 76 characters, counting the "=" of a soft break. Bytes are encoded from UTF-8
    // without normalising, so "é" and "e" plus a combining accent give different output.
    void quotedPrintable_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("equals") << QStringLiteral("a=b") << QStringLiteral("a=3Db");
        QTest::newRow("e acute") << QStringLiteral("\u00e9") << QStringLiteral("=C3=A9");
        QTest::newRow("combining") << QStringLiteral("e\u0301") << QStringLiteral("e=CC=81");
        // 75 characters and the "=" fill the first line of 76; the other 25 go to the next.
        QTest::newRow("100 x") << QString(100, QLatin1Char('x'))
                               << QString(75, QLatin1Char('x')) + QStringLiteral("=\r\n") + QString(25, QLatin1Char('x'));
        // A line break in the input restarts the count, so 70 and 70 need no soft break. It stays
        // a bare LF, while soft breaks are CRLF.
        QTest::newRow("lf kept, resets") << QString(70, QLatin1Char('y')) + QStringLiteral("\n") + QString(70, QLatin1Char('z'))
                                         << QString(70, QLatin1Char('y')) + QStringLiteral("\n") + QString(70, QLatin1Char('z'));
        // After 74 characters "=C3" would end at 77, so the break comes before the escape.
        // Breaking inside one would make it unreadable.
        QTest::newRow("escape not split") << QString(74, QLatin1Char('x')) + QStringLiteral("é")
                                          << QString(74, QLatin1Char('x')) + QStringLiteral("=\r\n=C3=A9");
        // A blank at the end of a line may be stripped in transport, so it is written as =20.
        QTest::newRow("trailing blank") << QStringLiteral("end \nnext") << QStringLiteral("end=20\nnext");
        QTest::newRow("empty") << QString() << QString();
    }
    void quotedPrintable()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(EmailEMLBuilder::encodeQuotedPrintable(input), expected);
    }

    // Shows which parts are written for each mix of absent, empty and filled bodies.
    void bodyForms_data()
    {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<std::optional<QString>>("html");
        QTest::addColumn<int>("plainParts");
        QTest::addColumn<int>("htmlParts");
        QTest::addColumn<bool>("multipart");
        using O = std::optional<QString>;
        QTest::newRow("both") << O(QStringLiteral("t")) << O(QStringLiteral("<p>h</p>")) << 1 << 1 << true;
        QTest::newRow("html only") << O() << O(QStringLiteral("<p>h</p>")) << 0 << 1 << true;
        // An empty text counts as no text, so no empty plain part is placed beside the HTML.
        QTest::newRow("empty text, html") << O(QString()) << O(QStringLiteral("<p>h</p>")) << 0 << 1 << true;
        QTest::newRow("text only") << O(QStringLiteral("t")) << O(QString()) << 1 << 0 << false;
        // With no body at all there is still one plain part, so the message has a content type.
        QTest::newRow("none") << O() << O() << 1 << 0 << false;
    }
    void bodyForms()
    {
        QFETCH(std::optional<QString>, text);
        QFETCH(std::optional<QString>, html);
        QFETCH(int, plainParts);
        QFETCH(int, htmlParts);
        QFETCH(bool, multipart);
        EmailMessage m = sample();
        m.textBody = text;
        m.htmlBody = html;
        const QString eml = EmailEMLBuilder::buildEML(m);
        QCOMPARE(eml.count(QStringLiteral("Content-Type: text/plain; charset=UTF-8")), plainParts);
        QCOMPARE(eml.count(QStringLiteral("Content-Type: text/html; charset=UTF-8")), htmlParts);
        QCOMPARE(eml.contains(QStringLiteral("multipart/alternative")), multipart);
        if (!text && !html)
            QVERIFY(eml.endsWith(QStringLiteral("Content-Type: text/plain; charset=UTF-8\r\n")));
        if (multipart) {
            // The closing delimiter is the very end of the text, with no line break after it.
            QVERIFY(eml.endsWith(QStringLiteral("--")));
            QVERIFY(EmailEMLBuilder::buildEML(m) != eml); // a fresh boundary each time
        }
    }

    void roundTripThroughBothParsers()
    {
        const EmailMessage m = sample();
        const QByteArray eml = EmailEMLBuilder::buildEML(m).toUtf8();
        const QJsonObject py = parsedByPython(eml);
        // Comes first so that a failed Python run is reported with its own message and not as a
        // row of wrong fields.
        QVERIFY2(!py.contains(QStringLiteral("error")), qPrintable(py.value(QStringLiteral("error")).toString()));
        QCOMPARE(py.value("subject").toString(), m.subject);
        QCOMPARE(py.value("from").toString(), QStringLiteral("张三 <zhang@example.com>"));
        QCOMPARE(py.value("to").toArray().size(), 2); // the comma in the quoted name does not split it
        QCOMPARE(py.value("to").toArray().at(0).toString(), QStringLiteral("\"Doe, John\" <john@example.com>"));
        // Trimmed on both sides because a line break at the end of a part is a matter of framing,
        // not of content.
        QCOMPARE(py.value("text").toString().trimmed(), m.textBody->trimmed());
        QCOMPARE(py.value("html").toString().trimmed(), *m.htmlBody);
        QCOMPARE(py.value("defects").toInt(), 0);

        // The same bytes now go through the program's own decoder, which has to undo the transfer
        // encoding and tell the two alternatives apart.
        const auto body = EmailContentDecoder::decodeBody(eml);
        QCOMPARE(body.textBody.value_or(QString()).trimmed(), m.textBody->trimmed());
        QCOMPARE(body.htmlBody.value_or(QString()).trimmed(), *m.htmlBody);
    }

    // Subject, sender name, address and Message-ID each carry a line break followed by what looks
    // like another header. None of them may show up as a header of its own.
    void headersCannotBeInjected()
    {
        EmailMessage m = sample();
        m.subject = QStringLiteral("Hi\r\nBcc: victim@example.com");
        m.from = EmailContact(QStringLiteral("Eve\r\nX-Evil: 1"), QStringLiteral("eve@example.com\r\nX-Evil: 2"));
        m.messageId = QStringLiteral("<id@x>\r\nX-Evil: 3");
        const QByteArray eml = EmailEMLBuilder::buildEML(m).toUtf8();
        const QJsonObject py = parsedByPython(eml);
        const QStringList headers = py.value("headers").toVariant().toStringList();
        QVERIFY2(!headers.contains(QStringLiteral("Bcc")), qPrintable(headers.join(',')));
        QVERIFY(!headers.contains(QStringLiteral("X-Evil")));
        // emlData is checked as well as buildEML. Here the raw bytes are searched, as a header
        // would have to start right after a line break.
        const QByteArray exported = EmailExportService::shared().emlData(m);
        QVERIFY(!exported.contains("\r\nBcc:"));
        QVERIFY(!exported.contains("\r\nX-Evil"));
    }

    void longHeadersAreFoldedAndWordsShort()
    {
        EmailMessage m = sample();
        // 60 characters are 180 bytes in UTF-8 and 240 in base64. An encoded word may have 75
        // characters, 12 of them framing, which leaves room for 60 of base64, so at least four
        // words are needed.
        m.subject = QString(60, QChar(0x6f22)); // 60 CJK characters
        const QString eml = EmailEMLBuilder::buildEML(m);
        for (const QString &line : eml.split(QStringLiteral("\r\n"))) {
            // A line that starts with a blank continues a folded header, so it is held to the same
            // limit of 78 as the Subject line itself.
            if (line.startsWith(QStringLiteral("Subject:")) || line.startsWith(QLatin1Char(' ')))
                QVERIFY2(line.size() <= 78, qPrintable(line));
        }
        const auto words = QRegularExpression(QStringLiteral("=\\?UTF-8\\?B\\?[^?]*\\?=")).globalMatch(eml);
        int count = 0;
        for (auto it = words; it.hasNext();) {
            QVERIFY(it.next().capturedLength() <= 75);
            ++count;
        }
        QVERIFY(count > 1);
        // Cutting is right only if a reader can put the words together again, so the subject must
        // come back whole.
        QCOMPARE(parsedByPython(eml.toUtf8()).value("subject").toString(), m.subject);
    }

    void headerValues()
    {
        EmailMessage m = sample();
        m.subject = QString();
        m.messageId = QStringLiteral("bare@id");
        const QString eml = EmailEMLBuilder::buildEML(m);
        // Both spellings are accepted, since the blank after the colon carries no meaning when the
        // value is empty.
        QVERIFY(eml.contains(QStringLiteral("\r\nSubject: \r\n")) || eml.contains(QStringLiteral("\r\nSubject:\r\n")));
        // The ID is written as given; no angle brackets are added to one that lacks them.
        QVERIFY(eml.contains(QStringLiteral("Message-ID: bare@id\r\n")));
        QVERIFY(EmailEMLBuilder::needsEncoding(QStringLiteral("é")));
        QVERIFY(!EmailEMLBuilder::needsEncoding(QString()));
        // Hour, minute and offset are left open because they depend on the time zone used. The
        // seconds stay 07, as zones shift by whole minutes.
        QVERIFY(EmailEMLBuilder::formatDate(m.date).contains(QRegularExpression(QStringLiteral("^Wed, 04 Mar 2026 \\d\\d:\\d\\d:07 [+-]\\d{4}$"))));
    }

    void singleMessageExport_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("name");
        // An empty subject gets no replacement name here, unlike in a thread export, where a blank
        // one becomes "thread".
        QTest::newRow("empty") << QString() << QStringLiteral(".eml");
        // The colon and the slash each turn into one underscore, and the blanks are kept.
        QTest::newRow("slashes") << QStringLiteral("Re: Q3/Q4 plan") << QStringLiteral("Re_ Q3_Q4 plan.eml");
        // The cut to 100 characters applies before ".eml" is added, so the full name has 104.
        QTest::newRow("long") << QString(150, QLatin1Char('s')) << QString(100, QLatin1Char('s')) + QStringLiteral(".eml");
    }
    void singleMessageExport()
    {
        QFETCH(QString, subject);
        QFETCH(QString, name);
        EmailMessage m = sample();
        m.subject = subject;
        QCOMPARE(EmailExportService::suggestedFileName(m, ExportFormat::eml), name);
    }

    void exportForms()
    {
        EmailMessage m = sample();
        // With no recipients the To line is still written, with nothing after the blank.
        m.to.clear();
        m.htmlBody = QString();
        m.from = EmailContact(QStringLiteral("Say \"hi\""), QStringLiteral("s@example.com"));
        const QString eml = QString::fromUtf8(EmailExportService::shared().emlData(m));
        QVERIFY(eml.contains(QStringLiteral("\r\nTo: \r\n")));
        // The quotes inside the name are escaped with backslashes, since the name itself has to
        // stand in quotes.
        QVERIFY(eml.contains(QStringLiteral("From: \"Say \\\"hi\\\"\" <s@example.com>\r\n")));
        QVERIFY(eml.endsWith(QStringLiteral("Content-Transfer-Encoding: quoted-printable\r\n\r\n")));
        m.textBody.reset();
        const QString text = EmailExportService::shared().plainText(m);
        // No string table is installed in this test, so the label appears as its key, export.to.
        QVERIFY(text.contains(QStringLiteral("export.to: \n")));
        // With the text gone and the HTML empty, the preview takes the place of the body.
        QVERIFY(text.endsWith(QStringLiteral("---\n\n") + m.preview));

        // Has to be installed before exportMessage is called, since the export asks the installed
        // presenter for the path.
        auto presenter = std::make_shared<FakePresenter>();
        ExportPresenter::install(presenter);
        QTemporaryDir dir(test::root() + QStringLiteral("/export-XXXXXX"));
        presenter->answer = dir.filePath(QStringLiteral("out.txt"));
        EmailExportService::shared().exportMessage(m, ExportFormat::text);
        QFile written(*presenter->answer);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(written.readAll()), text);
        // An exported mail is a document, so no execute bit may be set for owner, group or others.
        QVERIFY(!(written.permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther)));
        presenter->answer.reset();
        EmailExportService::shared().exportMessage(m, ExportFormat::eml); // cancelled: nothing happens
        // Without this the next test would still find the fake presenter installed.
        ExportPresenter::install(nullptr);
    }

    void threadGathering()
    {
        const QUuid account = QUuid::createUuid(), other = QUuid::createUuid();
        const QUuid inbox = QUuid::createUuid(), archive = QUuid::createUuid();
        const QDateTime t0(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
        // A null mid gives a message without a Message-ID. The sender and the cc address differ
        // only in letter case, which the participants check below relies on.
        const auto msg = [&](QUuid acc, QString mid, int minutes, QString body) {
            return EmailMessage({.accountId = acc, .messageId = mid.isNull() ? std::optional<QString>() : mid,
                                 .threadId = QStringLiteral("T1"), .subject = QStringLiteral("Plan"),
                                 .from = EmailContact(QStringLiteral("Ann"), QStringLiteral("Ann@Example.com")),
                                 .cc = {EmailContact(std::nullopt, QStringLiteral("ann@example.com"))},
                                 .textBody = body, .date = t0.addSecs(minutes * 60)});
        };
        EmailMessage first = msg(account, QStringLiteral("<1@x>"), 0, QStringLiteral("short"));
        EmailMessage copy = first;
        copy.id = QUuid::createUuid();
        copy.textBody = QStringLiteral("a much longer body");
        EmailMessage noId1 = msg(account, QString(), 5, QStringLiteral("n1"));
        EmailMessage noId2 = msg(account, QString(), 6, QStringLiteral("n2"));
        EmailMessage foreign = msg(other, QStringLiteral("<9@x>"), 7, QStringLiteral("f"));
        EmailThreadExporter exporter;
        // Six entries in two folders. The folders come from a hash, whose order is not fixed, so
        // the result must not depend on which one is read first.
        exporter.setMessageSource([&] {
            return QHash<QUuid, QList<EmailMessage>>{{inbox, {noId2, first, noId1, foreign}}, {archive, {copy, first}}};
        });
        const QList<EmailMessage> thread = exporter.threadMessages(first);
        // Six entries become three: the entries with ID <1@x> shrink to one, the foreign message
        // belongs to another account, and the two without an ID are both kept, as nothing shows
        // them to be the same.
        QCOMPARE(thread.size(), 3);
        // Of the copies with one Message-ID the one with the longer body is kept.
        QCOMPARE(*thread.at(0).textBody, QStringLiteral("a much longer body"));
        // Sorted by date: n1 is from minute 5 and n2 from minute 6, although n2 stands first in
        // the inbox list.
        QCOMPARE(*thread.at(1).textBody, QStringLiteral("n1"));
        QCOMPARE(*thread.at(2).textBody, QStringLiteral("n2"));
        // Addresses are compared without regard to case, so Ann is listed once, in the form that
        // has her name.
        QCOMPARE(EmailThreadExporter::participants(thread), QStringList{QStringLiteral("Ann <Ann@Example.com>")});

        EmailMessage unmatched = first;
        unmatched.threadId = QStringLiteral("none");
        QVERIFY(exporter.threadMessages(unmatched).isEmpty());
        // With an empty list, the title and the link come from the message passed second. The
        // participants line is left out rather than shown empty.
        const QString md = EmailThreadExporter::buildMarkdown({}, unmatched);
        QVERIFY(md.startsWith(QStringLiteral("# Plan\n\n- **邮件数:** 0\n")));
        QVERIFY(!md.contains(QStringLiteral("参与人")));
        QVERIFY(md.contains(QStringLiteral("`orvelle://thread/none`")));
        QVERIFY(md.endsWith(QStringLiteral("## 时间线\n\n_由 orvelle 导出_\n")));

        EmailMessage lone = first;
        lone.threadId.reset();
        // A message without a thread ID makes a thread of one, whereas an ID that matches nothing
        // gives an empty list.
        QCOMPARE(exporter.threadMessages(lone).size(), 1);
    }

    void markdownSections()
    {
        EmailMessage a = sample();
        a.aiSummary = QStringLiteral("older summary");
        a.aiActionItems = {QStringLiteral("Send deck"), QStringLiteral("Book room")};
        a.internalNote = QStringLiteral("  \n  ");
        EmailMessage b = sample();
        b.subject.clear();
        b.aiSummary = QStringLiteral("newest summary");
        b.aiActionItems = {QStringLiteral("Send deck")};
        b.internalNote = QStringLiteral("  call back \n");
        b.textBody.reset();
        b.htmlBody = QStringLiteral("<p>line one</p><p></p><p>line two</p>");
        // Both messages have the same date, so here the order of the list makes b the newest.
        const QString md = EmailThreadExporter::buildMarkdown({a, b}, a);
        QVERIFY(md.contains(QStringLiteral("> newest summary\n\n")));
        // "Send deck" is in both messages but gives one task line.
        QCOMPARE(md.count(QStringLiteral("- [ ] Send deck\n")), 1);
        QVERIFY(md.contains(QStringLiteral("** — call back\n")));
        // The note of a is blank space and is dropped; that of b is trimmed, so just one note line
        // remains.
        QCOMPARE(md.count(QStringLiteral("** — ")), 1);
        // b has no subject, so its heading falls back to the subject of the thread.
        QVERIFY(md.contains(QStringLiteral("### #2 · 季度报告 Q3\n")));
        QVERIFY(md.contains(QStringLiteral("line one")));
        b.aiSummary = QString();
        // An empty summary on the newest message removes the section; the older one is not brought
        // back in its place.
        QVERIFY(!EmailThreadExporter::buildMarkdown({a, b}, a).contains(QStringLiteral("AI 摘要")));
        EmailMessage empty = sample();
        empty.textBody.reset();
        empty.htmlBody.reset();
        empty.preview.clear();
        // A message with no text, HTML or preview still gets its code fence, with one empty line
        // in it, so the Markdown stays balanced.
        QVERIFY(EmailThreadExporter::buildMarkdown({empty}, empty).contains(QStringLiteral("\n```\n\n```\n---\n\n")));
    }

    void exportsSpeakTheInterfaceLanguage_data()
    {
        QTest::addColumn<QString>("language");
        for (const char *language : {"en", "ja", "ko"})
            QTest::newRow(language) << QString::fromLatin1(language);
    }
    void exportsSpeakTheInterfaceLanguage()
    {
        // The thread's Markdown and a message's text: every label from the interface language's
        // table, the mail's own words as they are.
        QFETCH(QString, language);
        StringTables::installLanguage(language);
        // A failed check returns from the method early. The guard still resets the lookup and the
        // default locale, so later tests do not run in this language.
        const auto restore = qScopeGuard([] {
            localized::setLookup({});
            QLocale::setDefault(QLocale::system());
        });
        EmailMessage m = sample();
        m.subject = QStringLiteral("Plan");
        m.from = EmailContact(QStringLiteral("Ann"), QStringLiteral("ann@example.com"));
        m.textBody = QStringLiteral("Body");
        m.htmlBody.reset();
        m.cc = {EmailContact(std::nullopt, QStringLiteral("bo@example.com"))};
        m.aiSummary = QStringLiteral("Summary");
        m.aiActionItems = {QStringLiteral("Deck")};
        m.internalNote = QStringLiteral("Note");
        EmailAttachment pdf;
        pdf.filename = QStringLiteral("a.pdf");
        pdf.mimeType = QStringLiteral("application/pdf");
        pdf.size = 20000;
        m.attachments = {pdf};
        m.hasAttachments = true;
        // Both exports are searched as one text. What is the mail's own is then taken out step by
        // step, so that what is left should be labels in the interface language.
        QString shown = EmailThreadExporter::buildMarkdown({m}, m) + EmailExportService::shared().plainText(m);
        // The deep link and the addresses are the program's and the mail's own.
        shown.remove(QRegularExpression(QStringLiteral(R"(orvelle://[^`\s]+)")));
        for (const QString &own : {QStringLiteral("Plan"), QStringLiteral("Ann"), QStringLiteral("Doe, John"),
                                   QStringLiteral("Body"), QStringLiteral("Summary"), QStringLiteral("Deck"),
                                   QStringLiteral("Note"), QStringLiteral("Orvelle"), QStringLiteral("a.pdf")})
            shown.remove(own);
        shown.remove(QRegularExpression(QStringLiteral(R"([\w.]+@[\w.]+)")));
        static const QRegularExpression cjk(QStringLiteral(R"([\p{Han}\p{Hiragana}\p{Katakana}\p{Hangul}])"));
        // Four letters or more count as a word, which lets short pieces such as units or "PDF"
        // pass in Japanese and Korean.
        static const QRegularExpression english(QStringLiteral("[A-Za-z]{4,}"));
        // A label missing from the table would be printed as its key, such as export.to, so a key
        // left in the text means a gap.
        static const QRegularExpression key(QStringLiteral(R"(\bexport\.\w+)"));
        QVERIFY2(!key.match(shown).hasMatch(), qPrintable(shown));
        if (language == QLatin1String("en"))
            QVERIFY2(!cjk.match(shown).hasMatch(), qPrintable(shown));
        else
            QVERIFY2(!english.match(shown).hasMatch(), qPrintable(shown));
    }

    void threadFileNames_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("name");
        // Slash and backslash become blanks here, not the underscores used for single messages.
        QTest::newRow("slashes") << QStringLiteral("a/b\\c") << QStringLiteral("a b c.md");
        QTest::newRow("blank") << QStringLiteral(" \n\t ") << QStringLiteral("thread.md");
        QTest::newRow("60 chars") << QString(60, QLatin1Char('x')) << QString(40, QLatin1Char('x')) + QStringLiteral(".md");
        // The limit of 40 counts characters, not bytes: 40 times "é" is 80 bytes in UTF-8.
        QTest::newRow("graphemes") << QString(50, QChar(0x00e9)) << QString(40, QChar(0x00e9)) + QStringLiteral(".md");
    }
    void threadFileNames()
    {
        QFETCH(QString, subject);
        QFETCH(QString, name);
        EmailMessage m = sample();
        m.subject = subject;
        QCOMPARE(EmailThreadExporter::fileName(m), name);
    }

    void threadSaveIsAtomicAndRevealed()
    {
        auto presenter = std::make_shared<FakePresenter>();
        ExportPresenter::install(presenter);
        QTemporaryDir dir(test::root() + QStringLiteral("/thread-XXXXXX"));
        presenter->answer = dir.filePath(QStringLiteral("t.md"));
        EmailThreadExporter exporter;
        exporter.exportThreadContext(sample());
        QCOMPARE(presenter->suggested, QStringLiteral("季度报告 Q3.md"));
        QCOMPARE(presenter->revealed, *presenter->answer);
        QFile f(*presenter->answer);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The revealed path has to hold the finished document, so the file is opened and its title
        // read back.
        QVERIFY(f.readAll().startsWith("# 季度报告 Q3"));
        // Cleared so that the path of the first save cannot be mistaken for a result of the
        // second.
        presenter->revealed.clear();
        // The folder does not exist, so the write fails, and a file that was never written must
        // not be revealed.
        presenter->answer = dir.filePath(QStringLiteral("missing/dir/t.md"));
        exporter.exportThreadContext(sample());
        QVERIFY(presenter->revealed.isEmpty());
        ExportPresenter::install(nullptr);
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in this source file
// and not in a header.
ORVELLE_TEST(TestEmlExport)
#include "test_eml_export.moc"
