// The rule editor's state and commands over a fake rule service whose answers are released by
// hand, so overlapping loads can be ordered at will.
#include "test_await.h"
#include "test_registry.h"

#include "model/localized_text.h"
#include "platform/uuid.h"
#include "viewmodel/rule_editor_model.h"

#include <QCoroSignal>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <stdexcept>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// A hand-released answer.
class Gate : public QObject
{
    Q_OBJECT
public:
    // Latches the release: a gate opened before anyone waits lets the later wait() finish at once,
    // since a Qt signal is not kept for receivers that connect afterwards.
    bool isOpen = false;
    void open()
    {
        // Set before the signal goes out, so code resumed by opened() already sees an open gate.
        isOpen = true;
        Q_EMIT opened();
    }
    // Suspends only while the gate is closed; on an open gate it completes without touching the
    // event loop.
    QCoro::Task<> wait()
    {
        QPointer<Gate> self(this);
        if (!isOpen)
            co_await qCoro(this, &Gate::opened);
    }
Q_SIGNALS:
    void opened();
};

// A fixed clock, handed to the model through services().now, so that tests can compare timestamps
// for exact equality.
const QDateTime kNow = QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);

// An in-memory rule store behind the model's service callbacks. Tests set flags to hold or fail an
// answer and read the counters and lists to see what the model asked for. services() captures this
// object's address, so it has to outlive the model and any call still suspended; each test
// declares it before the model.
struct FakeRules {
    QHash<QUuid, QList<EmailRule>> byAccount;
    bool holdLoads = false;
    // One entry per held load, in request order, with the account it asked for. Opening an entry's
    // gate releases just that load, so answers can arrive in an order other than the requests.
    QList<std::pair<QUuid, std::shared_ptr<Gate>>> pendingLoads;
    QList<EmailRule> saved;
    QList<QUuid> deleted;
    bool failLoad = false;
    bool failApply = false;
    EmailRuleApplicationResult preview;
    int previews = 0;
    int applies = 0;
    QList<QUuid> reloaded;
    // When set, save() stops at this gate before it stores anything; when null, saves finish at
    // once.
    std::shared_ptr<Gate> holdSave;

    // The coroutines are members: a closure's captures would die with the model's services.
    QCoro::Task<QList<EmailRule>> load(QUuid account)
    {
        // The flag is read once, when the load starts. Clearing holdLoads later does not release
        // loads already waiting; their gates still have to be opened.
        if (holdLoads) {
            // Shared between the pending list and this coroutine, so the gate lives on for the
            // waiting load even if the list entry is dropped.
            auto gate = std::make_shared<Gate>();
            pendingLoads.append({account, gate});
            auto waiting = gate->wait();
            co_await waiting;
        }
        // Failure and data are both looked up after the gate, so a held load answers with the
        // state at its release, not at its request.
        if (failLoad)
            throw std::runtime_error("load broke");
        // An unknown account gives an empty list, not an error.
        co_return byAccount.value(account);
    }
    QCoro::Task<> save(EmailRule rule)
    {
        if (holdSave) {
            auto gate = holdSave;
            auto waiting = gate->wait();
            co_await waiting;
        }
        // Replaces by id and puts the rule at the front: saving the same rule twice leaves one
        // entry in the account's list but two in saved, which is what the tests count.
        auto &list = byAccount[rule.accountId];
        list.removeIf([&](const EmailRule &r) { return r.id == rule.id; });
        list.prepend(rule);
        saved.append(rule);
    }
    QCoro::Task<> remove(QUuid id)
    {
        // Only the rule id is passed in, so every account's list is searched.
        for (auto &list : byAccount)
            list.removeIf([&](const EmailRule &r) { return r.id == id; });
        deleted.append(id);
        // Makes the loads after a delete fail while the delete itself succeeds. The assignment is
        // unconditional, so with failLoadAfterDelete false it also clears an earlier failLoad.
        failLoad = failLoadAfterDelete;
        co_return;
    }
    // Ignores the rule id and returns the canned result; only the call count and the limit are
    // recorded.
    QCoro::Task<EmailRuleApplicationResult> previewTask(QUuid, int limit)
    {
        ++previews;
        lastLimit = limit;
        co_return preview;
    }
    QCoro::Task<EmailRuleApplicationResult> applyTask(QUuid, bool dryRun, int limit)
    {
        // Counted before the possible throw, so a failed run still shows up in applies.
        ++applies;
        lastLimit = limit;
        lastDryRun = dryRun;
        if (failApply)
            throw std::runtime_error("disk full");
        // Starts from the canned preview and reports every match as changed: a matchedCount of 4
        // gives a changedCount of 4, while a plain preview leaves changedCount as the test set it.
        EmailRuleApplicationResult r = preview;
        r.changedCount = r.matchedCount;
        co_return r;
    }
    QCoro::Task<> reload(QUuid account)
    {
        reloaded.append(account);
        co_return;
    }
    QCoro::Task<Result<EmailFolder, QString>> create(QUuid account, QString name)
    {
        // A refusal is returned as the error side of the Result, unlike load() and applyTask(),
        // which fail by throwing. The model has to handle both forms.
        if (refuseFolders)
            co_return QStringLiteral("NO [CANNOT] refused");
        EmailFolder f;
        f.id = uuid::create();
        f.accountId = account;
        f.name = name;
        f.path = name;
        co_return f;
    }

    // Each callback only forwards to a member coroutine, whose frame holds the arguments by value
    // and reaches the fake through this. A suspended call therefore stays valid after the model
    // and its copies of these callbacks are gone.
    RuleEditorModel::Services services()
    {
        RuleEditorModel::Services s;
        s.rules = [this](QUuid account) { return load(account); };
        s.saveRule = [this](EmailRule rule) { return save(std::move(rule)); };
        s.deleteRule = [this](QUuid id) { return remove(id); };
        s.previewRule = [this](QUuid id, int limit) { return previewTask(id, limit); };
        s.applyRule = [this](QUuid id, bool dryRun, int limit) { return applyTask(id, dryRun, limit); };
        s.describe = [](const EmailRule &r) { return r.name; };
        s.reloadFolderMessages = [this](QUuid account) { return reload(account); };
        s.createFolder = [this](QUuid account, QString name) { return create(account, std::move(name)); };
        s.now = [] { return kNow; };
        return s;
    }
    bool failLoadAfterDelete = false;
    bool refuseFolders = false;
    int lastLimit = 0;
    // Starts as true so that a later check for false passes only if applyTask() really received
    // false.
    bool lastDryRun = true;
};

EmailAccount account(const QString &address, const QString &name = QString())
{
    EmailAccount a;
    a.id = uuid::create();
    a.emailAddress = address;
    a.displayName = name;
    a.isEnabled = true;
    return a;
}

// Builds a rule with a sender condition, so it does not count as matching all mail. ageDays moves
// both timestamps back from kNow: 30 gives a rule created 30 days earlier.
EmailRule rule(const QUuid &accountId, const QString &name, int ageDays = 0)
{
    EmailRule r;
    r.id = uuid::create();
    r.accountId = accountId;
    r.name = name;
    r.conditions.fromContains = QStringLiteral("boss");
    r.createdAt = kNow.addDays(-ageDays);
    r.updatedAt = r.createdAt;
    return r;
}

// Runs queued continuations.
void settle()
{
    // Several rounds, because a continuation run in one round can post another event that a single
    // pass might miss. The count is fixed, so a gate left closed cannot hang the test.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows from the slot of the same name
// ending in _data. Every test builds its own fake and model, so none depends on the order of the
// others.
class TestRuleEditorModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parseTags_data();
    void parseTags();
    void trimmedOrNil_data();
    void trimmedOrNil();
    void buildRuleMapsTheForm();
    void loadAndSaveRoundTrip();
    void prefill_data();
    void prefill();
    void clearingSelectionKeepsATypedDraft();
    void prefillSurvivesOverlappingLoads_data();
    void prefillSurvivesOverlappingLoads();
    void staleLoadForAnotherAccountChangesNothing();
    void accountLabels_data();
    void accountLabels();
    void saveOfAMatchAllRuleAsksFirst();
    void previewAndSummary();
    void destructiveRunPreviewsAndAsks();
    void runOnceResults();
    void deleteDropsTheRuleEvenIfTheReloadFails();
    void moveTargetsSortByLeafName();
    void folderCreation();
    void lateTaskWritesNothing();
    void positionalFormats();
};

void TestRuleEditorModel::parseTags_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("tags");
    // The full-width comma, the ASCII semicolon and the ASCII comma all split, and each piece is
    // trimmed. The next row shows that the full-width semicolon does not split.
    QTest::newRow("three separators") << QStringLiteral(" a，b; c,d ") << QStringList{"a", "b", "c", "d"};
    QTest::newRow("full-width semicolon is text") << QStringLiteral("a；b") << QStringList{"a；b"};
    // Pieces that are empty after trimming are dropped, so a text of separators alone yields no
    // tags rather than blank ones.
    QTest::newRow("only separators") << QStringLiteral(" , ;，, ") << QStringList{};
    QTest::newRow("duplicates and case stay") << QStringLiteral("x, X, x") << QStringList{"x", "X", "x"};
    QTest::newRow("empty") << QString() << QStringList{};
}

void TestRuleEditorModel::parseTags()
{
    QFETCH(QString, text);
    QFETCH(QStringList, tags);
    QCOMPARE(RuleEditorModel::parseTags(text), tags);
}

void TestRuleEditorModel::trimmedOrNil_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("isNil");
    // U+2028 is the Unicode line separator. It counts as white space here like the space, newline
    // and tab, so nothing remains and the result is no value, not an empty string.
    QTest::newRow("spaces and breaks") << QStringLiteral(" \n\t\u2028 ") << QString() << true;
    QTest::newRow("trimmed") << QStringLiteral("  boss \n") << QStringLiteral("boss") << false;
    QTest::newRow("ideographic space") << QStringLiteral("\u3000x\u3000") << QStringLiteral("x") << false;
}

void TestRuleEditorModel::trimmedOrNil()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QFETCH(bool, isNil);
    // The optional is checked first and only then read, because the row without a value has
    // nothing to compare.
    const auto got = RuleEditorModel::trimmedOrNil(text);
    QCOMPARE(!got.has_value(), isNil);
    if (got)
        QCOMPARE(*got, expected);
}

void TestRuleEditorModel::buildRuleMapsTheForm()
{
    FakeRules fake;
    const EmailAccount a = account(QStringLiteral("a@example.com"));
    RuleEditorModel m(fake.services());
    m.setAccounts({a}, a.id);
    // Lets the load started by setAccounts finish before the form is edited; the account has no
    // rules, so the form holds a new rule under the default name.
    settle();
    QCOMPARE(m.draftName, QStringLiteral("新邮件规则"));
    m.draftName = QStringLiteral("  Boss  ");
    // Spaces alone must produce no condition at all; an empty text kept as a condition would be a
    // different rule.
    m.fromContains = QStringLiteral("   ");
    m.subjectContains = QStringLiteral(" report ");
    // The three-state fields map yes to true, no to false and the untouched state to no value.
    // isReadMode is left alone here, so conditions.isRead stays unset below.
    m.markAsReadMode = RuleTriState::no;
    m.hasAttachmentsMode = RuleTriState::yes;
    m.markImportant = false;
    m.markSpam = true;
    m.addTags = QStringLiteral("a, b");
    const EmailRule r = m.buildRuleFromForm();
    QCOMPARE(r.accountId, a.id);
    QCOMPARE(r.name, QStringLiteral("Boss"));
    QVERIFY(!r.conditions.fromContains);
    QCOMPARE(r.conditions.subjectContains, std::optional<QString>(QStringLiteral("report")));
    QCOMPARE(r.conditions.hasAttachments, std::optional<bool>(true));
    QVERIFY(!r.conditions.isRead);
    QCOMPARE(r.actions.markAsRead, std::optional<bool>(false));
    QVERIFY(!r.actions.markAsImportant); // off is none, never false
    QCOMPARE(r.actions.markAsSpam, std::optional<bool>(true));
    QVERIFY(!r.actions.delete_);
    QCOMPARE(r.actions.addTags, (QStringList{"a", "b"}));
    // A rule that was not stored before takes both timestamps from the injected clock.
    QCOMPARE(r.createdAt, kNow);
    QCOMPARE(r.updatedAt, kNow);
}

void TestRuleEditorModel::loadAndSaveRoundTrip()
{
    FakeRules fake;
    const EmailAccount a = account(QStringLiteral("a@example.com"));
    EmailRule stored = rule(a.id, QStringLiteral("Old"), 30);
    // The folder condition and the Lua code are set so the test can show that the saved rule is
    // rebuilt from the form and carries neither, while its id and creation time are kept.
    stored.conditions.folderId = uuid::create();
    stored.luaCode = QStringLiteral("return true");
    // A stored false loads as an unticked box and is saved as no value, so this field does not
    // come back in the form it was stored.
    stored.actions.markAsImportant = false;
    stored.actions.addTags = {QStringLiteral("a"), QStringLiteral("b")};
    fake.byAccount[a.id] = {stored};
    RuleEditorModel m(fake.services());
    m.setAccounts({a}, a.id);
    settle();
    // With no prefill, a finished load selects the first rule of the list and fills the form from
    // it.
    QCOMPARE(m.selectedRuleId(), std::optional(stored.id));
    QCOMPARE(m.addTags, QStringLiteral("a, b"));
    QVERIFY(!m.markImportant);
    auto saving = m.saveCurrentRule();
    await(std::move(saving));
    QCOMPARE(fake.saved.size(), 1);
    const EmailRule &r = fake.saved.first();
    QCOMPARE(r.id, stored.id);
    QCOMPARE(r.accountId, a.id);
    QCOMPARE(r.actions.addTags, stored.actions.addTags);
    QVERIFY(!r.conditions.folderId);
    QVERIFY(!r.luaCode);
    QVERIFY(!r.actions.markAsImportant);
    // The stored rule is 30 days old, so a save that stamped the current time here would be
    // noticed.
    QCOMPARE(r.createdAt, stored.createdAt);
    QCOMPARE(m.statusText(), QStringLiteral("规则已保存。"));
    QVERIFY(!m.isWorking());
}

void TestRuleEditorModel::prefill_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fromField");
    QTest::newRow("sender") << QStringLiteral("  boss@x.com ") << QString() << true
                            << QStringLiteral("发件人：boss@x.com") << QStringLiteral("boss@x.com");
    QTest::newRow("subject") << QString() << QStringLiteral(" Weekly ") << true << QStringLiteral("主题：Weekly")
                             << QString();
    // With both given, the sender wins the name: "b" and "s" give a name built from "b" alone.
    QTest::newRow("both: name from the sender")
        << QStringLiteral("b") << QStringLiteral("s") << true << QStringLiteral("发件人：b") << QStringLiteral("b");
    // Texts that are blank after trimming count as no prefill, and the form keeps its default
    // name.
    QTest::newRow("blank") << QStringLiteral("  ") << QStringLiteral("\n") << false << QStringLiteral("新邮件规则")
                           << QString();
}

void TestRuleEditorModel::prefill()
{
    QFETCH(QString, from);
    QFETCH(QString, subject);
    QFETCH(bool, applied);
    QFETCH(QString, name);
    QFETCH(QString, fromField);
    FakeRules fake;
    const EmailAccount a = account(QStringLiteral("a@example.com"));
    RuleEditorModel m(fake.services(), false, a.id, from, subject);
    m.setAccounts({a}, a.id);
    settle();
    QCOMPARE(m.didApplyPrefill(), applied);
    QCOMPARE(m.draftName, name);
    QCOMPARE(m.fromContains, fromField);
    // A prefilled form is a new rule, so nothing is selected and a save cannot overwrite a stored
    // rule.
    QVERIFY(!m.selectedRuleId());
}

void TestRuleEditorModel::clearingSelectionKeepsATypedDraft()
{
    FakeRules fake;
    const EmailAccount a = account(QStringLiteral("a@example.com"));
    const EmailRule r = rule(a.id, QStringLiteral("R"));
    fake.byAccount[a.id] = {r};
    RuleEditorModel m(fake.services());
    m.setAccounts({a}, a.id);
    settle();
    m.fromContains = QStringLiteral("typed");
    // The name is still "R", not empty, so dropping the selection keeps the form as a draft, typed
    // sender included.
    m.selectRule(std::nullopt);
    QCOMPARE(m.draftName, QStringLiteral("R"));
    QCOMPARE(m.fromContains, QStringLiteral("typed"));
    m.draftName.clear();
    m.selectRule(r.id);
    m.draftName.clear();
    // This time the name is empty when the selection is dropped, so the form goes back to a new
    // rule: default name and no sender condition, not the text typed earlier.
    m.selectRule(std::nullopt);
    QCOMPARE(m.draftName, QStringLiteral("新邮件规则"));
    QCOMPARE(m.fromContains, QString());
}

void TestRuleEditorModel::prefillSurvivesOverlappingLoads_data()
{
    QTest::addColumn<bool>("newestFirst");
    QTest::newRow("newest answered first") << true;
    QTest::newRow("oldest answered first") << false;
}

// Both loads are in flight together and answer in either order. Whichever lands last must neither
// select a stored rule nor overwrite the prefilled fields, although a load normally selects the
// first rule.
void TestRuleEditorModel::prefillSurvivesOverlappingLoads()
{
    QFETCH(bool, newestFirst);
    FakeRules fake;
    fake.holdLoads = true;
    const EmailAccount a = account(QStringLiteral("a@example.com"));
    fake.byAccount[a.id] = {rule(a.id, QStringLiteral("First")), rule(a.id, QStringLiteral("Second"), 1)};
    RuleEditorModel m(fake.services(), false, a.id, QStringLiteral("boss@x.com"), std::nullopt);
    m.setAccounts({a}, a.id); // the appearance load
    m.setAccounts({a}, a.id); // an account publication
    QVERIFY(fake.pendingLoads.size() >= 2);
    // A copy, because a continuation run by settle() may request another load and append to the
    // live list, which would invalidate the iteration.
    const auto loads = fake.pendingLoads;
    if (newestFirst) {
        for (auto it = loads.rbegin(); it != loads.rend(); ++it) {
            it->second->open();
            settle();
        }
    } else {
        for (const auto &load : loads) {
            load.second->open();
            settle();
        }
    }
    QVERIFY(m.didApplyPrefill());
    QVERIFY(!m.selectedRuleId());
    QCOMPARE(m.fromContains, QStringLiteral("boss@x.com"));
    QCOMPARE(m.draftName, QStringLiteral("发件人：boss@x.com"));
    // The prefill only protects the form; the account's rule list is still filled.
    QCOMPARE(m.rules().size(), 2);
    // A later, non-overlapping load leaves the prefilled draft alone too.
    fake.holdLoads = false;
    auto again = m.loadAccountRules();
    await(std::move(again));
    QVERIFY(!m.selectedRuleId());
    QCOMPARE(m.fromContains, QStringLiteral("boss@x.com"));
}

void TestRuleEditorModel::staleLoadForAnotherAccountChangesNothing()
{
    FakeRules fake;
    fake.holdLoads = true;
    const EmailAccount a = account(QStringLiteral("a@example.com"));
    const EmailAccount b = account(QStringLiteral("b@example.com"));
    fake.byAccount[a.id] = {rule(a.id, QStringLiteral("A rule"))};
    fake.byAccount[b.id] = {rule(b.id, QStringLiteral("B rule"))};
    RuleEditorModel m(fake.services());
    m.setAccounts({a, b}, a.id);
    // Copied before the account changes, so it holds just the loads requested while A was selected
    // and they can be released last.
    const auto loadsOfA = fake.pendingLoads;
    m.selectAccount(b.id);
    // B answers first, then the slow load of A.
    for (const auto &load : fake.pendingLoads)
        if (load.first == b.id)
            load.second->open();
    settle();
    QCOMPARE(m.rules().size(), 1);
    QCOMPARE(m.rules().first().name, QStringLiteral("B rule"));
    const auto selected = m.selectedRuleId();
    // Created after B's answer has settled, so any signal it counts comes from A's late answer.
    QSignalSpy rulesChanged(&m, &RuleEditorModel::rulesChanged);
    for (const auto &load : loadsOfA)
        load.second->open();
    settle();
    QCOMPARE(rulesChanged.count(), 0);
    QCOMPARE(m.rules().first().name, QStringLiteral("B rule"));
    QCOMPARE(m.selectedRuleId(), selected);
    QCOMPARE(m.draftName, QStringLiteral("B rule"));
}

void TestRuleEditorModel::accountLabels_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("label");
    QTest::newRow("name") << QStringLiteral(" Ann ") << QStringLiteral("Ann（ann@example.com）");
    QTest::newRow("empty") << QString() << QStringLiteral("ann@example.com");
    // A blank name, or one equal to the address, gives the bare address; otherwise the row above
    // would read as an address followed by itself in brackets.
    QTest::newRow("blank") << QStringLiteral("  ") << QStringLiteral("ann@example.com");
    QTest::newRow("address") << QStringLiteral("ann@example.com") << QStringLiteral("ann@example.com");
}

void TestRuleEditorModel::accountLabels()
{
    QFETCH(QString, name);
    QFETCH(QString, label);
    QCOMPARE(RuleEditorModel::accountLabel(account(QStringLiteral("ann@example.com"), name)), label);
}

void TestRuleEditorModel::saveOfAMatchAllRuleAsksFirst()
{
    FakeRules fake;
    const EmailAccount a = account(QStringLiteral("a@example.com"));
    RuleEditorModel m(fake.services());
    m.setAccounts({a}, a.id);
    settle();
    // An action with no condition: the rule would act on all of the account's mail, which is what
    // triggers the question.
    m.deleteMessage = true;
    QSignalSpy asked(&m, &RuleEditorModel::confirmationRequested);
    // The call ends after emitting the question instead of waiting for an answer. Nothing is saved
    // until the caller calls again with true.
    auto first = m.saveCurrentRule();
    await(std::move(first));
    QCOMPARE(asked.count(), 1);
    QCOMPARE(asked.first().at(0).value<RuleEditorModel::Confirmation>(), RuleEditorModel::Confirmation::matchAll);
    QVERIFY(asked.first().at(1).toString().startsWith(QStringLiteral("此规则没有任何条件，将作用于该账户的所有邮件")));
    QVERIFY(fake.saved.isEmpty());
    auto confirmed = m.saveCurrentRule(true);
    await(std::move(confirmed));
    QCOMPARE(fake.saved.size(), 1);
    // A disabled rule, or one with a condition, saves at once.
    m.isEnabled = false;
    auto disabled = m.saveCurrentRule();
    await(std::move(disabled));
    QCOMPARE(fake.saved.size(), 2);
    m.isEnabled = true;
    m.isReadMode = RuleTriState::no;
    auto withCondition = m.saveCurrentRule();
    await(std::move(withCondition));
    QCOMPARE(fake.saved.size(), 3);
    // Still the one question from the first attempt: neither the confirmed save, the disabled rule
    // nor the rule with a condition asked again.
    QCOMPARE(asked.count(), 1);
}

void TestRuleEditorModel::previewAndSummary()
{
    FakeRules fake;
    const EmailAccount a = account(QStringLiteral("a@example.com"));
    fake.byAccount[a.id] = {rule(a.id, QStringLiteral("R"))};
    fake.preview.scannedCount = 500;
    fake.preview.matchedCount = 12;
    for (int i = 0; i < 10; ++i)
        fake.preview.samples.append({uuid::create(), QStringLiteral("S%1").arg(i), QStringLiteral("f%1").arg(i), kNow});
    RuleEditorModel m(fake.services());
    m.setAccounts({a}, a.id);
    settle();
    // The preview callback takes only a rule id and a limit, so text that is in the form but not
    // saved is not part of that call.
    m.fromContains = QStringLiteral("unsaved edit");
    auto previewing = m.previewSelectedRule();
    await(std::move(previewing));
    QCOMPARE(fake.lastLimit, 500);
    const QStringList lines = m.statusText().split(QLatin1Char('\n'));
    // One summary line, one heading and ten samples make twelve lines.
    QCOMPARE(lines.size(), 12);
    QCOMPARE(lines.at(0), QStringLiteral("扫描 500 封，命中 12 封，更新 0 封。"));
    QCOMPARE(lines.at(1), QStringLiteral("命中样例："));
    QCOMPARE(lines.at(2), QStringLiteral("- S0 — f0"));
    // Without samples the heading is left out too, so the summary is a single line.
    EmailRuleApplicationResult none;
    none.scannedCount = 3;
    QCOMPARE(RuleEditorModel::resultSummary(none), QStringLiteral("扫描 3 封，命中 0 封，更新 0 封。"));
}

void TestRuleEditorModel::destructiveRunPreviewsAndAsks()
{
    FakeRules fake;
    const EmailAccount a = account(QStringLiteral("a@example.com"));
    EmailRule r = rule(a.id, QStringLiteral("Purge"));
    // Deleting is what makes this run ask first; the tagging rule in runOnceResults() goes
    // straight to the apply call.
    r.actions.delete_ = true;
    fake.byAccount[a.id] = {r};
    fake.preview.scannedCount = 1000;
    fake.preview.matchedCount = 37;
    RuleEditorModel m(fake.services());
    m.setAccounts({a}, a.id);
    settle();
    QSignalSpy asked(&m, &RuleEditorModel::confirmationRequested);
    auto first = m.runSelectedRule();
    await(std::move(first));
    QCOMPARE(fake.previews, 1);
    // The count in the question comes from a preview with a limit of 1000, against 500 for an
    // ordinary preview.
    QCOMPARE(fake.lastLimit, 1000);
    QCOMPARE(fake.applies, 0);
    QCOMPARE(asked.count(), 1);
    QVERIFY(asked.first().at(1).toString().contains(QStringLiteral("37")));
    // The working flag is cleared while the question is open; no task is left suspended waiting
    // for the answer.
    QVERIFY(!m.isWorking());
    // The signal's third argument carries the rule that was asked about. Passing it back runs that
    // same rule, whatever is selected by then, and true skips the question.
    auto confirmed = m.runOnce(asked.first().at(2).value<EmailRule>(), true);
    await(std::move(confirmed));
    QCOMPARE(fake.applies, 1);
    QVERIFY(!fake.lastDryRun);
}

void TestRuleEditorModel::runOnceResults()
{
    FakeRules fake;
    const EmailAccount a = account(QStringLiteral("a@example.com"), QStringLiteral("Ann"));
    EmailRule r = rule(a.id, QStringLiteral("Tagger"));
    r.actions.addTags = {QStringLiteral("x")};
    fake.byAccount[a.id] = {r};
    fake.preview.ruleName = QStringLiteral("Tagger");
    fake.preview.scannedCount = 1000;
    fake.preview.matchedCount = 4;
    RuleEditorModel m(fake.services());
    m.setAccounts({a}, a.id);
    settle();
    auto running = m.runSelectedRule();
    await(std::move(running));
    QCOMPARE(fake.applies, 1);
    QCOMPARE(fake.lastLimit, 1000);
    // After a run the account's messages are reloaded, since the rule may have changed them.
    QCOMPARE(fake.reloaded, QList<QUuid>{a.id});
    QCOMPARE(m.statusText(),
             QStringLiteral("已对 Ann（a@example.com） 执行「Tagger」：\n扫描 1000 封，命中 4 封，更新 4 封。"));
    // The same text is kept separately from the status until dismissRunResult() clears it.
    QCOMPARE(m.runResultMessage(), std::optional(m.statusText()));
    m.dismissRunResult();
    QVERIFY(!m.runResultMessage());

    // The account is gone: "?".
    EmailRule orphan = rule(uuid::create(), QStringLiteral("Orphan"));
    auto orphanRun = m.runOnce(orphan);
    await(std::move(orphanRun));
    QVERIFY(m.statusText().startsWith(QStringLiteral("已对 ? 执行")));

    // The exception's text becomes part of the status and of the run result, and the working flag
    // is cleared on this path as well.
    fake.failApply = true;
    auto failing = m.runSelectedRule();
    await(std::move(failing));
    QCOMPARE(m.statusText(), QStringLiteral("执行失败：disk full"));
    QCOMPARE(m.runResultMessage(), std::optional(m.statusText()));
    QVERIFY(!m.isWorking());
}

void TestRuleEditorModel::deleteDropsTheRuleEvenIfTheReloadFails()
{
    FakeRules fake;
    const EmailAccount a = account(QStringLiteral("a@example.com"));
    const EmailRule first = rule(a.id, QStringLiteral("First"));
    const EmailRule second = rule(a.id, QStringLiteral("Second"), 1);
    fake.byAccount[a.id] = {first, second};
    RuleEditorModel m(fake.services());
    m.setAccounts({a}, a.id);
    settle();
    // The delete succeeds and the reload after it throws, so the model has to drop the rule from
    // its own list. It also has to move the selection to the next rule and still report the delete
    // as done.
    fake.failLoadAfterDelete = true;
    auto deleting = m.deleteSelectedRule();
    await(std::move(deleting));
    QCOMPARE(fake.deleted, QList<QUuid>{first.id});
    QCOMPARE(m.rules().size(), 1);
    QCOMPARE(m.rules().first().id, second.id);
    QCOMPARE(m.selectedRuleId(), std::optional(second.id));
    QCOMPARE(m.statusText(), QStringLiteral("规则已删除。"));

    // Deleting the last rule leaves a new rule in the form.
    fake.failLoadAfterDelete = false;
    fake.failLoad = false;
    auto last = m.deleteSelectedRule();
    await(std::move(last));
    QVERIFY(m.rules().isEmpty());
    QVERIFY(!m.selectedRuleId());
    QCOMPARE(m.draftName, QStringLiteral("新邮件规则"));
    QCOMPARE(m.statusText(), QStringLiteral("规则已删除。"));
}

void TestRuleEditorModel::moveTargetsSortByLeafName()
{
    FakeRules fake;
    const EmailAccount a = account(QStringLiteral("a@example.com"));
    auto folder = [&](const QString &name, const QString &path) {
        EmailFolder f;
        f.id = uuid::create();
        f.accountId = a.id;
        f.name = name;
        f.path = path;
        return f;
    };
    // Covers three rules at once: folders whose path marks them as local are left out, the last
    // part of the path is the sort key, and case is ignored. By plain character codes "Work" would
    // come before "alpha".
    RuleEditorModel m(fake.services());
    m.setAccounts({a}, a.id);
    m.setFolders({{a.id,
                   {folder("Work", "Work"), folder("Sent", "__LocalSent__"), folder("archive", "archive"),
                    folder("Projects/alpha", "Projects/alpha"), folder("Drafts", "__LocalDrafts__")}}});
    QStringList names;
    for (const EmailFolder &f : m.moveTargetFolders())
        names.append(f.leafName());
    QCOMPARE(names, (QStringList{"alpha", "archive", "Work"}));
    // setFolders() replaces the earlier map, so with only a local folder left there are no
    // targets.
    m.setFolders({{a.id, {folder("Sent", "__LocalSent__")}}});
    QVERIFY(m.moveTargetFolders().isEmpty());
}

void TestRuleEditorModel::folderCreation()
{
    FakeRules fake;
    const EmailAccount a = account(QStringLiteral("a@example.com"));
    RuleEditorModel m(fake.services());
    m.setAccounts({a}, a.id);
    settle();
    // The name is trimmed and may contain a path; the status shows only the last part, "ACME".
    m.newFolderName = QStringLiteral("  Clients/ACME ");
    auto creating = m.createNewFolder();
    await(std::move(creating));
    QVERIFY(m.newFolderName.isEmpty());
    QVERIFY(m.moveToFolderId);
    QCOMPARE(m.statusText(), QStringLiteral("已创建文件夹「ACME」并设为移动目标。"));
    // Kept to show that a refused creation leaves the move target chosen earlier in place.
    const auto before = m.moveToFolderId;
    fake.refuseFolders = true;
    m.newFolderName = QStringLiteral("X");
    auto refused = m.createNewFolder();
    await(std::move(refused));
    QCOMPARE(m.statusText(), QStringLiteral("创建文件夹失败：NO [CANNOT] refused"));
    QCOMPARE(m.moveToFolderId, before);
    m.newFolderName = QStringLiteral("   ");
    auto blank = m.createNewFolder();
    await(std::move(blank));
    QCOMPARE(m.statusText(), QStringLiteral("创建文件夹失败：NO [CANNOT] refused"));
    QVERIFY(!m.isWorking());
}

void TestRuleEditorModel::lateTaskWritesNothing()
{
    FakeRules fake;
    const EmailAccount a = account(QStringLiteral("a@example.com"));
    // On the heap so that it can be destroyed while its save is still suspended.
    auto *m = new RuleEditorModel(fake.services());
    m->setAccounts({a}, a.id);
    settle();
    m->fromContains = QStringLiteral("x");
    fake.holdSave = std::make_shared<Gate>();
    auto saving = m->saveCurrentRule();
    // True without running the event loop: saveCurrentRule() runs up to the closed gate before it
    // returns, so the flag is already set.
    QVERIFY(m->isWorking());
    delete m;
    // Resumes the fake's save first, then whatever of the model's coroutine was waiting on it,
    // which must notice that the model is gone before touching any member.
    fake.holdSave->open();
    settle();
    QCOMPARE(fake.saved.size(), 1); // the service finished; the gone model wrote nothing
}

void TestRuleEditorModel::positionalFormats()
{
    // The number picks the argument, so arguments can be reordered and reused, and a d conversion
    // takes the same text as @.
    QCOMPARE(localized::format(QStringLiteral("%2$@ / %1$@ / %1$d"), {QStringLiteral("a"), QStringLiteral("b")}),
             QStringLiteral("b / a / a"));
    // A percent sign that starts no placeholder is kept as it is.
    QCOMPARE(localized::format(QStringLiteral("%@ 100%"), {QStringLiteral("x")}), QStringLiteral("x 100%"));
    // A position beyond the argument list leaves the placeholder in the text instead of failing or
    // inserting nothing.
    QCOMPARE(localized::format(QStringLiteral("%3$@"), {QStringLiteral("x")}), QStringLiteral("%3$@"));
}

ORVELLE_TEST(TestRuleEditorModel)
#include "test_rule_editor_model.moc"
