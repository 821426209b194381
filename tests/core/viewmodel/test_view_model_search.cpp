// Search: the local matching rules, the merge of server hits, when the server is asked (counted in
// the rig's protocol log), re-runs that reuse server hits, and stale or cancelled searches.
#include "database/email_account_row.h"
#include "platform/text.h"
#include "rig_mail.h"
#include "test_env.h"
#include "test_registry.h"
#include "view_model_fixture.h"

#include <QMutex>
#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {
// Client lines of every IMAP session of the mail service.
struct ProtocolTrace {
    // Sessions append from their own threads while a test reads the list, so both sides lock this.
    // It is public because the logging lambda in tracedOptions takes the lock itself.
    QMutex mutex;
    QStringList lines;
    // Looks only at lines the client sent and matches the part by case, as a plain substring.
    // Lines are never removed, so a test that has already caused traffic has to compare a count
    // taken before with one taken after.
    int count(const QString &part)
    {
        QMutexLocker lock(&mutex);
        int n = 0;
        for (const QString &l : std::as_const(lines))
            if (l.startsWith(QStringLiteral("C: ")) && l.contains(part))
                ++n;
        return n;
    }
    // Counts the lines of both directions without looking at the prefix. Zero therefore means that
    // no session logged anything at all, which is stronger than a zero from count().
    int all()
    {
        QMutexLocker lock(&mutex);
        return int(lines.size());
    }
};

EmailService::Options tracedOptions(const QString &password, std::shared_ptr<ProtocolTrace> trace)
{
    EmailService::Options o = rigMailOptions(password);
    // Both lambdas hold the shared pointer by value, so the trace stays alive as long as a session
    // can still log, even if the test function has already returned. Each session configured here
    // writes to the same trace, which makes the counts totals over all connections.
    o.configureSession = [trace](MailSessionConfig &c, const EmailAccount &) {
        c.protocolLog = [trace](const QString &line) {
            QMutexLocker lock(&trace->mutex);
            trace->lines.append(line);
        };
    };
    return o;
}

// Gives each message its own random account and leaves folder, uid and Message-ID unset. Tests
// tell such messages apart by subject, which is why the expected values are lists of subjects.
EmailMessage message(const QString &subject, const QStringList &tags = {}, const QStringList &aiTags = {})
{
    EmailMessage m;
    m.accountId = QUuid::createUuid();
    m.subject = subject;
    m.tags = tags;
    m.aiTags = aiTags;
    return m;
}

QStringList subjects(const QList<EmailMessage> &list)
{
    QStringList s;
    for (const EmailMessage &m : list)
        s << m.subject;
    return s;
}

// Compares the path exactly, case included, and reads the store rather than the server. The
// folders must already have been merged in by selectRigAccount, otherwise the result is nullopt.
std::optional<EmailFolder> folderAt(ViewModelFixture &f, const QUuid &accountId, const QString &path)
{
    for (const EmailFolder &folder : f.store().folders(accountId))
        if (folder.path == path)
            return folder;
    return std::nullopt;
}

// The rig account selected in the view model, its server folders in the store and the window.
EmailAccount selectRigAccount(ViewModelFixture &f, const RigUser &user, EmailViewModel &vm)
{
    EmailAccount account = rigAccount(user);
    account.isDefault = true;
    // The row goes straight into the database, so the store knows nothing of the account until
    // loadAccounts has run. Selecting the account comes after that.
    f.data().db().write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, account); });
    await(f.store().loadAccounts());
    vm.setSelectedAccountId(account.id);
    const auto fetched = await(f.mail().fetchFolders(account));
    // A failed listing is not reported here: the folder list then simply stays as the store has
    // it, and the callers' checks on the Reports folder or the folder count fail instead.
    if (fetched)
        for (const EmailFolder &folder : *fetched)
            await(f.store().findOrMergeFolder(folder));
    // The list is read back from the store and not taken from the fetched one, so that the window
    // and folderAt work with the same folder ids after the merge.
    vm.setFolders(f.store().folders(account.id));
    return account;
}

// A probe that holds the n-th list job (1-based) until released.
struct NthJobLatch {
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    // Counts the calls so far. Tests wait on it to learn that a job has reached the latch, and set
    // it to -1 to let one extra call pass: with hold at 1, that call counts as 0 and the reset to
    // 0 makes the next one number 1.
    std::atomic<int> entered{0};
    // With the counter starting at 0, the default of 0 holds nobody, because the first call
    // already counts as 1.
    int hold = 0;
    // The returned function keeps a bare pointer to the latch, so the latch must outlive
    // everything that may still call it.
    std::function<void()> probe()
    {
        return [this] {
            // Tests for equality, not for "at least": later jobs run past while the n-th one is
            // held. The tests depend on this, since a newer search has to finish while the older
            // one is still stuck.
            if (++entered != hold)
                return;
            std::unique_lock lock(mutex);
            // The predicate covers both spurious wake-ups and a release that came before the job
            // arrived, in which case the job does not wait at all.
            released.wait(lock, [&] { return open; });
        };
    }
    // Sets the flag under the mutex, so a job between testing the flag and going to sleep cannot
    // miss the wake-up. The flag is not set back, so a latch serves for one hold only.
    void release()
    {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        released.notify_all();
    }
};
} // namespace

// Qt Test runs initTestCase first and then the slots in the order declared; a slot ending in _data
// supplies the rows for the slot of the same name. Tests that need the mail rig skip themselves,
// the others run offline.
class TestViewModelSearch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void localMatching_data();
    void localMatching();
    void resultsFollowTheRule_data();
    void resultsFollowTheRule();
    void serverHitsAreListedOnce_data();
    void serverHitsAreListedOnce();
    void whenTheServerIsAsked_data();
    void whenTheServerIsAsked();
    void accountWideSearchAsksTenFolders();
    void lockedAccountMakesNoServerCall();
    void rerunReusesServerHits();
    void rerunAsksWhenTheTypedSearchWasCut();
    void newerQueryWins_data();
    void newerQueryWins();
    void emptyQueryAndAdvancedSearch();
    void largeResultPagesLikeTheFolderList_data();
    void largeResultPagesLikeTheFolderList();

private:
    // Stays default-constructed when the rig is not available, so a test has to check
    // rigAvailable() before it uses the address or password.
    RigUser m_user;
};

// Returns without QSKIP when there is no rig, because a skip in initTestCase would skip every test
// of the class, including those that need no server.
void TestViewModelSearch::initTestCase()
{
    if (!rigAvailable())
        return;
    m_user = newRigUser(QStringLiteral("vmsearch"));
    QVERIFY(!m_user.address.isEmpty());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QDateTime> dates;
    for (int i = 0; i < 3; ++i)
        dates << now.addSecs(-3600 * (i + 1));
    QVERIFY(createMailbox(m_user, QStringLiteral("Reports")));
    // Reports ends up with three messages under "Quarterly" and two under "Other". The 5 loaded
    // messages and the 3 hits expected further down come from these two lines.
    QVERIFY(appendDated(m_user, QStringLiteral("Reports"), dates, QStringLiteral("Quarterly")));
    QVERIFY(appendDated(m_user, QStringLiteral("Reports"), dates.mid(0, 2), QStringLiteral("Other")));
    // Creates Box00 to Box11. With Reports that makes at least 13 folders, more than the ten that
    // an account-wide search asks.
    for (int i = 0; i < 12; ++i)
        QVERIFY(createMailbox(m_user, QStringLiteral("Box%1").arg(i, 2, 10, QLatin1Char('0'))));
}

void TestViewModelSearch::localMatching_data()
{
    QTest::addColumn<QList<EmailMessage>>("messages");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("expected");
    const QList<EmailMessage> tagged{message(QStringLiteral("one"), {QStringLiteral("Work")}),
                                     message(QStringLiteral("two"), {}, {QStringLiteral("work")}),
                                     message(QStringLiteral("three"), {QStringLiteral("workshop")})};
    // A tag query compares the whole tag, so "workshop" is not a hit for "work", while a tag from
    // either list, in any case, is.
    QTest::newRow("tag plain") << tagged << "tag:work" << QStringList{"one", "two"};
    QTest::newRow("tag capitals and blanks") << tagged << "TAG:  Work\t" << QStringList{"one", "two"};
    // Only blanks and tabs are trimmed from the term. The term stays "work" plus a line break and
    // equals none of the tags.
    QTest::newRow("tag line break kept") << tagged << "tag:work\n" << QStringList{};
    // An empty term must find nothing here; treating it as contained in every tag would list all
    // three messages.
    QTest::newRow("prefix alone") << tagged << "tag:" << QStringList{};
    QTest::newRow("plain text finds tag parts") << tagged << "work" << QStringList{"one", "two", "three"};

    EmailMessage composed = message(QStringLiteral("Caf\u00e9 menu"));
    EmailMessage decomposed = message(QStringLiteral("Cafe\u0301 bill"));
    // The two subjects spell the accent with different code points, and so does the query compared
    // with the first one. They only agree once both sides are composed; the results still carry
    // their original spelling.
    QTest::newRow("nfc both sides") << QList<EmailMessage>{composed, decomposed} << "CAFE\u0301"
                                    << QStringList{"Caf\u00e9 menu", "Cafe\u0301 bill"};
    // Lower-casing leaves the sharp s as it is, whereas case folding would turn it into "ss" and
    // make this a hit.
    QTest::newRow("lower case, not folding")
        << QList<EmailMessage>{message(QStringLiteral("Stra\u00dfe"))} << "STRASSE" << QStringList{};

    EmailMessage sender = message(QStringLiteral("a"));
    sender.from = EmailContact(QStringLiteral("Zoë Example"), QStringLiteral("zoe@example.org"));
    EmailMessage body = message(QStringLiteral("b"));
    body.textBody = QStringLiteral("the launch code is BANANA");
    EmailMessage preview = message(QStringLiteral("c"));
    preview.preview = QStringLiteral("banana bread");
    const QList<EmailMessage> fields{sender, body, preview};
    QTest::newRow("sender name") << fields << "ZOË" << QStringList{"a"};
    QTest::newRow("body and preview") << fields << "banana" << QStringList{"b", "c"};
    // The leading blank is part of the term. The body has "is BANANA" with a blank before the
    // word, but the preview begins with the word, so only "b" is found.
    QTest::newRow("not trimmed") << fields << " banana" << QStringList{"b"};
}

void TestViewModelSearch::localMatching()
{
    QFETCH(QList<EmailMessage>, messages);
    QFETCH(QString, query);
    QFETCH(QStringList, expected);
    QCOMPARE(subjects(EmailViewModel::matchSearchLocally(messages, query)), expected);
}

// The rule written out plainly: the term in the lower-cased, composed text of any searched field
// (the HTML body is not one), or for a tag query a tag equal to it.
bool matchesByTheRule(const EmailMessage &m, const QString &query)
{
    auto prepared = [](const QString &s) { return text::nfc(s.toLower()); };
    if (query.left(4).toLower() == QStringLiteral("tag:")) {
        // Trimmed by hand because QString::trimmed() would also remove line breaks, and those have
        // to stay in the term.
        QString term = query.mid(4);
        while (!term.isEmpty() && (term.front() == u' ' || term.front() == u'\t'))
            term.remove(0, 1);
        while (!term.isEmpty() && (term.back() == u' ' || term.back() == u'\t'))
            term.chop(1);
        term = prepared(term);
        for (const QString &tag : m.aiTags + m.tags)
            if (prepared(tag) == term)
                return true;
        return false;
    }
    // A plain query is used whole, with its outer blanks, and each field is tested on its own, so
    // a term cannot match across the border of two fields.
    const QString term = prepared(query);
    QStringList fields{m.subject, m.from.email, m.from.name.value_or(QString()), m.preview,
                       m.textBody.value_or(QString())};
    fields += m.aiTags;
    fields += m.tags;
    for (const QString &field : std::as_const(fields))
        if (prepared(field).contains(term))
            return true;
    return false;
}

// Messages of every kind the matching treats apart: short and long (prepared once and kept)
// fields, ASCII and not, composed and decomposed accents, CJK, capitals, HTML-only bodies, tags;
// the words sit at the start, the end and across every offset of a long body.
QList<EmailMessage> searchCorpus()
{
    const QString filler = QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit. ");
    const QStringList words{QStringLiteral("Quarterly"),   QStringLiteral("caf\u00e9"),
                            QStringLiteral("Cafe\u0301"),  QStringLiteral("会议纪要"),
                            QStringLiteral("ZQXJ"),        QStringLiteral("R\u00c9SUM\u00c9"),
                            QStringLiteral("Stra\u00dfe"), QStringLiteral("naïve-x")};
    QList<EmailMessage> list;
    const QDateTime base = QDateTime::currentDateTimeUtc();
    // Eight words and six placements repeat together every 24 messages, so a word meets three of
    // the placements. "ZQXJ", for example, comes at i = 4 (subject), 12 (inside the body) and 20
    // (end of the body). Changing either list shifts these pairs and can leave a query row without
    // its hit.
    for (int i = 0; i < 640; ++i) {
        const QString word = words.at(i % words.size());
        EmailMessage m = message(QStringLiteral("Subject %1").arg(i));
        // Each message is one minute older than the one before, so the list is already newest
        // first. That lets the expected subjects, collected in list order, be compared with the
        // window's sorted results.
        m.date = base.addSecs(-60 * i);
        // Every fifth sender has no name, which covers the case where only the address can be
        // searched.
        m.from = EmailContact(i % 5 ? std::optional<QString>(QStringLiteral("Sender %1").arg(i)) : std::nullopt,
                              QStringLiteral("s%1@example.org").arg(i));
        QString body = filler.repeated(3 + i % 7);
        // Spreads the insertion point over the body and wraps at its length. The filler has 57
        // characters, so i = 18 gives a body of 7 * 57 = 399 and a position of 666 % 399 = 267.
        const int at = int((i * 37) % body.size());
        switch (i % 6) {
        case 0:
            body.insert(at, word);
            m.textBody = body;
            break;
        case 1:
            m.textBody = word + body; // at the start of a long body
            break;
        case 2:
            m.textBody = body + word; // at its very end
            break;
        case 3:
            m.htmlBody = QStringLiteral("<p>") + word + QStringLiteral("</p>"); // HTML only: not searched
            m.preview = QStringLiteral("html mail %1").arg(i);
            break;
        case 4:
            m.subject += QLatin1Char(' ') + word;
            m.textBody = QStringLiteral("short body");
            break;
        default:
            m.tags = {word};
            m.aiTags = {QStringLiteral("Work")};
            m.textBody = body;
            break;
        }
        list.append(m);
    }
    // Long bodies with a surrogate pair, and with half of one (kept as UTF-16).
    EmailMessage pair = message(QStringLiteral("Subject pair"));
    // Older than the last numbered message, which lies 639 minutes back, so these two keep their
    // place at the end of the list after sorting.
    pair.date = base.addSecs(-60 * 700);
    pair.textBody = filler.repeated(40) + QString::fromUtf8("😀 emoji");
    EmailMessage half = message(QStringLiteral("Subject half"));
    half.date = base.addSecs(-60 * 701);
    half.textBody = filler.repeated(40) + QChar(0xD83D) + QStringLiteral("x emoji");
    list << pair << half;
    return list;
}

void TestViewModelSearch::resultsFollowTheRule_data()
{
    QTest::addColumn<QString>("query");
    // States by hand whether the corpus has a hit at all. Without it, a corpus that lost its word
    // would give an empty list on both sides and the row would pass without testing anything.
    QTest::addColumn<bool>("someHits");
    QTest::newRow("ascii lower") << "quarterly" << true;
    QTest::newRow("ascii capitals") << "QUARTERLY" << true;
    QTest::newRow("absent ascii") << "zqxjzqxj" << false;
    // The corpus does contain this word, so the row has hits. The row before it needs the word
    // twice in a row, which no message has.
    QTest::newRow("capitals of an absent word") << "ZQXJ" << true;
    QTest::newRow("composed accent") << "CAF\u00c9" << true;
    QTest::newRow("decomposed accent") << "cafe\u0301" << true;
    QTest::newRow("accented capitals") << "r\u00e9sum\u00e9" << true;
    QTest::newRow("no folding of sharp s") << "strasse" << false;
    QTest::newRow("cjk") << "纪要" << true;
    QTest::newRow("cjk absent") << "纪要会议" << false;
    // The placements with an HTML-only or a short body carry no filler. That leaves 427 of the 640
    // numbered messages plus the two surrogate ones, 429 hits, enough to need more than one page.
    QTest::newRow("filler, every message") << "ipsum dolor" << true;
    // Relies on the word at the very end of a body: the filler closes with "elit. ", so message 20
    // ends in "elit. ZQXJ".
    QTest::newRow("filler, then the word") << "elit. zqxj" << true;
    // Relies on the word at the start of a body: message 7 begins with "naïve-x" directly followed
    // by "Lorem".
    QTest::newRow("the word, then filler") << "naïve-xlorem" << true;
    QTest::newRow("only in html") << "<p>" << false;
    QTest::newRow("preview of html mail") << "html mail 3" << true;
    QTest::newRow("sender name") << "sender 1" << true;
    QTest::newRow("one character") << "q" << true;
    QTest::newRow("surrogate pair") << QString::fromUtf8("😀 EMOJI") << true;
    QTest::newRow("half of a pair") << QString(QChar(0xD83D)) << true;
    // Composing (ICU) does not keep an unpaired half: the body's lone half no longer matches.
    QTest::newRow("half of a pair, then x") << (QString(QChar(0xD83D)) + QStringLiteral("x")) << false;
    QTest::newRow("tag") << "tag:work" << true;
    QTest::newRow("tag capitals and blanks") << "TAG:  Caf\u00e9\t" << true;
    QTest::newRow("tag not a part") << "tag:wor" << false;
}

void TestViewModelSearch::resultsFollowTheRule()
{
    QFETCH(QString, query);
    QFETCH(bool, someHits);
    const QList<EmailMessage> corpus = searchCorpus();
    QStringList expected;
    for (const EmailMessage &m : corpus)
        if (matchesByTheRule(m, query))
            expected << m.subject;
    QCOMPARE(!expected.isEmpty(), someHits);
    // Twice: the second pass reads the long fields prepared by the first.
    QCOMPARE(subjects(EmailViewModel::matchSearchLocally(corpus, query)), expected);
    QCOMPARE(subjects(EmailViewModel::matchSearchLocally(corpus, query)), expected);

    // Through the window's search: the first page in steps, the rest after it, in the sort order.
    ViewModelFixture f(QStringLiteral("vm-search-rule"));
    auto vm = f.makeViewModel();
    vm->setMessages(corpus);
    QSignalSpy published(vm.get(), &EmailViewModel::searchResultsChanged);
    vm->setSearchText(query);
    vm->performSearch(query);
    // The first page can be published while the rest is still being counted, so the test waits for
    // both before it pages on.
    QVERIFY(spinUntil([&] { return published.count() > 0 && !vm->isCountingSearchResults(); }));
    // Each call adds one waiting page and returns true until none is left, so the empty loop
    // collects the full result.
    while (vm->loadMoreSearchResults()) {
    }
    QCOMPARE(subjects(vm->searchResults()), expected);
}

void TestViewModelSearch::serverHitsAreListedOnce_data()
{
    QTest::addColumn<QList<EmailMessage>>("local");
    QTest::addColumn<QList<EmailMessage>>("server");
    QTest::addColumn<QStringList>("expected");
    const QUuid account = QUuid::createUuid();
    const QUuid inbox = QUuid::createUuid();
    const QUuid archive = QUuid::createUuid();
    // Fills in only what identifies a copy: account, folder, uid and Message-ID. All copies share
    // one account, so the rows differ in nothing but the fields they are about.
    auto copy = [&](const QString &subject, std::optional<QString> messageId, QUuid folder, quint32 uid) {
        EmailMessage m;
        m.accountId = account;
        m.folderId = folder;
        m.uid = uid;
        m.subject = subject;
        m.messageId = messageId;
        return m;
    };
    const EmailMessage a = copy(QStringLiteral("A"), QStringLiteral("<a@x>"), inbox, 1);
    // Fresh ids on every server hit.
    const EmailMessage aAgain = copy(QStringLiteral("A"), QStringLiteral("<a@x>"), inbox, 1);
    // The same Message-ID in another folder and under another uid still counts as one message.
    const EmailMessage aArchived = copy(QStringLiteral("A"), QStringLiteral("<a@x>"), archive, 7);
    // Without a Message-ID, folder and uid decide. The two subjects differ on purpose, so that the
    // expected "N1" shows the local copy being kept and the server's dropped.
    const EmailMessage noId1 = copy(QStringLiteral("N1"), std::nullopt, inbox, 9);
    const EmailMessage noId2 = copy(QStringLiteral("N2"), std::nullopt, inbox, 9);
    const EmailMessage b = copy(QStringLiteral("B"), QStringLiteral("<b@x>"), inbox, 2);
    QTest::newRow("local and server") << QList<EmailMessage>{a} << QList<EmailMessage>{aAgain, b}
                                      << QStringList{"A", "B"};
    QTest::newRow("two folders") << QList<EmailMessage>{} << QList<EmailMessage>{aAgain, aArchived} << QStringList{"A"};
    QTest::newRow("same folder and uid") << QList<EmailMessage>{noId1} << QList<EmailMessage>{noId2}
                                         << QStringList{"N1"};
}

void TestViewModelSearch::serverHitsAreListedOnce()
{
    QFETCH(QList<EmailMessage>, local);
    QFETCH(QList<EmailMessage>, server);
    QFETCH(QStringList, expected);
    QCOMPARE(subjects(EmailViewModel::mergeServerHits(local, server)), expected);
}

void TestViewModelSearch::whenTheServerIsAsked_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("localCopies");
    QTest::addColumn<int>("searches");
    QTest::addColumn<int>("results");
    // Three local hits are too few, so one SEARCH goes out; it returns the same three messages,
    // and the merge leaves 3 and not 6.
    QTest::newRow("3 local, server finds the same 3") << "Quarterly" << 0 << 1 << 3;
    QTest::newRow("two characters") << "Qu" << 0 << 0 << 3;
    // The 17 added rows and the 3 from the folder make 20 local hits, which is enough for the
    // server not to be asked.
    QTest::newRow("20 local hits") << "Quarterly" << 17 << 0 << 20;
    QTest::newRow("tag query") << "tag:Quarterly" << 0 << 0 << 0;
    // A line break or NUL never reaches the server as search text.
    QTest::newRow("line break") << "Quarter\nly" << 0 << 0 << 0;
    QTest::newRow("NUL") << QString(QStringLiteral("Quarter") + QChar(0)) << 0 << 0 << 0;
}

void TestViewModelSearch::whenTheServerIsAsked()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    QFETCH(QString, query);
    QFETCH(int, localCopies);
    QFETCH(int, searches);
    QFETCH(int, results);
    auto trace = std::make_shared<ProtocolTrace>();
    ViewModelFixture f(QStringLiteral("vm-search-server"), true, tracedOptions(m_user.password, trace));
    auto vm = f.makeViewModel();
    const EmailAccount account = selectRigAccount(f, m_user, *vm);
    const std::optional<EmailFolder> reports = folderAt(f, account.id, QStringLiteral("Reports"));
    QVERIFY(reports);
    vm->setSelectedFolderId(reports->id);
    await(vm->loadMessagesAsync());
    QCOMPARE(vm->messages().size(), 5);
    QList<EmailMessage> shown = vm->messages();
    for (int i = 0; i < localCopies; ++i) {
        EmailMessage extra;
        extra.accountId = account.id;
        extra.subject = QStringLiteral("Quarterly extra %1").arg(i);
        shown.append(extra);
    }
    vm->setMessages(shown);

    // Selecting the folder and loading it have already talked to the server, so only the
    // difference from this point on belongs to the search.
    const int before = trace->count(QStringLiteral("SEARCH"));
    QSignalSpy published(vm.get(), &EmailViewModel::searchResultsChanged);
    vm->performSearch(query);
    QVERIFY(spinUntil([&] { return published.count() > 0; }));
    QCOMPARE(trace->count(QStringLiteral("SEARCH")) - before, searches);
    QCOMPARE(vm->searchResults().size(), results);
}

void TestViewModelSearch::accountWideSearchAsksTenFolders()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    auto trace = std::make_shared<ProtocolTrace>();
    ViewModelFixture f(QStringLiteral("vm-search-folders"), true, tracedOptions(m_user.password, trace));
    auto vm = f.makeViewModel();
    const EmailAccount account = selectRigAccount(f, m_user, *vm);
    QVERIFY(f.store().folders(account.id).size() >= 12);
    // With no folder selected the search covers the whole account. The check above makes sure
    // there are more than ten folders, otherwise the 10 below would not prove a limit.
    vm->setSelectedFolderId(std::nullopt);
    QSignalSpy published(vm.get(), &EmailViewModel::searchResultsChanged);
    vm->performSearch(QStringLiteral("Quarterly"));
    QVERIFY(spinUntil([&] { return published.count() > 0; }));
    QCOMPARE(trace->count(QStringLiteral(" SEARCH ")), 10);
}

void TestViewModelSearch::lockedAccountMakesNoServerCall()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    auto trace = std::make_shared<ProtocolTrace>();
    ViewModelFixture f(QStringLiteral("vm-search-locked"), true, tracedOptions(m_user.password, trace));
    auto vm = f.makeViewModel();
    // Set up by hand instead of through selectRigAccount, because that one lists the server's
    // folders and would leave lines in the trace that must stay empty.
    EmailAccount account = rigAccount(m_user);
    account.isPrivacyModeEnabled = true;
    account.requiresBiometricUnlock = true;
    f.data().db().write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, account); });
    await(f.store().loadAccounts());
    vm->setSelectedAccountId(account.id);
    QVERIFY(vm->isSelectedAccountLocked());
    QSignalSpy published(vm.get(), &EmailViewModel::searchResultsChanged);
    vm->performSearch(QStringLiteral("Quarterly"));
    QVERIFY(spinUntil([&] { return published.count() > 0; }));
    QCOMPARE(trace->all(), 0);
}

void TestViewModelSearch::rerunReusesServerHits()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    auto trace = std::make_shared<ProtocolTrace>();
    ViewModelFixture f(QStringLiteral("vm-search-rerun"), true, tracedOptions(m_user.password, trace));
    auto vm = f.makeViewModel();
    const EmailAccount account = selectRigAccount(f, m_user, *vm);
    const std::optional<EmailFolder> reports = folderAt(f, account.id, QStringLiteral("Reports"));
    QVERIFY(reports);
    vm->setSelectedFolderId(reports->id);
    QSignalSpy published(vm.get(), &EmailViewModel::searchResultsChanged);
    vm->performSearch(QStringLiteral("Quarterly")); // nothing loaded: the hits are the server's
    QVERIFY(spinUntil([&] { return published.count() == 1; }));
    QCOMPARE(vm->searchResults().size(), 3);
    const int asked = trace->count(QStringLiteral(" SEARCH "));
    QCOMPARE(asked, 1);

    // No messages are loaded, so these three hits can only be the ones kept from the typed search;
    // the SEARCH count at the end confirms that nothing new was asked.
    vm->performSearch(QStringLiteral("Quarterly"), EmailViewModel::SearchOrigin::rerun);
    QVERIFY(spinUntil([&] { return published.count() == 2; }));
    QCOMPARE(vm->searchResults().size(), 3);
    // The server does hold two "Other" messages. Getting none shows that a re-run with a different
    // query neither asks the server nor reuses hits that belong to another query.
    vm->performSearch(QStringLiteral("Other"), EmailViewModel::SearchOrigin::rerun); // other query: local only
    QVERIFY(spinUntil([&] { return published.count() == 3; }));
    QCOMPARE(vm->searchResults().size(), 0);
    QCOMPARE(trace->count(QStringLiteral(" SEARCH ")), asked);
}

// The list changes (a page loads) while the typed search waits for the server: the re-run that
// cancels it asks the server in its place, so the server's hits are still listed.
void TestViewModelSearch::rerunAsksWhenTheTypedSearchWasCut()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    auto passwordGate = std::make_shared<NthJobLatch>();
    EmailService::Options options = rigMailOptions(m_user.password);
    passwordGate->hold = 1;
    const QString password = m_user.password;
    options.passwordProvider = [password, passwordGate](const QUuid &) -> Result<std::optional<QString>, QString> {
        // Builds a new function on each request, which is harmless because the count lives in the
        // latch. Blocking here stops the mail job before it can log in, so the search stays
        // waiting for the server.
        passwordGate->probe()();
        return std::optional<QString>(password);
    };
    ViewModelFixture f(QStringLiteral("vm-search-cut"), true, options);
    auto vm = f.makeViewModel();
    passwordGate->entered = -1; // the folder listing passes
    const EmailAccount account = selectRigAccount(f, m_user, *vm);
    passwordGate->entered = 0;
    vm->setSelectedFolderId(folderAt(f, account.id, QStringLiteral("Reports"))->id);
    // The only loaded message does not contain the query, so all three results expected below have
    // to come from the server.
    vm->setMessages({message(QStringLiteral("alpha"), {QStringLiteral("x")})});

    QSignalSpy published(vm.get(), &EmailViewModel::searchResultsChanged);
    vm->performSearch(QStringLiteral("Quarterly"));
    // Makes sure the typed search is already stuck in its password request. The re-run's own
    // request is then number 2 and passes the latch.
    QVERIFY(spinUntil([&] { return passwordGate->entered.load() >= 1; }));
    vm->performSearch(QStringLiteral("Quarterly"), EmailViewModel::SearchOrigin::rerun);
    QVERIFY(spinUntil([&] { return published.count() > 0; }));
    QCOMPARE(vm->searchResults().size(), 3);
    // The cancelled search's job still sits in the latch. It must be let go before the wait below,
    // or the pool would not become idle.
    passwordGate->release();
    QVERIFY(spinUntil([&] { return f.mail().threadPool().activeThreadCount() == 0; }));
    // Answered now: a later re-run reuses the hits.
    vm->performSearch(QStringLiteral("Quarterly"), EmailViewModel::SearchOrigin::rerun);
    QVERIFY(spinUntil([&] { return published.count() > 1; }));
    QCOMPARE(vm->searchResults().size(), 3);
}

void TestViewModelSearch::newerQueryWins_data()
{
    QTest::addColumn<bool>("heldAtServer");
    QTest::addColumn<int>("staleLines");
    // Cancelled while waiting for the server: ends without a line.
    QTest::newRow("waiting on the server") << true << 0;
    // Past its last checkpoint (sorting): the generation test drops it.
    QTest::newRow("sorting") << false << 1;
}

void TestViewModelSearch::newerQueryWins()
{
    QFETCH(bool, heldAtServer);
    QFETCH(int, staleLines);
    if (heldAtServer && !rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    auto latch = std::make_shared<NthJobLatch>();
    auto passwordGate = std::make_shared<NthJobLatch>();
    EmailService::Options options = offlineMailOptions();
    if (heldAtServer) {
        options = rigMailOptions(m_user.password);
        passwordGate->hold = 1;
        const QString password = m_user.password;
        options.passwordProvider = [password, passwordGate](const QUuid &) -> Result<std::optional<QString>, QString> {
            passwordGate->probe()();
            return std::optional<QString>(password);
        };
    } else {
        // Only the second job is held, so the first search gets past its matching, and the jobs of
        // the newer search, numbered 3 and up, run freely.
        latch->hold = 2; // the first search's sort
    }
    ViewModelFixture f(QStringLiteral("vm-search-newer"), true, options);
    // The probe points at the latch without owning it. The latch is declared before the fixture
    // and the view model and is therefore destroyed after both.
    auto vm = f.makeViewModel([&](EmailViewModel::Services &s) { s.listJobProbe = latch->probe(); });
    EmailAccount account;
    if (heldAtServer) {
        passwordGate->entered = -1; // the folder listing passes
        account = selectRigAccount(f, m_user, *vm);
        passwordGate->entered = 0;
        vm->setSelectedFolderId(folderAt(f, account.id, QStringLiteral("Reports"))->id);
    }
    QList<EmailMessage> shown{message(QStringLiteral("alpha"), {QStringLiteral("x")}),
                              message(QStringLiteral("beta"), {QStringLiteral("y")})};
    vm->setMessages(shown);

    StoreLogCapture logs;
    QSignalSpy published(vm.get(), &EmailViewModel::searchResultsChanged);
    const int before = published.count();
    if (heldAtServer) {
        vm->performSearch(QStringLiteral("Quarterly"));
        QVERIFY(spinUntil([&] { return passwordGate->entered.load() >= 1; }));
    } else {
        vm->performSearch(QStringLiteral("tag:x"));
        QVERIFY(spinUntil([&] { return latch->entered.load() >= 2; }));
    }
    // Read only once the older search is known to be held, so the next line shows that a new
    // search raises the generation by exactly one.
    const quint64 older = vm->searchGeneration();
    // A tag query is answered locally, so it can finish even while the older search blocks the
    // mail job.
    vm->performSearch(QStringLiteral("tag:y"));
    QCOMPARE(vm->searchGeneration(), older + 1);
    QVERIFY(spinUntil([&] { return published.count() == before + 1; }));
    QCOMPARE(subjects(vm->searchResults()), QStringList{"beta"});
    latch->release();
    passwordGate->release();
    // A cancelled search leaves no line to wait for, so that row waits for the mail pool to become
    // idle; the other waits for the line itself.
    QVERIFY(spinUntil([&] {
        return staleLines == 0 ? f.mail().threadPool().activeThreadCount() == 0
                               : logs.count(QStringLiteral("performSearch 已过期")) == staleLines;
    }));
    // Gives a late result that is still queued the chance to arrive. Without these rounds the
    // checks below could pass before a wrong publication was delivered.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(logs.count(QStringLiteral("performSearch 已过期")), staleLines);
    QCOMPARE(published.count(), before + 1);
    QCOMPARE(subjects(vm->searchResults()), QStringList{"beta"});
}

void TestViewModelSearch::emptyQueryAndAdvancedSearch()
{
    ViewModelFixture f(QStringLiteral("vm-search-empty"));
    auto vm = f.makeViewModel();
    vm->setMessages({message(QStringLiteral("alpha"), {QStringLiteral("x")})});
    // Plants an old result, so the check after the empty query proves it was cleared. That happens
    // within the call and starts no new search, hence the unchanged generation.
    vm->setSearchResults({message(QStringLiteral("old"))});
    const quint64 generation = vm->searchGeneration();
    vm->performSearch(QString());
    QVERIFY(vm->searchResults().isEmpty());
    QCOMPARE(vm->searchGeneration(), generation);

    vm->performAdvancedSearch(); // the empty filter
    QCOMPARE(vm->searchGeneration(), generation);
    SearchFilter filter;
    // A capital on purpose: the filter has to find the tag "x" regardless of case.
    filter.tag = QStringLiteral("X");
    vm->setAdvancedFilter(filter);
    QSignalSpy published(vm.get(), &EmailViewModel::searchResultsChanged);
    vm->performAdvancedSearch();
    QVERIFY(spinUntil([&] { return published.count() > 0; }));
    QCOMPARE(subjects(vm->searchResults()), QStringList{"alpha"});
    vm->setShowAdvancedSearch(true);
    vm->clearAdvancedSearch();
    QVERIFY(vm->advancedFilter().isEmpty());
    QVERIFY(!vm->showAdvancedSearch());
    QVERIFY(vm->searchResults().isEmpty());

    vm->setSearchText(QStringLiteral("alp"));
    // One message is loaded, so a size of 0 shows that the message list does not serve as the base
    // while a search text is set.
    QCOMPARE(vm->searchBase(QStringLiteral("other")).size(), 0);
    QCOMPARE(vm->searchBase(QStringLiteral("alp")).size(), 0); // the (empty) results while searching
}

void TestViewModelSearch::largeResultPagesLikeTheFolderList_data()
{
    QTest::addColumn<bool>("newestFirst"); // the list already in the sort order
    QTest::addColumn<int>("matching");     // every nth message matches
    QTest::newRow("in order, every message") << true << 1;
    QTest::newRow("in order, sparse matches") << true << 97;
    QTest::newRow("oldest first") << false << 1;
}

void TestViewModelSearch::largeResultPagesLikeTheFolderList()
{
    QFETCH(bool, newestFirst);
    QFETCH(int, matching);
    ViewModelFixture f(QStringLiteral("vm-search-pages"));
    auto vm = f.makeViewModel();
    // Sized so that 450 messages match in each row: with every 97th matching, the list has 43650
    // messages and the hits have the ages 0, 97, 194 and so on.
    const int total = 450 * matching;
    const QDateTime base = QDateTime::currentDateTimeUtc();
    QList<EmailMessage> list;
    for (int i = 0; i < total; ++i) {
        // The age follows the index or runs against it. For the oldest-first row with 450
        // messages, index 0 gets age 449 and the last index gets 0, so the results have to be
        // sorted before they are cut into pages.
        const int age = newestFirst ? i : total - 1 - i;
        EmailMessage m =
            message(age % matching == 0 ? QStringLiteral("Report %1").arg(age) : QStringLiteral("Other %1").arg(age));
        m.date = base.addSecs(-60 * age);
        list.append(m);
    }
    vm->setMessages(list);
    // The whole result in the sort order: the pages must be its slices.
    QList<EmailMessage> expected = EmailViewModel::matchSearchLocally(list, QStringLiteral("report"));
    // Sorted with the view model's own mode, because the matching keeps the order of the input,
    // which is the wrong one for the oldest-first row.
    EmailViewModel::sortMessages(expected, vm->sortMode());
    QCOMPARE(expected.size(), 450);

    QSignalSpy published(vm.get(), &EmailViewModel::searchResultsChanged);
    // The text as typed, and its search without waiting out the debounce.
    vm->setSearchText(QStringLiteral("report"));
    vm->performSearch(QStringLiteral("report"));
    QVERIFY(spinUntil([&] { return published.count() > 0 && !vm->isCountingSearchResults(); }));
    QCOMPARE(subjects(vm->searchResults()), subjects(expected.mid(0, EmailViewModel::pageSize)));
    QCOMPARE(vm->searchResultCount(), 450);
    QVERIFY(vm->hasMoreSearchResults());

    // Paging on shows the next slices; the folder's own paging is not asked while they last.
    vm->setHasMoreMessages(false);
    QVERIFY(vm->canPageList());
    vm->loadMoreMessages();
    QCOMPARE(subjects(vm->searchResults()), subjects(expected.mid(0, 2 * EmailViewModel::pageSize)));
    // The next slice comes from the finished result within the call. A loading state here would
    // mean that the folder's paging had been started instead.
    QVERIFY(!vm->isLoadingMore());
    vm->loadMoreMessages();
    QCOMPARE(subjects(vm->searchResults()), subjects(expected));
    QVERIFY(!vm->hasMoreSearchResults());
    QVERIFY(!vm->canPageList());
    QCOMPARE(vm->displayedMessages().size(), 450);

    // A change in place re-runs the search over the changed list: the rows already paged in stay
    // shown, and a row not shown yet comes with the change once paged in.
    int before = int(published.count());
    vm->performSearch(QStringLiteral("report"));
    QVERIFY(spinUntil([&] { return published.count() > before && !vm->isCountingSearchResults(); }));
    // A typed search starts again at one page even though all 450 rows were shown before; the
    // re-run further down keeps the two pages that are open by then.
    QCOMPARE(vm->searchResults().size(), EmailViewModel::pageSize);
    QVERIFY(vm->loadMoreSearchResults());
    QCOMPARE(vm->searchResults().size(), 2 * EmailViewModel::pageSize);
    // Taken again because paging may publish as well, and the wait below must only count what the
    // re-run publishes.
    before = int(published.count());
    // The oldest hit sits on the third page, which is not shown at this point. Its star can only
    // appear if the re-run rebuilt the waiting pages from the changed list.
    const QUuid last = expected.constLast().id;
    vm->patchLoadedMessage(
        last, [](EmailMessage &m) { m.isStarred = true; }, EmailViewModel::PatchScope::messagesAndSearchResults);
    vm->performSearch(QStringLiteral("report"), EmailViewModel::SearchOrigin::rerun); // as the list's change does
    QVERIFY(spinUntil([&] { return published.count() > before && !vm->isCountingSearchResults(); }));
    QCOMPARE(vm->searchResults().size(), 2 * EmailViewModel::pageSize);
    QCOMPARE(vm->searchResultCount(), 450);
    while (vm->loadMoreSearchResults()) {
    }
    QCOMPARE(vm->searchResults().constLast().id, last);
    QVERIFY(vm->searchResults().constLast().isStarred);

    // Clearing the query drops the waiting pages.
    vm->performSearch(QStringLiteral("report"));
    // Everything was paged in before, so hasMoreSearchResults() was false; its turning true marks
    // the new search as published with pages still waiting.
    QVERIFY(spinUntil([&] { return !vm->isCountingSearchResults() && vm->hasMoreSearchResults(); }));
    vm->setSearchText(QString());
    vm->performSearch(QString());
    // Checked without waiting: the empty query clears the rows, the waiting pages and the count
    // within the call.
    QVERIFY(vm->searchResults().isEmpty());
    QVERIFY(!vm->hasMoreSearchResults());
    QCOMPARE(vm->searchResultCount(), 0);
}

// The class is declared in a source file, so the moc output has to be included after it; without
// that the meta-object code for Q_OBJECT would be missing at link time.
ORVELLE_TEST(TestViewModelSearch)
#include "test_view_model_search.moc"
