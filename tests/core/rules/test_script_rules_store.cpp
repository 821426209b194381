// Script rules on the store's road for new mail: the shipped template stores every message as it
// would be stored without script rules; an installed rule changes what is stored.
#include "rules_fixture.h"
#include "script_rules_support.h"
#include "test_registry.h"

#include "platform/log.h"
#include "rules/email_rule_engine.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QMutex>
#include <QTest>
#include <time.h>

using namespace orvelle;
using namespace orvelle::test;

namespace {

QMutex logMutex;
QStringList logLines;

void keepLogLine(const QString &line)
{
    QMutexLocker lock(&logMutex);
    logLines.append(line);
}

qint64 threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// Saves fetched messages (one per id) through the full pipeline with the given script engine.
QList<EmailMessage> saveTen(const QString &name, EmailRuleEngine &scripts, QList<QUuid> ids)
{
    RulesFixture f(name);
    const QUuid account = f.base().addAccount();
    const EmailFolder inbox = f.base().addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    await(f.store().loadAccounts());
    await(f.store().loadFolders());
    f.store().setReceivePipeline(std::make_shared<RulesReceivePipeline>(
        f.store(), RulesReceivePipeline::Services{&f.junk(), &f.categories(), &f.rules(), &f.senders(), &scripts}));
    QList<EmailMessage> batch;
    for (int i = 0; i < ids.size(); ++i) {
        EmailMessage m = StoreFixture::message(account, inbox.id, i, QStringLiteral("<s%1@x>").arg(i));
        m.id = ids[i];
        m.uid = quint32(i + 1);
        m.subject = QStringLiteral("Newsletter invoice %1").arg(i);
        m.from = EmailContact(QStringLiteral("Boss"), QStringLiteral("boss@example.com"));
        m.textBody = QStringLiteral("Please pay the invoice, or unsubscribe");
        m.preview = m.textBody.value();
        m.tags = i % 2 ? QStringList{QStringLiteral("kept")} : QStringList();
        m.isImportant = i % 3 == 0;
        batch.append(m);
    }
    const auto saved = await(f.store().saveFetchedMessages(batch, inbox));
    if (!saved)
        return {};
    QList<EmailMessage> stored;
    for (const QUuid &id : ids) {
        auto m = f.base().load(id);
        if (!m)
            return {};
        // The fixture's own account and folder (a thread's id is made from its account), and the
        // times of the save itself.
        m->accountId = QUuid();
        m->folderId = std::nullopt;
        m->threadId = std::nullopt;
        m->syncedAt = QDateTime();
        m->updatedAt = QDateTime();
        stored.append(*m);
    }
    return stored;
}

} // namespace

class TestScriptRulesStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void shippedTemplateStoresMailAsFetched();
    void runawayRuleFailsAndTheSaveGoesOn();
};

void TestScriptRulesStore::shippedTemplateStoresMailAsFetched()
{
    QList<QUuid> ids;
    for (int i = 0; i < 10; ++i)
        ids.append(QUuid::createUuid());

    ScriptRig withTemplate;
    withTemplate.engine().loadRulesNow();
    QVERIFY(withTemplate.engine().rulesLoaded());
    ScriptRig without; // never loaded: every message passes the script step untouched
    QVERIFY(!without.engine().rulesLoaded());

    const QList<EmailMessage> a = saveTen(QStringLiteral("scripts-template"), withTemplate.engine(), ids);
    const QList<EmailMessage> b = saveTen(QStringLiteral("scripts-none"), without.engine(), ids);
    QCOMPARE(a.size(), 10);
    QCOMPARE(b.size(), 10);
    for (int i = 0; i < 10; ++i)
        QCOMPARE(QJsonDocument(a[i].toJson()).toJson(), QJsonDocument(b[i].toJson()).toJson());
    QCOMPARE(a, b);

    ScriptRig active;
    active.install("function processEmail(email) return {isImportant = true, tags = {'scripted'}} end\n");
    const QList<EmailMessage> c = saveTen(QStringLiteral("scripts-active"), active.engine(), ids);
    QCOMPARE(c.size(), 10);
    for (const EmailMessage &m : c) {
        QVERIFY(m.isImportant);
        QVERIFY(m.tags.contains(QStringLiteral("scripted")));
    }
}

void TestScriptRulesStore::runawayRuleFailsAndTheSaveGoesOn()
{
    const QList<QUuid> ids{QUuid::createUuid()};
    ScriptRig quick;
    quick.install("function processEmail(email) return {tags = {'quick'}} end\n");
    ScriptRig runaway;
    runaway.install("function processEmail(email) "
                    "string.find(string.rep('a', 30), string.rep('a*', 10) .. 'b') "
                    "return {isImportant = true, tags = {'scripted'}} end\n");

    // A quick rule first, so that both saves find the same warm process.
    qint64 cpu = threadCpuMs();
    const QList<EmailMessage> before = saveTen(QStringLiteral("scripts-quick"), quick.engine(), ids);
    const qint64 quickCpu = threadCpuMs() - cpu;
    QCOMPARE(before.size(), 1);
    QVERIFY(before[0].tags.contains(QStringLiteral("quick")));

    logLines.clear();
    log::setSink(keepLogLine);
    QElapsedTimer wall;
    wall.start();
    cpu = threadCpuMs();
    const QList<EmailMessage> saved = saveTen(QStringLiteral("scripts-runaway"), runaway.engine(), ids);
    const qint64 runawayCpu = threadCpuMs() - cpu;
    const qint64 elapsed = wall.elapsed();
    log::setSink(nullptr);

    QCOMPARE(saved.size(), 1);
    QVERIFY(!saved[0].tags.contains(QStringLiteral("scripted")));
    QVERIFY2(!QStringList(logLines).filter(QStringLiteral("执行规则失败: 执行超时")).isEmpty(),
             qPrintable(logLines.join(QLatin1Char('\n'))));
    // The main thread spends at most the rule's bound on it; the wall time has room for a loaded
    // machine.
    QVERIFY2(runawayCpu - quickCpu <= 60,
             qPrintable(QStringLiteral("%1 ms against %2 ms").arg(runawayCpu).arg(quickCpu)));
    QVERIFY2(elapsed <= 1000, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
}

ORVELLE_TEST(TestScriptRulesStore)
#include "test_script_rules_store.moc"
