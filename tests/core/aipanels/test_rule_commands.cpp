/*
 * Tests the path from a chat line to a change in the mail rules: the words are first parsed into a
 * command, then an executor runs it against the rule service for the account of the message at
 * hand. The parsing table pins which words win, how ids and tags are cut out, and that a leading
 * /rule marks a command as confirmed. One long scenario then runs on a fixture store, where an
 * apply without that prefix previews and a delete without it asks first. Its steps build on each
 * other, so their order matters.
 */
#include "../store/store_fixture.h"
#include "aipanels/rule_command.h"
#include "model/localized_text.h"
#include "platform/uuid.h"
#include "rules/email_rule_service.h"
#include "test_registry.h"

#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {
// Contains hex letters, so upper- or lower-casing it gives a different text for the same id.
const QString kId = QStringLiteral("0a1b2c3d-4e5f-6789-abcd-ef0123456789");
// Used as the second id in a line, and later as an id that belongs to no rule.
const QString kId2 = QStringLiteral("11111111-2222-3333-4444-555555555555");
} // namespace

class TestRuleCommands : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before each test and data row, so a lookup set elsewhere cannot change the
    // texts compared below.
    void init() { localized::setLookup({}); }

    void parse_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("isCommand");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("dryRun");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("confirmed");
        // The kinds travel as int because the table column is an int; parse() casts the parsed
        // kind the same way.
        const int del = int(RuleCommandKind::deleteRule), dis = int(RuleCommandKind::disable),
                  en = int(RuleCommandKind::enable), app = int(RuleCommandKind::apply),
                  cre = int(RuleCommandKind::createSenderTag), lst = int(RuleCommandKind::list);
        // The columns after isCommand are fillers here: parse() returns before it compares them.
        QTest::newRow("plain question") << QStringLiteral("What is this mail about?") << false << 0 << QString()
                                        << false << QString() << false;
        QTest::newRow("prefix delete") << QStringLiteral("/rule delete ") + kId << true << del << kId << false
                                       << QString() << true;
        // Prefix, verb and id are all read without regard to case.
        QTest::newRow("upper-case prefix")
            << QStringLiteral("/RULE DELETE ") + kId.toUpper() << true << del << kId << false << QString() << true;
        // A missing id does not stop the parse; the command simply carries no rule id.
        QTest::newRow("delete without id")
            << QStringLiteral("/rule delete") << true << del << QString() << false << QString() << true;
        QTest::newRow("inside a longer word")
            << QStringLiteral("show my rules") << true << lst << QString() << false << QString() << false;
        QTest::newRow("filtered") << QStringLiteral("why was this filtered?") << true << lst << QString() << false
                                  << QString() << false;
        // Without an apply word, preview neither selects a run nor sets dryRun, and the id is not
        // carried into the list command.
        QTest::newRow("preview without apply lists")
            << QStringLiteral("rule preview ") + kId << true << lst << QString() << false << QString() << false;
        QTest::newRow("apply preview") << QStringLiteral("apply rules preview") << true << app << QString() << true
                                       << QString() << false;
        // Confirmed and dryRun are independent: the prefix sets one and the word dry sets the
        // other.
        QTest::newRow("apply dry with id")
            << QStringLiteral("/rule apply dry ") + kId << true << app << kId << true << QString() << true;
        QTest::newRow("执行 预览") << QStringLiteral("执行规则 预览") << true << app << QString() << true << QString()
                                   << false;
        // Two verbs in one line: delete wins although enable comes first.
        QTest::newRow("enable and delete: delete")
            << QStringLiteral("rule enable delete ") + kId << true << del << kId << false << QString() << false;
        QTest::newRow("disable is not enable")
            << QStringLiteral("/rule disable ") + kId << true << dis << kId << false << QString() << true;
        QTest::newRow("enable") << QStringLiteral("rule enable ") + kId << true << en << kId << false << QString()
                                << false;
        // The enable inside the tag text outranks 创建, so this is no create command and the tag
        // stays unset.
        QTest::newRow("创建 with enable word")
            << QStringLiteral("创建规则 tag:enabled") << true << en << QString() << false << QString() << false;
        // 删除 and 规则 are separated by 这条, so this does not count as a delete and falls back to the
        // harmless list, without the id.
        QTest::newRow("删除 apart lists")
            << QStringLiteral("删除这条规则 ") + kId << true << lst << QString() << false << QString() << false;
        QTest::newRow("two ids: the first") << QStringLiteral("/rule delete ") + kId + QLatin1Char(' ') + kId2 << true
                                            << del << kId << false << QString() << true;
        // The full stop 。 ends the tag, so 客户 comes out without it.
        QTest::newRow("suggested sentence") << QStringLiteral("为这个发件人创建标签规则 tag:客户。") << true << cre
                                            << QString() << false << QStringLiteral("客户") << false;
        // The marker matches in capitals and with = in place of a colon, while the value keeps its
        // own case and stops at the full-width comma.
        QTest::newRow("TAG= and full-width comma") << QStringLiteral("create rule TAG=Billing， please") << true << cre
                                                   << QString() << false << QStringLiteral("Billing") << false;
        QTest::newRow("marker at the end")
            << QStringLiteral("create rule tag:") << true << cre << QString() << false << QString() << false;
        // The blank between 标签为 and the value is skipped.
        QTest::newRow("标签为") << QStringLiteral("新增规则 标签为 发票") << true << cre << QString() << false
                                << QStringLiteral("发票") << false;
    }
    void parse()
    {
        QFETCH(QString, input);
        QFETCH(bool, isCommand);
        QFETCH(int, kind);
        QFETCH(QString, id);
        QFETCH(bool, dryRun);
        QFETCH(QString, tag);
        QFETCH(bool, confirmed);
        const auto command = RuleCommandParser::parse(input);
        QCOMPARE(command.has_value(), isCommand);
        if (!command)
            return;
        QCOMPARE(int(command->kind), kind);
        // An empty id column stands for no id at all; otherwise ids are compared as parsed values,
        // so letter case does not matter.
        QCOMPARE(command->ruleId, id.isEmpty() ? std::nullopt : uuid::parse(id));
        QCOMPARE(command->dryRun, dryRun);
        // Folds an unset tag and an empty one together, so this check cannot tell them apart.
        QCOMPARE(command->tag.value_or(QString()), tag);
        QCOMPARE(command->confirmed, confirmed);
    }

    void resultText()
    {
        EmailRuleApplicationResult r;
        r.ruleName = QStringLiteral("R");
        r.scannedCount = 5;
        r.matchedCount = 2;
        r.dryRun = true;
        // No updated count was set, so the 0 in the expected text comes from the default of the
        // result.
        QCOMPARE(formatRuleApplicationResult(r), QStringLiteral("R：预览完成\n扫描 5 封，匹配 2 封，更新 0 封。"));
        // A sample adds one line at the end, subject first and then sender, which is why the last
        // line is compared.
        r.samples = {{QUuid::createUuid(), QStringLiteral("Hi"), QStringLiteral("Ann"), {}}};
        QCOMPARE(formatRuleApplicationResult(r).split(QLatin1Char('\n')).last(), QStringLiteral("- Hi \u2014 Ann"));
    }

    void withTheRuleService()
    {
        StoreFixture f(QStringLiteral("rulecommands"));
        const QUuid account = f.addAccount(true);
        const QUuid other = f.addAccount();
        const EmailFolder inbox = f.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
        QList<EmailMessage> mail;
        // Three messages from one sender, so a rule on that sender should touch exactly three
        // rows.
        for (int i = 0; i < 3; ++i) {
            EmailMessage m = StoreFixture::message(account, inbox.id, i);
            m.from = EmailContact(QStringLiteral("Ann"), QStringLiteral("ann@example.org"));
            mail.append(m);
        }
        f.saveMany(mail);
        EmailRuleService rules(f.db(), {});
        // Counts how often the executor asks for a reload.
        int reloads = 0;
        RuleCommandExecutor executor(rules, [&reloads](QUuid) -> QCoro::Task<> {
            ++reloads;
            co_return;
        });
        const EmailMessage message = mail.first();

        // With no rules stored, the answer suggests a sentence, and the next step sends that very
        // sentence.
        QCOMPARE(await(executor.handle(QStringLiteral("list my rules"), message)),
                 std::optional<QString>(
                     QStringLiteral("这个账户还没有结构化邮件规则。你可以说：为这个发件人创建标签规则 tag:客户。")));
        const auto created = await(executor.handle(QStringLiteral("为这个发件人创建标签规则 tag:客户。"), message));
        QVERIFY(created &&
                created->startsWith(QStringLiteral("已创建规则：来自 ann@example.org 的邮件会自动添加标签「客户」。")));
        // Takes all the text after the label. The parse that follows therefore also proves that
        // the id is the last thing in the answer.
        const QString id = created->section(QStringLiteral("规则 ID："), 1);
        QVERIFY(uuid::parse(id));
        QVERIFY(await(executor.handle(QStringLiteral("rules"), message))->startsWith(id + QLatin1Char('\n')));

        // Counts tagged rows in the table itself, so the checks do not depend on what the executor
        // reports.
        const auto tagged = [&] {
            return f.scalar(
                QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE CAST(tags AS TEXT) LIKE '%客户%'"));
        };
        // Without the prefix a run only previews.
        const auto preview = await(executor.handle(QStringLiteral("apply rules"), message));
        QVERIFY(preview->contains(QStringLiteral("预览完成")));
        QCOMPARE(tagged(), 0);
        QCOMPARE(reloads, 0);
        // No id is given, yet the one rule runs on all three messages: the tagged count goes from
        // 0 to 3 with a single reload, not one per message.
        const auto real = await(executor.handle(QStringLiteral("/rule apply"), message));
        QVERIFY(real->contains(QStringLiteral("执行完成")));
        QCOMPARE(tagged(), 3);
        QCOMPARE(reloads, 1);

        // Another account's rule is not found from here.
        EmailRule foreign;
        // Saved directly through the service, because a command acts on the account of its message
        // and could not create a rule for the other one.
        foreign.id = uuid::create();
        foreign.accountId = other;
        foreign.name = QStringLiteral("Foreign");
        foreign.actions.addTags = {QStringLiteral("x")};
        foreign.createdAt = foreign.updatedAt = clock::now();
        await(rules.saveRule(foreign));
        QCOMPARE(await(executor.handle(QStringLiteral("/rule delete ") + uuid::toText(foreign.id), message)),
                 std::optional<QString>(QStringLiteral("这个账户没有这条规则。")));
        // An unknown id gets the same answer as a rule of another account.
        QCOMPARE(await(executor.handle(QStringLiteral("/rule delete ") + kId2, message)),
                 std::optional<QString>(QStringLiteral("这个账户没有这条规则。")));
        // The foreign rule must survive the refused delete.
        QCOMPARE(await(rules.listRules(other, false)).size(), 1);

        // Delete asks for the prefix, then deletes.
        const auto ask = await(executor.handle(QStringLiteral("delete rule ") + id, message));
        QVERIFY(ask->contains(QStringLiteral("/rule delete ") + id));
        // Asking must not delete anything yet.
        QCOMPARE(await(rules.listRules(account, false)).size(), 1);
        QCOMPARE(await(executor.handle(QStringLiteral("/rule delete ") + id.toLower(), message)),
                 std::optional<QString>(QStringLiteral("已删除这条规则。")));
        QVERIFY(await(rules.listRules(account, false)).isEmpty());

        // No sender address: no rule.
        EmailMessage anonymous = message;
        // Changes a copy, with neither a name nor an address for the sender.
        anonymous.from = EmailContact(std::nullopt, QString());
        const auto refused = await(executor.handle(QStringLiteral("create rule tag:x"), anonymous));
        QVERIFY(refused->startsWith(QStringLiteral("规则操作失败：")));
        // This can expect an empty list because the delete above removed the last rule of the
        // account.
        QVERIFY(await(rules.listRules(account, false)).isEmpty());
    }
};

// The moc include after this is needed because a Q_OBJECT class is declared in a .cpp file.
ORVELLE_TEST(TestRuleCommands)

#include "test_rule_commands.moc"
