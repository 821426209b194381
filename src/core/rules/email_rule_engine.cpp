/*
 * Runs the user's Lua rules over messages and turns what the script function processEmail returns
 * into flags, tags and a priority on a copy of the message. A load resets the Lua engine, writes
 * the default rules file from the shipped template if it is missing, loads it, and then adds the
 * other .lua files of the folder. Messages come back unchanged as long as the default file has not
 * loaded. A message reaches Lua as a table built in one of three ways (variant map, prepared
 * value, direct writes), and all three must agree on keys and values. Code on trial runs in a
 * separate Lua engine.
 */
#include "rules/email_rule_engine.h"

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/uuid.h"
#include "rules/byte_search.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>

#include <algorithm>

// Stands outside the namespace because Q_INIT_RESOURCE cannot be used inside one. Without the
// call, the linker may drop the resources of a static library and the template would not be found.
static void initRuleResources()
{
    Q_INIT_RESOURCE(rules);
}

namespace orvelle {

namespace {

constexpr const char *component = "EmailRuleEngine";
const QString kSubscriptionTag = QStringLiteral("订阅");
const QString kTemplatePath = QStringLiteral(":/orvelle/rules/rule_template.lua");

// A missing name goes in as an empty string, so the key is set for every contact.
QVariantMap contactTable(const EmailContact &c)
{
    return QVariantMap{{QStringLiteral("name"), c.name.value_or(QString())}, {QStringLiteral("email"), c.email}};
}

QVariantList contactList(const QList<EmailContact> &contacts)
{
    QVariantList list;
    for (const EmailContact &c : contacts)
        list.append(contactTable(c));
    return list;
}

// Tests the type itself, since QVariant would also convert a number to text. A script that returns
// 5 where text is due is ignored.
bool isText(const QVariant &v)
{
    return v.typeId() == QMetaType::QString;
}

// Strict in the same way: a 1 or the text "true" from a script is not taken as a flag.
bool isBool(const QVariant &v)
{
    return v.typeId() == QMetaType::Bool;
}

// An array of texts; an empty table (which arrives as an empty map) counts as an empty array.
std::optional<QStringList> textArray(const QVariant &v)
{
    if (v.typeId() == QMetaType::QVariantMap && v.toMap().isEmpty())
        return QStringList();
    if (v.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList texts;
    for (const QVariant &e : v.toList()) {
        // One element of another type rejects the whole array, so {"a", 5} adds no tag at all.
        if (!isText(e))
            return std::nullopt;
        texts.append(e.toString());
    }
    return texts;
}

} // namespace

// description() reads m_case and m_message, so both must be declared before m_what in the class.
// Members are initialised in the order of their declaration.
EmailRuleEngineError::EmailRuleEngineError(Case c, QString message)
    : m_case(c), m_message(std::move(message)), m_what(description().toUtf8())
{}

QString EmailRuleEngineError::description() const
{
    switch (m_case) {
    case Case::loadFailed:
        return QStringLiteral("加载规则失败: ") + m_message;
    case Case::executionFailed:
        return QStringLiteral("执行规则失败: ") + m_message;
    case Case::rulesNotLoaded:
        return QStringLiteral("规则未加载");
    }
    return {};
}

// m_what is made from the member, not from the parameter, which has been moved from by then.
RuleFileError::RuleFileError(QString description)
    : m_description(std::move(description)), m_what(m_description.toUtf8())
{}

// Allocated once and not deleted, so no destructor runs at program exit. The object belongs to the
// thread of the first call, and loading and processing assert that they run on that thread.
EmailRuleEngine &EmailRuleEngine::shared()
{
    static EmailRuleEngine *engine = new EmailRuleEngine(LuaEngine::shared());
    return *engine;
}

// An empty rulesDirectory selects the folder below the user's data home. If that cannot be found
// or prepared, the error is logged and the engine still comes into being, without usable rules.
EmailRuleEngine::EmailRuleEngine(LuaEngine &luaEngine, QString rulesDirectory, bool loadAtStart, QObject *parent)
    : QObject(parent), m_luaEngine(luaEngine), m_rulesDirectory(std::move(rulesDirectory))
{
    initRuleResources();
    if (m_rulesDirectory.isEmpty()) {
        const auto home = paths::dataHome();
        if (home.ok())
            m_rulesDirectory = home.path + QStringLiteral("/pellor/Rules");
        else
            log::error("❌", component, QStringLiteral("无法确定规则文件夹: ") + home.error);
    }
    if (!m_rulesDirectory.isEmpty()) {
        const auto made = paths::ensurePrivateDir(m_rulesDirectory);
        if (!made.ok())
            log::error("❌", component, QStringLiteral("规则文件夹不可用: ") + made.error);
    }
    // Queued, so the load waits for the event loop and the constructor returns first. With this as
    // the context object, the call is dropped if the engine is destroyed before.
    if (loadAtStart)
        QMetaObject::invokeMethod(
            this, [this] { loadRulesNow(); }, Qt::QueuedConnection);
}

// With an empty folder this would name a file directly under the root, so the methods here call
// folderUsable() before they use it.
QString EmailRuleEngine::defaultRulesFile() const
{
    return m_rulesDirectory + QLatin1Char('/') + QLatin1String(defaultRulesFileName);
}

// Checked again at each use, because the folder can be removed or changed after the constructor
// has prepared it.
bool EmailRuleEngine::folderUsable() const
{
    if (m_rulesDirectory.isEmpty())
        return false;
    const auto checked = paths::ensurePrivateDir(m_rulesDirectory);
    if (!checked.ok()) {
        log::error("❌", component, QStringLiteral("规则文件夹不可用: ") + checked.error);
        return false;
    }
    return true;
}

// Never suspends. QCoro tasks start at once, so the load is complete when the caller receives the
// task.
QCoro::Task<> EmailRuleEngine::loadRules()
{
    loadRulesNow();
    co_return;
}

// The order matters: reset, check the folder, create the default file, load it, then load the
// others, whose definitions can build on it or replace it.
void EmailRuleEngine::loadRulesNow()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!m_luaEngine.isInitialized()) {
        log::warning("⚠️", component, QStringLiteral("Lua 引擎未初始化，跳过规则加载"));
        return;
    }
    // Starts afresh, so a function deleted from a file does not live on from the previous load.
    // Each failure below must therefore clear m_rulesLoaded.
    m_luaEngine.reset();
    if (!folderUsable()) {
        m_rulesLoaded = false;
        log::error("❌", component, QStringLiteral("加载规则脚本失败: ") + QStringLiteral("规则文件夹不可用"));
        return;
    }
    // exists() follows links and is false for a link whose target is gone. The second test leaves
    // such a link alone, and the load below then fails and is logged.
    if (!QFileInfo::exists(defaultRulesFile()) && !QFileInfo(defaultRulesFile()).isSymLink())
        createDefaultRulesFileNow();
    const auto loaded = m_luaEngine.loadFile(defaultRulesFile());
    if (!loaded.ok()) {
        log::error("❌", component, QStringLiteral("加载规则脚本失败: ") + loaded.error().message);
        m_rulesLoaded = false;
    } else {
        m_rulesLoaded = true;
        log::info("✅", component, QStringLiteral("规则脚本加载成功"));
    }
    // Also runs when the default file failed. m_rulesLoaded stays false in that case, so
    // processEmailBy does not call into these files.
    loadAdditionalFilesNow();
}

// Initialises the resources itself and so does not depend on a constructor having run. Returns
// nothing if the template cannot be opened.
std::optional<QString> EmailRuleEngine::ruleTemplate()
{
    initRuleResources();
    QFile file(kTemplatePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

QCoro::Task<> EmailRuleEngine::createDefaultRulesFile()
{
    createDefaultRulesFileNow();
    co_return;
}

// Writes without asking whether the file exists; that test is in loadRulesNow. A call through
// createDefaultRulesFile replaces the user's file with the template. Failures are logged and not
// passed on.
void EmailRuleEngine::createDefaultRulesFileNow()
{
    const auto text = ruleTemplate();
    if (!text) {
        log::warning("⚠️", component, QStringLiteral("未找到规则模板文件"));
        return;
    }
    try {
        if (!folderUsable())
            throw RuleFileError(QStringLiteral("规则文件夹不可用"));
        writePrivateFile(defaultRulesFile(), text->toUtf8());
        log::info("✅", component, QStringLiteral("已创建默认规则文件"));
    } catch (const RuleFileError &e) {
        log::error("❌", component, QStringLiteral("创建默认规则文件失败: ") + e.description());
    }
}

// QSaveFile writes to a temporary file and puts it in place at commit(), so a failed write leaves
// the previous file whole. Every failure is thrown as RuleFileError.
void EmailRuleEngine::writePrivateFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw RuleFileError(file.errorString());
    // Set before the first byte is written, so the content is not first stored under wider
    // permissions.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size()) {
        // Fetched before cancelWriting(), which may change the error state of the file.
        const QString error = file.errorString();
        file.cancelWriting();
        throw RuleFileError(error);
    }
    if (!file.commit())
        throw RuleFileError(file.errorString());
}

// Loads the additional files on top of the present state, with no reset and without the default
// file. loadRules is the full reload.
QCoro::Task<> EmailRuleEngine::loadRulesFile()
{
    loadAdditionalFilesNow();
    co_return;
}

// Loads in name order into the same Lua state. When two files define the same global function, the
// later name wins, and a file that defines processEmail replaces the one from the default file.
void EmailRuleEngine::loadAdditionalFilesNow()
{
    if (m_rulesDirectory.isEmpty())
        return;
    QDir dir(m_rulesDirectory);
    if (!dir.exists())
        return;
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : names) {
        // The suffix is what follows the last dot, and case counts: "a.b.lua" is loaded, "a.LUA"
        // is not. The default file is skipped because loadRulesNow has loaded it already.
        if (QFileInfo(name).suffix() != QLatin1String("lua") || name == QLatin1String(defaultRulesFileName))
            continue;
        // A file that fails is logged and the loop goes on, so one broken script does not keep out
        // the rest.
        const auto loaded = m_luaEngine.loadFile(dir.filePath(name));
        if (!loaded.ok())
            log::warning("⚠️", component,
                         QStringLiteral("加载规则文件失败 ") + name + QStringLiteral(": ") + loaded.error().message);
        else
            log::info("✅", component, QStringLiteral("加载规则文件: ") + name);
    }
}

QCoro::Task<EmailMessage> EmailRuleEngine::processEmail(EmailMessage message)
{
    co_return processEmailNow(message);
}

namespace {

// The message table as preparedTable makes it, written straight onto the state.
void writeContact(LuaEngine::Writer &w, const EmailContact &c)
{
    // The number must match the keys written below, in the same order as in preparedContact.
    w.beginMap(2);
    w.key("email");
    w.text(c.email);
    w.key("name");
    w.text(c.name ? QStringView(*c.name) : QStringView());
    w.end();
}

void writeContacts(LuaEngine::Writer &w, const QList<EmailContact> &contacts)
{
    w.beginList(int(contacts.size()));
    for (const EmailContact &c : contacts)
        writeContact(w, c);
    w.end();
}

// Must write the same keys in the same order as preparedTable, with the same fallbacks for missing
// values. A new key has to go into both, into emailTable and into tableFieldsEqual.
void writeTable(LuaEngine::Writer &w, const EmailMessage &message)
{
    // Room for 32 hex digits and 4 hyphens, without a terminator. The ids share the buffer, so
    // each has to be passed on by w.text() before the next one overwrites it.
    char16_t id[36];
    // There are 13 fixed keys, and folderId makes 14. Adjust both numbers when a key is added.
    w.beginMap(message.folderId ? 14 : 13);
    w.key("accountId");
    w.text(uuid::writeText(message.accountId, id));
    w.key("cc");
    writeContacts(w, message.cc);
    w.key("date");
    // Seconds with a fraction: 1500 ms become 1.5.
    w.number(double(message.date.toMSecsSinceEpoch()) / 1000.0);
    // Without a folder the key is left out, and a script reads nil rather than an empty string.
    if (message.folderId) {
        w.key("folderId");
        w.text(uuid::writeText(*message.folderId, id));
    }
    w.key("from");
    writeContact(w, message.from);
    w.key("hasAttachments");
    w.flag(message.hasAttachments);
    w.key("htmlBody");
    w.text(message.htmlBody ? QStringView(*message.htmlBody) : QStringView());
    w.key("id");
    w.text(uuid::writeText(message.id, id));
    w.key("isRead");
    w.flag(message.isRead);
    w.key("preview");
    w.text(message.preview);
    w.key("subject");
    w.text(message.subject);
    w.key("tags");
    w.beginList(int(message.tags.size()));
    for (const QString &tag : message.tags)
        w.text(tag);
    w.end();
    w.key("textBody");
    w.text(message.textBody ? QStringView(*message.textBody) : QStringView());
    w.key("to");
    writeContacts(w, message.to);
    w.end();
}

} // namespace

EmailMessage EmailRuleEngine::processEmailNow(const EmailMessage &message)
{
    // Run per fetched message: the table goes onto the state without a copy of the message.
    return processEmailBy(message, [&] {
        // The lambda runs inside processEmailBy after its check of m_rulesLoaded, so no table is
        // written when there are no rules.
        return m_luaEngine.callWritten(QStringLiteral("processEmail"),
                                       [&message](LuaEngine::Writer &w) { writeTable(w, message); });
    });
}

namespace {

using Prepared = LuaEngine::PreparedValue;

// The prepared form of emailTable, built without the variant map: what LuaEngine::prepare makes of
// it, key for key in the map's order.
Prepared preparedText(const QString &text)
{
    Prepared v;
    v.kind = Prepared::Kind::text;
    v.text = utf8Bytes(text);
    return v;
}

Prepared preparedFlag(bool flag)
{
    Prepared v;
    v.kind = Prepared::Kind::boolean;
    v.boolean = flag;
    return v;
}

Prepared preparedMap(std::vector<std::pair<QByteArray, Prepared>> entries)
{
    Prepared v;
    v.kind = Prepared::Kind::map;
    // Read before the move on the next line, after which entries no longer holds its elements.
    v.sizeHint = int(entries.size());
    v.entries = std::move(entries);
    return v;
}

Prepared preparedList(std::vector<Prepared> items)
{
    Prepared v;
    v.kind = Prepared::Kind::list;
    v.sizeHint = int(items.size());
    v.items = std::move(items);
    return v;
}

Prepared preparedContact(const EmailContact &c)
{
    std::vector<std::pair<QByteArray, Prepared>> entries;
    entries.reserve(2);
    entries.emplace_back(QByteArrayLiteral("email"), preparedText(c.email));
    entries.emplace_back(QByteArrayLiteral("name"), preparedText(c.name.value_or(QString())));
    return preparedMap(std::move(entries));
}

Prepared preparedContacts(const QList<EmailContact> &contacts)
{
    std::vector<Prepared> items;
    items.reserve(size_t(contacts.size()));
    for (const EmailContact &c : contacts)
        items.push_back(preparedContact(c));
    return preparedList(std::move(items));
}

} // namespace

// Builds the table once for use in later calls of processEmailNow. The vector does not sort itself
// as QVariantMap does, so the entries must be appended in alphabetical order of their keys.
LuaEngine::PreparedValue EmailRuleEngine::preparedTable(const EmailMessage &message)
{
    std::vector<std::pair<QByteArray, Prepared>> t;
    t.reserve(14);
    t.emplace_back(QByteArrayLiteral("accountId"), preparedText(uuid::toText(message.accountId)));
    t.emplace_back(QByteArrayLiteral("cc"), preparedContacts(message.cc));
    Prepared date;
    date.kind = Prepared::Kind::number;
    date.number = double(message.date.toMSecsSinceEpoch()) / 1000.0;
    t.emplace_back(QByteArrayLiteral("date"), std::move(date));
    if (message.folderId)
        t.emplace_back(QByteArrayLiteral("folderId"), preparedText(uuid::toText(*message.folderId)));
    t.emplace_back(QByteArrayLiteral("from"), preparedContact(message.from));
    t.emplace_back(QByteArrayLiteral("hasAttachments"), preparedFlag(message.hasAttachments));
    t.emplace_back(QByteArrayLiteral("htmlBody"), preparedText(message.htmlBody.value_or(QString())));
    t.emplace_back(QByteArrayLiteral("id"), preparedText(uuid::toText(message.id)));
    t.emplace_back(QByteArrayLiteral("isRead"), preparedFlag(message.isRead));
    t.emplace_back(QByteArrayLiteral("preview"), preparedText(message.preview));
    t.emplace_back(QByteArrayLiteral("subject"), preparedText(message.subject));
    std::vector<Prepared> tags;
    tags.reserve(size_t(message.tags.size()));
    for (const QString &tag : message.tags)
        tags.push_back(preparedText(tag));
    t.emplace_back(QByteArrayLiteral("tags"), preparedList(std::move(tags)));
    t.emplace_back(QByteArrayLiteral("textBody"), preparedText(message.textBody.value_or(QString())));
    t.emplace_back(QByteArrayLiteral("to"), preparedContacts(message.to));
    return preparedMap(std::move(t));
}

// Tells whether two messages give the same Lua table, so that a table prepared from one can serve
// the other. It compares just the fields that go into the table; isImportant, isSpam and the UID
// are not among them. A field added to the table but not here would let an outdated table pass as
// current.
bool EmailRuleEngine::tableFieldsEqual(const EmailMessage &a, const EmailMessage &b)
{
    // A missing name equals an empty one, because both reach the script as an empty string. The
    // bodies are compared the same way below.
    const auto sameContact = [](const EmailContact &x, const EmailContact &y) {
        return x.email == y.email && x.name.value_or(QString()) == y.name.value_or(QString());
    };
    const auto sameContacts = [&](const QList<EmailContact> &x, const QList<EmailContact> &y) {
        // With both ends given, std::equal returns false for lists of different length instead of
        // reading past the shorter one.
        return std::equal(x.cbegin(), x.cend(), y.cbegin(), y.cend(), sameContact);
    };
    return a.id == b.id && a.accountId == b.accountId && a.folderId == b.folderId && a.subject == b.subject &&
        sameContact(a.from, b.from) && sameContacts(a.to, b.to) && sameContacts(a.cc, b.cc) &&
        a.textBody.value_or(QString()) == b.textBody.value_or(QString()) &&
        a.htmlBody.value_or(QString()) == b.htmlBody.value_or(QString()) && a.preview == b.preview &&
        a.date.toMSecsSinceEpoch() == b.date.toMSecsSinceEpoch() && a.isRead == b.isRead &&
        a.hasAttachments == b.hasAttachments && a.tags == b.tags;
}

// The table must come from a message for which tableFieldsEqual holds, and this is not checked
// here. The script sees the table, but its result is applied to message.
EmailMessage EmailRuleEngine::processEmailNow(const EmailMessage &message, const LuaEngine::PreparedValue &table)
{
    return processEmailBy(
        message, [&] { return m_luaEngine.callPrepared(QStringLiteral("processEmail"), std::span(&table, 1)); });
}

// Shared path of both processEmailNow forms, which differ only in how call passes the table. A
// rule that fails or returns something other than a table costs nothing but its effect: the
// message comes back as it was.
EmailMessage EmailRuleEngine::processEmailBy(const EmailMessage &message,
                                             const std::function<Result<std::optional<QVariant>, LuaError>()> &call)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!m_rulesLoaded) {
        log::warning("⚠️", component, QStringLiteral("规则未加载，跳过处理"));
        return message;
    }
    const auto called = call();
    if (!called.ok()) {
        log::error("❌", component, QStringLiteral("执行规则失败: ") + called.error().message);
        return message;
    }
    const std::optional<QVariant> &value = called.value();
    if (value && value->typeId() == QMetaType::QVariantMap)
        return parseRuleResult(value->toMap(), message);
    return message;
}

// Applies only the keys read here; anything else in the returned table, such as a changed subject,
// has no effect. Flags can be set or cleared, while tags are only added.
EmailMessage EmailRuleEngine::parseRuleResult(const QVariantMap &result, const EmailMessage &message)
{
    EmailMessage out = message;
    // value() gives an invalid QVariant for a missing key. That fails the type test, so the field
    // keeps its value.
    const QVariant important = result.value(QStringLiteral("isImportant"));
    if (isBool(important))
        out.isImportant = important.toBool();
    const QVariant spam = result.value(QStringLiteral("isSpam"));
    if (isBool(spam))
        out.isSpam = spam.toBool();
    const QVariant subscription = result.value(QStringLiteral("isSubscription"));
    // A false isSubscription does not take away a tag the message already has.
    if (isBool(subscription) && subscription.toBool() && !out.tags.contains(kSubscriptionTag))
        out.tags.append(kSubscriptionTag);
    // The test against out.tags also catches repeats within the result: tags [a] with a returned
    // [a, b, b] become [a, b].
    if (const auto tags = textArray(result.value(QStringLiteral("tags"))))
        for (const QString &tag : *tags)
            if (!out.tags.contains(tag))
                out.tags.append(tag);
    const QVariant priority = result.value(QStringLiteral("priority"));
    if (isText(priority))
        if (const auto p = emailPriorityFromRawValue(priority.toString()))
            out.aiPriority = *p;
    return out;
}

// Returns the raw table from the script, not a changed message. Code that does not load throws
// loadFailed, and a failing processEmail throws executionFailed.
QCoro::Task<QVariantMap> EmailRuleEngine::testRuleCode(QString code, EmailMessage message)
{
    // A sandbox of its own: text from the assistant never replaces an installed rule.
    LuaEngine trial(m_luaEngine.limits());
    if (!trial.isInitialized())
        throw EmailRuleEngineError(EmailRuleEngineError::Case::loadFailed,
                                   LuaEngineError(LuaEngineError::Case::notInitialized).description());
    const auto loaded = trial.loadString(code);
    if (!loaded.ok())
        throw EmailRuleEngineError(EmailRuleEngineError::Case::loadFailed, loaded.error().message);
    const auto called = trial.callFunction(QStringLiteral("processEmail"), {emailTable(message)});
    // The installed rules are reloaded before the outcome is examined, so this happens after a
    // failed call too. Code that did not load has left the function earlier.
    auto reload = loadRules();
    co_await reload;
    if (!called.ok())
        throw EmailRuleEngineError(EmailRuleEngineError::Case::executionFailed, called.error().message);
    if (called.value() && called.value()->typeId() == QMetaType::QVariantMap)
        co_return called.value()->toMap();
    // A result that is not a table gives an empty map, which the caller cannot tell from a
    // returned empty table.
    co_return QVariantMap();
}

// Accepts 1 to 64 letters, digits, "_" or "-" followed by ".lua". With no slash and no further dot
// allowed, "../x.lua" and "a.b.lua" are refused, so the name stays within the folder. \z is used
// since $ would let a final line break through.
bool EmailRuleEngine::isAcceptedFileName(const QString &fileName)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9_-]{1,64}\\.lua\\z"));
    return pattern.match(fileName).hasMatch();
}

// Name and folder are checked before anything is written. An existing file of that name is
// replaced, the default file included, and then all rules are loaded again. A script that does not
// load is still saved; the load only logs it.
QCoro::Task<> EmailRuleEngine::saveRulesFile(QString fileName, QString content)
{
    if (!isAcceptedFileName(fileName))
        throw RuleFileError(QStringLiteral("规则文件名无效: ") + fileName);
    if (!folderUsable())
        throw RuleFileError(QStringLiteral("规则文件夹不可用"));
    writePrivateFile(m_rulesDirectory + QLatin1Char('/') + fileName, content.toUtf8());
    auto reload = loadRules();
    co_await reload;
}

// Includes the default file, unlike the loop in loadAdditionalFilesNow. It can also list names
// that saveRulesFile refuses, such as "my rules.lua".
QStringList EmailRuleEngine::listRuleFiles() const
{
    if (m_rulesDirectory.isEmpty())
        return {};
    QDir dir(m_rulesDirectory);
    if (!dir.exists())
        return {};
    QStringList out;
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
        if (QFileInfo(name).suffix() == QLatin1String("lua"))
            out.append(name);
    return out;
}

// The variant form of the message table, used for trial runs. The order of the inserts does not
// matter because QVariantMap sorts by key, but the keys and fallbacks must stay the same as in
// preparedTable and writeTable.
QVariantMap EmailRuleEngine::emailTable(const EmailMessage &message)
{
    QVariantMap t;
    t.insert(QStringLiteral("id"), uuid::toText(message.id));
    t.insert(QStringLiteral("accountId"), uuid::toText(message.accountId));
    if (message.folderId)
        t.insert(QStringLiteral("folderId"), uuid::toText(*message.folderId));
    t.insert(QStringLiteral("subject"), message.subject);
    t.insert(QStringLiteral("from"), contactTable(message.from));
    t.insert(QStringLiteral("to"), contactList(message.to));
    t.insert(QStringLiteral("cc"), contactList(message.cc));
    t.insert(QStringLiteral("textBody"), message.textBody.value_or(QString()));
    t.insert(QStringLiteral("htmlBody"), message.htmlBody.value_or(QString()));
    t.insert(QStringLiteral("preview"), message.preview);
    t.insert(QStringLiteral("date"), double(message.date.toMSecsSinceEpoch()) / 1000.0);
    t.insert(QStringLiteral("isRead"), message.isRead);
    t.insert(QStringLiteral("hasAttachments"), message.hasAttachments);
    t.insert(QStringLiteral("tags"), QVariant(message.tags));
    return t;
}

} // namespace orvelle
