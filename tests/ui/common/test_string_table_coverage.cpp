// Every key the program looks up has an entry in all five shipped tables, and each entry is in its
// table's language. The keys are read from the sources: the first literal of a lookup call, a
// dotted key followed by its Chinese default text in a data table, and any literal of the tables'
// dotted form anywhere in the program (a key kept in a variable, a record or the database).
#include "preferences/string_tables.h"
#include "test_registry.h"
#include "ui/common/symbol_icon.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <memory>
#include <unicode/translit.h>
#include <unicode/unistr.h>

using namespace orvelle;

namespace {

struct KeyUse {
    QString key;
    QString where;
};

// A C++ string literal, possibly split over several pieces ("a" "b", u"a" u"b"), with or without
// QStringLiteral/QLatin1String around it.
const QString literal = QStringLiteral(R"((?:QStringLiteral\(\s*|QLatin1String\(\s*)?)"
                                       R"(((?:u8?"(?:[^"\\\n]|\\.)*"\s*|"(?:[^"\\\n]|\\.)*"\s*)+))");

QString joined(const QString &pieces)
{
    static const QRegularExpression piece(QStringLiteral(R"re("((?:[^"\\\n]|\\.)*)")re"));
    QString out;
    for (const auto &m : piece.globalMatch(pieces))
        out += m.captured(1);
    out.replace(QStringLiteral("\\\""), QStringLiteral("\""));
    out.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    out.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    return out;
}

bool hasHan(const QString &s)
{
    for (const QChar c : s)
        if (c.script() == QChar::Script_Han)
            return true;
    return false;
}

// Dotted literals of the tables' namespaces that are no text: command and event identifiers, an
// object name and a file name.
const QSet<QString> dottedNonKeys = {QStringLiteral("compose.new"),      QStringLiteral("settings.ai"),
                                     QStringLiteral("settings.open"),    QStringLiteral("view.toggle_mode"),
                                     QStringLiteral("email.arrived"),    QStringLiteral("email.received"),
                                     QStringLiteral("email.mainWindow"), QStringLiteral("attachment.bin")};

// The first part of every dotted key the tables hold ("email", "export", ...).
QSet<QString> keyNamespaces()
{
    static const QRegularExpression dotted(QStringLiteral(R"(^[A-Za-z]\w*(\.\w+)+$)"));
    QSet<QString> out;
    const QHash<QString, QString> en = StringTables::load(QStringLiteral("en"));
    for (auto it = en.begin(); it != en.end(); ++it)
        if (dotted.match(it.key()).hasMatch())
            out.insert(it.key().section(QLatin1Char('.'), 0, 0));
    return out;
}

QList<KeyUse> keysUsedByTheInterface()
{
    const QString root = qEnvironmentVariable("ORVELLE_SOURCE_DIR");
    // Views and view models name their lookups briefly; the services' wrappers have their own names.
    static const QRegularExpression viewCall(
        QStringLiteral(R"(\b(?:text|localizedString|t|formatted|keyed|numbered|own|countedText|counted)\(\s*)") +
        literal);
    static const QRegularExpression serviceCall(
        QStringLiteral(R"(\b(?:localized::text|localized::counted|keyed|own|label|tableText|localizedText)\(\s*)") +
        literal);
    static const QRegularExpression pair(literal + QStringLiteral(R"(\s*,\s*)") + literal);
    static const QRegularExpression dotted(QStringLiteral(R"(^[A-Za-z]\w*(\.\w+)+$)"));
    static const QRegularExpression anyLiteral(QStringLiteral("(?<![\\w'])u?8?\"((?:[^\"\\\\\\n]|\\\\.)*)\""));
    const QSet<QString> namespaces = keyNamespaces();
    QSet<QString> symbols;
    for (const ui::SymbolEntry &e : ui::symbolTable())
        symbols.insert(QString::fromUtf8(e.symbol.data(), qsizetype(e.symbol.size())));

    QList<KeyUse> uses;
    QSet<QString> seen;
    const auto add = [&](const QString &key, const QString &where) {
        // A prefix completed at run time ("theme." + name) is no key of its own; symbol names
        // are icons.
        if (key.isEmpty() || key.endsWith(QLatin1Char('.')) || symbols.contains(key) || seen.contains(key))
            return;
        seen.insert(key);
        uses.append({key, where});
    };
    for (const char *folder : {"src/ui", "src/core", "src/composition"}) {
        QDirIterator it(root + u'/' + QLatin1String(folder), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString source = QString::fromUtf8(file.readAll());
            const QString where = path.mid(root.size() + 1);
            const bool viewFile =
                where.startsWith(QLatin1String("src/ui/")) || where.startsWith(QLatin1String("src/core/viewmodel/"));
            for (const auto &m : (viewFile ? viewCall : serviceCall).globalMatch(source))
                add(joined(m.captured(1)), where);
            // A key kept in a variable, a record or the database is still written once as a literal.
            for (const auto &m : anyLiteral.globalMatch(source)) {
                const QString candidate = m.captured(1);
                if (dotted.match(candidate).hasMatch() && !dottedNonKeys.contains(candidate) &&
                    namespaces.contains(candidate.section(QLatin1Char('.'), 0, 0)))
                    add(candidate, where);
            }
            // Pairs overlap: in (symbol, key, default) the key is the second literal of one pair and
            // the first of the next.
            for (qsizetype at = 0;;) {
                const QRegularExpressionMatch m = pair.match(source, at);
                if (!m.hasMatch())
                    break;
                const QString key = joined(m.captured(1));
                if (dotted.match(key).hasMatch() && hasHan(joined(m.captured(2))))
                    add(key, where);
                at = m.capturedStart(2);
            }
        }
    }
    return uses;
}

// An entry that reads as English words: no Han character and a lower-case word of four letters or
// more (names and technical terms such as "API Key", "SSL/TLS" or "Orvelle" pass).
bool readsAsEnglish(const QString &s)
{
    static const QRegularExpression word(QStringLiteral(R"((?<![\w@./:])[a-z]{4,}(?![\w@./:]))"));
    return !hasHan(s) && word.match(s).hasMatch();
}

// Entries whose Han text is right in every language: the language names, each in its own script.
const QSet<QString> namesInTheirOwnScript = {QStringLiteral("feature.intro.multilang.highlight")};

// Latin words a Chinese text may hold: names of products, services and protocols, header and key names, the
// words of a command the user types and a signature variable's name. Any other word of four
// letters or more is English left in the text ("Newsletter", "Reply Later 与 Waiting On").
const QSet<QString> latinNamesAndTerms = {
    QStringLiteral("Orvelle"),   QStringLiteral("Nimbrel"),  QStringLiteral("Ollama"),     QStringLiteral("OpenAI"),
    QStringLiteral("Claude"),    QStringLiteral("Gemini"),   QStringLiteral("Google"),     QStringLiteral("Studio"),
    QStringLiteral("DashScope"), QStringLiteral("MiniMax"),  QStringLiteral("OpenRouter"), QStringLiteral("StepFun"),
    QStringLiteral("Kimi"),      QStringLiteral("Gmail"),    QStringLiteral("iCloud"),     QStringLiteral("Outlook"),
    QStringLiteral("Hotmail"),   QStringLiteral("Live"),     QStringLiteral("Exchange"),   QStringLiteral("Foxmail"),
    QStringLiteral("Yahoo"),     QStringLiteral("IMAP"),     QStringLiteral("SMTP"),       QStringLiteral("IDLE"),
    QStringLiteral("STARTTLS"),  QStringLiteral("HTTP"),     QStringLiteral("HTTPS"),      QStringLiteral("http"),
    QStringLiteral("POST"),      QStringLiteral("UUID"),     QStringLiteral("HTML"),       QStringLiteral("iframe"),
    QStringLiteral("Flexbox"),   QStringLiteral("Grid"),     QStringLiteral("Markdown"),   QStringLiteral("LaTeX"),
    QStringLiteral("Mermaid"),   QStringLiteral("Punycode"), QStringLiteral("Webhook"),    QStringLiteral("webhook"),
    QStringLiteral("Endpoint"),  QStringLiteral("Ctrl"),     QStringLiteral("Return"),     QStringLiteral("Backspace"),
    QStringLiteral("delete"),    QStringLiteral("ruleId"),   QStringLiteral("title"),      QStringLiteral("GNOME"),
    QStringLiteral("Keyring"),   QStringLiteral("KWallet"),  QStringLiteral("Cc"),         QStringLiteral("Bcc")};

// The Latin words of a Chinese entry that are neither names nor terms (addresses, paths, format
// directives and tags left aside).
QStringList englishWordsIn(const QString &s)
{
    static const QRegularExpression word(QStringLiteral(R"((?<![\w@./:<%{-])[A-Za-z]{4,}(?![\w@./:>}-]))"));
    QStringList found;
    for (const auto &m : word.globalMatch(s))
        if (!latinNamesAndTerms.contains(m.captured()))
            found << m.captured();
    return found;
}

// Latin words of a Japanese or Korean entry that may stay as they are in the English one.
bool onlyNamesAndSymbols(const QString &s)
{
    static const QRegularExpression word(QStringLiteral(R"((?<![\w@./:<%{-])[A-Za-z]{2,}(?![\w@./:>}-]))"));
    for (const auto &m : word.globalMatch(s))
        if (!latinNamesAndTerms.contains(m.captured()) && m.captured() != m.captured().toUpper())
            return false;
    return true;
}

// The text in Traditional characters (ICU's Hans-Hant); the text itself when ICU has no such rule.
QString inTraditional(const QString &s)
{
    static const std::unique_ptr<icu::Transliterator> toHant = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> t(
            icu::Transliterator::createInstance("Hans-Hant", UTRANS_FORWARD, status));
        return U_SUCCESS(status) ? std::move(t) : nullptr;
    }();
    if (!toHant)
        return s;
    icu::UnicodeString text(reinterpret_cast<const UChar *>(s.utf16()), int32_t(s.size()));
    toHant->transliterate(text);
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// Entries not yet translated, one "<language> <key>" a line; each is let pass until its
// translation lands (a line for a translated entry does nothing). Empty the file then.
QSet<QString> waitingForTranslation()
{
    QSet<QString> out;
    QFile file(qEnvironmentVariable("ORVELLE_SOURCE_DIR") +
               QStringLiteral("/tests/ui/common/untranslated_entries.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    // Keys may begin or end with a space: the line is taken as it is.
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            out.insert(QString::fromUtf8(line));
    return out;
}

} // namespace

class TestStringTableCoverage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keysAreFound();
    void everyKeyHasAnEntry_data();
    void everyKeyHasAnEntry();
    void entriesAreInTheirLanguage();
    void keysHeldInVariablesAreFound();
    void entriesAreTranslated_data();
    void entriesAreTranslated();
    void chineseLabelsTakeFullWidthPunctuation_data();
    void chineseLabelsTakeFullWidthPunctuation();
};

void TestStringTableCoverage::keysAreFound()
{
    // The scan itself works: a few keys every build uses are among the ones found.
    QStringList keys;
    for (const KeyUse &u : keysUsedByTheInterface())
        keys << u.key;
    QVERIFY2(keys.size() > 500, qPrintable(QString::number(keys.size())));
    for (const char *known : {"email.select.message", "command.no_results", "undo.send.button", "internalNote.title"})
        QVERIFY2(keys.contains(QLatin1String(known)), known);
}

void TestStringTableCoverage::everyKeyHasAnEntry_data()
{
    QTest::addColumn<QString>("language");
    for (const char *language : {"en", "zh-Hans", "ja", "ko", "yue"})
        QTest::newRow(language) << QString::fromLatin1(language);
}

void TestStringTableCoverage::everyKeyHasAnEntry()
{
    QFETCH(QString, language);
    const QHash<QString, QString> table = StringTables::load(language);
    QVERIFY(!table.isEmpty());
    QStringList missing;
    for (const KeyUse &u : keysUsedByTheInterface())
        if (!table.contains(u.key))
            missing << u.key + QStringLiteral("  (") + u.where + u')';
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
}

void TestStringTableCoverage::entriesAreInTheirLanguage()
{
    const QHash<QString, QString> en = StringTables::load(QStringLiteral("en"));
    QStringList wrong;
    for (auto it = en.begin(); it != en.end(); ++it)
        if (hasHan(*it) && !namesInTheirOwnScript.contains(it.key()))
            wrong << QStringLiteral("en ") + it.key() + QStringLiteral(" = ") + *it;
    for (const QString language : {QStringLiteral("zh-Hans"), QStringLiteral("yue")}) {
        const QHash<QString, QString> table = StringTables::load(language);
        for (auto it = table.begin(); it != table.end(); ++it) {
            if (namesInTheirOwnScript.contains(it.key()))
                continue;
            if (readsAsEnglish(*it) || !englishWordsIn(*it).isEmpty())
                wrong << language + u' ' + it.key() + QStringLiteral(" = ") + *it;
        }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
}

void TestStringTableCoverage::keysHeldInVariablesAreFound()
{
    // Keys the program keeps in a record or builds into a value are looked up all the same.
    QStringList keys;
    for (const KeyUse &u : keysUsedByTheInterface())
        keys << u.key;
    for (const char *held :
         {"email.folder.local_sent", "export.section.timeline", "error.keyring.locked", "email.translate.action.help"})
        QVERIFY2(keys.contains(QLatin1String(held)), held);
    for (const char *identifier : {"compose.new", "email.received"})
        QVERIFY2(!keys.contains(QLatin1String(identifier)), identifier);
}

void TestStringTableCoverage::entriesAreTranslated_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("source");
    // Japanese and Korean are not the English text; Cantonese is written in Traditional characters,
    // so it is not the Simplified text where the two scripts differ.
    QTest::newRow("ja") << "ja"
                        << "en";
    QTest::newRow("ko") << "ko"
                        << "en";
    QTest::newRow("yue") << "yue"
                         << "zh-Hans";
}

void TestStringTableCoverage::entriesAreTranslated()
{
    QFETCH(QString, language);
    QFETCH(QString, source);
    const QHash<QString, QString> table = StringTables::load(language);
    const QHash<QString, QString> original = StringTables::load(source);
    const QSet<QString> waiting = waitingForTranslation();
    QStringList untranslated;
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (*it != original.value(it.key()) || namesInTheirOwnScript.contains(it.key()) ||
            waiting.contains(language + u' ' + it.key()))
            continue;
        const bool same = source == QLatin1String("en") ? !onlyNamesAndSymbols(*it) : inTraditional(*it) != *it;
        if (same)
            untranslated << it.key() + QStringLiteral(" = ") + *it;
    }
    QVERIFY2(untranslated.isEmpty(),
             qPrintable(language + QStringLiteral(" entries still in ") + source + u'\n' +
                        untranslated.join(QLatin1Char('\n'))));
}

void TestStringTableCoverage::chineseLabelsTakeFullWidthPunctuation_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("key");
    // Labels of the message window, the delete choice and the MCP access levels. (A Part's own
    // quoted default stays in the code as written; the tables carry the shown text.)
    for (const char *language : {"zh-Hans", "yue"})
        for (const char *key : {"email.window.to", "email.window.replyTo", "mcp.exposure.full", "删除方式："})
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(language), QString::fromUtf8(key))))
                << QString::fromLatin1(language) << QString::fromUtf8(key);
}

void TestStringTableCoverage::chineseLabelsTakeFullWidthPunctuation()
{
    // A colon or parenthesis beside Han characters is the full-width form in a Chinese text.
    QFETCH(QString, language);
    QFETCH(QString, key);
    const QString entry = StringTables::load(language).value(key);
    QVERIFY2(!entry.isEmpty(), qPrintable(key));
    static const QRegularExpression halfWidth(QStringLiteral(R"(\p{Han}\s*[:()]|[()]\s*\p{Han})"));
    QVERIFY2(!halfWidth.match(entry).hasMatch(), qPrintable(entry));
}

ORVELLE_TEST(TestStringTableCoverage)
#include "test_string_table_coverage.moc"
