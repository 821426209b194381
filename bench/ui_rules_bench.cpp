// Rule editor benchmark: preview (500) and run once (1 000) of a rule through the editor model
// over messages with 100 KB HTML bodies, with the longest stretch the main thread was busy, and
// the move-target list of 1 000 folders.
// Usage: ui_rules_bench [message count] [runs]   (database under $XDG_CACHE_HOME)
#include "database/email_account_row.h"
#include "database/email_database.h"
#include "database/email_folder_row.h"
#include "database/email_message_row.h"
#include "platform/clock.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "rules/email_rule_service.h"
#include "store/email_store.h"
#include "store/folder_message_count_cache.h"
#include "viewmodel/rule_editor_model.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <cstdio>

using namespace orvelle;

namespace {

// Longest gap between 1 ms ticks while something runs: how long the main thread was busy.
class StallMeter
{
public:
    StallMeter()
    {
        m_timer.setInterval(1);
        // restart() returns the milliseconds since the last tick and starts over in one call, so
        // each tick measures its own gap; a 35 ms block gives about 35. The figures are whole
        // milliseconds.
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_longest = std::max(m_longest, m_clock.restart()); });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_timer.start();
    }
    qint64 stop()
    {
        m_timer.stop();
        // Adds the stretch since the last tick, which no tick has reported: work that blocks right
        // up to the end shows only here.
        return std::max(m_longest, m_clock.elapsed());
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

// Takes a callable that returns a task and gives back its time in milliseconds. The longest stall
// goes to the pointer, which must not be null.
template<typename F> double timed(F &&run, qint64 *stall)
{
    StallMeter meter;
    QEventLoop loop;
    bool done = false;
    QElapsedTimer t;
    t.start();
    meter.start();
    // The captures live in this closure and not in the coroutine, so job has to outlive the task;
    // both stay in scope until the loop has ended.
    auto job = [&]() -> QCoro::Task<> {
        auto running = run();
        co_await running;
        done = true;
        loop.quit();
    };
    auto task = job();
    // The coroutine starts running when job() is called and may finish there. quit() on a loop not
    // yet running has no effect, so exec() would then never return; the flag prevents that.
    if (!done)
        loop.exec();
    *stall = meter.stop();
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? atoi(argv[1]) : 1000;
    const int runs = argc > 2 ? atoi(argv[2]) : 3;
    const QString dir =
        QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/ui_rules_bench");
    // The path is the same for each run, so rows left from the last run would add to the count;
    // the folder is removed first and made anew.
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    UserDefaults defaults(dir + QStringLiteral("/defaults.json"));
    EmailDatabase db(dir + QStringLiteral("/email.db"));
    FolderMessageCountCache counts(defaults);
    EmailStore store(db, counts);

    const EmailAccount account({.emailAddress = QStringLiteral("bench@example.org"),
                                .imapHost = QStringLiteral("imap.example.org"),
                                .smtpHost = QStringLiteral("smtp.example.org"),
                                .applyPreset = false});
    const EmailFolder inbox(uuid::create(), account.id, QStringLiteral("INBOX"), EmailFolderType::inbox,
                            QStringLiteral("INBOX"), 0, 0);
    // One paragraph has 39 characters, so 2 700 make 105 300, and 105 326 with the outer tags.
    const QString body = QStringLiteral("<html><body>") +
        QStringLiteral("<p>Quarterly numbers and more text.</p>").repeated(2700) + QStringLiteral("</body></html>");
    // One write() seeds everything, account and folder first because each message refers to both
    // by id.
    db.write([&](SqliteConnection &c) {
        EmailAccountRow::upsert(c, account);
        EmailFolderRow::upsert(c, inbox);
        for (int i = 0; i < count; ++i) {
            EmailMessage m(
                {.accountId = account.id,
                 .folderId = inbox.id,
                 .uid = quint32(i + 1),
                 .subject = QStringLiteral("Report %1").arg(i),
                 .from = EmailContact(QStringLiteral("Sender"), QStringLiteral("s%1@example.org").arg(i % 50)),
                 .htmlBody = body,
                 .date = clock::fromSeconds(1'600'000'000.0 + i * 60.0)});
            EmailMessageRow::upsert(c, m);
        }
    });
    // Two bytes a character as held in memory: 105 326 characters print as 205 KB.
    std::printf("seeded %d messages with %lld KB HTML bodies\n", count, qlonglong(body.size() * 2 / 1024));

    EmailRuleService rules(db, {});
    RuleEditorModel model(RuleEditorModel::servicesOver(rules, store, {}));
    EmailRule rule;
    rule.id = uuid::create();
    rule.accountId = account.id;
    rule.name = QStringLiteral("Bench");
    // The seeded text has a capital Q, so this matches only if case is ignored.
    rule.conditions.bodyContains = QStringLiteral("quarterly numbers");
    rule.actions.addTags = {QStringLiteral("bench")};
    rule.createdAt = rule.updatedAt = clock::now();
    {
        // The preview below finds the rule by its id, so the save has to finish first; runOnce()
        // is given the rule itself.
        QEventLoop loop;
        auto save = [&]() -> QCoro::Task<> {
            auto saving = rules.saveRule(rule);
            co_await saving;
            loop.quit();
        };
        auto t = save();
        loop.exec();
    }

    for (int r = 0; r < runs; ++r) {
        qint64 stall = 0;
        const double preview = timed(
            [&]() -> QCoro::Task<> {
                auto p = rules.previewRule(rule.id, RuleEditorModel::previewLimit);
                co_await p;
            },
            &stall);
        std::printf("preview %d: %.1f ms (target < 1000 ms), longest main-thread stall %lld ms\n",
                    RuleEditorModel::previewLimit, preview, qlonglong(stall));
        const double run = timed(
            [&]() -> QCoro::Task<> {
                auto p = model.runOnce(rule, true);
                co_await p;
            },
            &stall);
        // Of the status text only the second line is printed, or nothing if it has just one.
        std::printf("run once %d: %.1f ms (target < 1000 ms), longest main-thread stall %lld ms: %s\n",
                    RuleEditorModel::runLimit, run, qlonglong(stall),
                    qPrintable(model.statusText().section(QLatin1Char('\n'), 1, 1)));
    }

    QList<EmailFolder> folders;
    // 7919 shares no factor with 1 000, so the third argument takes each number from 0 to 999
    // once, out of order: 0, 919, 838, 757. The fifth counts up in step with i.
    for (int i = 0; i < 1000; ++i)
        folders.append(EmailFolder(uuid::create(), account.id,
                                   QStringLiteral("Projects/Folder %1").arg((i * 7919) % 1000), EmailFolderType::custom,
                                   QStringLiteral("Projects/Folder %1").arg(i), 0, 0));
    RuleEditorModel targets(RuleEditorModel::servicesOver(rules, store, {}));
    targets.setAccounts({account}, account.id);
    double best = 1e9;
    for (int r = 0; r < 20; ++r) {
        QElapsedTimer t;
        t.start();
        targets.setFolders({{account.id, folders}});
        best = std::min(best, double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("moveTargetFolders of %lld folders: %.3f ms (best of 20)\n",
                qlonglong(targets.moveTargetFolders().size()), best);
    return 0;
}
