/*
 * Checks how mail is judged as marketing, subscription or suspected fraud from its text, sender,
 * tags and category, and which links are picked out of it. Table rows supply a message or a text
 * together with the expected answer, and one slot per table runs them through the shared service.
 * Full messages go through analyze(), which returns flags, reasons and unsubscribe links together.
 * The link rules are then tried on bare text through unsubscribeLinks() and links(), where
 * distance, entities and punctuation decide the result.
 */
#include "rules/email_marketing_insight_service.h"
#include "test_registry.h"

#include <QTest>

using namespace orvelle;

namespace {

// The defaults are neutral, so a row names just the part it is about. The preview is one space and
// the contact has no display name, so no keyword can enter through them.
EmailMessage message(const QString &subject, const QString &body,
                     const QString &sender = QStringLiteral("friend@example.com"),
                     std::optional<EmailCategory> category = std::nullopt, QStringList tags = {})
{
    EmailMessage m({.subject = subject,
                    .from = EmailContact(std::nullopt, sender),
                    .textBody = body,
                    .preview = QStringLiteral(" "),
                    .tags = tags,
                    .aiCategory = category});
    return m;
}

// The key is ignored and merely shows which text is meant. What gets compared is the fallback, so
// the rows hold as long as the service answers with exactly these texts.
QString reason(const char *key, const char *fallback)
{
    Q_UNUSED(key);
    return QString::fromUtf8(fallback);
}

} // namespace

class TestMarketingInsight : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void classifies_data()
    {
        // The values of each row below have to follow this order: message, three flags, reason,
        // fraud reason. The three flags share a type, so swapping two would still compile.
        QTest::addColumn<EmailMessage>("msg");
        QTest::addColumn<bool>("marketing");
        QTest::addColumn<bool>("subscription");
        QTest::addColumn<bool>("fraud");
        QTest::addColumn<QString>("reasonText");
        QTest::addColumn<QString>("fraudReason");

        const QString subscription = reason("email.marketing.reason.subscription", "检测到订阅或退订信息");
        const QString keyword = reason("email.marketing.reason.keyword", "主题或正文包含营销关键词");
        const QString highRisk =
            reason("email.fraud.reason.highRisk", "检测到转账、礼品卡、加密钱包或助记词等高风险线索");
        const QString credentials =
            reason("email.fraud.reason.credentials", "正文包含账号验证、登录或密码相关要求，并带有可点击链接");
        const QString fraudKeyword = reason("email.fraud.reason.keyword", "主题或正文包含多个疑似诈骗/钓鱼关键词");

        // `reason` is filled in even when nothing was found: the keyword text is what remains when
        // no other ground applies. Callers therefore have to look at the flags and not at whether
        // a reason is present.
        QTest::newRow("nothing") << message(QStringLiteral("Lunch"), QStringLiteral("See you at noon")) << false
                                 << false << false << keyword << QString();
        // The category is enough by itself; neither subject nor body holds a marketing word.
        QTest::newRow("promotion category")
            << message(QStringLiteral("Hello"), QStringLiteral("Just a note"), QStringLiteral("a@b.example"),
                       EmailCategory::promotions)
            << true << false << false << reason("email.marketing.reason.category", "AI 分类为营销/推广邮件")
            << QString();
        // The mixed case of the address shows that the sender is compared without regard to case.
        QTest::newRow("noreply sender") << message(QStringLiteral("Your receipt"), QStringLiteral("Thanks"),
                                                   QStringLiteral("NoReply@shop.example"))
                                        << true << false << false
                                        << reason("email.marketing.reason.sender", "发件人地址像营销或通知账号")
                                        << QString();
        // One high-risk term is enough for fraud, without a link or a second word, and again in
        // any case.
        QTest::newRow("gift card alone") << message(QStringLiteral("Hi"), QStringLiteral("Buy a Gift Card for me"))
                                         << false << false << true << keyword << highRisk;
        // An ordinary fraud word alone is too little. The next rows add to it until the verdict
        // changes.
        QTest::newRow("scam alone") << message(QStringLiteral("Hi"), QStringLiteral("this is a scam")) << false << false
                                    << false << keyword << QString();
        QTest::newRow("scam link urgent")
            << message(QStringLiteral("Hi"), QStringLiteral("scam here https://x.example/a urgent")) << false << false
            << true << keyword << fraudKeyword;
        // Like the row above, but with a password request next to the link. Fraud was suspected
        // already; what changes is the reason, as the credentials text takes precedence over the
        // keyword text.
        QTest::newRow("scam link password")
            << message(QStringLiteral("Hi"), QStringLiteral("scam here https://x.example/a reset your password"))
            << false << false << true << keyword << credentials;
        // Two fraud words suffice without any link, one of them in the subject and one in the
        // body, so the two are counted together.
        QTest::newRow("phishing and fraud") << message(QStringLiteral("phishing"), QStringLiteral("fraud")) << false
                                            << false << true << keyword << fraudKeyword;
        // The term occurs in the tag alone, so tags have to be part of the searched text.
        QTest::newRow("tag takes part") << message(QStringLiteral("Hi"), QStringLiteral("hello"),
                                                   QStringLiteral("a@b.example"), std::nullopt,
                                                   {QStringLiteral("seed phrase")})
                                        << false << false << true << keyword << highRisk;
        // A subscription counts as marketing too, and its reason takes precedence over the keyword
        // one.
        QTest::newRow("newsletter footer")
            << message(
                   QStringLiteral("Weekly"),
                   QStringLiteral("News... To unsubscribe click https://n.example/u?id=1 or https://n.example/u?id=1"))
            << true << true << false << subscription << QString();
    }
    void classifies()
    {
        QFETCH(EmailMessage, msg);
        QFETCH(bool, marketing);
        QFETCH(bool, subscription);
        QFETCH(bool, fraud);
        QFETCH(QString, reasonText);
        QFETCH(QString, fraudReason);
        const EmailMarketingInsight insight = EmailMarketingInsightService::shared().analyze(msg);
        QCOMPARE(insight.isMarketing, marketing);
        QCOMPARE(insight.isSubscription, subscription);
        QCOMPARE(insight.isFraudSuspected, fraud);
        QCOMPARE(insight.reason, reasonText);
        // A missing fraud reason and an empty one count as equal here, which lets the rows write
        // QString() for "none".
        QCOMPARE(insight.fraudReason.value_or(QString()), fraudReason);
        // Unsubscribe links count as a signal of their own, even if all three flags are false.
        QCOMPARE(insight.hasSignals(), marketing || subscription || fraud || !insight.unsubscribeLinks.isEmpty());
    }

    void footerLinkListedOnce()
    {
        // The first address is followed by a full stop that ends the sentence. It has to be cut
        // off before duplicates are removed, or "id=1." and "id=1" would count as two links.
        const auto insight = EmailMarketingInsightService::shared().analyze(
            message(QStringLiteral("Weekly"),
                    QStringLiteral("unsubscribe: https://n.example/u?id=1. Again https://n.example/u?id=1")));
        QCOMPARE(insight.unsubscribeLinks, QList<QUrl>{QUrl(QStringLiteral("https://n.example/u?id=1"))});
    }

    // A link counts as an unsubscribe link when a matching word stands within 120 characters on
    // either side, or when its own address contains one. The rows probe that distance, then the
    // decoding of entities and the trimming of the link's end.
    void unsubscribeContext_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        const QString link = QStringLiteral("https://shop.example/opt?a=1");
        QTest::newRow("within 120") << QString::fromUtf8("如需退订，请点击这里 ") + link << QStringList{link};
        QTest::newRow("beyond 120") << QString::fromUtf8("退订") + QString(125, QLatin1Char(' ')) + link
                                    << QStringList{};
        // Each "e" with its combining accent is two UTF-16 units but one grapheme. The gap is 110
        // graphemes and a space, 111 in all and within reach, while counted in units it would be
        // 221 and too far.
        QTest::newRow("120 graphemes, not units")
            << QString::fromUtf8("退订") + QString::fromUtf8("e\u0301").repeated(110) + QLatin1Char(' ') + link
            << QStringList{link};
        // 300 letters of filler hold no keyword, so the word in the address itself has to be
        // enough, and its capital U must not matter.
        QTest::newRow("own address") << QString(300, QLatin1Char('x')) +
                QStringLiteral(" https://a.example/Unsubscribe/1")
                                     << QStringList{QStringLiteral("https://a.example/Unsubscribe/1")};
        QTest::newRow("entities decoded")
            << QStringLiteral("unsubscribe <a href=\"https://a.example/u?x=1&amp;y=2\">here</a>")
            << QStringList{QStringLiteral("https://a.example/u?x=1&y=2")};
        // "&amp;" goes first, so an escaped entity becomes that entity's character.
        QTest::newRow("escaped entity") << QStringLiteral("unsubscribe https://a.example/u?x=&amp;lt;1&amp;quot;z")
                                        << QStringList{QStringLiteral("https://a.example/u?x=")};
        // Each entity is decoded once and the result is not decoded again: "&amp;amp;lt;" becomes
        // "&amp;lt;" and stays so. No "<" appears, and the link runs on to its end.
        QTest::newRow("escaped twice stays an entity")
            << QStringLiteral("unsubscribe https://a.example/u?x=&amp;amp;lt;1&amp;amp;y=2")
            << QStringList{QStringLiteral("https://a.example/u?x=&amp;lt;1&amp;y=2")};
        // Entities without their semicolon stay as written, as "&ampc" and "&lt" show, while
        // "&amp;&amp;amp;" becomes "&&amp;".
        QTest::newRow("entities side by side")
            << QStringLiteral("unsubscribe https://a.example/u?a=&amp;&amp;amp;b&ampc&lt")
            << QStringList{QStringLiteral("https://a.example/u?a=&&amp;b&ampc&lt")};
        // Decoding gives "?a=&>1". The expected address ends before the "&" and not just before
        // the ">".
        QTest::newRow("ampersand before an escaped entity")
            << QStringLiteral("unsubscribe https://a.example/u?a=&&amp;gt;1")
            << QStringList{QStringLiteral("https://a.example/u?a=")};
        QTest::newRow("beyond 120 at the far side")
            << link + QString(125, QLatin1Char(' ')) + QStringLiteral("unsubscribe") << QStringList{};
        // "\r\n" is a single grapheme, so 100 of them are a distance of 100 and not 200.
        QTest::newRow("120 with line breaks")
            << QStringLiteral("unsubscribe") + QStringLiteral("\r\n").repeated(100) + link << QStringList{link};
        // Two closing characters have to go, first the stop and then the parenthesis, so trimming
        // cannot end after one.
        QTest::newRow("trailing parenthesis and stop") << QStringLiteral("(unsubscribe at https://a.example/u).")
                                                       << QStringList{QStringLiteral("https://a.example/u")};
        QTest::newRow("mail link") << QStringLiteral("unsubscribe: mailto:leave@list.example")
                                   << QStringList{QStringLiteral("mailto:leave@list.example")};
    }
    void unsubscribeContext()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QStringList got;
        for (const QUrl &u : EmailMarketingInsightService::shared().unsubscribeLinks(text))
            got << u.toString();
        // Whole lists are compared, so order and repeated entries count as well.
        QCOMPARE(got, expected);
    }

    void linksExcludeMail()
    {
        // The mail address is left out here, unlike in unsubscribeLinks(). Three web links remain:
        // the first has an upper-case scheme and a trailing comma, the last two are equal, which
        // makes 2.
        const auto links = EmailMarketingInsightService::shared().links(
            QStringLiteral("mailto:a@b.example HTTPS://Site.example/x, https://site.example/y https://site.example/y"));
        QCOMPARE(links.size(), 2);
        // QUrl turns the host to lower case, so "Site.example" is read back as "site.example".
        QCOMPARE(links.first().host(), QStringLiteral("site.example"));
    }
};

ORVELLE_TEST(TestMarketingInsight)
#include "test_marketing_insight.moc"
