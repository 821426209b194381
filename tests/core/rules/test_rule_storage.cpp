// Rule rows: round trips, reads that skip damaged rows, descriptions and the shared row helpers.
#include "database/rule_queries_for_rules.h"
#include "rules_fixture.h"
#include "test_registry.h"

#include "database/email_database_error.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "rules/rule_row_values.h"

#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

// Checks how rules are written to rows, read back, listed, switched, deleted and put into words,
// together with the helpers that convert row values. Most cases go through the service on a
// fixture's database, and some insert raw rows to get contents that a save would not produce. Two
// kinds of bad row are kept apart: one with unreadable JSON comes back flagged as damaged, while
// one with an unusable id or name is skipped and logged. Decoding and description are also tested
// on values that were never stored.
class TestRuleStorage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void emptyRuleRoundTrip();
    void replaceKeepsTheRecordsCreatedAt();
    void listRulesStatement();
    void enabledColumn_data();
    void enabledColumn();
    void missingAddTagsIsDamaged();
    void badRowsAreSkipped();
    void setEnabledAndDelete();
    void reloadHookAfterSaveAndDelete();
    void describe_data();
    void describe();
    void decodeStringArray_data();
    void decodeStringArray();
    void databaseValues();
};

void TestRuleStorage::emptyRuleRoundTrip()
{
    RulesFixture f(QStringLiteral("rule-empty"));
    const QUuid account = f.base().addAccount();
    const EmailRule rule = f.makeRule(account, QStringLiteral("Empty"), {}, {}, 100);
    f.saveRule(rule);
    // Looks at the stored text itself. Unset fields are left out, but addTags is written even when
    // empty, because a row without it reads back as damaged.
    QCOMPARE(f.base().scalar(QStringLiteral("SELECT COUNT(*) FROM email_rules WHERE conditions = '{}' AND "
                                            "actions = '{\"addTags\":[]}'")),
             1);
    const auto back = await(f.rules().rule(rule.id));
    QVERIFY(back);
    QCOMPARE(back->name, rule.name);
    QCOMPARE(back->conditions, rule.conditions);
    QCOMPARE(back->actions, rule.actions);
    QCOMPARE(back->createdAt, rule.createdAt);
    // The save puts in its own update time and ignores the record's, whereas the creation time is
    // stored as given.
    QVERIFY(back->updatedAt > rule.updatedAt);
    QVERIFY(!back->isDamaged);
    // An unknown id gives an empty result, not a failure.
    QVERIFY(!await(f.rules().rule(QUuid::createUuid())));
}

void TestRuleStorage::replaceKeepsTheRecordsCreatedAt()
{
    RulesFixture f(QStringLiteral("rule-replace"));
    const QUuid account = f.base().addAccount();
    EmailRule rule = f.makeRule(account, QStringLiteral("A"), {}, {}, 100);
    f.saveRule(rule);
    rule.name = QStringLiteral("B");
    // The id is unchanged, so the second save replaces the row. The creation time moves from 100
    // to 50 because it comes from the record and not from the old row, so a caller must carry the
    // right value along.
    rule.createdAt = clock::fromSeconds(50);
    rule.conditions.subjectContains = QStringLiteral("x");
    f.saveRule(rule);
    const auto all = await(f.rules().rules(account));
    QCOMPARE(all.size(), 1);
    QCOMPARE(all.first().name, QStringLiteral("B"));
    QCOMPARE(all.first().createdAt, clock::fromSeconds(50));
    QCOMPARE(all.first().conditions.subjectContains, std::optional<QString>(QStringLiteral("x")));
}

void TestRuleStorage::listRulesStatement()
{
    // The constant 1=1 lets each filter be added as another AND, whether or not one came before
    // it.
    QCOMPARE(RuleQueries::listSql(false, false),
             QStringLiteral("SELECT * FROM email_rules WHERE 1=1 ORDER BY account_id, created_at DESC"));
    // The account is a bound parameter and the enabled test is plain text, so just one value has
    // to be bound.
    QCOMPARE(RuleQueries::listSql(true, true),
             QStringLiteral("SELECT * FROM email_rules WHERE 1=1 AND account_id = ? AND is_enabled = 1 ORDER BY "
                            "account_id, created_at DESC"));
    RulesFixture f(QStringLiteral("rule-list"));
    const QUuid a = f.base().addAccount();
    const QUuid b = f.base().addAccount();
    f.saveRule(f.makeRule(a, QStringLiteral("old"), {}, {}, 1));
    f.saveRule(f.makeRule(a, QStringLiteral("new"), {}, {}, 2));
    EmailRule off = f.makeRule(b, QStringLiteral("off"), {}, {}, 3);
    off.isEnabled = false;
    f.saveRule(off);
    // No account means all accounts, and false means that disabled rules are included.
    QCOMPARE(await(f.rules().listRules(std::nullopt, false)).size(), 3);
    const auto ofA = await(f.rules().listRules(a, true));
    QCOMPARE(ofA.size(), 2);
    // Newest first within an account. Running rules depends on this order, so changing it changes
    // which rule wins.
    QCOMPARE(ofA.first().name, QStringLiteral("new"));
    // This account's single rule is disabled, so the filter leaves nothing.
    QVERIFY(await(f.rules().listRules(b, true)).isEmpty());
}

void TestRuleStorage::enabledColumn_data()
{
    QTest::addColumn<SqliteValue>("value");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("1") << SqliteValue(1) << true;
    // The column is not limited to 1; this nonzero number counts as enabled too.
    QTest::newRow("2") << SqliteValue(2) << true;
    QTest::newRow("0") << SqliteValue(0) << false;
    QTest::newRow("NULL") << SqliteValue() << false;
    // Text is not read as a yes. A value of the wrong type leaves the rule off.
    QTest::newRow("text") << SqliteValue(QStringLiteral("yes")) << false;
}

void TestRuleStorage::enabledColumn()
{
    QFETCH(SqliteValue, value);
    QFETCH(bool, enabled);
    // Values are matched to these names by position, so both lists must keep the same order and
    // length, nine each.
    const auto names = QSharedPointer<const QStringList>::create(QStringList{
        "id", "account_id", "name", "conditions", "actions", "is_enabled", "lua_code", "created_at", "updated_at"});
    const SqliteRow row(names,
                        {uuid::toText(QUuid::createUuid()), uuid::toText(QUuid::createUuid()), QStringLiteral("n"),
                         QStringLiteral("{}"), QStringLiteral("{\"addTags\":[]}"), value, SqliteValue(), SqliteValue(),
                         5.5});
    const EmailRule rule = EmailRuleService::decodeRule(row);
    QCOMPARE(rule.isEnabled, enabled);
    // A NULL creation time becomes second 0 and does not make the row unreadable.
    QCOMPARE(rule.createdAt, clock::fromSeconds(0));
    // The fraction of a second survives decoding.
    QCOMPARE(rule.updatedAt, clock::fromSeconds(5.5));
    QVERIFY(!rule.luaCode);
}

void TestRuleStorage::missingAddTagsIsDamaged()
{
    RulesFixture f(QStringLiteral("rule-noaddtags"));
    const QUuid account = f.base().addAccount();
    const QUuid id = QUuid::createUuid();
    f.insertRuleRow(uuid::toText(id), uuid::toText(account), QStringLiteral("r"), QStringLiteral("{}"),
                    QStringLiteral("{\"markAsRead\":true}"));
    const auto rule = await(f.rules().rule(id));
    QVERIFY(rule);
    QVERIFY(rule->isDamaged);
    // The readable markAsRead is dropped as well: damaged actions come back empty as a whole,
    // never half filled.
    QCOMPARE(rule->actions, RuleActions{});
}

void TestRuleStorage::badRowsAreSkipped()
{
    RulesFixture f(QStringLiteral("rule-badrows"));
    const QUuid account = f.base().addAccount();
    const QString acc = uuid::toText(account);
    // "x" is not a UUID, so the row has no usable identity to report as damaged.
    f.insertRuleRow(QStringLiteral("x"), acc, QStringLiteral("bad id"), QStringLiteral("{}"),
                    QStringLiteral("{\"addTags\":[]}"), 1);
    // The name is a blob and not text, which also makes the row unreadable.
    f.insertRuleRow(uuid::toText(QUuid::createUuid()), acc, QByteArray("blob name"), QStringLiteral("{}"),
                    QStringLiteral("{\"addTags\":[]}"), 2);
    f.insertRuleRow(uuid::toText(QUuid::createUuid()), acc, QStringLiteral("good"), QStringLiteral("{}"),
                    QStringLiteral("{\"addTags\":[]}"), 3);
    // Must exist before the read, or the messages it counts would be missed.
    StoreLogCapture log;
    const auto rules = await(f.rules().rules(account));
    QCOMPARE(rules.size(), 1);
    QCOMPARE(rules.first().name, QStringLiteral("good"));
    // One message for each skipped row. The count is taken before listRules below reads the same
    // bad rows again.
    QCOMPARE(log.count(QStringLiteral("跳过无法读取的规则")), 2);
    QCOMPARE(await(f.rules().listRules(std::nullopt, false)).size(), 1);
}

void TestRuleStorage::setEnabledAndDelete()
{
    RulesFixture f(QStringLiteral("rule-enable"));
    const QUuid account = f.base().addAccount();
    const EmailRule rule = f.makeRule(account, QStringLiteral("r"), {}, {}, 1);
    f.saveRule(rule);
    await(f.rules().setRuleEnabled(rule.id, false));
    QVERIFY(!await(f.rules().rule(rule.id))->isEnabled);
    await(f.rules().setRuleEnabled(QUuid::createUuid(), true)); // no row: nothing happens
    await(f.rules().deleteRule(rule.id));
    QVERIFY(!await(f.rules().rule(rule.id)));
    // Deleting a rule that is already gone must succeed quietly.
    await(f.rules().deleteRule(rule.id));
}

void TestRuleStorage::reloadHookAfterSaveAndDelete()
{
    RulesFixture f(QStringLiteral("rule-reload"));
    const QUuid account = f.base().addAccount();
    int reloads = 0;
    // The hook only counts its calls, so the test sees when the service runs it without needing
    // any scripts.
    f.rules().setReloadScriptRules([&reloads]() -> QCoro::Task<> {
        ++reloads;
        co_return;
    });
    const EmailRule rule = f.makeRule(account, QStringLiteral("r"), {}, {}, 1);
    f.saveRule(rule);
    await(f.rules().setRuleEnabled(rule.id, false));
    await(f.rules().deleteRule(QUuid::createUuid()));
    // Three calls were made, a save, a switch and a delete of an unknown id, but only two reloads
    // are expected.
    QCOMPARE(reloads, 2);
    // A failed save does not reload: the account does not exist.
    QVERIFY(awaitFailure(f.rules().saveRule(f.makeRule(QUuid::createUuid(), QStringLiteral("orphan"), {}, {}, 1))));
    QCOMPARE(reloads, 2);
}

void TestRuleStorage::describe_data()
{
    QTest::addColumn<RuleConditions>("conditions");
    QTest::addColumn<RuleActions>("actions");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("text");
    RuleConditions from;
    from.fromContains = QStringLiteral("news");
    RuleActions tags;
    tags.addTags = {QStringLiteral("a"), QStringLiteral("b")};
    // The layout is a line with name and state, a line of conditions and a line of actions. Tags
    // are joined with a comma.
    QTest::newRow("from and tags") << from << tags << true
                                   << QStringLiteral("N · 启用\nIF 发件人包含「news」\nTHEN 添加标签：a, b");
    RuleConditions unread;
    unread.isRead = false;
    QTest::newRow("unread only") << unread << RuleActions{} << false
                                 << QStringLiteral("N · 停用\nIF 未读\nTHEN 不执行动作");
    RuleConditions folder;
    // A folder condition adds no words of its own, so this rule reads as if it applied to all mail
    // although it does not.
    folder.folderId = QUuid::createUuid();
    RuleActions many;
    // False still shows up here, as "mark unread", while the false importance flag on the next
    // line adds nothing. Five actions are set, so four phrases appear, joined with plus signs.
    many.markAsRead = false;
    many.markAsImportant = false;
    many.markAsSpam = true;
    many.moveToFolder = QUuid::createUuid();
    many.delete_ = true;
    QTest::newRow("folder only, many actions")
        << folder << many << true
        << QStringLiteral("N · 启用\nIF 所有邮件\nTHEN 标为未读 + 标为垃圾邮件 + 移动到指定文件夹 + 移入删除状态");
    RuleConditions blanks;
    // Two spaces count as text and are shown as they are, while the empty body text on the next
    // line is left out. The test is for emptiness, not for blankness.
    blanks.subjectContains = QStringLiteral("  ");
    blanks.bodyContains = QString();
    blanks.hasAttachments = true;
    QTest::newRow("blank text counts") << blanks << RuleActions{} << true
                                       << QStringLiteral("N · 启用\nIF 主题包含「  」 + 有附件\nTHEN 不执行动作");
}

void TestRuleStorage::describe()
{
    QFETCH(RuleConditions, conditions);
    QFETCH(RuleActions, actions);
    QFETCH(bool, enabled);
    QFETCH(QString, text);
    RulesFixture f(QStringLiteral("rule-describe"));
    // The account does not exist, which does no harm because the rule is described and never
    // saved.
    EmailRule rule = f.makeRule(QUuid::createUuid(), QStringLiteral("N"), conditions, actions, 1);
    rule.isEnabled = enabled;
    QCOMPARE(f.rules().describe(rule), text);
}

void TestRuleStorage::decodeStringArray_data()
{
    QTest::addColumn<SqliteValue>("value");
    QTest::addColumn<QStringList>("strings");
    QTest::newRow("text") << SqliteValue(QStringLiteral("[\"a\"]")) << QStringList{"a"};
    // JSON held as a blob is read the same way as text.
    QTest::newRow("blob") << SqliteValue(QByteArray("[\"a\"]")) << QStringList{"a"};
    QTest::newRow("not JSON") << SqliteValue(QStringLiteral("a, b")) << QStringList{};
    QTest::newRow("NULL") << SqliteValue() << QStringList{};
    QTest::newRow("number") << SqliteValue(3) << QStringList{};
    // One element of the wrong type discards the whole array; "a" is not kept.
    QTest::newRow("mixed array") << SqliteValue(QStringLiteral("[\"a\", 1]")) << QStringList{};
}

void TestRuleStorage::decodeStringArray()
{
    QFETCH(SqliteValue, value);
    QFETCH(QStringList, strings);
    // The orvelle prefix is required: inside this class the plain name means the test slot, which
    // hides the helper.
    QCOMPARE(orvelle::decodeStringArray(value), strings);
    // A missing value gives an empty list, the same as NULL.
    QVERIFY(orvelle::decodeStringArray(std::nullopt).isEmpty());
}

void TestRuleStorage::databaseValues()
{
    QVERIFY(orvelle::databaseValues({}).isEmpty());
    const QList<SqliteValue> v =
        orvelle::databaseValues({QStringLiteral("t"), 5, 2.5, true, QByteArray("b"), QVariant()});
    // The boolean becomes the integer 1 and the invalid QVariant becomes NULL. The order is kept,
    // as positional parameters need it.
    QCOMPARE(v, (QList<SqliteValue>{QStringLiteral("t"), 5, 2.5, 1, QByteArray("b"), SqliteValue()}));
}

ORVELLE_TEST(TestRuleStorage)
#include "test_rule_storage.moc"
