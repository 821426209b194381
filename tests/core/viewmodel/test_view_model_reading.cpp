// Reading a message: the text conversions, the seven-day body cache in local time, the folder of
// the message's own account, the orphan rescue, body fetches on the rig (HTML-only text fill,
// missing UID and retry, late writes over a star or a delete), AI analysis over a gated recording
// AI service (privacy gate, missing parts only, failure saves nothing, a read mark survives) and
// translation against the loopback provider (cut, database cache, automatic rules).
#include "../ai/ai_test_support.h"
#include "../ai/fake_ai_provider.h"
#include "database/email_account_row.h"
#include "html_text_reference.h"
#include "rig_mail.h"
#include "test_env.h"
#include "test_registry.h"
#include "view_model_fixture.h"

#include "ai/ai_network.h"
#include "ai/ai_service_adapter.h"
#include "ai/chat_ai_service.h"
#include "ai/email_ai_service.h"
#include "content/email_content_decoder.h"
#include "content/email_thread_exporter.h"
#include "database/email_translation_cache_service.h"
#include "model/held_body.h"
#include "model/localized_text.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "preferences/string_tables.h"
#include "transport/email_store_access.h"

#include <QCoroSignal>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <ctime>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// The language's tables stand until the returned guard goes.
auto interfaceLanguage(const QString &language)
{
    StringTables::installLanguage(language);
    // The guard undoes both the lookup and the default locale when it is destroyed, so a caller
    // must keep it in a named variable. A discarded result would reset the language before the
    // test body runs.
    return qScopeGuard([] {
        localized::setLookup({});
        QLocale::setDefault(QLocale::system());
    });
}

// A coroutine that finds the gate closed waits for the opened signal, which lets a test change
// state while an AI request is pending.
class Gate : public QObject
{
    Q_OBJECT
public:
    bool closed = false;
    void open()
    {
        // The flag is cleared before the signal, so a request started by a resumed coroutine
        // passes straight through. In the other order it would find the gate closed and wait for a
        // signal that had already gone.
        closed = false;
        Q_EMIT opened();
    }
Q_SIGNALS:
    void opened();
};

// The real mail AI service over the loopback provider, counting each operation; a closed gate
// holds every request until it opens; failAfterTags fails the priority request.
class RecordingAIService : public EmailAIService
{
public:
    using EmailAIService::EmailAIService;
    // One word per operation, added on entry before any waiting or failing, so the list shows what
    // was asked and in which order, not what was answered.
    QStringList calls;
    Gate gate;
    bool failPriority = false;

    Outcome<QStringList> generateTags(EmailMessage m, std::optional<ResolvedAIProfile> c,
                                      const UserPreferences *s) override
    {
        calls << QStringLiteral("tags");
        co_await waitGate();
        // The task lives in this coroutine's frame until its answer arrives, and the message and
        // profile are moved into it, so neither may be used after this line.
        auto asking = EmailAIService::generateTags(std::move(m), std::move(c), s);
        co_return co_await std::move(asking);
    }
    Outcome<EmailPriority> detectPriority(EmailMessage m, std::optional<ResolvedAIProfile> c,
                                          const UserPreferences *s) override
    {
        calls << QStringLiteral("priority");
        co_await waitGate();
        // The failure is returned before the base class is called, so the provider sees no request
        // although the call is recorded.
        if (failPriority)
            co_return AIError::networkError(AIError::Origin::transport, QStringLiteral("down"));
        auto asking = EmailAIService::detectPriority(std::move(m), std::move(c), s);
        co_return co_await std::move(asking);
    }
    Outcome<QString> generateSummary(EmailMessage m, std::optional<ResolvedAIProfile> c,
                                     const UserPreferences *s) override
    {
        calls << QStringLiteral("summary");
        co_await waitGate();
        auto asking = EmailAIService::generateSummary(std::move(m), std::move(c), s);
        co_return co_await std::move(asking);
    }
    Outcome<QStringList> extractActionItems(EmailMessage m, std::optional<ResolvedAIProfile> c) override
    {
        // Action items, translation and beautifying do not wait at the gate; they go straight to
        // the base class.
        calls << QStringLiteral("actions");
        auto asking = EmailAIService::extractActionItems(std::move(m), std::move(c));
        co_return co_await std::move(asking);
    }
    Outcome<QString> translateHTML(QString html, QString target) override
    {
        calls << QStringLiteral("translate");
        // The HTML is copied before the move below empties it, so a test can compare exactly what
        // was handed over for translation.
        translated << html;
        auto asking = EmailAIService::translateHTML(std::move(html), std::move(target));
        co_return co_await std::move(asking);
    }
    Outcome<QString> beautifyHTML(QString html, std::optional<QString> text, std::optional<QString> note) override
    {
        calls << QStringLiteral("beautify");
        auto asking = EmailAIService::beautifyHTML(std::move(html), std::move(text), std::move(note));
        auto answer = co_await std::move(asking);
        // The answer is held in a variable so that the counter rises only once it has arrived,
        // whether it is a success or a failure. A test waits on this to know that a late answer is
        // really in.
        ++finished;
        co_return answer;
    }
    QStringList translated;
    int finished = 0;

private:
    // The flag is looked at once, on entry. With an open gate nothing suspends; otherwise the
    // caller resumes at the next opened signal.
    QCoro::Task<> waitGate()
    {
        if (gate.closed)
            co_await qCoro(&gate, &Gate::opened);
    }
};

// A view-model fixture with the AI parts on the loopback provider.
struct AIParts {
    // Each layer takes a raw pointer to the one before it: the adapter uses the network, the chat
    // service the adapter, and the mail service the chat service and the fixture's preferences.
    // The fixture must therefore be declared before this object and outlive it.
    explicit AIParts(ViewModelFixture &f) : cache(f.data().db())
    {
        ai::configureNetwork(network);
        adapter = std::make_unique<AIServiceAdapter>(&network);
        chat = std::make_unique<ChatAIService>(adapter.get(), &network);
        service = std::make_unique<RecordingAIService>(chat.get(), &f.preferences());
        fake.setKey(kSecretKey);
        AIServiceProfile p =
            aiProfile(AIProtocolType::openAI, fake.base() + QStringLiteral("/v1"), kSecretKey, QStringLiteral("m"), 30);
        p.id = QUuid::createUuid();
        p.isDefault = true;
        // The bindings are emptied and the profile list is replaced by one default profile, so no
        // profile set earlier can answer instead of the loopback provider. Constructing a second
        // AIParts on the same fixture redirects the preferences to its own provider.
        f.preferences().setAIScenarioBindings({});
        f.preferences().setAIServiceProfiles({p});
        fake.setDelayMs(0);
    }
    // The services receive raw pointers and a lambda holding this object, so AIParts must outlive
    // every view model built from them. The tests declare it before the view model, which is then
    // destroyed first.
    void install(EmailViewModel::Services &s)
    {
        s.aiService = service.get();
        s.translationCache = &cache;
        s.addAIItems = [this](QStringList titles, QUuid, QUuid) -> QCoro::Task<> {
            actionItems << titles;
            co_return;
        };
    }
    // Counts what really reached the provider. Together with the recorded calls it tells a call
    // that was never made from one that was made but sent nothing.
    int requests() const { return int(fake.server.requests().size()); }

    // Members are destroyed in reverse order, so the mail service goes before the chat service,
    // the adapter, the network and at last the provider they all talk to. Reordering these
    // declarations would leave raw pointers dangling during destruction.
    FakeAIProvider fake;
    QNetworkAccessManager network;
    std::unique_ptr<AIServiceAdapter> adapter;
    std::unique_ptr<ChatAIService> chat;
    std::unique_ptr<RecordingAIService> service;
    EmailTranslationCacheService cache;
    QStringList actionItems;
};

// What oneMessage set up, so that a test can refer to the account, the folder and the message by
// their ids.
struct Local {
    EmailAccount account;
    EmailFolder inbox;
    EmailMessage message;
};

// Creates an account with an INBOX and one message, writes the message to the database and loads
// the folder into the store. Both adjust functions are optional; an empty one leaves the defaults.
Local oneMessage(ViewModelFixture &f, std::function<void(EmailMessage &)> adjust = {},
                 std::function<void(EmailAccount &)> adjustAccount = {})
{
    Local s;
    s.account = f.addAccount(std::move(adjustAccount));
    s.inbox = f.addFolder(s.account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    f.publishFolders();
    EmailMessage m = StoreFixture::message(s.account.id, s.inbox.id, -60, QStringLiteral("<one@example.org>"));
    m.subject = QStringLiteral("One");
    m.uid = 7;
    // The adjustment runs after the defaults are set and before the save, so it can override any
    // of them, such as dropping the UID, and the change reaches the row too.
    if (adjust)
        adjust(m);
    f.data().save(m);
    f.loadFolderIntoStore(s.inbox.id, 1);
    // The store's copy is returned rather than the local one, so tests start from what came back
    // through the database. The dereference relies on the load above having listed the message.
    s.message = *f.store().message(m.id);
    return s;
}

// A placeholder can bind a value but not a column, so the name is put into the statement text.
// That also lets callers pass an expression such as length(text_body).
qint64 column(ViewModelFixture &f, const QString &name, const QUuid &id)
{
    return f.data().scalar(QStringLiteral("SELECT %1 FROM email_messages WHERE id = ?").arg(name), {uuid::toText(id)});
}

// Changes the time zone of the whole process for one scope. The tzset calls make the C library
// read the variable again, on entry and once more after the old value is back.
class ScopedTimeZone
{
public:
    // Both members are initialised before the body overwrites the variable, so they describe the
    // environment as it was found.
    explicit ScopedTimeZone(const QByteArray &zone) : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedTimeZone()
    {
        // An unset variable and an empty one mean different things to the C library, so a variable
        // that was not there is removed again, not set to an empty value.
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_old;
    bool m_had;
};

} // namespace

// Qt Test runs each slot once per row of the slot with the same name and the _data suffix. Each
// test builds its own fixture, and the two tests whose names begin with rig are skipped when the
// mail rig is not available.
class TestViewModelReading : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void plainTextToHTML_data();
    void plainTextToHTML();
    void htmlToPlainText_data();
    void htmlToPlainText();
    void conversionsMatchReference_data();
    void conversionsMatchReference();
    void cleanHTMLForAI_data();
    void cleanHTMLForAI();
    void textForTranslation();
    void bodyCache_data();
    void bodyCache();
    void longBodiesAreHeldOnlyWhileRead();
    void longBodyWithoutCacheStampComesBackFromItsRow();
    void localSentCopyListsNoLongBody();
    void orphanRescueStaysInTheAccount();
    void foreignFolderIsNotBorrowed();
    void fetchFailureInTheInterfaceLanguage_data();
    void fetchFailureInTheInterfaceLanguage();
    void folderFailureInTheInterfaceLanguage_data();
    void folderFailureInTheInterfaceLanguage();
    void truncatedSizeText();
    void rigHtmlOnlyBodyAndLateWrites();
    void rigMissingUidAndRetry();
    void analysisPrivacyGate_data();
    void analysisPrivacyGate();
    void analysisAsksOnlyMissingParts();
    void analysisFailureSavesNothing();
    void readMarkDuringAnalysisSurvives();
    void translationCutAndCache_data();
    void translationCutAndCache();
    void autoTranslateRules_data();
    void autoTranslateRules();
    void optimisationRevertNeedsNoAI();
};

// The expected texts fix two rules: markup in plain text is shown as characters and never becomes
// a tag, and the only elements added are links and line breaks.
void TestViewModelReading::plainTextToHTML_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("html");
    QTest::newRow("escapes") << "a & b < c"
                             << "a &amp; b &lt; c";
    QTest::newRow("quotes") << "say \"hi\" it's"
                            << "say &quot;hi&quot; it&#39;s";
    QTest::newRow("markup is escaped") << "x <DIV>y</DIV> & z"
                                       << "x &lt;DIV&gt;y&lt;/DIV&gt; &amp; z";
    QTest::newRow("a link tag") << "<a href=\"javascript:alert(1)\">pay</a>"
                                << "&lt;a href=&quot;javascript:alert(1)&quot;&gt;pay&lt;/a&gt;";
    QTest::newRow("an image tag") << "<img src=x onerror=alert(1)><br>"
                                  << "&lt;img src=x onerror=alert(1)&gt;&lt;br&gt;";
    // Only the address inside the escaped tag becomes a link; the closing bracket ends it and
    // follows as an entity.
    QTest::newRow("a form behind a line break") << "<br><form action=https://evil.example>"
                                                << "&lt;br&gt;&lt;form action=<a href=\"https://evil.example\">"
                                                   "https://evil.example</a>&gt;";
    // The link ends before the ampersand, so its target and its visible text both stop at b=1 and
    // the rest follows as escaped text.
    QTest::newRow("link") << "see https://x.example/a?b=1&c=2 now"
                          << "see <a href=\"https://x.example/a?b=1\">https://x.example/a?b=1</a>&amp;c=2 now";
    // A quote ends the address, so what follows stays ordinary text outside the href attribute.
    QTest::newRow("no attribute from a quote")
        << "https://x.example/\"onmouseover=\"x"
        << "<a href=\"https://x.example/\">https://x.example/</a>&quot;onmouseover=&quot;x";
    QTest::newRow("single quote ends the link") << "https://x.example/'x"
                                                << "<a href=\"https://x.example/\">https://x.example/</a>&#39;x";
    // Only a lower-case scheme is recognised, so this text passes through unchanged.
    QTest::newRow("capital scheme") << "HTTPS://X.EXAMPLE"
                                    << "HTTPS://X.EXAMPLE";
    // The line feed is kept behind the added break.
    QTest::newRow("lines") << "a\nb"
                           << "a<br>\nb";
    QTest::newRow("empty") << ""
                           << "";
}

void TestViewModelReading::plainTextToHTML()
{
    QFETCH(QString, text);
    QFETCH(QString, html);
    QCOMPARE(EmailViewModel::plainTextToHTML(text), html);
}

void TestViewModelReading::htmlToPlainText_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");
    // Each closing paragraph tag gives one line feed, and the one left at the end is trimmed.
    QTest::newRow("paragraphs") << "<p>One</p><p>Two</p>"
                                << "One\nTwo";
    QTest::newRow("capital end tag") << "<DIV>x</DIV>"
                                     << "x";
    QTest::newRow("style removed") << "<style type=x>p{}</style>Hi"
                                   << "Hi";
    // Content is dropped only when the element is closed. Here the opening tag alone goes and the
    // rules stay as text.
    QTest::newRow("unclosed style only as a tag") << "<style>p{} Hi"
                                                  << "p{} Hi";
    // The closed script goes with its content b, while the unclosed style loses only its tag,
    // which leaves a and c.
    QTest::newRow("unclosed style, closed script") << "<style>a<script>b</script>c"
                                                   << "ac";
    // The element name must match as a whole: a longer name beginning with style loses its tags
    // but keeps its content.
    QTest::newRow("stylesheet is no style") << "<stylesheet>a</style>b"
                                            << "ab";
    QTest::newRow("comment") << "a<!-- x -->b"
                             << "ab";
    QTest::newRow("doctype and xml") << "<!DOCTYPE html><?xml version=\"1\"?>a"
                                     << "a";
    QTest::newRow("hex and decimal") << "&#x41;&#65;"
                                     << "AA";
    QTest::newRow("capital X stays") << "&#X41;"
                                     << "&#X41;";
    // None of these names a character: 1F is not decimal, D800 is a surrogate, 110000 lies one
    // past the last code point, and 4294967296 is 2 to the power 32, which would wrap round to 0
    // in 32 bits.
    QTest::newRow("invalid references go") << "a&#1F;&#xD800;&#x110000;&#4294967296;b"
                                           << "ab";
    // Decoding happens once, so the result of one reference is not read as the start of another.
    QTest::newRow("one pass") << "&amp;lt; &amp;#65;"
                              << "&lt; &#65;";
    QTest::newRow("nbsp") << "a&nbsp;&nbsp;b"
                          << "a b";
    // Raw controls and the reference to character 0 disappear, but the reference to character 9
    // gives a tab that stays. The carriage return between f and g is dropped without becoming a
    // line feed.
    QString controls = QStringLiteral("a");
    controls += QChar(0);
    controls += QStringLiteral("b\u0007c&#0;d&#9;e\u001Ff\rg");
    QTest::newRow("controls dropped") << controls << QStringLiteral("abcd\tefg");
    // The last three breaks stand together and fold to two. The first is held apart by spaces and
    // still counts, which makes three line feeds, whereas four adjacent ones in the next row
    // become two.
    QTest::newRow("blank line kept") << "a<br>   <br><br><br>b"
                                     << "a\n\n\nb";
    QTest::newRow("three breaks fold") << "a\n\n\n\nb"
                                       << "a\n\nb";
    // No closing bracket follows, so this is not taken for a tag.
    QTest::newRow("lone lt") << "a < b"
                             << "a < b";
}

void TestViewModelReading::htmlToPlainText()
{
    QFETCH(QString, html);
    QFETCH(QString, text);
    QCOMPARE(EmailViewModel::htmlToPlainText(html), text);
}

namespace {

// Documents put together at random from pieces that meet every step: block openings and ends in
// both cases (and with U+017F, which folds onto "s"), markers and tags that nest or stay open,
// references valid and not, controls, spaces of every kind and line feeds.
QString generatedDocument(QRandomGenerator &random, int pieces)
{
    // clang-format off
    static const char16_t *const parts[] = {
        u"<", u">", u"&", u";", u"#", u"x", u"X", u"<style", u"<STYLE", u"</style>", u"</styLe>", u"<\u017Ftyle",
        u"<script", u"</script>", u"<head", u"</head>", u"<noscript>", u"</noscript>", u"<!--", u"-->", u"<!DOCTYPE",
        u"<!doctype html>", u"<?xml", u"?>", u"<![if", u"<![endif]-->", u"</p>", u"</P>", u"</div>", u"</li>", u"</tr>",
        u"</br>", u"<br>", u"<BR/>", u"<br />", u"<br >", u"</h1>", u"</H6>", u"<p>", u"<a href=x>", u"&nbsp;",
        u"&amp;", u"&lt;", u"&gt;", u"&quot;", u"&apos;", u"&AMP;", u"&#", u"&#x", u"&#x41;", u"&#65;", u"&#1F;",
        u"&#xD800;", u"&#x110000;", u"&#4294967296;", u"&#0;", u"&#9;", u"&#x1F600;", u"&#10;", u"&#13;", u"&#32;",
        u"&#xa0;", u"&#x2028;", u"&#133;", u"&#0000065;", u"0", u"9", u"a", u"F", u" ", u"  ", u"\t", u"\n", u"\r",
        u"\n\n\n", u"\u000B", u"\u000C", u"\u0001", u"\u00A0", u"\u0085", u"\u2028", u"\u2029", u"\u3000",
        u"\u2003", u"\u212A", u"\U0001F600", u"text", u"\u4E2D\u6587", u"_", u"\u0301", u"'", u"\"", u"=",
        u"class=\"c\"", u" style='s'", u" data-x=\"1\"", u"?", u"!", u"-", u"[", u"]", u"/"};
    // clang-format on
    QString html;
    // The choice depends only on the generator's state, so the same seed gives the same documents
    // in every run.
    for (int i = 0; i < pieces; ++i) {
        const qsizetype at = random.bounded(qsizetype(std::size(parts)));
        html += QString::fromUtf16(parts[at]);
        // The pieces are zero-terminated and fromUtf16 reads up to the terminator, so a null
        // character cannot be part of one. It is added here instead, after about one piece in
        // sixteen.
        if (random.bounded(16) == 0)
            html += QChar(0);
    }
    return html;
}

} // namespace

// Many short documents cover the combinations of neighbouring pieces, while the few large ones
// exercise long inputs. The seeds are fixed, so a difference can be reproduced.
void TestViewModelReading::conversionsMatchReference_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("documents");
    QTest::addColumn<int>("pieces");
    QTest::newRow("short documents") << 1u << 20000 << 12;
    QTest::newRow("longer documents") << 2u << 3000 << 120;
    QTest::newRow("a few large ones") << 3u << 20 << 20000;
}

// Both conversions must agree with the reference functions on every generated document. The first
// difference ends the test and prints its input.
void TestViewModelReading::conversionsMatchReference()
{
    QFETCH(quint32, seed);
    QFETCH(int, documents);
    QFETCH(int, pieces);
    QRandomGenerator random(seed);
    for (int d = 0; d < documents; ++d) {
        // The bound is exclusive, so adding 1 gives 1 up to the given number of pieces: for 12 the
        // draw is 0 to 11 and the length 1 to 12, never an empty document.
        const QString html = generatedDocument(random, 1 + random.bounded(pieces));
        const QString text = EmailViewModel::htmlToPlainText(html);
        if (text != referenceHtmlToPlainText(html))
            QFAIL(qPrintable(QStringLiteral("htmlToPlainText differs for: ") + html));
        if (EmailViewModel::cleanHTMLForAI(html) != referenceCleanHTMLForAI(html))
            QFAIL(qPrintable(QStringLiteral("cleanHTMLForAI differs for: ") + html));
    }
}

void TestViewModelReading::cleanHTMLForAI_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("clean");
    // Class, style and data attributes are the sort removed here, in either kind of quotes; width
    // stays although it is an attribute too.
    QTest::newRow("attributes") << "<td class=\"a\" data-x='1' width=3>x</td>"
                                << "<td width=3>x</td>";
    // An unquoted id is left alone, so the removal cannot be relied on to clear every id.
    QTest::newRow("unquoted stays") << "<p id=x>y</p>"
                                    << "<p id=x>y</p>";
    // Head and script go together with their content, and the spaces around the result are
    // trimmed.
    QTest::newRow("script and head") << " <head><title>t</title></head><script>x</script><b>k</b> "
                                     << "<b>k</b>";
}

void TestViewModelReading::cleanHTMLForAI()
{
    QFETCH(QString, html);
    QFETCH(QString, clean);
    QCOMPARE(EmailViewModel::cleanHTMLForAI(html), clean);
}

// The message gains one source after another to show the order of preference: HTML first, then
// text, then the preview. HTML of nothing but white space does not count, and HTML that is used is
// cleaned first, so the class attribute is gone.
void TestViewModelReading::textForTranslation()
{
    EmailMessage m;
    m.preview = QStringLiteral("pre");
    QCOMPARE(EmailViewModel::textForTranslation(m), QStringLiteral("pre"));
    m.htmlBody = QStringLiteral("  \n ");
    m.textBody = QStringLiteral("Hello");
    QCOMPARE(EmailViewModel::textForTranslation(m), QStringLiteral("Hello"));
    m.htmlBody = QStringLiteral("<p class=\"c\">Hi</p>");
    QCOMPARE(EmailViewModel::textForTranslation(m), QStringLiteral("<p>Hi</p>"));
}

// Each row gives a time zone, the moment the body was cached, its age in seconds when it is opened
// and whether the cache should still serve it.
void TestViewModelReading::bodyCache_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("cachedAt");
    QTest::addColumn<qint64>("ageSeconds");
    QTest::addColumn<bool>("hit");
    const QDateTime plain(QDate(2026, 6, 10), QTime(12, 0), QTimeZone::utc());
    // Here the age is 601200 seconds, one hour short of the 604800 in seven ordinary days; the
    // next row is one second past them.
    QTest::newRow("6 d 23 h") << QByteArray("UTC") << plain << qint64(6 * 86400 + 23 * 3600) << true;
    QTest::newRow("7 d + 1 s") << QByteArray("UTC") << plain << qint64(7 * 86400 + 1) << false;
    // Berlin springs forward on 29 March 2026: seven calendar days are 6 d 23 h of seconds.
    const QDateTime beforeDst(QDate(2026, 3, 25), QTime(11, 0), QTimeZone::utc());
    // Cached at 12:00 local time on 25 March, the body expires at 12:00 on 1 April, which is 10:00
    // UTC because summer time has begun. This age ends at 10:01 UTC, so it is a miss although
    // fewer than 604800 seconds have passed.
    QTest::newRow("DST: calendar day past")
        << QByteArray("Europe/Berlin") << beforeDst << qint64(6 * 86400 + 23 * 3600 + 60) << false;
    // This age ends at 09:00 UTC on 1 April, 11:00 in Berlin and an hour before the entry expires.
    QTest::newRow("DST: before the calendar end")
        << QByteArray("Europe/Berlin") << beforeDst << qint64(6 * 86400 + 22 * 3600) << true;
}

void TestViewModelReading::bodyCache()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, cachedAt);
    QFETCH(qint64, ageSeconds);
    QFETCH(bool, hit);
    // The zone is set before the fixture and the view model exist, so nothing they compute uses
    // the machine's own zone.
    const ScopedTimeZone tz(zone);
    ViewModelFixture f(QStringLiteral("vm-cache"));
    const Local s = oneMessage(f, [&](EmailMessage &m) {
        m.textBody = QStringLiteral("stored body");
        m.bodyCachedAt = cachedAt;
        m.isBodyLoaded = true;
    });
    // From here the program's clock stands at the chosen age, so the result does not depend on
    // when the test runs.
    clock::setFixed(cachedAt.addSecs(ageSeconds));
    auto vm = f.makeViewModel();
    vm->setMessages({s.message});
    await(vm->loadMessageBody(s.message));
    // The clock is released before the check, because a failing comparison returns at once and
    // would leave later tests with a fixed time.
    clock::reset();
    // A miss asks the (offline) server and records its failure; a hit asks nothing.
    QCOMPARE(!vm->bodyLoadFailures().contains(s.message.id), hit);
}

// Three messages of a long body each, opened one after the other and then an ordinary one: the
// loaded lists hold at most the long body of the message being read, and none once an ordinary
// one is read; a long body opened again comes from its stored row (the server is offline), and
// every body stays stored.
void TestViewModelReading::longBodiesAreHeldOnlyWhileRead()
{
    ViewModelFixture f(QStringLiteral("vm-long-bodies"));
    const EmailAccount account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    f.publishFolders();
    f.preferences().set<Setting::emailMarkAsReadDelaySeconds>(-1);
    // Each long body has 3145728 code units, three times the 1048576 above which the count below
    // calls a body long. At two bytes per unit, one body takes 6291456 bytes.
    constexpr qsizetype length = qsizetype(3) << 20;
    constexpr qint64 oneBody = qint64(length) * qint64(sizeof(QChar));
    QList<QUuid> ids;
    QStringList bodies;
    for (int i = 0; i < 4; ++i) {
        EmailMessage m =
            StoreFixture::message(account.id, inbox.id, -60.0 * (i + 1), QStringLiteral("<long%1@example.org>").arg(i));
        m.uid = quint32(10 + i);
        // The long bodies use the letters a, b and c, so showing the wrong one cannot pass
        // unnoticed. The fourth is short, and all four share one thread, which the export at the
        // end relies on.
        m.textBody = i < 3 ? QString(length, QChar(u'a' + i)) : QStringLiteral("An ordinary body.");
        m.threadId = QStringLiteral("long-thread");
        m.isBodyLoaded = true;
        m.bodyCachedAt = clock::now();
        f.data().save(m);
        ids.append(m.id);
        bodies.append(*m.textBody);
    }
    f.loadFolderIntoStore(inbox.id, 4);
    auto vm = f.makeViewModel();
    vm->setMessages(f.store().messages().value(inbox.id));
    // Bytes of the long bodies the store's and the model's lists hold, each body once.
    const auto held = [&] {
        // Copies of a QString share their data until one is changed, so the data pointer
        // identifies the memory. A body shared by several lists counts once, and a separate copy
        // of the same text counts again.
        QSet<const QChar *> seen;
        qint64 bytes = 0;
        const auto count = [&](const QList<EmailMessage> &list) {
            for (const EmailMessage &m : list)
                if (m.textBody && m.textBody->size() > (qsizetype(1) << 20) &&
                    !seen.contains(m.textBody->constData())) {
                    seen.insert(m.textBody->constData());
                    bytes += qint64(m.textBody->size()) * qint64(sizeof(QChar));
                }
        };
        for (const QList<EmailMessage> &list : f.store().messages())
            count(list);
        count(vm->messages());
        count(vm->displayedMessages());
        return bytes;
    };
    // Selects the message as it is listed now, perhaps without its long body, and waits until the
    // selected message shows the full text. The answer is false when the message is no longer
    // listed or the body does not appear in time.
    const auto open = [&](int i) {
        const auto listed = std::find_if(vm->messages().cbegin(), vm->messages().cend(),
                                         [&](const EmailMessage &m) { return m.id == ids.at(i); });
        if (listed == vm->messages().cend())
            return false;
        vm->selectMessage(*listed);
        QCoreApplication::processEvents();
        return spinUntil([&] {
            const std::optional<EmailMessage> shown = vm->selectedMessage();
            return shown && shown->textBody == bodies.at(i);
        });
    };
    for (int i = 0; i < 3; ++i) {
        QVERIFY2(open(i), qPrintable(QStringLiteral("long body %1").arg(i)));
        // From the second opening on, this holds only if the body read before has been let go; two
        // of them would take 12582912 bytes.
        QVERIFY2(held() <= oneBody, qPrintable(QStringLiteral("%1 bytes held reading body %2").arg(held()).arg(i)));
    }
    QVERIFY(open(3));
    // An ordinary body is below the limit and is not counted, so zero means the last long one has
    // gone from every list.
    QCOMPARE(held(), qint64(0));
    QVERIFY(open(0));
    QVERIFY(!vm->bodyLoadFailures().contains(ids.at(0)));
    // Letting a body go must affect memory only. The bodies are ASCII, so the characters SQLite
    // counts equal the code units.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(column(f, QStringLiteral("length(text_body)"), ids.at(i)), qint64(length));
    // The conversation's export reads the bodies the lists let go from their rows.
    f.store().installAsShared();
    // The exporter reaches the store through shared access. A guard removes it because each check
    // below may return early, and the pointer would otherwise outlive this fixture's store.
    const auto uninstall = qScopeGuard([] { EmailStoreAccess::install(nullptr); });
    // Reading the ordinary message first empties the lists of long bodies, so the export cannot
    // find them in memory.
    QVERIFY(open(3));
    const QList<EmailMessage> thread = EmailThreadExporter::shared().threadMessages(*vm->selectedMessage());
    QCOMPARE(thread.size(), 4);
    // Bodies are matched by id, so the test does not depend on the order in which the exporter
    // returns the thread.
    for (const EmailMessage &m : thread)
        QCOMPARE(m.textBody, bodies.at(ids.indexOf(m.id)));
}

// A row whose body has no cache stamp (a local Sent copy, a file of an older build) is still read
// back from the database once its list let the long body go: the server may hold no copy at all.
void TestViewModelReading::longBodyWithoutCacheStampComesBackFromItsRow()
{
    ViewModelFixture f(QStringLiteral("vm-long-unstamped"));
    const EmailAccount account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    f.publishFolders();
    f.preferences().set<Setting::emailMarkAsReadDelaySeconds>(-1);
    EmailMessage m = StoreFixture::message(account.id, inbox.id, -60, QStringLiteral("<unstamped@example.org>"));
    m.uid = 7;
    m.textBody = QString(qsizetype(3) << 20, QChar(u'z'));
    m.isBodyLoaded = true;
    // Without a stamp there is no age to judge, so the seven-day rule alone cannot decide that the
    // stored text is usable.
    m.bodyCachedAt = std::nullopt;
    f.data().save(m);
    f.loadFolderIntoStore(inbox.id, 1);
    auto vm = f.makeViewModel();
    vm->setMessages(f.store().messages().value(inbox.id));
    QCOMPARE(vm->messages().size(), 1);
    // The list must lack the body before the message is opened; otherwise the wait below would
    // prove nothing about reading the row.
    QVERIFY(!vm->messages().constFirst().textBody);
    vm->selectMessage(vm->messages().constFirst());
    QCoreApplication::processEvents();
    QVERIFY(spinUntil([&] {
        const std::optional<EmailMessage> shown = vm->selectedMessage();
        return shown && shown->textBody == m.textBody;
    }));
    // The fixture's server is offline, so a missing failure entry shows that the body did not
    // depend on a fetch.
    QVERIFY(!vm->bodyLoadFailures().contains(m.id));
}

// A copy filed in the local Sent folder after a send (no cache stamp, no server copy) is listed
// without its long body like any other message not being read; opened, the body comes back from
// its row, and it goes again once another message is read.
void TestViewModelReading::localSentCopyListsNoLongBody()
{
    ViewModelFixture f(QStringLiteral("vm-long-local-sent"));
    const EmailAccount account = f.addAccount();
    f.addFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    const EmailFolder sent = f.addFolder(account.id, QStringLiteral("__LocalSent__"), EmailFolderType::sent);
    f.publishFolders();
    f.preferences().set<Setting::emailMarkAsReadDelaySeconds>(-1);
    // This short message gives the test something else to read, which is what makes the long body
    // go again.
    EmailMessage earlier = StoreFixture::message(account.id, sent.id, -600, QString());
    earlier.messageId.reset();
    earlier.textBody = QStringLiteral("An earlier sent message.");
    earlier.isBodyLoaded = true;
    f.data().save(earlier);
    f.loadFolderIntoStore(sent.id, 1);

    EmailMessage copy = StoreFixture::message(account.id, sent.id, -10, QString());
    copy.messageId.reset();
    // With neither a UID nor a Message-ID, nothing could find this message on a server; its row is
    // the only source of the body.
    copy.uid.reset();
    copy.subject = QStringLiteral("A long message sent from here");
    copy.textBody = QString(qsizetype(3) << 20, QChar(u's'));
    copy.isBodyLoaded = true;
    copy.isRead = true;
    copy.bodyCachedAt = std::nullopt;
    // The copy is saved through the store and not written to the database by the fixture, because
    // the point is what the store then keeps in its own list.
    QVERIFY(await(f.store().saveFetchedMessages({copy}, sent)).ok());
    const auto longListed = [&](const QList<EmailMessage> &list) {
        return std::count_if(list.cbegin(), list.cend(), &heldBody::isLong);
    };
    QCOMPARE(f.store().messages().value(sent.id).size(), 2);
    QCOMPARE(longListed(f.store().messages().value(sent.id)), 0);
    // The list is without the body while the row holds all 3145728 characters, so nothing was cut
    // when it was saved.
    QCOMPARE(column(f, QStringLiteral("length(text_body)"), copy.id), qint64(copy.textBody->size()));

    auto vm = f.makeViewModel();
    vm->setSelectedFolderId(sent.id);
    vm->setMessages(f.store().messages().value(sent.id));
    QCOMPARE(longListed(vm->messages()), 0);
    const auto open = [&](const QUuid &id, const std::optional<QString> &body) {
        const auto listed = std::find_if(vm->messages().cbegin(), vm->messages().cend(),
                                         [&](const EmailMessage &m) { return m.id == id; });
        if (listed == vm->messages().cend())
            return false;
        vm->selectMessage(*listed);
        QCoreApplication::processEvents();
        return spinUntil([&] {
            const std::optional<EmailMessage> shown = vm->selectedMessage();
            return shown && shown->textBody == body;
        });
    };
    // Opening the copy, leaving it and opening it again checks that the body can be let go more
    // than once and still come back from the row.
    QVERIFY(open(copy.id, copy.textBody));
    QVERIFY(!vm->bodyLoadFailures().contains(copy.id));
    QVERIFY(open(earlier.id, earlier.textBody));
    // Once the short message is shown, neither the store nor the view model may still hold the
    // long body.
    QCOMPARE(longListed(f.store().messages().value(sent.id)), 0);
    QCOMPARE(longListed(vm->messages()), 0);
    QVERIFY(open(copy.id, copy.textBody));
    QVERIFY(!vm->bodyLoadFailures().contains(copy.id));
}

void TestViewModelReading::orphanRescueStaysInTheAccount()
{
    ViewModelFixture f(QStringLiteral("vm-orphan"));
    const EmailAccount mine = f.addAccount();
    const EmailAccount other = f.addAccount([](EmailAccount &a) {
        a.emailAddress = QStringLiteral("other@example.org");
        a.isDefault = false;
    });
    const EmailFolder theirs = f.addFolder(other.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    f.publishFolders();
    // The donor has the orphan's Message-ID but belongs to another account. A rescue that matched
    // by Message-ID alone would show this person's text in the wrong mailbox.
    EmailMessage donor = StoreFixture::message(other.id, theirs.id, -60, QStringLiteral("<same@example.org>"));
    donor.textBody = QStringLiteral("foreign body");
    f.data().save(donor);
    f.loadFolderIntoStore(theirs.id, 1);
    EmailMessage orphan = StoreFixture::message(mine.id, std::nullopt, -60, QStringLiteral("<same@example.org>"));
    orphan.folderId = QUuid::createUuid(); // a folder nobody knows
    auto vm = f.makeViewModel();
    await(vm->loadMessageBody(orphan));
    QCOMPARE(vm->bodyLoadFailures().value(orphan.id), QStringLiteral("无法定位邮件所在文件夹，请刷新文件夹列表后重试"));

    // A copy of the same account, in a folder the folder list does not show, lends its body.
    const EmailFolder hidden = f.addFolder(mine.id, QStringLiteral("Hidden"), EmailFolderType::custom);
    EmailMessage sibling = StoreFixture::message(mine.id, hidden.id, -60, QStringLiteral("<same@example.org>"));
    sibling.textBody = QStringLiteral("own body");
    f.data().save(sibling);
    f.loadFolderIntoStore(hidden.id, 1);
    QVERIFY(!vm->locateFolderForBody(hidden.id, mine.id));
    // This time the orphan is in the loaded list, so the rescued body can be seen there. The
    // failure recorded by the first attempt must also be gone.
    vm->setMessages({orphan});
    await(vm->loadMessageBody(orphan));
    QVERIFY(!vm->bodyLoadFailures().contains(orphan.id));
    QCOMPARE(vm->messages().constFirst().textBody, QStringLiteral("own body"));
    QVERIFY(vm->messages().constFirst().isBodyLoaded);
}

void TestViewModelReading::foreignFolderIsNotBorrowed()
{
    ViewModelFixture f(QStringLiteral("vm-pairing"));
    const EmailAccount mine = f.addAccount();
    const EmailAccount other = f.addAccount([](EmailAccount &a) {
        a.emailAddress = QStringLiteral("other@example.org");
        a.isDefault = false;
    });
    const EmailFolder theirs = f.addFolder(other.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    f.publishFolders();
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(other.id);
    vm->setSelectedFolderId(theirs.id);
    // The message has no folder and no Message-ID, so neither its own folder nor the rescue can
    // help. The only folder left to borrow is the selected one, which belongs to the other
    // account.
    EmailMessage m = StoreFixture::message(mine.id, std::nullopt, -60, QString());
    m.messageId.reset();
    // The selected folder belongs to another account: never used for this message.
    QVERIFY(!vm->locateFolderForBody(theirs.id, mine.id));
    await(vm->loadMessageBody(m));
    QCOMPARE(vm->bodyLoadFailures().value(m.id), QStringLiteral("无法定位邮件所在文件夹，请刷新文件夹列表后重试"));
}

void TestViewModelReading::fetchFailureInTheInterfaceLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("shown");
    // This program's own refusal, in the interface language and without the Chinese text behind it.
    QTest::newRow("en") << QStringLiteral("en")
                        << QStringLiteral(
                               "The server has not given this message a UID yet; refresh the folder and try again");
    QTest::newRow("zh-Hans") << QStringLiteral("zh-Hans") << QStringLiteral("邮件 UID 不存在");
}

void TestViewModelReading::fetchFailureInTheInterfaceLanguage()
{
    QFETCH(QString, language);
    QFETCH(QString, shown);
    // The guard stays alive to the end of the test, because the failure text is built while the
    // body loads.
    const auto restore = interfaceLanguage(language);
    ViewModelFixture f(QStringLiteral("vm-fetchfailure"));
    // The folder is known here and only the UID is missing, so the refusal concerns the UID and
    // not the folder.
    const Local s = oneMessage(f, [](EmailMessage &m) { m.uid.reset(); });
    auto vm = f.makeViewModel();
    vm->setMessages({s.message});
    await(vm->loadMessageBody(s.message));
    QCOMPARE(vm->bodyLoadFailures().value(s.message.id), shown);
}

void TestViewModelReading::folderFailureInTheInterfaceLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("shown");
    QTest::newRow("en") << QStringLiteral("en")
                        << QStringLiteral(
                               "The message's folder could not be found. Refresh the folder list and try again.");
    QTest::newRow("zh-Hans") << QStringLiteral("zh-Hans")
                             << QStringLiteral("无法定位邮件所在文件夹，请刷新文件夹列表后重试");
}

void TestViewModelReading::folderFailureInTheInterfaceLanguage()
{
    QFETCH(QString, language);
    QFETCH(QString, shown);
    const auto restore = interfaceLanguage(language);
    ViewModelFixture f(QStringLiteral("vm-folderfailure"));
    const EmailAccount mine = f.addAccount();
    f.publishFolders();
    EmailMessage orphan = StoreFixture::message(mine.id, std::nullopt, -60, QString());
    // Without a Message-ID the rescue has nothing to match, and the random folder id below belongs
    // to no folder, so the folder failure is the only outcome.
    orphan.messageId.reset();
    orphan.folderId = QUuid::createUuid();
    auto vm = f.makeViewModel();
    await(vm->loadMessageBody(orphan));
    QCOMPARE(vm->bodyLoadFailures().value(orphan.id), shown);
}

void TestViewModelReading::truncatedSizeText()
{
    ViewModelFixture f(QStringLiteral("vm-trunc"));
    auto vm = f.makeViewModel();
    const QUuid id = QUuid::createUuid();
    QVERIFY(!vm->isBodyTruncated(id));
    QVERIFY(!vm->truncatedOriginalSizeText(id));
    // Sizes are shown in decimal megabytes: 12500000 bytes divided by 1000000 gives 12.5, where a
    // division by 1048576 would give about 11.9. An id without an entry counts as not truncated
    // and has no size text, as checked above.
    vm->modifyTruncatedMessageInfo([&](EmailViewModel::SizeById &info) { info.insert(id, 12'500'000); });
    QVERIFY(vm->isBodyTruncated(id));
    QCOMPARE(*vm->truncatedOriginalSizeText(id), QStringLiteral("12.5 MB"));
}

void TestViewModelReading::rigHtmlOnlyBodyAndLateWrites()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    const RigUser user = newRigUser(QStringLiteral("vmbody"));
    QVERIFY(!user.address.isEmpty());
    // The only body part is HTML, so any text shown for this message must have been converted from
    // it.
    const QByteArray html = "From: a@example.org\r\nTo: " + user.address.toUtf8() +
        "\r\nSubject: Html only\r\nMessage-ID: <html.only@example.org>\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
        "MIME-Version: 1.0\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n<p>Hello</p><p>World</p>\r\n";
    QVERIFY(appendMessage(user, QStringLiteral("INBOX"), html) > 0);
    QVERIFY(appendDated(user, QStringLiteral("INBOX"),
                        {QDateTime::currentDateTimeUtc().addSecs(-120), QDateTime::currentDateTimeUtc().addSecs(-60)}));
    ViewModelFixture f(QStringLiteral("vm-rigbody"), true, rigMailOptions(user.password));
    EmailAccount account = rigAccount(user);
    account.isDefault = true;
    f.data().db().write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, account); });
    await(f.store().loadAccounts());
    const EmailFolder inbox(QUuid::createUuid(), account.id, QStringLiteral("INBOX"), EmailFolderType::inbox,
                            QStringLiteral("INBOX"), 0, 0);
    // The steps after this use the folder the store returns, not the local one, so their ids match
    // what the store keeps.
    const auto merged = await(f.store().findOrMergeFolder(inbox));
    QVERIFY(merged);
    const auto synced = await(f.store().syncFolder(account, *merged, 200, &f.mail()));
    QVERIFY(synced);
    // The HTML message and the two dated ones make three.
    QCOMPARE(synced->saved.size(), 3);
    f.loadFolderIntoStore(merged->id, 3);
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(account.id);
    vm->setSelectedFolderId(merged->id);
    QList<EmailMessage> list = synced->saved;
    vm->setMessages(list);
    EmailMessage htmlOnly;
    QList<EmailMessage> plain;
    // The messages are told apart by subject, so the order in which the sync returns them does not
    // matter.
    for (const EmailMessage &m : list) {
        if (m.subject == QStringLiteral("Html only"))
            htmlOnly = m;
        else
            plain.append(m);
    }
    QCOMPARE(plain.size(), 2);

    // HTML only: an empty text first, then the converted text; the database keeps the empty text.
    QList<std::optional<QString>> seen;
    // Every change of the list adds the text this message has at that moment, which makes the
    // order of the two updates visible and not just the final state.
    connect(vm.get(), &EmailViewModel::messagesChanged, vm.get(), [&] {
        for (const EmailMessage &m : vm->messages())
            if (m.id == htmlOnly.id)
                seen.append(m.textBody);
    });
    await(vm->loadMessageBody(htmlOnly));
    QVERIFY(!vm->bodyLoadFailures().contains(htmlOnly.id));
    // The converted text may arrive after the load has finished, so the test waits for a text that
    // is present and not empty.
    QVERIFY(spinUntil([&] { return !seen.isEmpty() && seen.last() && !seen.last()->isEmpty(); }));
    const EmailMessage shown = *std::find_if(vm->messages().cbegin(), vm->messages().cend(),
                                             [&](const EmailMessage &m) { return m.id == htmlOnly.id; });
    QCOMPARE(*shown.textBody, EmailContentDecoder::htmlToPlainText(*shown.htmlBody));
    QVERIFY(shown.textBody->contains(QStringLiteral("World")));
    // The first update must carry a text that is present but empty, which differs from having no
    // text at all.
    QCOMPARE(seen.constFirst(), QStringLiteral(""));
    QCOMPARE(f.data().scalar(QStringLiteral("SELECT LENGTH(text_body) FROM email_messages WHERE id = ?"),
                             {uuid::toText(htmlOnly.id)}),
             0);
    // The row counts as loaded although its text is empty, since the HTML is the body.
    QCOMPARE(column(f, QStringLiteral("is_body_loaded"), htmlOnly.id), 1);

    // A star set while the body was on its way survives: the caller's copy is an old one.
    const EmailMessage stale = plain.at(0);
    QVERIFY(f.store().message(stale.id));
    EmailMessage starred = *f.store().message(stale.id);
    starred.isStarred = true;
    starred.tags = {QStringLiteral("keep")};
    QVERIFY(await(f.store().updateMessage(starred, EmailStore::UserStateChange::apply)));
    await(vm->loadMessageBody(stale));
    QCOMPARE(column(f, QStringLiteral("is_starred"), stale.id), 1);
    QVERIFY(f.store().message(stale.id)->isStarred);
    QCOMPARE(f.store().message(stale.id)->tags, QStringList{QStringLiteral("keep")});
    QVERIFY(f.store().message(stale.id)->textBody->startsWith(QStringLiteral("Body")));

    // Deleted while the body was on its way: nothing is written, no row comes back.
    const EmailMessage gone = plain.at(1);
    // The row and the copy in memory are both removed, but the caller still holds the message. A
    // write that inserts missing rows would bring it back.
    f.data().db().write([&](SqliteConnection &c) {
        c.execute(QStringLiteral("DELETE FROM email_messages WHERE id = ?"), {uuid::toText(gone.id)});
    });
    f.store().removeMessageFromMemory(gone, merged->id);
    await(vm->loadMessageBody(gone));
    QCOMPARE(
        f.data().scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE id = ?"), {uuid::toText(gone.id)}),
        0);
}

void TestViewModelReading::rigMissingUidAndRetry()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    const RigUser user = newRigUser(QStringLiteral("vmretry"));
    QVERIFY(!user.address.isEmpty());
    QVERIFY(appendDated(user, QStringLiteral("INBOX"), {QDateTime::currentDateTimeUtc().addSecs(-60)}));
    ViewModelFixture f(QStringLiteral("vm-rigretry"), true, rigMailOptions(user.password));
    EmailAccount account = rigAccount(user);
    account.isDefault = true;
    f.data().db().write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, account); });
    await(f.store().loadAccounts());
    const EmailFolder inbox(QUuid::createUuid(), account.id, QStringLiteral("INBOX"), EmailFolderType::inbox,
                            QStringLiteral("INBOX"), 0, 0);
    const auto merged = await(f.store().findOrMergeFolder(inbox));
    QVERIFY(merged);
    const auto synced = await(f.store().syncFolder(account, *merged, 200, &f.mail()));
    QVERIFY(synced);
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(account.id);
    vm->setSelectedFolderId(merged->id);
    EmailMessage withUid = synced->saved.constFirst();
    // Both copies have the same id, so the failure caused by the one without a UID is recorded for
    // the message in the list.
    EmailMessage noUid = withUid;
    noUid.uid.reset();
    vm->setMessages({withUid});
    await(vm->loadMessageBody(noUid));
    QVERIFY(vm->bodyLoadFailures().contains(withUid.id));
    QVERIFY(!vm->bodyLoadFailures().value(withUid.id).isEmpty());

    // The retry clears the failure at once, refreshes the folders silently and loads again.
    QSignalSpy folderFlag(vm.get(), &EmailViewModel::isLoadingFoldersChanged);
    vm->retryLoadMessageBody(withUid);
    // No event has been processed since the call, so the failure must have been cleared inside it
    // and not when the new load ends.
    QVERIFY(!vm->bodyLoadFailures().contains(withUid.id));
    QVERIFY(spinUntil([&] { return vm->messages().constFirst().isBodyLoaded; }));
    QVERIFY(!vm->bodyLoadFailures().contains(withUid.id));
    // The flag never changed, so the folder refresh did not show itself as a folder load.
    QCOMPARE(folderFlag.count(), 0);
    QVERIFY(vm->messages().constFirst().textBody->startsWith(QStringLiteral("Body")));
}

void TestViewModelReading::analysisPrivacyGate_data()
{
    QTest::addColumn<int>("kind"); // 0 super privacy, 1 privacy-mode account, 2 locked account
    QTest::newRow("super privacy") << 0;
    QTest::newRow("privacy-mode account") << 1;
    QTest::newRow("locked account") << 2;
}

void TestViewModelReading::analysisPrivacyGate()
{
    QFETCH(int, kind);
    ViewModelFixture f(QStringLiteral("vm-aigate"));
    AIParts ai(f);
    // Both bodies are long enough to be translated, so it is the privacy setting and not the
    // length that stops the requests.
    const Local s = oneMessage(
        f,
        [](EmailMessage &m) {
            m.textBody = QStringLiteral("Ein langer Text, der übersetzt werden könnte, wenn man nur dürfte. Wirklich.");
            m.htmlBody = QStringLiteral("<p>This is an English message that is long enough to be translated.</p>");
            m.isBodyLoaded = true;
        },
        [&](EmailAccount &a) {
            // Each kind turns on exactly one condition: 1 and 2 set it on the account, while 0
            // leaves the account open and uses the global setting below.
            a.isPrivacyModeEnabled = kind == 1;
            a.requiresBiometricUnlock = kind == 2;
        });
    if (kind == 0)
        f.preferences().set<Setting::emailSuperPrivacyMode>(true);
    auto vm = f.makeViewModel([&](EmailViewModel::Services &sv) { ai.install(sv); });
    vm->setMessages({s.message});
    vm->setSelectedMessageId(s.message.id);
    await(vm->analyzeMessageWithAI(s.message));
    vm->toggleOptimization(s.message);
    QCOMPARE(vm->errorMessage(), QStringLiteral("隐私模式下不会把邮件内容发送给 AI 服务"));
    // The message is cleared so that the next check cannot pass on the text left by the
    // optimisation.
    vm->setErrorMessage(std::nullopt);
    vm->toggleTranslation(s.message);
    QCOMPARE(vm->errorMessage(), QStringLiteral("隐私模式下不会把邮件内容发送给 AI 服务"));
    // With Japanese as the language the English HTML would qualify for translation, so silence
    // here comes from the gate.
    f.preferences().set<Setting::defaultLanguage>(QStringLiteral("ja"));
    vm->autoTranslateIfNeeded(s.message);
    // Anything queued gets a chance to start before the counts are read; an empty list straight
    // after the calls would prove less.
    QCoreApplication::processEvents();
    QCOMPARE(ai.service->calls, QStringList());
    QCOMPARE(ai.requests(), 0);
}

void TestViewModelReading::analysisAsksOnlyMissingParts()
{
    ViewModelFixture f(QStringLiteral("vm-aimissing"));
    AIParts ai(f);
    // The provider gives this one answer to every request, and only the priority check depends on
    // its meaning.
    ai.fake.setPieces({QStringLiteral("high")});
    const Local s = oneMessage(f, [](EmailMessage &m) {
        m.textBody = QStringLiteral("Please send the report.");
        m.isBodyLoaded = true;
        m.aiTags = {QStringLiteral("work")};
        m.aiSummary = QStringLiteral("done before");
    });
    auto vm = f.makeViewModel([&](EmailViewModel::Services &sv) { ai.install(sv); });
    vm->setMessages({s.message});
    await(vm->analyzeMessageWithAI(s.message));
    // Tags and summary exist already, so only the other two parts are asked, the priority before
    // the action items.
    QCOMPARE(ai.service->calls, (QStringList{QStringLiteral("priority"), QStringLiteral("actions")}));
    QCOMPARE(ai.requests(), 2);
    QCOMPARE(f.store().message(s.message.id)->aiPriority, EmailPriority::high);
    QCOMPARE(vm->messages().constFirst().aiPriority, EmailPriority::high);
    // The part that was not asked must come through the save unchanged.
    QCOMPARE(vm->messages().constFirst().aiTags, QStringList{QStringLiteral("work")});
}

void TestViewModelReading::analysisFailureSavesNothing()
{
    ViewModelFixture f(QStringLiteral("vm-aifail"));
    AIParts ai(f);
    // The tags request succeeds with this answer, so there is a partial result that could be saved
    // by mistake.
    ai.fake.setPieces({QStringLiteral("tag1, tag2")});
    ai.service->failPriority = true;
    const Local s = oneMessage(f, [](EmailMessage &m) {
        m.textBody = QStringLiteral("Body");
        m.isBodyLoaded = true;
    });
    auto vm = f.makeViewModel([&](EmailViewModel::Services &sv) { ai.install(sv); });
    vm->setMessages({s.message});
    await(vm->analyzeMessageWithAI(s.message));
    // Summary and action items are missing from the list: the first failure ends the analysis.
    QCOMPARE(ai.service->calls, (QStringList{QStringLiteral("tags"), QStringLiteral("priority")}));
    QVERIFY(f.store().message(s.message.id)->aiTags.isEmpty());
    QVERIFY(vm->messages().constFirst().aiTags.isEmpty());
    // An empty string and an empty JSON list both count as no tags, so only real tags would be
    // found here.
    QCOMPARE(f.data().scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE ai_tags IS NOT NULL AND "
                                            "ai_tags NOT IN ('', '[]')")),
             0);
    // A failed analysis stays silent; the user sees no error for it.
    QVERIFY(!vm->errorMessage());
}

void TestViewModelReading::readMarkDuringAnalysisSurvives()
{
    ViewModelFixture f(QStringLiteral("vm-airead"));
    AIParts ai(f);
    ai.fake.setPieces({QStringLiteral("a summary")});
    // With tags, priority and action items turned off, only the summary is asked, so one gate
    // holds the whole analysis.
    f.preferences().set<Setting::emailAISmartTaggingEnabled>(false);
    f.preferences().set<Setting::emailAIPriorityDetectionEnabled>(false);
    f.preferences().set<Setting::emailAIActionItemsEnabled>(false);
    const Local s = oneMessage(f, [](EmailMessage &m) {
        m.textBody = QStringLiteral("Body");
        m.isBodyLoaded = true;
        m.isRead = false;
    });
    auto vm = f.makeViewModel([&](EmailViewModel::Services &sv) { ai.install(sv); });
    vm->setMessages({s.message});
    ai.service->gate.closed = true;
    bool done = false;
    // Everything is passed as a parameter and nothing is captured, because parameters are copied
    // into the coroutine's frame, while captures live in the lambda object.
    auto run = [](EmailViewModel *vm, EmailMessage m, bool *done) -> QCoro::Task<> {
        auto analysing = vm->analyzeMessageWithAI(std::move(m));
        co_await std::move(analysing);
        *done = true;
    };
    // The task is not awaited: it starts at once, stops at the closed gate and goes on running
    // after the returned object is dropped. The test must therefore wait for done, which points to
    // a local variable.
    run(vm.get(), s.message, &done);
    // The user reads the message while the AI is still thinking.
    QVERIFY(await(f.store().setReadStateForMessageCopies(s.message, true)));
    vm->applyReadStateToLoadedLists(true, s.message, {s.message.id});
    ai.service->gate.open();
    QVERIFY(spinUntil([&] { return done; }));
    // The mark is checked in the row, in the store and in the view model's list, as each could be
    // overwritten separately.
    QCOMPARE(column(f, QStringLiteral("is_read"), s.message.id), 1);
    QVERIFY(f.store().message(s.message.id)->isRead);
    QVERIFY(vm->messages().constFirst().isRead);
    QCOMPARE(vm->messages().constFirst().aiSummary, QStringLiteral("a summary"));
}

void TestViewModelReading::translationCutAndCache_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("cut");
    // The limit itself still fits, and one character more is cut.
    QTest::newRow("15 000") << 15000 << false;
    QTest::newRow("15 001") << 15001 << true;
}

void TestViewModelReading::translationCutAndCache()
{
    QFETCH(int, length);
    QFETCH(bool, cut);
    ViewModelFixture f(QStringLiteral("vm-translate"));
    AIParts ai(f);
    ai.fake.setPieces({QStringLiteral("<p>translated</p>")});
    // "é" written decomposed: two code units, one character.
    QString body;
    // The body has 30000 code units for 15000 characters. A limit counted in code units would cut
    // the first case too, and could separate a letter from its accent.
    for (int i = 0; i < length; ++i)
        body += QStringLiteral("e\u0301");
    const Local s = oneMessage(f, [&](EmailMessage &m) {
        m.textBody = body;
        m.isBodyLoaded = true;
    });
    {
        // The view model lives only in this block, so the translations it holds in memory are gone
        // when the second one is created.
        auto vm = f.makeViewModel([&](EmailViewModel::Services &sv) { ai.install(sv); });
        vm->setSelectedMessageId(s.message.id);
        vm->toggleTranslation(s.message, QStringLiteral("English"));
        // The state is set inside the call, before any answer can have arrived.
        QVERIFY(vm->isTranslating(s.message));
        QVERIFY(spinUntil([&] { return vm->hasTranslation(s.message); }));
        QCOMPARE(*vm->translatedBody(s.message), QStringLiteral("<p>translated</p>"));
        QCOMPARE(ai.service->translated.size(), 1);
        const QString sent = ai.service->translated.constFirst();
        if (cut) {
            // For 15001 characters the first 15000 are sent, followed by the notice that the
            // original was cut.
            QCOMPARE(sent, text::graphemePrefix(body, 15000) + QStringLiteral("\n\n…（原文过长，已截断）"));
        } else {
            QCOMPARE(sent, body);
        }
        // Back to the original asks nothing.
        vm->toggleTranslation(s.message, QStringLiteral("English"));
        QVERIFY(!vm->hasTranslation(s.message));
    }
    // A new window finds the database cache.
    const int before = ai.requests();
    auto vm = f.makeViewModel([&](EmailViewModel::Services &sv) { ai.install(sv); });
    vm->toggleTranslation(s.message, QStringLiteral("English"));
    QVERIFY(spinUntil([&] { return vm->hasTranslation(s.message); }));
    // The translation appeared without another request, so it came from the database.
    QCOMPARE(ai.requests(), before);
}

void TestViewModelReading::autoTranslateRules_data()
{
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("ignored");
    QTest::addColumn<bool>("translated");
    // Apart from the last row, the samples are longer than 40 characters, so the language alone
    // decides whether they are translated.
    const QString english = QStringLiteral("This message is written in plain English and it is long enough to count.");
    const QString japanese = QStringLiteral(
        "これは日本語で書かれたメッセージです。十分な長さがあるので翻訳の対象になります。よろしくお願いします。");
    const QString chinese = QStringLiteral(
        "这是一封用中文写的邮件，内容足够长，可以作为自动翻译的测试样本，请查收并回复，谢谢大家的支持与帮助。");
    QTest::newRow("English UI, English mail") << "en" << english << QStringList() << false;
    QTest::newRow("Chinese UI, English mail") << "zh-Hans" << english << QStringList() << true;
    QTest::newRow("ignored ja") << "zh-Hans" << japanese << QStringList{QStringLiteral("ja")} << false;
    QTest::newRow("ja not ignored") << "zh-Hans" << japanese << QStringList() << true;
    // Cantonese and Chinese count as the same language here, so mail in Chinese is not foreign to
    // a Cantonese interface.
    QTest::newRow("Cantonese UI, Chinese mail") << "yue" << chinese << QStringList() << false;
    // The note has 19 characters, so it is left alone although its language is foreign to the
    // interface.
    QTest::newRow("under 40 characters") << "zh-Hans"
                                         << "Short English note." << QStringList() << false;
}

void TestViewModelReading::autoTranslateRules()
{
    QFETCH(QString, interface);
    QFETCH(QString, body);
    QFETCH(QStringList, ignored);
    QFETCH(bool, translated);
    ViewModelFixture f(QStringLiteral("vm-autotr"));
    AIParts ai(f);
    ai.fake.setPieces({QStringLiteral("<p>done</p>")});
    f.preferences().set<Setting::defaultLanguage>(interface);
    f.preferences().set<Setting::emailAutoTranslateIgnoredLanguages>(ignored);
    const Local s = oneMessage(f, [&](EmailMessage &m) {
        // The class attribute is there to be removed: the check below expects the same element
        // without it.
        m.htmlBody = QStringLiteral("<div class=\"x\">") + body + QStringLiteral("</div>");
        m.isBodyLoaded = true;
    });
    auto vm = f.makeViewModel([&](EmailViewModel::Services &sv) { ai.install(sv); });
    vm->autoTranslateIfNeeded(s.message);
    if (translated) {
        QVERIFY(spinUntil([&] { return vm->hasTranslation(s.message); }));
        // The cleaned HTML goes out.
        QCOMPARE(ai.service->translated, QStringList{QStringLiteral("<div>") + body + QStringLiteral("</div>")});
    } else {
        // A refusal is decided inside the call, so there is no need to wait before looking.
        QVERIFY(!vm->isTranslating(s.message));
        QCOMPARE(ai.service->calls, QStringList());
    }
    // Automatic translation works in the background and must leave no error, whether it ran or
    // not.
    QVERIFY(!vm->errorMessage());
}

void TestViewModelReading::optimisationRevertNeedsNoAI()
{
    ViewModelFixture f(QStringLiteral("vm-optimise"));
    AIParts ai(f);
    ai.fake.setPieces({QStringLiteral("<p>tidy</p>")});
    const Local s = oneMessage(f, [](EmailMessage &m) { m.htmlBody = QStringLiteral("<p>messy</p>"); });
    auto vm = f.makeViewModel([&](EmailViewModel::Services &sv) { ai.install(sv); });
    EmailMessage textOnly = s.message;
    textOnly.htmlBody.reset();
    // Without HTML the request is refused with a message before the service is called, as the
    // single recorded call further down confirms.
    vm->toggleOptimization(textOnly);
    QCOMPARE(vm->errorMessage(), QStringLiteral("此邮件没有HTML内容可优化"));
    vm->toggleOptimization(s.message);
    vm->toggleOptimization(s.message); // a second call while running does nothing
    QVERIFY(vm->isOptimizing(s.message));
    QVERIFY(spinUntil([&] { return vm->hasOptimizedHTML(s.message); }));
    QVERIFY(!vm->isOptimizing(s.message));
    QCOMPARE(*vm->optimizedHTML(s.message), QStringLiteral("<p>tidy</p>"));
    QCOMPARE(ai.service->calls, QStringList{QStringLiteral("beautify")});
    // Without a usable AI configuration the revert still works.
    f.preferences().setAIServiceProfiles({});
    // A toggle on a message that already has optimised HTML only removes it, so it needs no
    // profile and adds no call.
    vm->toggleOptimization(s.message);
    QVERIFY(!vm->hasOptimizedHTML(s.message));
    QCOMPARE(ai.service->calls.size(), 1);
    // Cancelling drops a late answer.
    f.preferences().setAIServiceProfiles({});
    // The constructor sets a profile for its own provider, so the second view model can send a
    // request although the list was just emptied.
    AIParts again(f);
    again.fake.setPieces({QStringLiteral("<p>late</p>")});
    auto vm2 = f.makeViewModel([&](EmailViewModel::Services &sv) { again.install(sv); });
    vm2->toggleOptimization(s.message);
    vm2->cancelOptimization(s.message.id);
    QVERIFY(!vm2->isOptimizing(s.message));
    // The service has its answer at this point, and the events processed next let the view model's
    // side finish. Checking earlier could pass merely because the answer was still on its way.
    QVERIFY(spinUntil([&] { return again.service->finished == 1; }));
    QCoreApplication::processEvents();
    QVERIFY(!vm2->hasOptimizedHTML(s.message));
}

// Gate and the test class are Q_OBJECT types defined in this source file, so the moc output is
// included at the end, after both definitions.
ORVELLE_TEST(TestViewModelReading)
#include "test_view_model_reading.moc"
