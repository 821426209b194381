// Script-rules benchmark (plain timing program):
//  1. processEmail with a 20-rule file (subject, sender, body and tag tests), median and 99th
//     percentile over 2 000 messages;
//  2. how long a runaway loop runs before the engine cuts it (median of 20 runs).
// Usage: script_rules_bench   (rules under a private folder in $XDG_CACHE_HOME/orvelle-bench)
#include "platform/uuid.h"
#include "rules/email_rule_engine.h"
#include "rules/lua_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

using namespace orvelle;

namespace {

// Each rule tries subject, sender and tags in turn and returns at its first hit, so a miss costs
// all three tests. The find is a plain substring search (last argument true), so keyword1 also
// hits a subject with keyword12.
QByteArray twentyRules()
{
    QByteArray code;
    for (int i = 0; i < 20; ++i)
        code += "function rule" + QByteArray::number(i) +
            "(email)\n"
            "    local subject = string.lower(email.subject)\n"
            "    if string.find(subject, 'keyword" +
            QByteArray::number(i) +
            "', 1, true) then return true end\n"
            "    if email.from.email == 'sender" +
            QByteArray::number(i) +
            "@example.com' then return true end\n"
            "    for _, t in ipairs(email.tags) do if t == 'tag" +
            QByteArray::number(i) + "' then return true end end\n    return false\nend\n\n";
    // All twenty rules are called whatever the earlier ones returned, and each hit adds one tag.
    // Message 50 has keyword10, sender20 and tag0: rules 0, 1 and 10 hit, and three tags are more
    // than 2, so it becomes important.
    code += "function processEmail(email)\n    local result = {tags = {}}\n";
    for (int i = 0; i < 20; ++i)
        code += "    if rule" + QByteArray::number(i) + "(email) then table.insert(result.tags, 'rule" +
            QByteArray::number(i) + "') end\n";
    code += "    if #result.tags > 2 then result.isImportant = true end\n    return result\nend\n";
    return code;
}

// The three moduli differ, so the hits combine in changing ways; the pattern repeats after 600
// messages.
EmailMessage message(int i)
{
    EmailMessage::Fields f;
    f.accountId = uuid::create();
    f.folderId = uuid::create();
    f.subject = QStringLiteral("Quarterly report keyword%1 and more words in the subject").arg(i % 40);
    f.from = EmailContact(QStringLiteral("Sender"), QStringLiteral("sender%1@example.com").arg(i % 30));
    f.to = {EmailContact(std::nullopt, QStringLiteral("me@example.org"))};
    f.textBody = QString(4000, QLatin1Char('x'));
    f.preview = QString(200, QLatin1Char('x'));
    f.tags = {QStringLiteral("tag%1").arg(i % 25)};
    return EmailMessage(f);
}

// Works on a copy, so the caller's samples keep their order. The index is cut down, not
// interpolated: 2000 samples at 0.99 give 1979.01, so v[1979]. Needs at least one sample, as
// size() - 1 is unsigned.
double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[size_t(p * double(v.size() - 1))];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString base =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/orvelle-bench");
    QDir().mkpath(base);
    // QTemporaryDir makes only the last directory, hence the mkpath before it. Being declared
    // before the engine, it deletes the folder after the engine is gone.
    QTemporaryDir dir(base + QStringLiteral("/scriptsXXXXXX"));
    LuaEngine lua;
    EmailRuleEngine engine(lua, dir.path() + QStringLiteral("/Rules"), false);
    {
        QFile f(engine.defaultRulesFile());
        f.open(QIODevice::WriteOnly);
        f.write(twentyRules());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    engine.loadRulesNow();
    // Without this check, a script that failed to load could give times for no work.
    if (!engine.rulesLoaded()) {
        std::fprintf(stderr, "rules did not load\n");
        return 1;
    }

    std::vector<double> micros;
    int changed = 0;
    for (int i = 0; i < 2000; ++i) {
        // Built before the clock starts, so making the ids and strings is not timed.
        const EmailMessage m = message(i);
        QElapsedTimer t;
        t.start();
        const EmailMessage out = engine.processEmailNow(m);
        micros.push_back(double(t.nsecsElapsed()) / 1000.0);
        changed += out.tags.size() > m.tags.size();
    }
    std::printf("processEmail, 20 rules: median %.1f µs, p99 %.1f µs (%d of 2000 messages tagged)\n",
                percentile(micros, 0.5), percentile(micros, 0.99), changed);

    std::vector<double> cuts;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        const auto r = lua.loadString(QStringLiteral("local n = 0 while true do n = n + 1 end"));
        cuts.push_back(double(t.nsecsElapsed()) / 1e6);
        // The loop has no end of its own, so a successful result means that no cut was measured.
        if (r.ok())
            return 1;
    }
    std::printf("runaway loop cut after: median %.1f ms, max %.1f ms\n", percentile(cuts, 0.5),
                *std::max_element(cuts.begin(), cuts.end()));
    return 0;
}
