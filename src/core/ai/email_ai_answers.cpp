/*
 * Turns the free text of a model's reply into typed values by searching, splitting or parsing it,
 * and falls back to a neutral value when the form is wrong. The JSON readers first cut the reply
 * down to the span between the outer brackets, parse that, and then check the type of each value
 * they take. The priority inside a JSON answer goes through the same word search as a plain
 * priority answer. The text and HTML readers strip the quotes, code fences or page wrappers a
 * model may put around its result. Nothing is shared between calls except one constant list of
 * patterns.
 */
#include "ai/email_ai_answers.h"

#include "platform/text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace orvelle::EmailAIAnswers {

namespace {

// Limited to ASCII on purpose: QChar::isLetter also accepts Chinese characters, and then "优先级high"
// would not count as containing the word "high".
bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

// Accepts a match only when no ASCII letter touches it on either side. In "highlight" the match
// ends at index 4, where "l" follows, so it is rejected.
bool containsWord(const QString &text, QLatin1String word)
{
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(word, from);
        if (at < 0)
            return false;
        const qsizetype end = at + word.size();
        const bool startsWord = at == 0 || !isAsciiLetter(text.at(at - 1));
        const bool endsWord = end == text.size() || !isAsciiLetter(text.at(end));
        if (startsWord && endsWord)
            return true;
        // Moving on by one character keeps a later whole word reachable, as in "highlight high",
        // and makes the loop end.
        from = at + 1;
    }
}

// Covers LF, VT, FF, CR, NEL and the Unicode line and paragraph separators. CR LF counts as two
// breaks, and the empty line between them is dropped by suggestions().
bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

// A top-level JSON value of the span, or an undefined value.
QJsonDocument parseSpan(const QString &reply, QChar open, QChar close)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(jsonSpan(reply, open, close).toUtf8(), &error);
    // The empty document returned here is neither an object nor an array, so the callers' type
    // checks also cover a parse failure.
    if (error.error != QJsonParseError::NoError)
        return {};
    return document;
}

} // namespace

// Drops prose around the JSON: for 'Sure: {"a":1} ok' the brackets are at 6 and 12, so 7
// characters from 6 are kept. It does not balance brackets; a stray one in the prose widens the
// span and the parse then fails.
QString jsonSpan(const QString &reply, QChar open, QChar close)
{
    const QString trimmed = text::trimmed(reply);
    const qsizetype first = trimmed.indexOf(open);
    const qsizetype last = trimmed.lastIndexOf(close);
    if (first < 0 || last < 0 || last < first)
        return trimmed;
    return trimmed.mid(first, last - first + 1);
}

EmailPriority priority(const QString &reply)
{
    // Lower-casing first makes the search case-insensitive. The order of the tests decides when
    // several words occur: "low or high" gives high.
    const QString answer = text::trimmed(reply.toLower());
    if (containsWord(answer, QLatin1String("urgent")))
        return EmailPriority::urgent;
    if (containsWord(answer, QLatin1String("high")))
        return EmailPriority::high;
    if (containsWord(answer, QLatin1String("low")))
        return EmailPriority::low;
    return EmailPriority::normal;
}

QStringList tags(const QString &reply)
{
    QStringList out;
    for (const QString &piece : reply.split(QLatin1Char(','))) {
        const QString tag = text::trimmed(piece);
        if (!tag.isEmpty())
            out.append(tag);
    }
    return out;
}

std::pair<QStringList, EmailPriority> tagsAndPriority(const QString &reply)
{
    const QJsonDocument document = parseSpan(reply, QLatin1Char('{'), QLatin1Char('}'));
    if (!document.isObject())
        return {{}, EmailPriority::normal};
    const QJsonObject object = document.object();
    QStringList tagList;
    const QJsonValue tagsValue = object.value(QLatin1String("tags"));
    if (tagsValue.isArray()) {
        const QJsonArray array = tagsValue.toArray();
        bool allTexts = true;
        for (const QJsonValue &v : array) {
            if (!v.isString()) {
                allTexts = false;
                break;
            }
            tagList.append(v.toString());
        }
        // One value that is not text discards all the tags, but the priority below is still read.
        if (!allTexts)
            tagList.clear();
        if (tagList.size() > 5)
            tagList.resize(5);
    }
    // A missing or non-text priority becomes normal; a text such as "HIGH" is matched by
    // priority() regardless of case.
    const QJsonValue priorityValue = object.value(QLatin1String("priority"));
    const QString priorityText = priorityValue.isString() ? priorityValue.toString() : QStringLiteral("normal");
    return {tagList, priority(priorityText)};
}

QStringList actionItems(const QString &reply)
{
    const QJsonDocument document = parseSpan(reply, QLatin1Char('['), QLatin1Char(']'));
    if (!document.isArray())
        return {};
    QStringList out;
    for (const QJsonValue &v : document.array()) {
        // The type check runs over the whole array before the cap, so five texts followed by a
        // number give an empty list rather than the five texts.
        if (!v.isString())
            return {};
        out.append(v.toString());
    }
    if (out.size() > 5)
        out.resize(5);
    return out;
}

QStringList suggestions(const QString &reply)
{
    QStringList out;
    qsizetype start = 0;
    // The index runs one past the last character so that a final line without a break is also
    // taken. For "A\nB" the lines are cut at 1 and at 3, the size of the reply.
    for (qsizetype i = 0; i <= reply.size(); ++i) {
        if (i < reply.size() && !isLineBreak(reply.at(i)))
            continue;
        const QString line = text::trimmed(reply.mid(start, i - start));
        start = i + 1;
        if (line.isEmpty() || line.startsWith(QLatin1Char('-')) || line.startsWith(QStringLiteral("•")))
            continue;
        out.append(line);
        if (out.size() == 3)
            break;
    }
    return out;
}

bool duplicate(const QString &reply)
{
    // "不是" contains "是", so the plain search needs the exclusion; a reply with both "是" and "否"
    // counts as no.
    const QString answer = reply.toLower();
    return answer.contains(QStringLiteral("是")) && !answer.contains(QStringLiteral("不是")) &&
        !answer.contains(QStringLiteral("否"));
}

QString polished(const QString &reply)
{
    // The double quotes go first, so "'Hi'" loses both pairs, while '"Hi"' keeps its double
    // quotes.
    QString out = text::trimmed(reply);
    if (out.startsWith(QLatin1Char('"')) && out.endsWith(QLatin1Char('"')))
        out = out.mid(1, out.size() - 2);
    if (out.startsWith(QLatin1Char('\'')) && out.endsWith(QLatin1Char('\'')))
        out = out.mid(1, out.size() - 2);
    return text::trimmed(out);
}

QString translatedHTML(const QString &reply)
{
    QString out = text::trimmed(reply);
    const QLatin1String fence("```");
    if (!out.startsWith(fence))
        return out;
    // The whole first line goes, including a language name after the fence, so "```html" and a
    // bare "```" are handled alike.
    const qsizetype lineFeed = out.indexOf(QLatin1Char('\n'));
    if (lineFeed >= 0)
        out = out.mid(lineFeed + 1);
    if (out.endsWith(fence))
        out.chop(fence.size());
    return text::trimmed(out);
}

QString beautifiedHTML(const QString &reply)
{
    QString out = text::trimmed(reply);
    const QLatin1String fence("```");
    const QLatin1String htmlFence("```html");
    // The longer fence is tested and removed first; removing the bare fence first would leave the
    // word "html" at the start of the result.
    if (out.startsWith(htmlFence)) {
        out.remove(htmlFence);
        out.remove(fence);
        out = text::trimmed(out);
    } else if (out.startsWith(fence)) {
        out.remove(fence);
        out = text::trimmed(out);
    }
    // Built once on first use; C++ makes the initialisation of a local static thread-safe, and
    // afterwards the list is only read.
    static const QList<QRegularExpression> wrappers = [] {
        const auto options = QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption;
        QList<QRegularExpression> list;
        // The head goes together with its contents, across lines because the dot matches line
        // breaks, while html and body lose just their tags and keep what is inside.
        for (const char *pattern :
             {"<!DOCTYPE[^>]*>", "<html[^>]*>", "</html>", "<head[^>]*>.*?</head>", "<body[^>]*>", "</body>"}) {
            QRegularExpression re(QString::fromLatin1(pattern), options);
            if (re.isValid())
                list.append(re);
        }
        return list;
    }();
    for (const QRegularExpression &re : wrappers)
        out.remove(re);
    return text::trimmed(out);
}

} // namespace orvelle::EmailAIAnswers
