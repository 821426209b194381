// The detail column's decisions without a display: which view fills the column, the fourteen
// elements in order, the header's badges and the sender hue.
#include "test_registry.h"

#include "model/email_attachment.h"
#include "viewmodel/main_view_detail.h"

#include <QTest>

using namespace orvelle;
using namespace orvelle::mainview;

namespace {
// Each call gives the message a fresh random id, so two messages made here are never taken for the
// same one. column() depends on that when it builds a group the selected message is not in. The
// bodies and the preview are not filled in; a test that needs them sets them itself.
EmailMessage message(const QString &subject = QStringLiteral("s"))
{
    EmailMessage m;
    m.id = QUuid::createUuid();
    m.subject = subject;
    m.isRead = true;
    return m;
}

// The pointer leads into the caller's list and stays good only until that list is reassigned, so
// badges() searches again after each new detailToolbar() call. A control that is not in the row
// gives nullptr.
const ToolbarControl *find(const QList<ToolbarControl> &row, DetailControl c)
{
    for (const ToolbarControl &t : row)
        if (t.control == c)
            return &t;
    return nullptr;
}

// Only the messages are set; the other fields of the group keep their defaults.
ConversationGroup group(const QList<EmailMessage> &messages)
{
    ConversationGroup g;
    g.messages = messages;
    return g;
}
} // namespace

// Qt Test runs each slot once for every row its _data slot adds, so column names and types must
// match the QFETCH lines. Single enum values travel as int, so a failed QCOMPARE prints numbers.
class TestMainViewDetail : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void column_data();
    void column();
    void elements_data();
    void elements();
    void hue_data();
    void hue();
    void badges();
    void bodyForm_data();
    void bodyForm();
    void toolbar_data();
    void toolbar();
    void attachmentKinds_data();
    void attachmentKinds();
};

void TestMainViewDetail::column_data()
{
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("thread");
    QTest::addColumn<int>("groupSize"); // 0: the message is in no group
    QTest::addColumn<bool>("selected");
    QTest::addColumn<int>("content");
    // The other inputs alone would give a conversation, as in the two-message row below, so this
    // row shows that the lock wins over everything else.
    QTest::newRow("locked") << true << true << 2 << true << int(DetailColumnContent::locked);
    QTest::newRow("thread, 1 message") << false << true << 1 << true << int(DetailColumnContent::message);
    QTest::newRow("thread, 2 messages") << false << true << 2 << true << int(DetailColumnContent::conversation);
    QTest::newRow("thread, in no group") << false << true << 0 << true << int(DetailColumnContent::message);
    // Same group as the conversation row, with only the thread flag off: the group size does not
    // count in list mode.
    QTest::newRow("list mode, 2 messages") << false << false << 2 << true << int(DetailColumnContent::message);
    QTest::newRow("nothing selected") << false << true << 2 << false << int(DetailColumnContent::placeholder);
}

void TestMainViewDetail::column()
{
    QFETCH(bool, locked);
    QFETCH(bool, thread);
    QFETCH(int, groupSize);
    QFETCH(bool, selected);
    QFETCH(int, content);
    const EmailMessage a = message();
    QList<EmailMessage> members{a};
    // Sizes 0 and 1 skip the loop because a is already in the list; size 2 adds one more message.
    while (members.size() < groupSize)
        members << message();
    // For size 0 the members are not used. The list then holds one group of two other messages,
    // which shows that a conversation elsewhere in the list does not affect a message outside it.
    const QList<ConversationGroup> groups = groupSize > 0 ? QList<ConversationGroup>{group(members)}
                                                          : QList<ConversationGroup>{group({message(), message()})};
    // The flag decides both whether there is an id and the last argument below, so the two agree
    // in every row.
    const std::optional<QUuid> id = selected ? std::optional<QUuid>(a.id) : std::nullopt;
    QCOMPARE(int(detailColumnContent(locked, thread, id, groups, selected)), content);
}

// The kind numbers are the case labels of the switch in elements(), so a new row needs its own
// case there; kind 0 falls to the default and changes nothing. The whole list is compared, so
// order counts as much as presence.
void TestMainViewDetail::elements_data()
{
    using E = DetailElement;
    QTest::addColumn<int>("kind");
    QTest::addColumn<QList<DetailElement>>("expected");
    QTest::newRow("plain loaded") << 0 << QList<E>{E::header,       E::actionItems, E::privacyCard,
                                                   E::internalNote, E::divider,     E::body};
    // Compared with the plain row, a draft loses the action items and the internal note.
    QTest::newRow("draft") << 1 << QList<E>{E::header, E::privacyCard, E::divider, E::body};
    QTest::newRow("summary and tags") << 2 << QList<E>{E::header,      E::aiSummary,    E::aiTags,  E::actionItems,
                                                       E::privacyCard, E::internalNote, E::divider, E::body};
    QTest::newRow("remote, images off, no choice")
        << 3
        << QList<E>{E::header, E::actionItems, E::privacyCard, E::internalNote, E::divider, E::remoteBanner, E::body};
    QTest::newRow("remote, images on") << 4 << QList<E>{E::header,       E::actionItems, E::privacyCard,
                                                        E::internalNote, E::divider,     E::body};
    QTest::newRow("remote, stored choice")
        << 5 << QList<E>{E::header, E::actionItems, E::privacyCard, E::internalNote, E::divider, E::body};
    // Places are fixed here on both sides of the divider: the AI notice comes before it, the
    // insight banner and the truncated notice between it and the body, and the attachments after
    // the body.
    QTest::newRow("insight, notice, truncated, attachments")
        << 6 << QList<E>{E::header,  E::actionItems,   E::privacyCard,     E::internalNote, E::aiNotice,
                         E::divider, E::insightBanner, E::truncatedNotice, E::body,         E::attachments};
    // The body element stays in the column and the status is added after it, not put in its place.
    QTest::newRow("not loaded") << 7 << QList<E>{E::header,  E::actionItems, E::privacyCard, E::internalNote,
                                                 E::divider, E::body,        E::bodyStatus};
}

void TestMainViewDetail::elements()
{
    QFETCH(int, kind);
    QFETCH(QList<DetailElement>, expected);
    DetailInputs in;
    in.message = message();
    // A loaded text body is the starting point for every kind; case 7 takes it back.
    in.message.isBodyLoaded = true;
    in.message.textBody = QStringLiteral("body");
    switch (kind) {
    case 1:
        in.isDraft = true;
        break;
    case 2:
        in.message.aiSummary = QStringLiteral("sum");
        in.message.aiTags = {QStringLiteral("t")};
        break;
    case 3:
        in.message.containsRemoteResources = true;
        break;
    case 4:
        in.message.containsRemoteResources = true;
        in.showImages = true;
        break;
    case 5:
        in.message.containsRemoteResources = true;
        // A stored "no" is still a choice. The banner appears in case 3, where no choice is set,
        // and is gone here although images stay off.
        in.senderImageChoice = false;
        break;
    case 6:
        in.hasAINotice = true;
        in.insightHasSignals = true;
        in.isTruncated = true;
        // One default attachment is enough to bring in the attachments element.
        in.message.attachments = {EmailAttachment{}};
        in.message.aiSummary = QString(); // empty: no block
        break;
    case 7:
        in.message.isBodyLoaded = false;
        // Text and loaded flag change together, so the row fixes the result for both and does not
        // tell which of them brings the status.
        in.message.textBody = QString();
        break;
    default:
        break;
    }
    QCOMPARE(detailElements(in), expected);
}

void TestMainViewDetail::hue_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<int>("degrees");
    // The three numbers agree with a hash that starts at 5381, multiplies by 33, adds each
    // character and is taken modulo 360. Empty: 5381 gives 341. "a": 5381 * 33 + 97 = 177670 gives
    // 190. "ab": 177670 * 33 + 98 = 5863208 gives 248. A change to the hash would give senders
    // other colours.
    QTest::newRow("empty") << "" << 341;
    QTest::newRow("a") << "a" << 190;
    QTest::newRow("ab") << "ab" << 248;
    // The expected value comes from the function itself, so this row asserts only that both
    // spellings get the same hue, whatever the number.
    QTest::newRow("case") << "A@x.com" << senderHueDegrees(QStringLiteral("a@x.com"));
}

void TestMainViewDetail::hue()
{
    QFETCH(QString, email);
    QFETCH(int, degrees);
    QCOMPARE(senderHueDegrees(email), degrees);
    // Saturation and value are the same for every row; the address changes only the hue.
    QCOMPARE(senderColor(email).saturation, 0.55);
    QCOMPARE(senderColor(email).value, 0.85);
}

void TestMainViewDetail::badges()
{
    EmailMessage m = message();
    m.isStarred = true;
    m.isRead = false;
    m.hasBeenReplied = true;
    m.aiPriority = EmailPriority::urgent;
    m.hasAttachments = true;
    const QList<FlagBadge> b = flagBadges(m);
    QCOMPARE(b.size(), 5);
    // The index fixes the order too: the priority badge is the fourth of five.
    QCOMPARE(b.at(3).label, QStringLiteral("紧急"));
    // Normal priority has no badge, so the count drops from five to four with the other flags
    // untouched.
    m.aiPriority = EmailPriority::normal;
    QCOMPARE(flagBadges(m).size(), 4);
    QCOMPARE(displayedSubject(QString()), QStringLiteral("(无主题)"));

    // Toolbar states: no-reply, starred and spam, busy work, the interface language in the help.
    ToolbarInputs in;
    in.message = message(QString());
    in.message.isNoReply = true;
    in.message.isStarred = true;
    in.message.isSpam = true;
    in.message.htmlBody = QStringLiteral("<p>x</p>");
    in.isTranslating = true;
    in.hasOptimizedHTML = true;
    in.interfaceLanguage = QStringLiteral("English");
    QList<ToolbarControl> row = detailToolbar(in);
    // A no-reply sender disables both reply buttons but leaves them in the row; forwarding stays
    // possible.
    QVERIFY(!find(row, DetailControl::reply)->enabled);
    QVERIFY(!find(row, DetailControl::replyAll)->enabled);
    QVERIFY(find(row, DetailControl::forward)->enabled);
    QCOMPARE(find(row, DetailControl::star)->symbol, QStringLiteral("star.fill"));
    QCOMPARE(find(row, DetailControl::spam)->symbol, QStringLiteral("exclamationmark.triangle.fill"));
    // While a translation runs, the button is both busy and disabled, so it cannot be started
    // twice.
    QVERIFY(find(row, DetailControl::translate)->busy);
    QVERIFY(!find(row, DetailControl::translate)->enabled);
    QCOMPARE(find(row, DetailControl::layout)->symbol, QStringLiteral("sparkles.rectangle.stack.fill"));
    in.isTranslating = false;
    row = detailToolbar(in);
    // The language name goes into the help text just as it was passed in.
    QCOMPARE(find(row, DetailControl::translate)->help, QStringLiteral("AI 翻译为English"));
    QCOMPARE(find(row, DetailControl::remove)->help, QStringLiteral("删除邮件 (Backspace)"));
    QVERIFY(find(row, DetailControl::qa)->help.endsWith(QLatin1String("(Ctrl+/)")));
    // The row is now the draft one, with sendNow in it. The message flags set above stay on.
    in.isDraft = true;
    in.isSendingCompose = true;
    row = detailToolbar(in);
    QVERIFY(find(row, DetailControl::sendNow)->busy);
    QVERIFY(!find(row, DetailControl::sendNow)->enabled);
}

// The "-" mark keeps an absent body apart from an empty one, which a plain string column could not
// do; the lambda in bodyForm() turns it into nullopt.
void TestMainViewDetail::bodyForm_data()
{
    QTest::addColumn<QString>("translated"); // "-": none
    QTest::addColumn<QString>("optimised");  // "-": none
    QTest::addColumn<QString>("html");       // "-": absent
    QTest::addColumn<QString>("text");       // "-": absent
    QTest::addColumn<bool>("compact");
    QTest::addColumn<int>("form");
    QTest::addColumn<QString>("shown");
    // An optimised HTML body is present as well and loses to the translation. With no HTML body,
    // the translation is treated as text, so its line break becomes a br tag followed by the
    // newline.
    QTest::newRow("translation wins") << "Hallo\nWelt"
                                      << "<p>opt</p>"
                                      << "-"
                                      << "t" << false << int(BodyForm::translation) << "Hallo<br>\nWelt";
    QTest::newRow("translated text with markup")
        << "<img src=x onerror=alert(1)>"
        << "-"
        << "-"
        << "t" << false << int(BodyForm::translation) << "&lt;img src=x onerror=alert(1)&gt;";
    // An HTML body of two spaces counts as none, so the translation is escaped as text. The web
    // address inside it still becomes a link, while the markup around it is shown as characters.
    QTest::newRow("translated preview with markup")
        << "<a href=\"https://evil.example\">x</a>"
        << "-"
        << "  "
        << "-" << false << int(BodyForm::translation)
        << "&lt;a href=&quot;<a href=\"https://evil.example\">https://evil.example</a>&quot;&gt;x&lt;/a&gt;";
    // Here the message has an HTML body and the translation holds real tags, so it passes through
    // unescaped.
    QTest::newRow("translated html body") << "<p>Hallo <b>Welt</b></p>"
                                          << "-"
                                          << "<p>Hello <b>world</b></p>"
                                          << "t" << false << int(BodyForm::translation) << "<p>Hallo <b>Welt</b></p>";
    // A translator that answers an HTML body with plain text: its lines stay lines.
    QTest::newRow("html body translated as text")
        << "Hallo,\n\nder Bericht.\nBis bald"
        << "-"
        << "<p>Hello,</p><p>the report.<br>See you</p>"
        << "t" << false << int(BodyForm::translation) << "Hallo,<br>\n<br>\nder Bericht.<br>\nBis bald";
    // An HTML body alone does not make the translation HTML: a lone "<" is not taken for a tag, so
    // it is escaped and the line break is kept.
    QTest::newRow("html body translated as text with a stray bracket")
        << "a < b\nc"
        << "-"
        << "<p>a &lt; b</p>"
        << "t" << false << int(BodyForm::translation) << "a &lt; b<br>\nc";
    QTest::newRow("optimised html") << "-"
                                    << "<p>opt</p>"
                                    << "<p>x</p>"
                                    << "t" << false << int(BodyForm::html) << "<p>opt</p>";
    QTest::newRow("own html") << "-"
                              << "-"
                              << "<p>x</p>"
                              << "t" << false << int(BodyForm::html) << "<p>x</p>";
    // Empty HTML falls through to the text, and without compacting all three newlines survive.
    QTest::newRow("empty html, text") << "-"
                                      << "-"
                                      << ""
                                      << "a\n\n\nb" << false << int(BodyForm::text) << "a\n\n\nb";
    // Two blank lines in a row shrink to one: three newlines become two.
    QTest::newRow("compacted text") << "-"
                                    << "-"
                                    << "-"
                                    << "a\n\n\nb" << true << int(BodyForm::text) << "a\n\nb";
    QTest::newRow("one line") << "-"
                              << "-"
                              << "-"
                              << "one line" << true << int(BodyForm::text) << "one line";
    // The text is not empty before compacting, so the form stays text and shows nothing, where the
    // next row's empty text falls back to the preview.
    QTest::newRow("only blank lines") << "-"
                                      << "-"
                                      << "-"
                                      << "\n \n\t\n"
                                      << true << int(BodyForm::text) << "";
    QTest::newRow("preview") << "-"
                             << "-"
                             << ""
                             << "" << false << int(BodyForm::preview) << "the preview";
}

void TestMainViewDetail::bodyForm()
{
    QFETCH(QString, translated);
    QFETCH(QString, optimised);
    QFETCH(QString, html);
    QFETCH(QString, text);
    QFETCH(bool, compact);
    QFETCH(int, form);
    QFETCH(QString, shown);
    const auto opt = [](const QString &s) {
        return s == QLatin1String("-") ? std::nullopt : std::optional<QString>(s);
    };
    EmailMessage m = message();
    m.htmlBody = opt(html);
    m.textBody = opt(text);
    // The preview is set for every row, so the rows that expect another form also show that it
    // does not win over them.
    m.preview = QStringLiteral("the preview");
    const BodyChoice c = chooseBody(m, opt(translated), opt(optimised), compact);
    QCOMPARE(int(c.form), form);
    // Translation and HTML forms carry their result in html, text and preview forms in text; the
    // comparison has to read the matching field.
    QCOMPARE(c.form == BodyForm::translation || c.form == BodyForm::html ? c.html : c.text, shown);
}

void TestMainViewDetail::toolbar_data()
{
    using C = DetailControl;
    QTest::addColumn<int>("kind");
    QTest::addColumn<QList<DetailControl>>("controls");
    const QList<C> full{C::reply, C::replyAll, C::forward,   C::headers, C::saveEml, C::rules,
                        C::qa,    C::layout,   C::translate, C::star,    C::spam,    C::remove};
    QTest::newRow("html message") << 0 << full;
    QTest::newRow("draft") << 1 << QList<C>{C::editDraft, C::sendNow, C::remove};
    // Only the layout button goes when there is no HTML; translate stays because the preview still
    // has words.
    QTest::newRow("no html") << 2 << QList<C>{C::reply, C::replyAll,  C::forward, C::headers, C::saveEml, C::rules,
                                              C::qa,    C::translate, C::star,    C::spam,    C::remove};
    QTest::newRow("all bodies empty") << 3 << QList<C>{C::reply, C::replyAll, C::forward, C::headers, C::saveEml,
                                                       C::rules, C::qa,       C::star,    C::spam,    C::remove};
}

void TestMainViewDetail::toolbar()
{
    QFETCH(int, kind);
    QFETCH(QList<DetailControl>, controls);
    ToolbarInputs in;
    in.message = message();
    in.message.htmlBody = QStringLiteral("<p>x</p>");
    in.message.preview = QStringLiteral("p");
    in.isDraft = kind == 1;
    // Kind 3 passes this test too, so it loses the HTML here and the preview below. The text body
    // was never set, which leaves nothing to translate.
    if (kind >= 2)
        in.message.htmlBody.reset();
    if (kind == 3)
        in.message.preview.clear();
    // Only the identity and order of the controls are compared; enabled, busy, symbol and help are
    // checked in badges().
    QList<DetailControl> got;
    for (const ToolbarControl &c : detailToolbar(in))
        got << c.control;
    QCOMPARE(got, controls);
}

void TestMainViewDetail::attachmentKinds_data()
{
    QTest::addColumn<QString>("mime");
    QTest::addColumn<QString>("symbol");
    QTest::newRow("video") << "video/mp4"
                           << "video.fill";
    QTest::newRow("pdf") << "application/pdf"
                         << "doc.richtext";
    QTest::newRow("forwarded message") << "message/rfc822"
                                       << "envelope.fill";
    QTest::newRow("text") << "text/csv"
                          << "doc.text.fill";
    // Matching is case-sensitive: the capital spelling gets the same general symbol as an empty
    // type, not the photo of the lower-case row.
    QTest::newRow("capital image") << "IMAGE/PNG"
                                   << "doc.fill";
    QTest::newRow("empty") << ""
                           << "doc.fill";
    QTest::newRow("image") << "image/png"
                           << "photo.fill";
}

void TestMainViewDetail::attachmentKinds()
{
    QFETCH(QString, mime);
    QFETCH(QString, symbol);
    QCOMPARE(attachmentKindSymbol(mime), symbol);
}

// The moc include has to stay below the class, because a Q_OBJECT class declared in a .cpp file
// needs its generated code compiled in the same file.
ORVELLE_TEST(TestMainViewDetail)
#include "test_main_view_detail.moc"
