// Rules benchmark (plain timing program):
//  1. the store's save of 200 new messages (4 kB bodies) with the rules pipeline (50 rules, 1 000
//     blocked senders) against the pass-through pipeline, alternating in the same run;
//  2. the junk verdict per message (median);
//  3. 20 enabled rules over the newest 5 000 of 100 000 stored messages, with the longest stall of
//     the main thread's event loop during the run.
// Usage: rules_bench [stored message count] [save|evaluate|stored]   (databases under
// $XDG_CACHE_HOME/orvelle-bench; the second argument runs one part alone)
#include "database/contact_store.h"
#include "database/email_account_row.h"
#include "database/email_folder_row.h"
#include "database/email_message_row.h"
#include "platform/clock.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "rules/email_category_service.h"
#include "rules/email_junk_filter_service.h"
#include "rules/email_rule_service.h"
#include "rules/rules_receive_pipeline.h"
#include "rules/sender_category_service.h"
#include "store/email_store.h"
#include "store/folder_message_count_cache.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <cstdio>

using namespace orvelle;

namespace {

// Each call creates the directory if needed and narrows it to its owner, so callers only append a
// file name.
QString benchDir()
{
    const QString dir =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/orvelle-bench");
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return dir;
}

// Starts from an empty database by deleting the file left by the last run. The "-wal" and "-shm"
// files must go with it, because SQLite keeps uncheckpointed pages there and a leftover log does
// not belong to the new file. The database must not be open at this point.
std::unique_ptr<EmailDatabase> freshDatabase(const QString &name)
{
    const QString path = benchDir() + QLatin1Char('/') + name;
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    return std::make_unique<EmailDatabase>(path);
}

// The ids written by seedAccount are kept here, so generated messages and rules refer to rows that
// exist.
struct Setup {
    QUuid account;
    EmailFolder inbox, spam, archive;
};

Setup seedAccount(EmailDatabase &db)
{
    Setup s;
    s.account = uuid::create();
    const EmailAccount a({.id = s.account,
                          .emailAddress = QStringLiteral("bench@example.org"),
                          .imapHost = QStringLiteral("imap.example.org"),
                          .smtpHost = QStringLiteral("smtp.example.org"),
                          .applyPreset = false});
    s.inbox = EmailFolder(uuid::create(), s.account, QStringLiteral("INBOX"), EmailFolderType::inbox,
                          QStringLiteral("INBOX"), 0, 0);
    s.spam = EmailFolder(uuid::create(), s.account, QStringLiteral("Junk"), EmailFolderType::spam,
                         QStringLiteral("Junk"), 0, 0);
    s.archive = EmailFolder(uuid::create(), s.account, QStringLiteral("Archive"), EmailFolderType::archive,
                            QStringLiteral("Archive"), 0, 0);
    // The account row goes in ahead of the folders that carry its id, all within one write call.
    db.write([&](SqliteConnection &c) {
        EmailAccountRow::upsert(c, a);
        for (const EmailFolder &f : {s.inbox, s.spam, s.archive})
            EmailFolderRow::upsert(c, f);
    });
    return s;
}

EmailMessage message(const Setup &s, const QUuid &folder, int i, const QString &body)
{
    return EmailMessage({.accountId = s.account,
                         .folderId = folder,
                         .uid = quint32(i + 1),
                         .messageId = QStringLiteral("<m%1-%2@bench>").arg(i).arg(uuid::toText(uuid::create())),
                         .subject = QStringLiteral("Weekly report %1 about topic %2").arg(i).arg(i % 37),
                         .from = EmailContact(QStringLiteral("Sender %1").arg(i % 200),
                                              QStringLiteral("s%1@host%2.example").arg(i % 200).arg(i % 40)),
                         .to = {EmailContact(std::nullopt, QStringLiteral("bench@example.org"))},
                         .textBody = body,
                         .preview = body.left(180),
                         .date = clock::fromSeconds(1'600'000'000.0 + i * 60.0),
                         .isRead = (i % 3) == 0});
}

// Repeats the phrase until it passes 4096 characters, then cuts it to exactly that length. The
// text is plain ASCII, so this is also 4 kB in UTF-8.
QString bodyText()
{
    QString body;
    while (body.size() < 4096)
        body += QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit 12 sed do eiusmod. ");
    return body.left(4096);
}

// Spreads the rules evenly over four kinds of condition by i % 4. moveTarget may be null, and then
// no rule moves anything. Each save is waited for before the next rule is built.
void addRules(EmailRuleService &rules, const Setup &s, int count, const EmailFolder *moveTarget)
{
    for (int i = 0; i < count; ++i) {
        EmailRule r;
        r.id = uuid::create();
        r.accountId = s.account;
        r.name = QStringLiteral("rule %1").arg(i);
        switch (i % 4) {
        case 0:
            // The text can occur in more than one topic: i = 40 gives "topic 3", which is also
            // found in the subjects of topics 30 to 36.
            r.conditions.subjectContains = QStringLiteral("topic %1").arg(i % 37);
            break;
        case 1:
            r.conditions.fromContains = QStringLiteral("host%1.").arg(i % 40);
            break;
        case 2:
            // No body generated in this program contains "needle", so this kind of rule stands for
            // a text search that goes through the body and finds nothing.
            r.conditions.bodyContains = QStringLiteral("needle %1").arg(i);
            break;
        default:
            // Combines a flag with a text. "report 1" occurs in the subject when i begins with the
            // digit 1, and messages with i divisible by 3 are read, so i = 12 is the first to have
            // both.
            r.conditions.isRead = true;
            r.conditions.subjectContains = QStringLiteral("report 1");
            break;
        }
        // Each rule has its own tag, so two rules that match the same message add different ones.
        r.actions.addTags = {QStringLiteral("t%1").arg(i)};
        if (i % 5 == 0)
            r.actions.markAsRead = true;
        // Rule 1 alone gets the move. Its condition is the sender text "host1.", which fits one
        // generated message in 40.
        if (moveTarget && i == 1)
            r.actions.moveToFolder = moveTarget->id;
        // Creation times one second apart give the rules a definite order.
        r.createdAt = clock::fromSeconds(1000 + i);
        QCoro::waitFor(rules.saveRule(r));
    }
}

// The pipelines without server moves (there is no server here).
class QuietPassThrough : public EmailReceivePipeline
{
public:
    void moveOnServer(QUuid, QUuid, QList<EmailMessage>, QUuid) override {}
};
class QuietRules : public RulesReceivePipeline
{
public:
    using RulesReceivePipeline::RulesReceivePipeline;
    void moveOnServer(QUuid, QUuid, QList<EmailMessage>, QUuid) override {}
};

// Main-thread time the store spends in each step of the wrapped pipeline.
class TimedPipeline : public EmailReceivePipeline
{
public:
    explicit TimedPipeline(std::shared_ptr<EmailReceivePipeline> inner) : m_inner(std::move(inner)) {}
    // Adds the wall time of fn to the given counter and passes its result on. The result is held
    // in a local so that the clock is read after the work and before the return; fn must therefore
    // return a value.
    template<typename Fn> auto timed(qint64 &into, Fn fn)
    {
        QElapsedTimer t;
        t.start();
        auto out = fn();
        into += t.nsecsElapsed();
        return out;
    }
    EmailMessage junkVerdict(EmailMessage m, const QList<EmailFolder> &folders) override
    {
        return timed(junkNs, [&] { return m_inner->junkVerdict(std::move(m), folders); });
    }
    // Shares junkNs with the single-message call. Nothing is counted twice if the inner pipeline
    // calls its own junkVerdict, because that call does not come back through this wrapper.
    QList<EmailMessage> junkVerdicts(QList<EmailMessage> messages, const QList<EmailFolder> &folders) override
    {
        return timed(junkNs, [&] { return m_inner->junkVerdicts(std::move(messages), folders); });
    }
    EmailMessage processScriptRules(EmailMessage m) override
    {
        return timed(scriptNs, [&] { return m_inner->processScriptRules(std::move(m)); });
    }
    Result<EmailMessage, QString> matchRules(EmailMessage m) override
    {
        return timed(rulesNs, [&] { return m_inner->matchRules(std::move(m)); });
    }
    EmailMessage applySenderCategories(EmailMessage m) override
    {
        return timed(sendersNs, [&] { return m_inner->applySenderCategories(std::move(m)); });
    }
    QList<EmailMessage> categorizeAll(QList<EmailMessage> messages) override
    {
        return timed(categoriesNs, [&] { return m_inner->categorizeAll(std::move(messages)); });
    }
    // Not forwarded to the inner pipeline, so a move requested through the wrapper ends here.
    void moveOnServer(QUuid, QUuid, QList<EmailMessage>, QUuid) override {}
    // The counters add up over calls, so this has to run before each round that is to be read on
    // its own.
    void reset() { junkNs = scriptNs = rulesNs = sendersNs = categoriesNs = 0; }
    qint64 total() const { return junkNs + scriptNs + rulesNs + sendersNs + categoriesNs; }

    // Nanoseconds per step, in plain integers without a lock: the steps must be called from one
    // thread.
    qint64 junkNs = 0, scriptNs = 0, rulesNs = 0, sendersNs = 0, categoriesNs = 0;

private:
    std::shared_ptr<EmailReceivePipeline> m_inner;
};

// Takes a copy to sort, so the caller's list keeps its order; benchSave relies on that when it
// pairs rounds by index. With an even count it returns the upper of the two middle values, and
// with an empty list 0.
double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}

void benchSave()
{
    std::printf("== save of 200 new messages (4 kB bodies): rules pipeline vs pass-through ==\n");
    auto db = freshDatabase(QStringLiteral("rules_bench_save.db"));
    const Setup s = seedAccount(*db);
    UserDefaults defaults(benchDir() + QStringLiteral("/rules_bench_defaults.json"));
    // Set on every run, since the defaults file is not deleted the way the database is.
    defaults.setString(QStringLiteral("emailBlockedSenderAction"), QStringLiteral("markSpam"));
    FolderMessageCountCache cache(defaults);
    EmailStore store(*db, cache);
    QCoro::waitFor(store.loadAccounts());
    QCoro::waitFor(store.loadFolders());

    EmailJunkFilterService junk(*db, defaults);
    for (int i = 0; i < 1000; ++i)
        db->write([&](SqliteConnection &c) {
            // There is no column list, so the six values must match the table's columns in number
            // and order.
            c.execute(
                QStringLiteral("INSERT INTO email_blocked_senders VALUES (?, ?, ?, NULL, 1, 1)"),
                {uuid::toText(uuid::create()), uuid::toText(s.account), QStringLiteral("blocked%1.example").arg(i)});
        });
    // The rows were inserted by plain SQL after the service was built, so it has to be told to
    // read them.
    junk.reloadBlockedSenders();
    EmailRuleService rules(*db, {});
    addRules(rules, s, 50, &s.archive);
    ContactStore contacts(*db);
    // These addresses follow the pattern in message(), so they are real senders of the batch. Of
    // the 20, s0 and s10 are replaced by blocked senders in each round, which leaves 18
    // categorised messages in 200.
    for (int i = 0; i < 20; ++i)
        contacts.setCategory(SenderCategory::newsletter, QStringLiteral("s%1@host%2.example").arg(i).arg(i % 40));
    // The lambdas hold contacts by reference, so it must outlive this service. The second and
    // third hooks are stubs: one returns an empty list, the other discards its input.
    SenderCategoryService senders(
        SenderCategoryService::Lookups{[&contacts](const QString &a) { return contacts.categoryForEmail(a); },
                                       [] { return QStringList(); }, [](const QStringList &) {},
                                       [&contacts](const QStringList &a, const ContactStore::ReadContacts &before) {
                                           return contacts.categoriesForEmails(a, before);
                                       },
                                       &ContactStore::readContacts});
    EmailCategoryService categories;
    // Services takes raw pointers to the locals above, which must stay alive while the store can
    // still call this pipeline.
    auto rulesPipeline = std::make_shared<TimedPipeline>(
        std::make_shared<QuietRules>(store, RulesReceivePipeline::Services{&junk, &categories, &rules, &senders}));
    auto passThrough = std::make_shared<QuietPassThrough>();

    const QString body = bodyText();
    // Runs on across rounds, so no uid or subject comes back and every round saves messages that
    // are new to the store.
    int serial = 0;
    // Installs the pipeline, builds 200 messages and returns the milliseconds of the save alone;
    // building the batch stays outside the timer.
    auto round = [&](const std::shared_ptr<EmailReceivePipeline> &p) {
        store.setReceivePipeline(p);
        QList<EmailMessage> batch;
        for (int i = 0; i < 200; ++i) {
            EmailMessage m = message(s, s.inbox.id, serial++, body);
            // Gives 20 of the 200 messages a sender in a blocked domain, from blocked0.example to
            // blocked190.example.
            if (i % 10 == 0)
                m.from.email = QStringLiteral("x@blocked%1.example").arg(i);
            batch.append(m);
        }
        QElapsedTimer t;
        t.start();
        const auto saved = QCoro::waitFor(store.saveFetchedMessages(batch, s.inbox));
        const double ms = double(t.nsecsElapsed()) / 1e6;
        // A wrong result is only reported; the time of that round still enters the figures.
        if (!saved || saved->size() != 200)
            std::printf("  unexpected save result\n");
        return ms;
    };
    round(passThrough); // warm-up
    round(rulesPipeline);
    QList<double> plain, judged, inPipeline, junkMs, scriptMs, rulesMs, sendersMs, categoriesMs;
    // The database grows by 200 messages a round, so the two pipelines take turns to meet nearly
    // the same table size. Resetting just before the judged round also drops what the warm-up left
    // in the counters.
    for (int i = 0; i < 15; ++i) {
        plain.append(round(passThrough));
        rulesPipeline->reset();
        judged.append(round(rulesPipeline));
        inPipeline.append(double(rulesPipeline->total()) / 1e6);
        junkMs.append(double(rulesPipeline->junkNs) / 1e6);
        scriptMs.append(double(rulesPipeline->scriptNs) / 1e6);
        rulesMs.append(double(rulesPipeline->rulesNs) / 1e6);
        sendersMs.append(double(rulesPipeline->sendersNs) / 1e6);
        categoriesMs.append(double(rulesPipeline->categoriesNs) / 1e6);
    }
    const double p = median(plain), j = median(judged);
    // Compares each judged round with the plain round just before it, which shows the spread that
    // the ratio of the two medians hides.
    QList<double> ratios;
    for (qsizetype i = 0; i < plain.size(); ++i)
        ratios.append(judged[i] / plain[i]);
    std::sort(ratios.begin(), ratios.end());
    std::printf("  rules pipeline against pass-through: ratio %.2f (target <= 1.30); medians %.1f ms and %.1f ms\n",
                j / p, j, p);
    std::printf("  ratio of each pair: %.2f to %.2f\n", ratios.first(), ratios.last());
    std::printf("  main thread in the pipeline: median %.2f ms (junk %.2f, scripts %.2f, rules %.2f, senders %.2f, "
                "categories %.2f)\n",
                median(inPipeline), median(junkMs), median(scriptMs), median(rulesMs), median(sendersMs),
                median(categoriesMs));
}

void benchEvaluate()
{
    std::printf("== junk verdict per message (1 000 blocked senders) ==\n");
    auto db = freshDatabase(QStringLiteral("rules_bench_eval.db"));
    const Setup s = seedAccount(*db);
    UserDefaults defaults(benchDir() + QStringLiteral("/rules_bench_defaults2.json"));
    db->write([&](SqliteConnection &c) {
        for (int i = 0; i < 1000; ++i)
            c.execute(
                QStringLiteral("INSERT INTO email_blocked_senders VALUES (?, ?, ?, NULL, 1, 1)"),
                {uuid::toText(uuid::create()), uuid::toText(s.account), QStringLiteral("blocked%1.example").arg(i)});
    });
    // Built after the rows are in place, so unlike in benchSave no reload is called.
    EmailJunkFilterService junk(*db, defaults);
    const QString body = bodyText();
    // These senders are all at hostN.example and none is in a blocked domain, so the figure is for
    // messages that miss the block list.
    QList<EmailMessage> messages;
    for (int i = 0; i < 500; ++i)
        messages.append(message(s, s.inbox.id, i, body));
    QList<double> us;
    const QList<EmailFolder> folders{s.inbox, s.spam};
    // Ten passes over 500 messages give 5 000 samples, each timed by itself so that the median is
    // not pulled up by a few slow calls.
    for (int rep = 0; rep < 10; ++rep)
        for (const EmailMessage &m : messages) {
            QElapsedTimer t;
            t.start();
            const EmailMessage out = junk.evaluate(m, folders);
            us.append(double(t.nsecsElapsed()) / 1e3);
            Q_UNUSED(out);
        }
    std::printf("  junk verdict per message: median %.1f us (target < 50 us) over %lld calls\n", median(us),
                qlonglong(us.size()));
}

void benchStoredRoad(int stored)
{
    std::printf("== 20 enabled rules over the newest 5 000 of %d stored messages ==\n", stored);
    auto db = freshDatabase(QStringLiteral("rules_bench_stored.db"));
    const Setup s = seedAccount(*db);
    const QString body = QString(400, QLatin1Char('b'));
    // Writes 5 000 messages per call, which bounds the memory held at once. A count of 12 000
    // gives chunks of 5 000, 5 000 and 2 000; a count of 0 writes nothing.
    for (int start = 0; start < stored; start += 5000)
        db->write([&](SqliteConnection &c) {
            QList<EmailMessage> chunk;
            // Dates rise with i, so with 100 000 stored messages the newest 5 000 are i = 95 000
            // to 99 999.
            for (int i = start; i < std::min(stored, start + 5000); ++i)
                chunk.append(message(s, s.inbox.id, i, body));
            EmailMessageRow::upsert(c, chunk);
        });
    // Counts the message copies handed to the move hook, which does nothing else with them.
    int moves = 0;
    EmailRuleService rules(*db,
                           EmailRuleService::Hooks{
                               {}, [&moves](QUuid, QUuid, QList<EmailMessage> copies) { moves += copies.size(); }, {}});
    addRules(rules, s, 20, &s.archive);

    // Time since the last tick. The timer is due every millisecond, but its handler runs only when
    // the event loop is free, so a blocked main thread shows up as a long gap. An idle loop still
    // gives about 1 ms.
    QElapsedTimer gap;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, gap.nsecsElapsed());
        gap.restart();
    });
    QElapsedTimer t;
    t.start();
    gap.start();
    ticker.start();
    // waitFor keeps the event loop running while the coroutine is suspended, which is what lets
    // the ticker fire during the run.
    const EmailRuleApplicationResult r = QCoro::waitFor(rules.applyEnabledRulesToAccount(s.account, false, 5000));
    ticker.stop();
    std::printf("  20 rules over the newest 5 000: %.2f s (target < 3 s); scanned %lld, matched %lld, written %lld, %d "
                "server moves handed over\n",
                double(t.nsecsElapsed()) / 1e9, qlonglong(r.scannedCount), qlonglong(r.matchedCount),
                qlonglong(r.changedCount), moves);
    std::printf("  longest main-thread stall %.1f ms\n", double(longest) / 1e6);
}

} // namespace

int main(int argc, char **argv)
{
    // Must exist before the parts run, since their timers and waits need Qt's event loop.
    QCoreApplication app(argc, argv);
    // Text that is not a number becomes 0, so a part name has to come second, after a count.
    const int stored = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    // An unknown part name matches none of the tests below, and the program ends without running
    // anything.
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    if (only.isEmpty() || only == QLatin1String("save"))
        benchSave();
    if (only.isEmpty() || only == QLatin1String("evaluate"))
        benchEvaluate();
    if (only.isEmpty() || only == QLatin1String("stored"))
        benchStoredRoad(stored);
    // The targets are printed for the reader and do not affect the exit code.
    return 0;
}
