// The script-rule engine on a real Lua state: sandbox breaches, the result table, the message
// table, test runs and their reload, and which rule files load.
#include "script_rules_support.h"
#include "test_await.h"
#include "test_registry.h"

#include "platform/uuid.h"
#include "rules/lua_wrapper.h"

#include <QFileInfo>
#include <QTest>
#include <QTimeZone>
#include <lua.hpp>
#include <sys/stat.h>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// The sender has no name and only the first of the two recipients has one, which the table tests
// rely on. The account id is new on each call, so a test that compares whole messages must keep
// one message and reuse it.
EmailMessage message(std::optional<QUuid> folder = std::nullopt)
{
    EmailMessage::Fields f;
    f.accountId = uuid::create();
    f.folderId = folder;
    f.subject = QStringLiteral("Weekly newsletter");
    f.from = EmailContact(std::nullopt, QStringLiteral("news@example.com"));
    f.to = {EmailContact(QStringLiteral("Me"), QStringLiteral("me@example.org")),
            EmailContact(std::nullopt, QStringLiteral("you@example.org"))};
    f.textBody = QStringLiteral("Hello");
    f.preview = QStringLiteral("Hello");
    return EmailMessage(f);
}

// The message of a table test's shape: "plain", "full" (every field, folder too), "empty" texts,
// "surrogates" (paired and lone) or "long" (full, with a body longer than any kept buffer).
EmailMessage shapedMessage(const QString &shape)
{
    // "plain" matches no branch below and keeps this message as it is; so would a misspelt shape.
    EmailMessage m = message();
    if (shape == QLatin1String("full") || shape == QLatin1String("long")) {
        m = message(uuid::create());
        m.from = EmailContact(QStringLiteral("Ünal Straße"), QStringLiteral("u@example.org"));
        m.cc = {EmailContact(std::nullopt, QStringLiteral("c@example.org")),
                EmailContact(QStringLiteral("中文"), QStringLiteral("d@example.org"))};
        m.htmlBody = QStringLiteral("<p>Grüße</p>");
        // In UTF-8 this is 5013 bytes: four characters of three bytes, a space and 5000 letters.
        // Character count and byte count differ, so a mix-up of the two shows.
        m.textBody = QStringLiteral("恭喜中奖 ") + QString(5000, QLatin1Char('x'));
        m.preview = QStringLiteral("preview");
        // The repeated "a" is part of the message itself, so the table has to carry all three
        // entries.
        m.tags = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a")};
        m.isRead = true;
        m.hasAttachments = true;
        m.date = QDateTime::fromMSecsSinceEpoch(1700000000250, Qt::UTC);
        // Only the HTML body grows, to 70010 bytes: ten for the marked-up character and 70000
        // letters. The text body stays at its 5013.
        if (shape == QLatin1String("long"))
            m.htmlBody = QStringLiteral("<p>中</p>") + QString(70000, QLatin1Char('y'));
    } else if (shape == QLatin1String("empty")) {
        // The text body loses its value altogether, while the subject and preview are merely
        // empty, so both an absent and an empty text are covered.
        m.to.clear();
        m.subject.clear();
        m.textBody.reset();
        m.preview.clear();
    } else if (shape == QLatin1String("surrogates")) {
        // The subject holds a valid pair, the body a high half with no low one after it, and the
        // preview a low half at the very end. Lone halves have no UTF-8 form, so each way of
        // building the table must treat them alike.
        m.subject = QString::fromUtf16(u"mail \U0001F600 end");
        m.textBody = QString::fromUtf16(u"bad \xD800 half");
        m.preview = QString::fromUtf16(u"tail \xDC00");
    }
    return m;
}

// The error a test run ended with, or none.
std::optional<EmailRuleEngineError> testRunError(EmailRuleEngine &engine, const QString &code)
{
    // Only engine errors are caught; another exception type would reach the calling test. The
    // result of a successful run is dropped.
    try {
        await(engine.testRuleCode(code, message()));
    } catch (const EmailRuleEngineError &e) {
        return e;
    }
    return std::nullopt;
}

// Compiles the source in a Lua state of its own, without running it, and returns the binary chunk.
// Source that does not compile gives an empty array.
QByteArray bytecode(const char *source)
{
    lua_State *L = luaL_newstate();
    QByteArray out;
    if (luaL_loadstring(L, source) == LUA_OK)
        lua_dump(
            L,
            [](lua_State *, const void *p, size_t n, void *ud) {
                // Lua may deliver the chunk in several pieces, so each is appended. Returning 0
                // tells lua_dump to go on.
                static_cast<QByteArray *>(ud)->append(static_cast<const char *>(p), qsizetype(n));
                return 0;
            },
            &out, 0);
    lua_close(L);
    return out;
}

// The two rules leave different marks, so a test can tell which file's processEmail answered: the
// "default" tag or the spam flag.
const QByteArray kTagRule = "function processEmail(email) return {tags = {\"default\"}} end\n";
const QByteArray kSpamRule = "function processEmail(email) return {isSpam = true} end\n";

} // namespace

// Tests that need an engine build their own ScriptRig, so rules installed by one are not the
// starting point of the next.
class TestScriptEngine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sandboxBreachFails_data();
    void sandboxBreachFails();
    void bytecodeNeverLoads();
    void results_data();
    void results();
    void messageTable();
    void preparedTable_data();
    void preparedTable();
    void preparedTableIsTheMessageTable_data();
    void preparedTableIsTheMessageTable();
    void writtenTableIsThePreparedTable_data();
    void writtenTableIsThePreparedTable();
    void failingTestRunReloadsFirst();
    void testRunLeavesInstalledRules();
    void shippedTemplateChangesNothing();
    void ruleFiles_data();
    void ruleFiles();
    void symlinkedFolderIsNotUsed();
    void saveRulesFileNames_data();
    void saveRulesFileNames();
    void listRuleFiles();
    void wrapperHasNoInterpreter();
};

// Each row is Lua source placed inside processEmail. It must raise an error or run into a limit
// before the function can return.
void TestScriptEngine::sandboxBreachFails_data()
{
    QTest::addColumn<QString>("body");
    QTest::newRow("os.execute") << "os.execute('true')";
    QTest::newRow("io.open") << "io.open('/etc/passwd')";
    QTest::newRow("require") << "require('os')";
    QTest::newRow("dofile") << "dofile('/etc/passwd')";
    QTest::newRow("load of dumped code") << "local f = function() return {} end; load(string.dump(f))()";
    // Reaches dump through a string value's metatable, so hiding the global string table's entry
    // alone would not be enough if the metatable led to another copy.
    QTest::newRow("dump through a string") << "local d = ('').dump(processEmail)";
    QTest::newRow("endless loop") << "while true do end";
    // The inner pcall can catch the first abort and the outer loop then starts again, so the limit
    // has to end the whole call and not just one protected part.
    QTest::newRow("endless loop under pcall") << "while true do pcall(function() while true do end end) end";
    // Asks for about 1 GB in a single allocation, while the next row grows step by step; the
    // memory limit must hold for both.
    QTest::newRow("huge string") << "local s = string.rep('x', 1e9)";
    QTest::newRow("growing table") << "local t = {} for i = 1, 1e9 do t[i] = i end";
    // The addition after the call keeps this from being a tail call, so each level needs its own
    // stack frame.
    QTest::newRow("deep recursion") << "local function r(n) return 1 + r(n + 1) end r(1)";
    QTest::newRow("endless recursion through pcall") << "local function r() pcall(r) r() end r()";
}

void TestScriptEngine::sandboxBreachFails()
{
    QFETCH(QString, body);
    // The return after the body is a marker: a breach that got through would set the spam flag and
    // the 'ran' tag.
    const QString code = QStringLiteral("function processEmail(email) ") + body +
        QStringLiteral(" return {isSpam = true, tags = {'ran'}} end");

    ScriptRig rig;
    const auto error = testRunError(rig.engine(), code);
    QVERIFY(error);
    QCOMPARE(error->errorCase(), EmailRuleEngineError::Case::executionFailed);
    // The prefix is the Chinese for "running the rule failed", as against the load failure text
    // checked further down.
    QVERIFY2(error->description().startsWith(QStringLiteral("执行规则失败: ")), qPrintable(error->description()));

    // Installed as the rules file, the message goes on unchanged and the engine keeps working.
    rig.install(code.toUtf8());
    // Loading only defines the function, so the file counts as loaded and the breach happens
    // later, in the call.
    QVERIFY(rig.engine().rulesLoaded());
    const EmailMessage m = message();
    // A failing rule must not lose or alter mail: the message comes back equal, without the
    // marker's flag or tag.
    QCOMPARE(rig.engine().processEmailNow(m), m);
    rig.install(kSpamRule);
    // Shows that an aborted call leaves the engine able to load and run a new file.
    QVERIFY(rig.engine().processEmailNow(m).isSpam);
}

void TestScriptEngine::bytecodeNeverLoads()
{
    const QByteArray compiled = bytecode("function processEmail(e) return {isSpam = true} end");
    // Checks the helper as well. An empty result from bytecode would also fail to mark spam, and
    // the checks below would then pass without testing anything.
    QVERIFY(compiled.startsWith("\x1bLua"));

    ScriptRig rig;
    rig.install(compiled);
    QVERIFY(!rig.engine().rulesLoaded());
    const EmailMessage m = message();
    QCOMPARE(rig.engine().processEmailNow(m), m);

    // As an additional file beside a good default file.
    rig.write(QStringLiteral("compiled.lua"), compiled);
    // Installed after compiled.lua is in place, so this load meets both files. Had the compiled
    // one been accepted, its processEmail could have replaced the default one and the tag would be
    // missing.
    rig.install(kTagRule);
    QCOMPARE(rig.engine().processEmailNow(m).tags, QStringList{QStringLiteral("default")});

    // The four signature bytes are ASCII and survive the conversion to QString, so the code still
    // begins like a binary chunk. It must be refused at loading, not fail when called.
    const auto error = testRunError(rig.engine(), QString::fromLatin1(compiled));
    QVERIFY(error);
    QCOMPARE(error->errorCase(), EmailRuleEngineError::Case::loadFailed);
}

// "returned" is the Lua expression after return, the two "Before" columns set up the message, and
// the rest is what must come out. An empty priority means that none is set.
void TestScriptEngine::results_data()
{
    QTest::addColumn<QString>("returned");
    QTest::addColumn<QStringList>("tagsBefore");
    QTest::addColumn<bool>("importantBefore");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<bool>("important");
    QTest::addColumn<bool>("spam");
    QTest::addColumn<QString>("priority");

    const QStringList none;
    const QString sub = QStringLiteral("订阅");
    // The subscription tag comes from the flag and again from the list, yet appears once, ahead of
    // 'x'.
    QTest::newRow("subscription and the same tag once") << "{isSubscription = true, tags = {'订阅', 'x'}}" << none
                                                        << false << QStringList{sub, "x"} << false << false << "";
    QTest::newRow("subscription already tagged")
        << "{isSubscription = true}" << QStringList{sub} << false << QStringList{sub} << false << false << "";
    QTest::newRow("subscription false") << "{isSubscription = false}" << none << false << none << false << false << "";
    // Starting from b, the list a, b, a adds only a and gives b, a: existing tags keep their place
    // and repeats are dropped.
    QTest::newRow("tags in order without repeats")
        << "{tags = {'a', 'b', 'a'}}" << QStringList{"b"} << false << QStringList{"b", "a"} << false << false << "";
    // One entry that is not a text voids the whole list, so 'a' is not added either.
    QTest::newRow("tags holding a number") << "{tags = {'a', 3}}" << none << false << none << false << false << "";
    QTest::newRow("tags as a text") << "{tags = 'a'}" << none << false << none << false << false << "";
    // Priority names are matched with their case; 'High' sets nothing, while 'high' in the next
    // row does.
    QTest::newRow("priority High") << "{priority = 'High'}" << none << false << none << false << false << "";
    QTest::newRow("priority high") << "{priority = 'high'}" << none << false << none << false << false << "high";
    QTest::newRow("priority urgent") << "{priority = 'urgent'}" << none << false << none << false << false << "urgent";
    // An explicit false clears the flag, unlike a missing key, which leaves it alone.
    QTest::newRow("important false clears") << "{isImportant = false}" << none << true << none << false << false << "";
    // Only real booleans count. The text 'false' does not clear the flag here, and the number 1
    // does not set it in the next row.
    QTest::newRow("important as text") << "{isImportant = 'false'}" << none << true << none << true << false << "";
    QTest::newRow("important as number") << "{isImportant = 1}" << none << false << none << false << false << "";
    QTest::newRow("spam") << "{isSpam = true}" << none << false << none << false << true << "";
    // Scripts cannot move mail or mark it read through the result; the whole-message comparison in
    // results would catch a change to either field.
    QTest::newRow("unknown keys") << "{folder = 'Archive', isRead = true}" << none << false << none << false << false
                                  << "";
    QTest::newRow("a text instead of a table") << "'spam'" << none << false << none << false << false << "";
    QTest::newRow("nothing") << "nil" << none << true << none << true << false << "";
    // This is a table, but its keys are 1 and 2, so none of the known names is found in it.
    QTest::newRow("a list") << "{true, false}" << none << false << none << false << false << "";
}

void TestScriptEngine::results()
{
    QFETCH(QString, returned);
    QFETCH(QStringList, tagsBefore);
    QFETCH(bool, importantBefore);
    QFETCH(QStringList, tags);
    QFETCH(bool, important);
    QFETCH(bool, spam);
    QFETCH(QString, priority);

    ScriptRig rig;
    rig.install(
        (QStringLiteral("function processEmail(email) return ") + returned + QStringLiteral(" end\n")).toUtf8());
    QVERIFY(rig.engine().rulesLoaded());
    EmailMessage m = message();
    m.tags = tagsBefore;
    m.isImportant = importantBefore;
    const EmailMessage out = rig.engine().processEmailNow(m);
    QCOMPARE(out.tags, tags);
    QCOMPARE(out.isImportant, important);
    QCOMPARE(out.isSpam, spam);
    // An unset priority is turned into an empty text to match the column.
    QCOMPARE(out.aiPriority ? rawValue(*out.aiPriority) : QString(), priority);
    // Nothing else changes.
    EmailMessage expected = m;
    // The four fields a script may change are copied from the output, so the final comparison
    // fails if any other compared field differs from the input.
    expected.tags = out.tags;
    expected.isImportant = out.isImportant;
    expected.isSpam = out.isSpam;
    expected.aiPriority = out.aiPriority;
    QCOMPARE(out, expected);
}

void TestScriptEngine::messageTable()
{
    EmailMessage m = message();
    m.date = QDateTime::fromMSecsSinceEpoch(1700000000250, Qt::UTC);
    m.tags = {QStringLiteral("t1")};
    const QVariantMap t = EmailRuleEngine::emailTable(m);
    // Without a folder the key is left out, not set to an empty text, so a script can test it
    // against nil.
    QVERIFY(!t.contains(QStringLiteral("folderId")));
    QCOMPARE(t.value(QStringLiteral("id")).toString(), uuid::toText(m.id));
    // toString gives an empty text for a missing key too, so this line alone does not prove that
    // the name is there. The script below does, since nil == '' is false in Lua.
    QCOMPARE(t.value(QStringLiteral("from")).toMap().value(QStringLiteral("name")).toString(), QString());
    // The date is in seconds with the milliseconds as a fraction: 1700000000250 ms becomes
    // 1700000000.25.
    QCOMPARE(t.value(QStringLiteral("date")).toDouble(), 1700000000.25);
    QCOMPARE(t.value(QStringLiteral("htmlBody")).toString(), QString());
    // Thirteen keys without folderId. A new field in the table needs this number changed.
    QCOMPARE(t.size(), 13);

    const QUuid folder = uuid::create();
    QCOMPARE(EmailRuleEngine::emailTable(message(folder)).value(QStringLiteral("folderId")).toString(),
             uuid::toText(folder));

    // What a script sees.
    ScriptRig rig;
    // Each observation is returned as a tag, turned into text because a number or boolean would
    // void the list. Lua lists start at 1, so email.to[1] is the first recipient.
    rig.install("function processEmail(email)\n"
                "  return {tags = {email.folderId == nil and 'no folder' or 'folder', email.from.name == '' and "
                "'no name' or 'name', email.to[1].name, email.to[2].email, email.to[2].name == '' and 'empty' or "
                "'x', math.type(email.date), tostring(#email.cc), email.tags[1], tostring(email.isRead)}}\n"
                "end\n");
    const EmailMessage out = rig.engine().processEmailNow(m);
    // The message's own t1 stays in front, followed by the eight answers in order. Repeated tags
    // are dropped, so the answers must differ from each other, which is why the two empty names
    // are reported in different words.
    QCOMPARE(out.tags,
             (QStringList{"t1", "no folder", "no name", "Me", "you@example.org", "empty", "float", "0", "false"}));
}

// "equal" says whether a table prepared earlier may still be used after the change. Importance may
// change freely, as it does not count among the table's fields; the others named here do.
void TestScriptEngine::preparedTable_data()
{
    QTest::addColumn<QString>("changed");
    QTest::addColumn<bool>("equal");
    QTest::newRow("same copy") << QString() << true;
    QTest::newRow("importance only") << QStringLiteral("important") << true;
    QTest::newRow("a tag") << QStringLiteral("tags") << false;
    QTest::newRow("folder") << QStringLiteral("folder") << false;
    QTest::newRow("read") << QStringLiteral("read") << false;
    QTest::newRow("body") << QStringLiteral("body") << false;
    QTest::newRow("a recipient's name") << QStringLiteral("to") << false;
}

void TestScriptEngine::preparedTable()
{
    QFETCH(QString, changed);
    QFETCH(bool, equal);
    ScriptRig rig;
    // The script returns values taken from most of the fields that the rows change, so its answer
    // depends on what the table really holds.
    rig.install("function processEmail(email)\n"
                "  return {tags = {email.subject, email.textBody, email.to[1].name, tostring(email.isRead),\n"
                "                  email.folderId or 'none', tostring(#email.tags)}, isSpam = email.hasAttachments}\n"
                "end\n");
    EmailMessage seen = message(uuid::create());
    seen.textBody = QStringLiteral("Grüße, 中奖");
    // The table is built from the message as first seen; the change below is made to a copy, as
    // when a message is altered between preparing and running.
    const LuaEngine::PreparedValue table = EmailRuleEngine::preparedTable(seen);
    EmailMessage now = seen;
    if (changed == QLatin1String("important"))
        now.isImportant = true;
    else if (changed == QLatin1String("tags"))
        now.tags.append(QStringLiteral("junk:auto"));
    else if (changed == QLatin1String("folder"))
        now.folderId = uuid::create();
    else if (changed == QLatin1String("read"))
        now.isRead = !now.isRead;
    else if (changed == QLatin1String("body"))
        now.textBody = QStringLiteral("other");
    else if (changed == QLatin1String("to"))
        now.to.first().name = QStringLiteral("Someone");
    // A field added to the table must be added to this comparison too, or an outdated table would
    // be taken for a current one.
    QCOMPARE(EmailRuleEngine::tableFieldsEqual(seen, now), equal);
    // When the fields agree, the prepared table has to give the same outcome as one built on the
    // spot. The current message is passed in both calls, so its changed importance is carried into
    // both results.
    if (equal)
        QCOMPARE(rig.engine().processEmailNow(now, table), rig.engine().processEmailNow(now));
}

void TestScriptEngine::preparedTableIsTheMessageTable_data()
{
    QTest::addColumn<QString>("shape");
    QTest::newRow("no folder") << QStringLiteral("plain");
    QTest::newRow("every field") << QStringLiteral("full");
    QTest::newRow("empty texts") << QStringLiteral("empty");
}

// Two separate pieces of code build the same table, and this keeps them in step: a key added to
// emailTable but not to preparedTable fails here.
void TestScriptEngine::preparedTableIsTheMessageTable()
{
    QFETCH(QString, shape);
    const EmailMessage m = shapedMessage(shape);
    // Built directly, it is what the generic road makes of the message's table.
    QVERIFY(EmailRuleEngine::preparedTable(m) == LuaEngine::prepare(QVariant(EmailRuleEngine::emailTable(m))));
}

void TestScriptEngine::writtenTableIsThePreparedTable_data()
{
    QTest::addColumn<QString>("shape");
    QTest::newRow("no folder") << QStringLiteral("plain");
    QTest::newRow("every field") << QStringLiteral("full");
    QTest::newRow("empty texts") << QStringLiteral("empty");
    QTest::newRow("surrogates, paired and lone") << QStringLiteral("surrogates");
    QTest::newRow("long text after a short one") << QStringLiteral("long");
}

// Compares the two ways a message reaches a script: written for the call itself, or handed over as
// a prepared value.
void TestScriptEngine::writtenTableIsThePreparedTable()
{
    QFETCH(QString, shape);
    const EmailMessage m = shapedMessage(shape);
    // The whole table as text, keys in order, and the body's bytes counted.
    ScriptRig rig;
    // pairs gives no fixed order, so the keys are sorted before joining. Each value carries its
    // type, which keeps the number 1 and the text '1' apart, and nested tables are dumped by
    // recursion.
    rig.install("local function dump(v)\n"
                "  if type(v) ~= 'table' then return type(v) .. ':' .. tostring(v) end\n"
                "  local keys = {}\n"
                "  for k in pairs(v) do keys[#keys + 1] = k end\n"
                "  table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)\n"
                "  local parts = {}\n"
                "  for _, k in ipairs(keys) do parts[#parts + 1] = tostring(k) .. '=' .. dump(v[k]) end\n"
                "  return '{' .. table.concat(parts, ',') .. '}'\n"
                "end\n"
                "function processEmail(email)\n"
                "  return {tags = {dump(email), 'text ' .. #email.textBody, 'html ' .. #email.htmlBody}}\n"
                "end\n");
    const EmailMessage written = rig.engine().processEmailNow(m);
    const EmailMessage prepared = rig.engine().processEmailNow(m, EmailRuleEngine::preparedTable(m));
    QCOMPARE(written.tags, prepared.tags);
    // The three answers are added to the tags already there, so "full" ends with 3 + 3 = 6 and
    // "plain" with 0 + 3 = 3. The message's own repeated "a" is not removed.
    QCOMPARE(written.tags.size(), m.tags.size() + 3);
    // Second from the end is the text length. Lua's # counts bytes, so it is compared with the
    // UTF-8 size: 5013 for "full", and 0 for "empty", where there is no body.
    QCOMPARE(written.tags.at(written.tags.size() - 2),
             QStringLiteral("text %1").arg(m.textBody.value_or(QString()).toUtf8().size()));
    // A second message through the same buffer sees its own texts only.
    EmailMessage shorter = m;
    // After 5013 bytes of text and up to 70010 of HTML, this message has two bytes and none. Bytes
    // left over from the earlier one would show in the dump or in the lengths.
    shorter.textBody = QStringLiteral("ok");
    shorter.htmlBody.reset();
    QCOMPARE(rig.engine().processEmailNow(shorter).tags,
             rig.engine().processEmailNow(shorter, EmailRuleEngine::preparedTable(shorter)).tags);
}

void TestScriptEngine::failingTestRunReloadsFirst()
{
    ScriptRig rig;
    rig.install(kTagRule);
    // Changed on disk without a reload: only a reload brings it in.
    rig.write(QString::fromLatin1(EmailRuleEngine::defaultRulesFileName),
              "function processEmail(email) return {tags = {\"changed\"}} end\n");
    // The code loads and then fails in the call, which is the kind of failure that is followed by
    // a reload of the installed rules.
    const auto error = testRunError(rig.engine(), QStringLiteral("function processEmail(email) error('boom') end"));
    QVERIFY(error);
    QCOMPARE(error->errorCase(), EmailRuleEngineError::Case::executionFailed);
    // The script's own error text is passed on within the description, so the user can see what
    // went wrong.
    QVERIFY(error->description().contains(QStringLiteral("boom")));
    // The tag "changed" exists only in the file written above, so the failed run must have read
    // the rules from disk again.
    QCOMPARE(rig.engine().processEmailNow(message()).tags, QStringList{QStringLiteral("changed")});

    // A load failure ends before the call and the reload.
    const auto syntax = testRunError(rig.engine(), QStringLiteral("function processEmail("));
    QVERIFY(syntax);
    // Broken syntax is reported as a load failure with its own prefix, so callers can tell it from
    // a rule that fails while running.
    QCOMPARE(syntax->errorCase(), EmailRuleEngineError::Case::loadFailed);
    QVERIFY(syntax->description().startsWith(QStringLiteral("加载规则失败: ")));
    // A missing entry function is a failed call.
    const auto missing = testRunError(rig.engine(), QStringLiteral("x = 1"));
    QVERIFY(missing);
    QCOMPARE(missing->errorCase(), EmailRuleEngineError::Case::executionFailed);
    // The installed rules do define processEmail, yet it is not found: a test run does not fall
    // back on their function.
    QCOMPARE(missing->description(), QStringLiteral("执行规则失败: Lua 函数 'processEmail' 未找到"));
}

void TestScriptEngine::testRunLeavesInstalledRules()
{
    ScriptRig rig;
    rig.install(kTagRule);
    // The run gives back the script's answer as a map. The subject in the tags shows that the
    // script was given the message passed in.
    const QVariantMap result = await(rig.engine().testRuleCode(
        QStringLiteral("function processEmail(email) return {isSpam = true, tags = {email.subject}} end"
                       " function helper() end"),
        message()));
    QCOMPARE(result.value(QStringLiteral("isSpam")), QVariant(true));
    QCOMPARE(result.value(QStringLiteral("tags")).toList().value(0).toString(), QStringLiteral("Weekly newsletter"));
    // The tested code defined its own processEmail, and the installed one still answers
    // afterwards: the default tag is there and the spam flag is not.
    const EmailMessage out = rig.engine().processEmailNow(message());
    QVERIFY(!out.isSpam);
    QCOMPARE(out.tags, QStringList{QStringLiteral("default")});
    // A non-table answer is an empty table.
    QVERIFY(
        await(rig.engine().testRuleCode(QStringLiteral("function processEmail() return 1 end"), message())).isEmpty());
}

void TestScriptEngine::shippedTemplateChangesNothing()
{
    ScriptRig rig;
    // Confirms that no default file exists yet, so the one found after loading was created by the
    // load.
    QVERIFY(!QFileInfo::exists(rig.path(QStringLiteral("default_rules.lua"))));
    rig.engine().loadRulesNow();
    QVERIFY(rig.engine().rulesLoaded());
    const QFileInfo created(rig.path(QStringLiteral("default_rules.lua")));
    QVERIFY(created.exists());
    // Qt reports the current user's rights next to the owner's, so the user bits are masked out
    // before comparing. What remains must be read and write for the owner alone.
    QCOMPARE(created.permissions() & ~(QFile::ReadUser | QFile::WriteUser), QFile::ReadOwner | QFile::WriteOwner);
    QFile file(created.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), EmailRuleEngine::ruleTemplate().value());
    // The messages have a folder, a tag and a subject that a sample rule might well react to, and
    // importance alternates so that both a set and a cleared flag must survive.
    for (int i = 0; i < 10; ++i) {
        EmailMessage m = message(uuid::create());
        m.subject = QStringLiteral("Newsletter invoice %1").arg(i);
        m.tags = {QStringLiteral("kept")};
        m.isImportant = i % 2;
        QCOMPARE(rig.engine().processEmailNow(m), m);
    }
}

// "loads" tells whether the additional file's processEmail takes over from the default one, which
// shows as the spam flag.
void TestScriptEngine::ruleFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("loads");
    QTest::newRow("private regular file") << "regular" << true;
    QTest::newRow("group-writable") << "group" << false;
    QTest::newRow("world-writable") << "world" << false;
    QTest::newRow("symbolic link") << "link" << false;
    QTest::newRow("over 1 MiB") << "large" << false;
    QTest::newRow("upper-case extension") << "LUA" << false;
    QTest::newRow("folder named .lua") << "folder" << false;
}

void TestScriptEngine::ruleFiles()
{
    QFETCH(QString, kind);
    QFETCH(bool, loads);
    ScriptRig rig;
    rig.engine();
    // An additional file that redefines the entry function.
    const QString name = kind == QLatin1String("LUA") ? QStringLiteral("extra.LUA") : QStringLiteral("extra.lua");
    if (kind == QLatin1String("link")) {
        // The temporary folder is removed at the end of this block, so loading and checking have
        // to happen inside it; later the link would point at nothing.
        QTemporaryDir elsewhere(root() + QStringLiteral("/elsewhereXXXXXX"));
        QFile target(elsewhere.path() + QStringLiteral("/target.lua"));
        QVERIFY(target.open(QIODevice::WriteOnly));
        // The target holds a valid rule, so the link itself is what has to be refused.
        target.write(kSpamRule);
        target.close();
        QVERIFY(QFile::link(target.fileName(), rig.path(name)));
        rig.install(kTagRule);
        QVERIFY(rig.engine().rulesLoaded());
        QCOMPARE(rig.engine().processEmailNow(message()).isSpam, loads);
        return;
    }
    if (kind == QLatin1String("folder")) {
        // A directory whose name ends in .lua must be passed over without spoiling the load.
        QVERIFY(QDir().mkpath(rig.path(name)));
    } else if (kind == QLatin1String("large")) {
        QByteArray big = kSpamRule;
        // The dashes form one long Lua comment, so the file would still be valid. It exceeds 1 MiB
        // by the length of the rule in front, leaving size as the only reason to refuse it.
        big.append(QByteArray(1024 * 1024, '-'));
        rig.write(name, big);
    } else {
        // Starts from 0600 and adds a single write bit, 0020 for the group or 0002 for others, so
        // each row tests one permission.
        QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner;
        if (kind == QLatin1String("group"))
            mode |= QFile::WriteGroup;
        if (kind == QLatin1String("world"))
            mode |= QFile::WriteOther;
        rig.write(name, kSpamRule, mode);
    }
    rig.install(kTagRule);
    // A refused additional file is skipped on its own; the default rules still count as loaded.
    QVERIFY(rig.engine().rulesLoaded());
    QCOMPARE(rig.engine().processEmailNow(message()).isSpam, loads);

    // The same file as the default file.
    if (kind == QLatin1String("group") || kind == QLatin1String("world")) {
        rig.write(QStringLiteral("default_rules.lua"), kSpamRule,
                  QFile::ReadOwner | QFile::WriteOwner | QFile::WriteGroup);
        rig.engine().loadRulesNow();
        // With the default file refused as well, no rules are loaded and mail passes through
        // unchanged.
        QVERIFY(!rig.engine().rulesLoaded());
        const EmailMessage m = message();
        QCOMPARE(rig.engine().processEmailNow(m), m);
    }
}

void TestScriptEngine::symlinkedFolderIsNotUsed()
{
    ScriptRig rig;
    QTemporaryDir elsewhere(root() + QStringLiteral("/elsewhereXXXXXX"));
    QFile rules(elsewhere.path() + QStringLiteral("/default_rules.lua"));
    QVERIFY(rules.open(QIODevice::WriteOnly));
    rules.write(kSpamRule);
    rules.close();
    // QFile::link creates no parent folders, and the link's own name must still be free, so
    // nothing is installed in this rig beforehand.
    QVERIFY(QDir().mkpath(rig.dataHome() + QStringLiteral("/pellor")));
    QVERIFY(QFile::link(elsewhere.path(), rig.rulesDir()));

    rig.engine().loadRulesNow();
    // The file behind the link holds a working rule, so only the linked folder can be the reason
    // that nothing loads.
    QVERIFY(!rig.engine().rulesLoaded());
    const EmailMessage m = message();
    QCOMPARE(rig.engine().processEmailNow(m), m);
    // Loading must not swap the link for a real folder either; it is left as it was found.
    QVERIFY(QFileInfo(rig.rulesDir()).isSymLink());
    // Saving is refused as well, and the next check makes sure that nothing was written through
    // the link before the error was raised.
    QVERIFY_THROWS_EXCEPTION(RuleFileError,
                             await(rig.engine().saveRulesFile(QStringLiteral("a.lua"), QString::fromUtf8(kSpamRule))));
    QVERIFY(!QFileInfo::exists(elsewhere.path() + QStringLiteral("/a.lua")));
}

// The limit of 64 applies to the part before the extension: 64 letters plus ".lua" pass, 65 do
// not.
void TestScriptEngine::saveRulesFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("plain") << "my_rule-1.lua" << true;
    QTest::newRow("64 characters") << QString(64, QLatin1Char('a')) + ".lua" << true;
    QTest::newRow("65 characters") << QString(65, QLatin1Char('a')) + ".lua" << false;
    QTest::newRow("parent folder") << "../x.lua" << false;
    QTest::newRow("sub folder") << "a/b.lua" << false;
    QTest::newRow("upper-case extension") << "x.LUA" << false;
    QTest::newRow("no stem") << ".lua" << false;
    QTest::newRow("other extension") << "x.lua.txt" << false;
    QTest::newRow("absolute") << "/tmp/x.lua" << false;
    // In many regular expression dialects, $ also matches just before a final line break, so a
    // check that relied on it would let this name through.
    QTest::newRow("line break") << "x.lua\n" << false;
    QTest::newRow("blank") << "a b.lua" << false;
}

void TestScriptEngine::saveRulesFileNames()
{
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    ScriptRig rig;
    // Puts just the default file in the folder, which gives the refused rows a known listing to
    // compare with.
    rig.install(kTagRule);
    const QString code = QStringLiteral("function processEmail(email) return {isSpam = true} end\n");
    if (!accepted) {
        QVERIFY_THROWS_EXCEPTION(RuleFileError, await(rig.engine().saveRulesFile(name, code)));
        // A refused name leaves no file behind, and the following check shows that the code did
        // not become active either.
        QCOMPARE(QDir(rig.rulesDir()).entryList(QDir::Files), QStringList{QStringLiteral("default_rules.lua")});
        QVERIFY(!rig.engine().processEmailNow(message()).isSpam);
        return;
    }
    await(rig.engine().saveRulesFile(name, code));
    const QFileInfo saved(rig.path(name));
    QVERIFY(saved.isFile());
    struct stat st;
    // The mode is read from the file system directly. The mask 0777 removes the file type bits and
    // leaves the permissions: 0600 for the file, 0700 for the folder.
    QCOMPARE(::stat(QFile::encodeName(saved.filePath()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    QCOMPARE(::stat(QFile::encodeName(rig.rulesDir()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
    // Saved and reloaded.
    QVERIFY(rig.engine().processEmailNow(message()).isSpam);
}

void TestScriptEngine::listRuleFiles()
{
    ScriptRig rig;
    rig.install(kTagRule);
    rig.write(QStringLiteral("b.lua"), "x = 1");
    rig.write(QStringLiteral("c.LUA"), "x = 1");
    rig.write(QStringLiteral("d.txt"), "x = 1");
    rig.write(QStringLiteral("a.lua"), "x = 1");
    // The names come back sorted although a.lua was written last. c.LUA is left out because the
    // extension must be lower case, and d.txt because it is no rule file.
    QCOMPARE(rig.engine().listRuleFiles(), (QStringList{"a.lua", "b.lua", "default_rules.lua"}));
    QCOMPARE(rig.engine().rulesDirectoryURL(), rig.rulesDir());
}

void TestScriptEngine::wrapperHasNoInterpreter()
{
    // This wrapper runs no Lua at all: there is no state behind it, and its calls report failure
    // in their results instead of crashing.
    LuaWrapper wrapper;
    QVERIFY(wrapper.L() == nullptr);
    QVERIFY(wrapper.registeredFunctions().isEmpty());
    LuaWrapperError error;
    const LuaResult file = wrapper.loadFile(QStringLiteral("x.lua"), &error);
    QVERIFY(!file.success);
    QVERIFY(!file.value.isValid());
    QCOMPARE(error.domain, QStringLiteral("LuaWrapper"));
    QCOMPARE(error.code, -1);
    QCOMPARE(error.localizedDescription,
             QStringLiteral("Lua library not available. Please install Lua or enable LUA_AVAILABLE."));
    // The same error arrives twice, through the out parameter and in the result, so a caller may
    // read either one.
    QCOMPARE(file.error->localizedDescription, error.localizedDescription);
    const LuaResult call = wrapper.callFunction(QStringLiteral("f"), {});
    // Calls other than loadFile use this shorter text, without the advice on installing Lua.
    QCOMPARE(call.error->localizedDescription, QStringLiteral("Lua library not available"));
    // The error object still holds the values from loadFile, so the next check proves that
    // setGlobal fills it in anew.
    QVERIFY(!wrapper.setGlobal(QStringLiteral("x"), 1, &error));
    QCOMPARE(error.localizedDescription, QStringLiteral("Lua library not available"));
    QVERIFY(!wrapper.getGlobal(QStringLiteral("x")).isValid());
    // Registration is refused, so a caller must check the returned bool before counting on the
    // function.
    QVERIFY(!wrapper.registerFunction(QStringLiteral("f"), [](const QVariantList &) { return QVariant(); }));
    QVERIFY(wrapper.popValue().isNull());
}

ORVELLE_TEST(TestScriptEngine)
#include "test_script_engine.moc"
