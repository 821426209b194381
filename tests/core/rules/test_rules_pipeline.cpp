// The store's save of fetched mail with the real rules pipeline.
#include "rules_fixture.h"
#include "test_registry.h"

#include "database/contact_store.h"
#include "platform/clock.h"
#include "platform/uuid.h"

#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Saves fetched mail through the store with a receive pipeline installed and checks how the
// messages look once stored. setUp() prepares an account with five folders, fetched() builds a
// message as it would arrive, and save() sends a batch through the store, where the junk check,
// sender training, categories and the user's rules act on it. Rules, block entries and trained
// senders must be in place before save(), because the judging happens during that call. The last
// two tests judge the same mail in two ways and require equal results.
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
    // Also of type sent, so the path is what sets it apart from the Sent folder above. The tests
    // expect different treatment: copies here pass untouched, while mail in Sent still meets the
    // user's rules.
    a.localSent = f.base().addFolder(a.id, EmailStore::localSentFolderPath, EmailFolderType::sent);
    // The account and folders were added directly to the database, so the store has to load them
    // now, before it receives a batch.
    await(f.store().loadAccounts());
    await(f.store().loadFolders());
    f.store().setReceivePipeline(f.pipeline());
    return a;
}

// Message n gets UID n + 1, a sender without a display name and one recipient. Nothing is stored
// yet, so a test can still change fields before it calls save().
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

// A result without a value becomes an empty list, so a failed save shows up as a wrong size in the
// tests that compare it.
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
    void blockListChangedInPlaceByTheOtherProcessCounts();
    void preparedBatchGivesTheSameCopies();
    void junkVerdictsGiveTheOneByOneCopies_data();
    void junkVerdictsGiveTheOneByOneCopies();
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
    // A second message from the same VIP sender in one batch. The checks on the VIP list want the
    // address in it once and a single write, not one per message.
    EmailMessage boss2 = fetched(a, a.inbox, 5, QStringLiteral("boss@corp.example"));
    EmailMessage social = fetched(a, a.inbox, 6, QStringLiteral("n@mail.linkedin.com"));
    const auto saved = save(f, {blocked, invoice, news, boss1, boss2, social}, a.inbox);
    QCOMPARE(saved.size(), 6);

    const auto b = f.base().load(blocked.id);
    // The block entry together with the moveToSpam setting has three effects: the flag, the Junk
    // folder and the tag.
    QVERIFY(b && b->isSpam);
    QCOMPARE(b->folderId, std::optional<QUuid>(a.spam.id));
    QCOMPARE(b->tags, QStringList{QStringLiteral("junk:auto")});
    const auto i = f.base().load(invoice.id);
    QCOMPARE(i->folderId, std::optional<QUuid>(a.archive.id));
    QVERIFY(!i->uid); // filed elsewhere: no UID of the inbox
    QCOMPARE(i->tags, QStringList{QStringLiteral("billing")});
    const auto n = f.base().load(news.id);
    // The message arrived unread; the newsletter category marks it read and adds the tag.
    QVERIFY(n->isRead);
    QCOMPARE(n->tags, QStringList{QStringLiteral("Newsletter")});
    QVERIFY(f.base().load(boss1.id)->isImportant);
    QCOMPARE(f.vip, QStringList{QStringLiteral("boss@corp.example")});
    QCOMPARE(f.vipWrites, 1);
    // Neither a rule nor a trained category names this sender, so the social category has to come
    // from the message itself.
    QCOMPARE(f.base().load(social.id)->aiCategory, std::optional<EmailCategory>(EmailCategory::social));
    QCOMPARE(f.base().load(boss1.id)->aiCategory, std::optional<EmailCategory>(EmailCategory::primary));
}

void TestRulesPipeline::badRuleRowDoesNotStopTheBatch()
{
    RulesFixture f(QStringLiteral("pipe-badrule"));
    const Account a = setUp(f);
    // Two rows that cannot be read as rules: one has an id that is not a UUID, the other a string
    // where a boolean belongs. Read leniently, the first would tag the message "never" and the
    // second would delete it. The stored copy shows that both were left out while the good rule
    // still ran.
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
    // Three steps could change this one message: its sender is blocked, trained as a newsletter
    // and covered by a rule that deletes whatever it sees. The local sent folder has to keep the
    // copy out of all three.
    f.junk().blockSender(a.id, QStringLiteral("me@example.org"), std::nullopt);
    f.trained.insert(QStringLiteral("me@example.org"), SenderCategory::newsletter);
    RuleActions del;
    del.delete_ = true;
    f.saveRule(f.makeRule(a.id, QStringLiteral("match all"), {}, del, 1));
    EmailMessage copy = fetched(a, a.localSent, 1, QStringLiteral("me@example.org"));
    // A copy made on this machine has no UID from a server.
    copy.uid.reset();
    copy.isRead = true;
    QCOMPARE(save(f, {copy}, a.localSent).size(), 1);
    const auto stored = f.base().load(copy.id);
    QVERIFY(stored);
    QCOMPARE(stored->folderId, std::optional<QUuid>(a.localSent.id));
    QVERIFY(!stored->isSpam && !stored->isDeleted);
    QVERIFY(stored->tags.isEmpty());
    // The category stays empty too, whereas the ordinary mail in batchIsJudged gets one, so the
    // copy was left alone by that step as well.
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
    // The sender is blocked and trained as in ownCopiesPassUnchanged, but this message lies in the
    // account's Sent folder and keeps its UID.
    const EmailMessage m = fetched(a, a.sent, 1, QStringLiteral("me@example.org"));
    save(f, {m}, a.sent);
    const auto stored = f.base().load(m.id);
    QVERIFY(stored);
    QVERIFY(!stored->isSpam);
    // Newsletter training would have marked the copy read, as it does in batchIsJudged, so an
    // unread copy shows that this step was skipped.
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
        // This insert goes past the junk service. It names no columns, so the values have to
        // follow the order of the table's columns.
        c.execute(QStringLiteral("INSERT INTO email_blocked_senders VALUES (?, ?, 'late.example', NULL, 1, 1)"),
                  {uuid::toText(QUuid::createUuid()), uuid::toText(a.id)});
    });
    // Fixes the starting point: the service's own list is still empty, so the flag checked below
    // needs a fresh look at the table during the save.
    QVERIFY(f.junk().blockedSenders().isEmpty());
    const EmailMessage m = fetched(a, a.inbox, 1, QStringLiteral("x@late.example"));
    save(f, {m}, a.inbox);
    // No action for blocked senders is set in this test, so it checks the flag and not the folder.
    QVERIFY(f.base().load(m.id)->isSpam);
}

void TestRulesPipeline::blockListChangedInPlaceByTheOtherProcessCounts()
{
    RulesFixture f(QStringLiteral("pipe-otherconnection"));
    const Account a = setUp(f);
    f.junk().blockSender(a.id, QStringLiteral("early.example"), std::nullopt);
    const EmailMessage first = fetched(a, a.inbox, 1, QStringLiteral("x@late.example"));
    // This save judges with a list that holds early.example. The check after it shows that
    // late.example is not junk by itself, so the later verdict can be put down to the changed
    // entry.
    save(f, {first}, a.inbox);
    QVERIFY(!f.base().load(first.id)->isSpam);
    // The other process's own connection changes the entry in place: same count, same row, same
    // update time.
    {
        // A second database object on the same file has a connection of its own. Neither the
        // number of entries nor their update time gives this change away, so a cached list cannot
        // be taken as current because those two still agree.
        EmailDatabase other(f.db().path());
        other.write([](SqliteConnection &c) {
            c.execute(QStringLiteral("UPDATE email_blocked_senders SET email = 'late.example'"));
        });
    }
    const EmailMessage second = fetched(a, a.inbox, 2, QStringLiteral("y@late.example"));
    save(f, {second}, a.inbox);
    QVERIFY(f.base().load(second.id)->isSpam);

    // Two batches with no event-loop turn between them (a loaded machine): the second still sees
    // the other process's change.
    const QList<EmailFolder> folders{a.inbox, a.spam, a.archive, a.sent, a.localSent};
    // One pipeline serves both calls below. A new one for the second call could read the list
    // afresh and would prove nothing about a list already held.
    const auto pipeline = f.pipeline();
    // Calling the pipeline directly leaves out await(), so no event loop runs that could deliver a
    // notice of the change. The verdict also shows that later.example is not junk before the entry
    // names it.
    QVERIFY(!pipeline->junkVerdicts({fetched(a, a.inbox, 3, QStringLiteral("z@later.example"))}, folders)
                 .first()
                 .isSpam);
    {
        EmailDatabase other(f.db().path());
        other.write([](SqliteConnection &c) {
            c.execute(QStringLiteral("UPDATE email_blocked_senders SET email = 'later.example'"));
        });
    }
    QVERIFY(pipeline->junkVerdicts({fetched(a, a.inbox, 4, QStringLiteral("w@later.example"))}, folders)
                .first()
                .isSpam);
}

namespace {

// One run of a varied batch through the store on a fresh database: the saved ids in order and,
// per message, what the steps decide (folders by path, so that two databases compare).
struct Outcome {
    QList<QUuid> saved;
    QStringList rows;
    // Stays 0 when nothing is prepared ahead, which lets the comparison show that its two runs
    // took different roads.
    qsizetype preparedMatches = 0;
};

// Runs the same batch against the same rules and senders on a database of its own. The name and
// prepare are the only parameters, so a difference between two outcomes points to the matches
// prepared ahead. For that the rest has to be repeatable: ids, texts and flags all follow from the
// message's index.
Outcome judgeVariedBatch(const QString &name, bool prepare)
{
    RulesFixture f(name);
    const Account a = setUp(f);
    // Trained senders in the contacts table, one of them beyond the loaded list.
    ContactStore contacts(f.db());
    contacts.setCategory(SenderCategory::newsletter, QStringLiteral("news@letters.example"));
    contacts.setCategory(SenderCategory::vip, QStringLiteral("boss@corp.example"));
    // Written past the contact store, so the category of this sender is found only by a lookup
    // that goes to the table.
    f.db().write([&](SqliteConnection &c) {
        c.execute(QStringLiteral("INSERT INTO contacts (id, email, frequency, last_used, source, category) "
                                 "VALUES (?, 'quiet@corp.example', 1, 1, 'received', ?)"),
                  {uuid::toText(QUuid::createUuid()), rawValue(SenderCategory::lowPriority)});
    });
    QStringList vip;
    // A real training service takes the place of the fixture's map of trained senders. Its lookups
    // hold references to contacts and vip, so both are declared earlier and outlive it.
    SenderCategoryService training(SenderCategoryService::Lookups{
        [&contacts](const QString &address) { return contacts.categoryForEmail(address); },
        [&vip] { return vip; },
        [&vip](const QStringList &list) { vip = list; },
        [&contacts](const QStringList &addresses, const ContactStore::ReadContacts &readBefore) {
            return contacts.categoriesForEmails(addresses, readBefore);
        },
        &ContactStore::readContacts,
    });
    // The pipeline gets a plain pointer to training, a local of this function, while the store
    // will share ownership of the pipeline. That is why the pipeline is taken out of the store
    // again at the end.
    auto pipeline = std::make_shared<RulesReceivePipeline>(
        f.store(), RulesReceivePipeline::Services{&f.junk(), &f.categories(), &f.rules(), &training, nullptr, prepare});
    f.store().setReceivePipeline(pipeline);
    f.defaults().setString(QStringLiteral("emailBlockedSenderAction"), QStringLiteral("moveToSpam"));
    f.junk().blockSender(a.id, QStringLiteral("@blocked.example"), std::nullopt);

    // Conditions and actions are taken by value, so the invoice condition can serve two rules.
    const auto rule = [&](const QString &ruleName, RuleConditions c, RuleActions act, double created,
                          bool enabled = true) {
        EmailRule r = f.makeRule(a.id, ruleName, std::move(c), std::move(act), created);
        r.isEnabled = enabled;
        f.saveRule(r);
    };
    RuleConditions invoice;
    invoice.subjectContains = QStringLiteral("INVOICE");
    RuleActions toArchive;
    toArchive.moveToFolder = a.archive.id;
    toArchive.addTags = {QStringLiteral("billing")};
    rule(QStringLiteral("invoices"), invoice, toArchive, 1);
    RuleConditions german;
    german.fromContains = QStringLiteral("STRASSE"); // full case folding: ß
    RuleActions de;
    de.addTags = {QStringLiteral("de")};
    rule(QStringLiteral("german"), german, de, 2);
    RuleConditions needle;
    needle.bodyContains = QStringLiteral("Needle");
    RuleActions readIt;
    readIt.markAsRead = true;
    readIt.addTags = {QStringLiteral("n")};
    rule(QStringLiteral("needle"), needle, readIt, 3);
    RuleConditions kelvin;
    kelvin.bodyContains = QStringLiteral("\u212Aelvin"); // the Kelvin sign folds to "k"
    RuleActions k;
    k.addTags = {QStringLiteral("kelvin")};
    rule(QStringLiteral("kelvin"), kelvin, k, 4);
    // This condition reads a flag that the needle rule sets. Message 43 arrives unread with the
    // subject "Weekly news 43" and the needle in its text, so a match worked out on the message as
    // it arrived could differ from one made later. Both roads must agree on which state counts.
    RuleConditions readNews;
    readNews.isRead = true;
    readNews.subjectContains = QStringLiteral("news");
    RuleActions important;
    important.markAsImportant = true;
    rule(QStringLiteral("read news"), readNews, important, 5);
    RuleConditions attached;
    attached.hasAttachments = true;
    RuleActions att;
    att.addTags = {QStringLiteral("att")};
    rule(QStringLiteral("attachments"), attached, att, 6);
    // The folder is part of the condition, and another rule can change it. Message 14 comes from
    // linkedin with the subject "Your invoice 14", so the invoices rule wants it in the archive
    // while this rule asks for the inbox.
    RuleConditions socialHere;
    socialHere.folderId = a.inbox.id;
    socialHere.fromContains = QStringLiteral("linkedin");
    RuleActions social;
    social.addTags = {QStringLiteral("social")};
    rule(QStringLiteral("social"), socialHere, social, 7);
    RuleActions del;
    del.delete_ = true;
    // Has the condition of the invoices rule but is disabled. If one road ran it, the invoice
    // copies would show deleted:1 in that outcome.
    rule(QStringLiteral("off"), invoice, del, 8, false);
    RuleConditions chinese;
    // The text has 中奖 right after 恭喜 with no space between, so the search cannot rely on word
    // boundaries.
    chinese.bodyContains = QStringLiteral("中奖");
    RuleActions spam;
    spam.markAsSpam = true;
    rule(QStringLiteral("prize"), chinese, spam, 9);

    // The 11 senders, 7 subjects and 6 bodies have no common factor, so taking each by the index
    // mixes them well: a pair of sender and subject returns after 11 * 7 = 77 messages, more than
    // the 70 in the batch.
    const QStringList senders{QStringLiteral("x@blocked.example"),    QStringLiteral("news@letters.example"),
                              QStringLiteral("Boss@Corp.example"),    QStringLiteral("n@mail.linkedin.com"),
                              QStringLiteral("hans@straße.example"),  QStringLiteral("quiet@corp.example"),
                              QStringLiteral("deals@shop.example"),   QStringLiteral("list@forum.example"),
                              QStringLiteral("noreply@bank.example"), QStringLiteral("ann@example.org"),
                              QStringLiteral("win@prize.xyz")};
    const QStringList subjects{QStringLiteral("Your invoice %1"), QStringLiteral("Weekly news %1"),
                               QStringLiteral("[dev] digest %1"), QStringLiteral("退订 优惠 %1"),
                               QStringLiteral("!!!! $$$ %1"),     QStringLiteral("Ｒｅｐｏｒｔ %1"),
                               QStringLiteral("Meeting %1")};
    const QString ascii = QStringLiteral("Lorem ipsum dolor sit amet, consectetur 12 adipiscing elit. ").repeated(60);
    // The bodies range from long plain ASCII, with and without a hit at the very end, to text that
    // needs full case folding, Chinese, and a null string, so a shortcut for one kind of text is
    // tested against the others.
    const QStringList bodies{ascii,
                             ascii + QStringLiteral("the needle is here"),
                             QStringLiteral("Grüße aus der Straße, KELVIN und der Rest ") + ascii,
                             QStringLiteral("恭喜中奖 点击 http://a.example http://b.example http://c.example"),
                             QStringLiteral("click here to verify account 1234567890123456789012"),
                             QString()};
    QList<EmailMessage> batch;
    for (int i = 0; i < 70; ++i) {
        EmailMessage m = fetched(a, a.inbox, i, senders.at(i % senders.size()));
        // Fixed ids make the saved lists of two databases comparable. The index is padded to 12
        // decimal digits, so message 13 ends in 000000000013.
        m.id = QUuid(QStringLiteral("{00000000-0000-0000-0000-%1}").arg(i, 12, 10, QLatin1Char('0')));
        if (i % 4 == 0)
            m.from.name = QStringLiteral("Hans Straße");
        m.subject = subjects.at(i % subjects.size()).arg(i);
        m.textBody = bodies.at(i % bodies.size());
        // Message 5 gets this HTML together with the null text, so its needle stands in the HTML
        // alone.
        if (i % 5 == 0)
            m.htmlBody = QStringLiteral("<p>Needle in HTML</p>");
        // The text was set just above, so the optional holds a value even where that value is the
        // null string.
        m.preview = m.textBody->left(60);
        m.isRead = i % 3 == 0;
        m.hasAttachments = i % 7 == 0;
        m.containsRemoteResources = i % 6 == 0;
        if (i % 9 == 0)
            m.to.clear();
        if (i == 13)
            m.isDraft = true;
        batch.append(m);
    }
    Outcome out;
    for (const EmailMessage &m : save(f, batch, a.inbox))
        out.saved.append(m.id);
    QHash<QUuid, QString> paths;
    for (const EmailFolder &folder : {a.inbox, a.spam, a.archive, a.sent, a.localSent})
        paths.insert(folder.id, folder.path);
    for (const EmailMessage &m : std::as_const(batch)) {
        const auto stored = f.base().load(m.id);
        if (!stored) {
            // A message that was not stored still adds a row, which keeps the rows of the two runs
            // aligned.
            out.rows.append(QStringLiteral("%1 missing").arg(m.uid.value_or(0)));
            continue;
        }
        // The row starts with the UID as fetched, which names the message even after the stored
        // copy has lost its own. Message 7, once moved to the archive, would begin "8 Archive
        // uid:0". Folder paths are used because folder ids differ between the two databases.
        out.rows.append(QStringLiteral("%1 %2 uid:%3 spam:%4 read:%5 important:%6 deleted:%7 category:%8 tags:%9")
                            .arg(m.uid.value_or(0))
                            .arg(stored->folderId ? paths.value(*stored->folderId) : QStringLiteral("-"))
                            .arg(stored->uid.value_or(0))
                            .arg(stored->isSpam)
                            .arg(stored->isRead)
                            .arg(stored->isImportant)
                            .arg(stored->isDeleted)
                            .arg(stored->aiCategory ? int(*stored->aiCategory) : -1)
                            .arg(stored->tags.join(u',')));
    }
    out.preparedMatches = pipeline->preparedMatches();
    out.rows.append(QStringLiteral("vip: ") + vip.join(u','));
    // Locals are destroyed in reverse order, so the store inside f outlives training. Without this
    // line the store would go on holding a pipeline whose pointer to training no longer leads to a
    // living object.
    f.store().setReceivePipeline(nullptr);
    return out;
}

} // namespace

void TestRulesPipeline::preparedBatchGivesTheSameCopies()
{
    const Outcome alone = judgeVariedBatch(QStringLiteral("pipe-alone"), false);
    const Outcome prepared = judgeVariedBatch(QStringLiteral("pipe-prepared"), true);
    // If both runs had taken the same road, equal results would say nothing. The first must
    // therefore report no prepared matches, and the second at least 60 for its 70 messages.
    QCOMPARE(alone.preparedMatches, 0);
    QVERIFY(prepared.preparedMatches >= 60); // the batch really took the prepared road
    // The lists are compared with their order, so the prepared road must also return the saved
    // messages in the same sequence.
    QCOMPARE(prepared.saved, alone.saved);
    QCOMPARE(prepared.rows, alone.rows);
    // The batch is varied: every step changed something.
    const QString all = alone.rows.join(u'\n');
    // The texts depend on the row layout above: "Junk uid" is a folder path followed by the uid
    // field, and "tags:n" a tag list that begins with n. A change to the layout has to be carried
    // over here.
    for (const char *seen : {"Junk uid", "Archive uid", "spam:1", "important:1", "billing", "de", "kelvin", "tags:n",
                             "att", "social", "Newsletter", "category:1", "category:2", "vip: boss@corp.example"})
        QVERIFY2(all.contains(QLatin1String(seen)), seen);
}

void TestRulesPipeline::junkVerdictsGiveTheOneByOneCopies_data()
{
    QTest::addColumn<int>("count");
    // The counts are tied to how junkVerdicts splits a batch among threads. If that split changes,
    // they have to change too, or a row no longer tests what its label says.
    QTest::newRow("this thread alone") << 50;
    QTest::newRow("helpers") << 120;
    QTest::newRow("helpers, a short last run") << 203;
}

void TestRulesPipeline::junkVerdictsGiveTheOneByOneCopies()
{
    QFETCH(int, count);
    RulesFixture f(QStringLiteral("pipe-junkbatch"));
    const Account a = setUp(f);
    // The messages are compared as a whole, update time included, so with a running clock the two
    // roads could differ by the moment at which they judged a copy.
    clock::setFixed(QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC)); // the junk copies' update time
    f.defaults().setString(QStringLiteral("emailBlockedSenderAction"), QStringLiteral("moveToSpam"));
    f.junk().blockSender(a.id, QStringLiteral("@blocked.example"), std::nullopt);
    // An entry of the other process: the batch's check must see it.
    f.db().write([&](SqliteConnection &c) {
        c.execute(QStringLiteral("INSERT INTO email_blocked_senders VALUES (?, ?, 'late.example', NULL, 1, 1)"),
                  {uuid::toText(QUuid::createUuid()), uuid::toText(a.id)});
    });
    const QStringList senders{QStringLiteral("x@blocked.example"), QStringLiteral("y@late.example"),
                              QStringLiteral("ann@example.org"), QStringLiteral("win@prize.xyz"),
                              QStringLiteral("averyveryverylongmailboxnamewithmanyletters@example.org")};
    const QStringList bodies{QStringLiteral("Lorem ipsum dolor sit amet. ").repeated(100),
                             QStringLiteral("click here to verify account, limited offer, urgent action"),
                             QStringLiteral("恭喜中奖 免费领取 http://a.example http://b.example http://c.example"),
                             QStringLiteral("1234567890123456789012 http://x.example"), QString()};
    const QList<EmailFolder> folders{a.inbox, a.spam, a.archive, a.sent, a.localSent};
    QList<EmailMessage> batch;
    for (int i = 0; i < count; ++i) {
        // Index 0 fits both tests and goes to the sent folder because that one is asked first.
        // Among the first 50 messages 0, 17 and 34 are in Sent, 19 and 38 in the local sent
        // folder, and the rest in the inbox.
        const EmailFolder &folder = i % 17 == 0 ? a.sent : i % 19 == 0 ? a.localSent : a.inbox;
        EmailMessage m = fetched(a, folder, i, senders.at(i % senders.size()));
        m.textBody = bodies.at(i % bodies.size());
        m.preview = m.textBody->left(30);
        m.subject = i % 6 == 0 ? QStringLiteral("!!!! $$$ %1").arg(i) : QStringLiteral("Report %1").arg(i);
        m.containsRemoteResources = i % 4 == 0;
        if (i % 9 == 0)
            m.to.clear();
        m.isDraft = i == 13;
        batch.append(m);
    }

    // The whole batch is judged in one call here and message by message in the loop below. The two
    // are compared at the same position, so the batch call must return its results in the order of
    // its input, however the work was shared out.
    const QList<EmailMessage> together = f.pipeline()->junkVerdicts(batch, folders);
    const auto alone = f.pipeline();
    QCOMPARE(together.size(), batch.size());
    int spam = 0, filed = 0;
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const EmailMessage one = alone->junkVerdict(batch.at(i), folders);
        QCOMPARE(together.at(i), one);
        // Adding a bool counts 1 for true, so spam counts the flagged copies and filed those that
        // ended in the Junk folder.
        spam += one.isSpam;
        filed += one.folderId == std::optional<QUuid>(a.spam.id);
    }
    // Both roads really judged: blocked senders filed into Junk, content junk marked, own copies not.
    QVERIFY(filed >= count / 6);
    // More flagged than filed means that some copies were marked as junk but left in their folder.
    QVERIFY(spam > filed);
    QVERIFY(together.at(1).isSpam);   // the other process's entry
    QVERIFY(!together.at(13).isSpam); // a draft
    QVERIFY(!together.at(17).isSpam); // the sent folder
    clock::reset();
}

ORVELLE_TEST(TestRulesPipeline)
#include "test_rules_pipeline.moc"
