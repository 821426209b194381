// The store's save of fetched mail with the real rules pipeline.
#include "rules_fixture.h"
#include "test_registry.h"

#include "platform/uuid.h"

#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

struct Account {
    QUuid id;
    EmailFolder inbox, spam, archive, sent, localSent;
};

Account setUp(RulesFixture &f)
{
    Account a;
    a.id = f.base().addAccount();
    a.inbox = f.base().addFolder(a.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    a.spam = f.base().addFolder(a.id, QStringLiteral("Junk"), EmailFolderType::spam);
    a.archive = f.base().addFolder(a.id, QStringLiteral("Archive"), EmailFolderType::archive);
    a.sent = f.base().addFolder(a.id, QStringLiteral("Sent"), EmailFolderType::sent);
    a.localSent = f.base().addFolder(a.id, EmailStore::localSentFolderPath, EmailFolderType::sent);
    await(f.store().loadAccounts());
    await(f.store().loadFolders());
    f.store().setReceivePipeline(f.pipeline());
    return a;
}

EmailMessage fetched(const Account &a, const EmailFolder &folder, int n, const QString &from)
{
    EmailMessage m = StoreFixture::message(a.id, folder.id, n, QStringLiteral("<p%1@x>").arg(n));
    m.from = EmailContact(std::nullopt, from);
    m.to = {EmailContact(std::nullopt, QStringLiteral("me@example.org"))};
    m.uid = quint32(n + 1);
    m.textBody = QStringLiteral("Hello there");
    m.preview = QStringLiteral("Hello there, a long enough preview");
    return m;
}

QList<EmailMessage> save(RulesFixture &f, const QList<EmailMessage> &batch, const EmailFolder &folder)
{
    const auto saved = await(f.store().saveFetchedMessages(batch, folder));
    return saved ? saved.value() : QList<EmailMessage>();
}

} // namespace

class TestRulesPipeline : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void batchIsJudged();
    void badRuleRowDoesNotStopTheBatch();
    void ownCopiesPassUnchanged();
    void sentFolderSkipsJunkAndTraining();
    void blockListEntriesOfTheOtherProcessCount();
};

void TestRulesPipeline::batchIsJudged()
{
    RulesFixture f(QStringLiteral("pipe-batch"));
    const Account a = setUp(f);
    f.defaults().setString(QStringLiteral("emailBlockedSenderAction"), QStringLiteral("moveToSpam"));
    f.junk().blockSender(a.id, QStringLiteral("@blocked.example"), std::nullopt);
    f.trained.insert(QStringLiteral("news@letters.example"), SenderCategory::newsletter);
    f.trained.insert(QStringLiteral("boss@corp.example"), SenderCategory::vip);
    RuleConditions c;
    c.subjectContains = QStringLiteral("invoice");
    RuleActions act;
    act.moveToFolder = a.archive.id;
    act.addTags = {QStringLiteral("billing")};
    f.saveRule(f.makeRule(a.id, QStringLiteral("invoices"), c, act, 1));

    EmailMessage blocked = fetched(a, a.inbox, 1, QStringLiteral("x@blocked.example"));
    EmailMessage invoice = fetched(a, a.inbox, 2, QStringLiteral("shop@seller.example"));
    invoice.subject = QStringLiteral("Your Invoice");
    EmailMessage news = fetched(a, a.inbox, 3, QStringLiteral("News@Letters.example"));
    EmailMessage boss1 = fetched(a, a.inbox, 4, QStringLiteral("boss@corp.example"));
    EmailMessage boss2 = fetched(a, a.inbox, 5, QStringLiteral("boss@corp.example"));
    EmailMessage social = fetched(a, a.inbox, 6, QStringLiteral("n@mail.linkedin.com"));
    const auto saved = save(f, {blocked, invoice, news, boss1, boss2, social}, a.inbox);
    QCOMPARE(saved.size(), 6);

    const auto b = f.base().load(blocked.id);
    QVERIFY(b && b->isSpam);
    QCOMPARE(b->folderId, std::optional<QUuid>(a.spam.id));
    QCOMPARE(b->tags, QStringList{QStringLiteral("junk:auto")});
    const auto i = f.base().load(invoice.id);
    QCOMPARE(i->folderId, std::optional<QUuid>(a.archive.id));
    QVERIFY(!i->uid); // filed elsewhere: no UID of the inbox
    QCOMPARE(i->tags, QStringList{QStringLiteral("billing")});
    const auto n = f.base().load(news.id);
    QVERIFY(n->isRead);
    QCOMPARE(n->tags, QStringList{QStringLiteral("Newsletter")});
    QVERIFY(f.base().load(boss1.id)->isImportant);
    QCOMPARE(f.vip, QStringList{QStringLiteral("boss@corp.example")});
    QCOMPARE(f.vipWrites, 1);
    QCOMPARE(f.base().load(social.id)->aiCategory, std::optional<EmailCategory>(EmailCategory::social));
    QCOMPARE(f.base().load(boss1.id)->aiCategory, std::optional<EmailCategory>(EmailCategory::primary));
}

void TestRulesPipeline::badRuleRowDoesNotStopTheBatch()
{
    RulesFixture f(QStringLiteral("pipe-badrule"));
    const Account a = setUp(f);
    f.insertRuleRow(QStringLiteral("x"), uuid::toText(a.id), QStringLiteral("broken"), QStringLiteral("{}"),
                    QStringLiteral("{\"addTags\":[\"never\"]}"));
    f.insertRuleRow(uuid::toText(QUuid::createUuid()), uuid::toText(a.id), QStringLiteral("typed wrong"),
                    QStringLiteral("{\"hasAttachments\":\"true\"}"),
                    QStringLiteral("{\"addTags\":[],\"delete\":true}"));
    RuleActions tag;
    tag.addTags = {QStringLiteral("ok")};
    f.saveRule(f.makeRule(a.id, QStringLiteral("good"), {}, tag, 5));
    const EmailMessage m = fetched(a, a.inbox, 1, QStringLiteral("ann@example.org"));
    QCOMPARE(save(f, {m}, a.inbox).size(), 1);
    const auto stored = f.base().load(m.id);
    QVERIFY(stored);
    QVERIFY(!stored->isDeleted);
    QCOMPARE(stored->tags, QStringList{QStringLiteral("ok")});
}

void TestRulesPipeline::ownCopiesPassUnchanged()
{
    RulesFixture f(QStringLiteral("pipe-own"));
    const Account a = setUp(f);
    f.junk().blockSender(a.id, QStringLiteral("me@example.org"), std::nullopt);
    f.trained.insert(QStringLiteral("me@example.org"), SenderCategory::newsletter);
    RuleActions del;
    del.delete_ = true;
    f.saveRule(f.makeRule(a.id, QStringLiteral("match all"), {}, del, 1));
    EmailMessage copy = fetched(a, a.localSent, 1, QStringLiteral("me@example.org"));
    copy.uid.reset();
    copy.isRead = true;
    QCOMPARE(save(f, {copy}, a.localSent).size(), 1);
    const auto stored = f.base().load(copy.id);
    QVERIFY(stored);
    QCOMPARE(stored->folderId, std::optional<QUuid>(a.localSent.id));
    QVERIFY(!stored->isSpam && !stored->isDeleted);
    QVERIFY(stored->tags.isEmpty());
    QVERIFY(!stored->aiCategory);
}

void TestRulesPipeline::sentFolderSkipsJunkAndTraining()
{
    RulesFixture f(QStringLiteral("pipe-sent"));
    const Account a = setUp(f);
    f.junk().blockSender(a.id, QStringLiteral("me@example.org"), std::nullopt);
    f.trained.insert(QStringLiteral("me@example.org"), SenderCategory::newsletter);
    RuleActions tag;
    tag.addTags = {QStringLiteral("mine")};
    f.saveRule(f.makeRule(a.id, QStringLiteral("tag"), {}, tag, 1));
    const EmailMessage m = fetched(a, a.sent, 1, QStringLiteral("me@example.org"));
    save(f, {m}, a.sent);
    const auto stored = f.base().load(m.id);
    QVERIFY(stored);
    QVERIFY(!stored->isSpam);
    QVERIFY(!stored->isRead);
    QCOMPARE(stored->folderId, std::optional<QUuid>(a.sent.id));
    QCOMPARE(stored->tags, QStringList{QStringLiteral("mine")}); // the user's rules still apply
}

void TestRulesPipeline::blockListEntriesOfTheOtherProcessCount()
{
    RulesFixture f(QStringLiteral("pipe-otherprocess"));
    const Account a = setUp(f);
    // Written by the other process: this process's list does not hold it yet.
    f.db().write([&](SqliteConnection &c) {
        c.execute(QStringLiteral("INSERT INTO email_blocked_senders VALUES (?, ?, 'late.example', NULL, 1, 1)"),
                  {uuid::toText(QUuid::createUuid()), uuid::toText(a.id)});
    });
    QVERIFY(f.junk().blockedSenders().isEmpty());
    const EmailMessage m = fetched(a, a.inbox, 1, QStringLiteral("x@late.example"));
    save(f, {m}, a.inbox);
    QVERIFY(f.base().load(m.id)->isSpam);
}

ORVELLE_TEST(TestRulesPipeline)
#include "test_rules_pipeline.moc"
