// How the mail AI operations read free-text answers: priority words, tag lists, JSON spans,
// action items, suggestion lines, the duplicate verdict and the clean-up of rewritten text and HTML.
#include "ai/email_ai_answers.h"
#include "test_registry.h"

#include <QTest>

using namespace orvelle;

// Lets the priority columns below pass through QTest's data tables, which store values by meta
// type.
Q_DECLARE_METATYPE(orvelle::EmailPriority)

class TestEmailAIAnswers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void priority_data();
    void priority();
    void tags_data();
    void tags();
    void tagsAndPriority_data();
    void tagsAndPriority();
    void actionItems_data();
    void actionItems();
    void suggestions_data();
    void suggestions();
    void duplicate_data();
    void duplicate();
    void polished_data();
    void polished();
    void translatedHTML_data();
    void translatedHTML();
    void beautifiedHTML_data();
    void beautifiedHTML();
};

// The rows fix two rules: a priority counts only as a word of its own, in any letter case, and a
// reply without one falls back to normal.
void TestEmailAIAnswers::priority_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<EmailPriority>("expected");
    QTest::newRow("capitalised High") << "High" << EmailPriority::high;
    QTest::newRow("padded urgent") << "  URGENT\n" << EmailPriority::urgent;
    // Negation is not understood; finding the word is enough.
    QTest::newRow("not urgent is still urgent") << "not urgent" << EmailPriority::urgent;
    // Both words are present and "high" comes first, yet urgent wins, so the order of the checks
    // decides and not the position in the reply.
    QTest::newRow("urgent before high") << "high, maybe urgent" << EmailPriority::urgent;
    QTest::newRow("low after words") << "I would say low" << EmailPriority::low;
    // "follow" ends in "low", and the letter before it must prevent a match.
    QTest::newRow("follow up") << "follow up" << EmailPriority::normal;
    QTest::newRow("below") << "below" << EmailPriority::normal;
    QTest::newRow("allow and yellow") << "allow yellow" << EmailPriority::normal;
    // The opposite side: "high" begins the word here, so the character after it has to be checked
    // too.
    QTest::newRow("highlight is not high") << "highlight" << EmailPriority::normal;
    QTest::newRow("after Chinese punctuation") << "优先级：high。" << EmailPriority::high;
    // Chinese characters are letters to Unicode, so a Unicode-aware word boundary would find none
    // here. Only Latin letters next to the word may block a match.
    QTest::newRow("between Chinese characters") << "是low级" << EmailPriority::low;
    QTest::newRow("priority-low") << "priority-low" << EmailPriority::low;
    QTest::newRow("none") << "普通" << EmailPriority::normal;
    QTest::newRow("empty") << "" << EmailPriority::normal;
}

void TestEmailAIAnswers::priority()
{
    QFETCH(QString, reply);
    QFETCH(EmailPriority, expected);
    QCOMPARE(EmailAIAnswers::priority(reply), expected);
}

// Splits at the ASCII comma, trims each piece and drops empty ones. Nothing else is cleaned up.
void TestEmailAIAnswers::tags_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("blanks and an empty piece") << " 工作 , 紧急,, 发票\n" << QStringList{"工作", "紧急", "发票"};
    // The full-width comma is part of the text, so the reply stays a single tag.
    QTest::newRow("full-width comma does not split") << "工作，紧急" << QStringList{"工作，紧急"};
    // Repeats stay and there is no limit here, unlike tagsAndPriority(), which stops at five.
    QTest::newRow("repeats and many kept") << "a,b,a,c,d,e,f" << QStringList{"a", "b", "a", "c", "d", "e", "f"};
    QTest::newRow("only commas") << " , ," << QStringList{};
}

void TestEmailAIAnswers::tags()
{
    QFETCH(QString, reply);
    QFETCH(QStringList, expected);
    QCOMPARE(EmailAIAnswers::tags(reply), expected);
}

// The answer is an object that may be surrounded by prose or a code fence. Tags and priority are
// read independently, so one that is missing or mistyped falls back to its default without
// spoiling the other.
void TestEmailAIAnswers::tagsAndPriority_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<EmailPriority>("priority");
    QTest::newRow("plain object") << R"({"tags":["工作","发票"],"priority":"high"})" << QStringList{"工作", "发票"}
                                  << EmailPriority::high;
    QTest::newRow("object in prose") << R"(Here you go: {"tags":["a"],"priority":"low"} hope it helps)"
                                     << QStringList{"a"} << EmailPriority::low;
    QTest::newRow("fenced object") << "```json\n{\"tags\":[\"x\",\"y\"],\"priority\":\"normal\"}\n```"
                                   << QStringList{"x", "y"} << EmailPriority::normal;
    // Valid JSON, but no object, so both values take their defaults: no tags and normal priority.
    QTest::newRow("empty array") << "[]" << QStringList{} << EmailPriority::normal;
    QTest::newRow("null") << "null" << QStringList{} << EmailPriority::normal;
    // The list is cut to its first five entries, in order.
    QTest::newRow("six tags become five") << R"({"tags":["1","2","3","4","5","6"],"priority":"low"})"
                                          << QStringList{"1", "2", "3", "4", "5"} << EmailPriority::low;
    QTest::newRow("missing priority") << R"({"tags":["a"]})" << QStringList{"a"} << EmailPriority::normal;
    QTest::newRow("capital URGENT") << R"({"tags":[],"priority":"URGENT"})" << QStringList{} << EmailPriority::urgent;
    // One entry that is not text discards the whole list, including the valid "a", while the
    // priority is still read.
    QTest::newRow("tags with a number count as missing")
        << R"({"tags":["a",1],"priority":"high"})" << QStringList{} << EmailPriority::high;
    QTest::newRow("priority not a text") << R"({"tags":["a"],"priority":3})" << QStringList{"a"}
                                         << EmailPriority::normal;
    // Both braces exist, but the closing one comes first. Taking the span between them blindly
    // would give a negative length.
    QTest::newRow("braces reversed") << "} nothing {" << QStringList{} << EmailPriority::normal;
    // The opening brace has no partner, so there is no object to read and the "a" is not rescued.
    QTest::newRow("broken JSON") << R"({"tags":["a")" << QStringList{} << EmailPriority::normal;
}

void TestEmailAIAnswers::tagsAndPriority()
{
    QFETCH(QString, reply);
    QFETCH(QStringList, tags);
    QFETCH(EmailPriority, priority);
    const auto [readTags, readPriority] = EmailAIAnswers::tagsAndPriority(reply);
    QCOMPARE(readTags, tags);
    QCOMPARE(readPriority, priority);
}

// Looks for a JSON array inside the reply. When none can be read, the result is an empty list and
// not an error.
void TestEmailAIAnswers::actionItems_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("array in prose") << R"(Sure: ["Reply by Friday","Sign contract"].)"
                                    << QStringList{"Reply by Friday", "Sign contract"};
    // The same limit of five as for tags read from an object.
    QTest::newRow("seven become five") << R"(["1","2","3","4","5","6","7"])" << QStringList{"1", "2", "3", "4", "5"};
    // A mixed list is rejected as a whole; "call Bob" is not kept on its own.
    QTest::newRow("text and number") << R"(["call Bob", 3])" << QStringList{};
    QTest::newRow("no array") << "There are no action items." << QStringList{};
    QTest::newRow("empty array") << "[]" << QStringList{};
    // Unlike the pieces in tags(), the entries keep their blanks.
    QTest::newRow("texts kept untrimmed") << R"([" padded "])" << QStringList{" padded "};
    // The search goes by the square brackets, so an array nested in an object is found as well,
    // whatever its key is called.
    QTest::newRow("object") << R"({"items":["a"]})" << QStringList{"a"};
}

void TestEmailAIAnswers::actionItems()
{
    QFETCH(QString, reply);
    QFETCH(QStringList, expected);
    QCOMPARE(EmailAIAnswers::actionItems(reply), expected);
}

// Every non-empty line is a suggestion, after trimming, except for lines that start with a bullet.
// At most three are returned.
void TestEmailAIAnswers::suggestions_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("expected");
    // The two bullet lines and the blank one go, which leaves three. A number such as "1." is not
    // a bullet and stays in the text.
    QTest::newRow("six lines") << "1. 回复客户\n- 归档\n• 转发\n\n安排会议\n确认预算"
                               << QStringList{"1. 回复客户", "安排会议", "确认预算"};
    QTest::newRow("CRLF") << "a\r\nb\r\n" << QStringList{"a", "b"};
    QTest::newRow("line separator") << QString::fromUtf16(u"a\u2028b\u2029c\u0085d") << QStringList{"a", "b", "c"};
    QTest::newRow("more than three") << "a\nb\nc\nd" << QStringList{"a", "b", "c"};
    // Trimming comes before the bullet test, otherwise the indented dash would slip through.
    QTest::newRow("indented dash dropped") << "  - x\n y " << QStringList{"y"};
    QTest::newRow("vertical tab and form feed") << "a\vb\fc" << QStringList{"a", "b", "c"};
}

void TestEmailAIAnswers::suggestions()
{
    QFETCH(QString, reply);
    QFETCH(QStringList, expected);
    QCOMPARE(EmailAIAnswers::suggestions(reply), expected);
}

// A reply counts as yes only if it contains 是 and nothing that denies it. Anything unclear is a
// no.
void TestEmailAIAnswers::duplicate_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("expected");
    QTest::newRow("是") << "是" << true;
    QTest::newRow("是 in a sentence") << "是的，重复了。" << true;
    // Contains 是, so looking for that character alone would turn this denial into a yes.
    QTest::newRow("不是") << "不是" << false;
    QTest::newRow("否") << "否" << false;
    // Repeating the question brings in 是 as part of 是否, so the 否 has to overrule it.
    QTest::newRow("是 and 否") << "是否重复：否" << false;
    QTest::newRow("English yes") << "yes" << false;
    QTest::newRow("empty") << "" << false;
}

void TestEmailAIAnswers::duplicate()
{
    QFETCH(QString, reply);
    QFETCH(bool, expected);
    QCOMPARE(EmailAIAnswers::duplicate(reply), expected);
}

// The order is trim, remove one pair of double quotes, remove one pair of single quotes, trim
// again. The rows show where a different order would give another result.
void TestEmailAIAnswers::polished_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("expected");
    QTest::newRow("double quotes") << "\"Dear Ann,\""
                                   << "Dear Ann,";
    QTest::newRow("double around single") << " \"'Hi'\" "
                                          << "Hi";
    // Once the double quotes are gone the text is 'Hi' followed by a blank. It no longer ends in a
    // quote, so the single pair stays and only the final trim takes effect.
    QTest::newRow("no trim between the two pairs") << "\"'Hi' \""
                                                   << "'Hi'";
    // Quotes are removed only as a pair, so a lone opening one is left alone.
    QTest::newRow("only an opening quote") << "\"Hello\n"
                                           << "\"Hello";
    // The single character is both first and last. Removing it from both ends must give an empty
    // text and not a negative length.
    QTest::newRow("one quote character") << "\""
                                         << "";
    QTest::newRow("single quotes") << "'x'"
                                   << "x";
    QTest::newRow("inner trim") << "\"  padded \n\""
                                << "padded";
    // Only the straight ASCII quotes are stripped; typographic ones belong to the text.
    QTest::newRow("Chinese quotes kept") << "“你好”"
                                         << "“你好”";
}

void TestEmailAIAnswers::polished()
{
    QFETCH(QString, reply);
    QFETCH(QString, expected);
    QCOMPARE(EmailAIAnswers::polished(reply), expected);
}

// A code fence is removed only when the trimmed reply starts with one. The opening fence goes
// together with the rest of its line, which also takes away a language word such as "html".
void TestEmailAIAnswers::translatedHTML_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("expected");
    QTest::newRow("html fence") << "```html\n<p>你好</p>\n```"
                                << "<p>你好</p>";
    QTest::newRow("bare fence") << "```\n<p>x</p>```"
                                << "<p>x</p>";
    // With no line feed there is no end to the opening line, so that fence stays, while the
    // closing one is still removed.
    QTest::newRow("no line feed keeps the opening fence") << "```<p>x</p>```"
                                                          << "```<p>x</p>";
    QTest::newRow("no fence") << "  <p>x</p>\n"
                              << "<p>x</p>";
    // The reply starts with prose, so neither fence is touched, not even the one at the very end.
    QTest::newRow("fence not at the start") << "Here: ```<p>x</p>```"
                                            << "Here: ```<p>x</p>```";
}

void TestEmailAIAnswers::translatedHTML()
{
    QFETCH(QString, reply);
    QFETCH(QString, expected);
    QCOMPARE(EmailAIAnswers::translatedHTML(reply), expected);
}

// Reduces a full page to what belongs inside its body, since models often return a whole document.
// Replies that are already fragments must come through unchanged.
void TestEmailAIAnswers::beautifiedHTML_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("expected");
    // The fence, doctype, html and body tags and the whole head with its style rules must all go,
    // and the line feeds left around the content are trimmed.
    QTest::newRow("fenced whole document")
        << "```html\n<!DOCTYPE html>\n<html lang=\"zh\">\n<head>\n<meta charset=\"utf-8\">\n<style>\np { margin: 0 }\n"
           "</style>\n</head>\n<body>\n<h1>标题</h1>\n<p>正文</p>\n</body>\n</html>\n```"
        << "<h1>标题</h1>\n<p>正文</p>";
    QTest::newRow("capital body with attributes") << "<BODY class=x><p>a</p></BODY>"
                                                  << "<p>a</p>";
    QTest::newRow("plain fence") << "```\n<p>a</p>\n```"
                                 << "<p>a</p>";
    QTest::newRow("fragment unchanged") << "<p>a</p>"
                                        << "<p>a</p>";
    // The match has to ignore letter case and run across line feeds.
    QTest::newRow("head across lines in capitals") << "<HEAD>\n<TITLE>t</TITLE>\n</HEAD><p>b</p>"
                                                   << "<p>b</p>";
    // "<header>" begins with the same letters as "<head>". With no closing head tag in the text,
    // nothing may be removed.
    QTest::newRow("header without a head stays") << "<header>Top</header><p>b</p>"
                                                 << "<header>Top</header><p>b</p>";
    // Here a closing head tag does follow, so the header is taken for the opening tag and
    // everything up to "</head>" is removed with it.
    QTest::newRow("header before a closing head goes with it") << "<header>Top</header><p>a</p></head><p>b</p>"
                                                               << "<p>b</p>";
    // Each head ends at its nearest closing tag. Matching through to the last one would also
    // swallow the paragraph in between.
    QTest::newRow("two heads") << "<head>1</head><p>a</p><head>2</head><p>b</p>"
                               << "<p>a</p><p>b</p>";
    // After the last closing head tag a header is ordinary content again and stays.
    QTest::newRow("text after the last head") << "<head>1</head>x<header>y</header>"
                                              << "x<header>y</header>";
}

void TestEmailAIAnswers::beautifiedHTML()
{
    QFETCH(QString, reply);
    QFETCH(QString, expected);
    QCOMPARE(EmailAIAnswers::beautifiedHTML(reply), expected);
}

ORVELLE_TEST(TestEmailAIAnswers)
#include "test_email_ai_answers.moc"
