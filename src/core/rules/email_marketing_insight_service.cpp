#include "rules/email_marketing_insight_service.h"

#include "model/localized_text.h"
#include "rules/grapheme_cursor.h"
#include "rules/icu_regex.h"
#include "rules/link_text.h"

#include <QSet>

namespace orvelle {

namespace {

constexpr qsizetype kContextCharacters = 120;

QStringList utf8List(std::initializer_list<const char *> entries)
{
    QStringList out;
    for (const char *e : entries)
        out << QString::fromUtf8(e).toLower();
    return out;
}

const QStringList &urgencyWords()
{
    static const QStringList words = utf8List(
        {"urgent", "immediately", "within 24 hours", "click below", "紧急", "立即", "马上", "24小时", "点击下方"});
    return words;
}

const QStringList &credentialWords()
{
    static const QStringList words = utf8List(
        {"password", "login", "account", "verify", "credentials", "密码", "登录", "账户", "账号", "验证", "凭据"});
    return words;
}

qsizetype countOccurring(const QStringList &entries, const QString &haystack)
{
    qsizetype n = 0;
    for (const QString &e : entries)
        if (haystack.contains(e))
            ++n;
    return n;
}

bool anyOccurs(const QStringList &entries, const QString &haystack)
{
    for (const QString &e : entries)
        if (haystack.contains(e))
            return true;
    return false;
}

QString reasonText(const char *key, const char *fallback)
{
    return localized::text(QString::fromLatin1(key), QString::fromUtf8(fallback));
}

QString decodeEntities(QString text)
{
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#39;"), QLatin1String("'"));
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    return text;
}

const IcuRegex &webOrMailLinks()
{
    static const IcuRegex re(QStringLiteral("(?:https?://|mailto:)[^\\s\"'<>]+"), true);
    return re;
}

const IcuRegex &webLinks()
{
    static const IcuRegex re(QStringLiteral("https?://[^\\s\"'<>]+"), true);
    return re;
}

bool speaksOfUnsubscribing(const QString &lowered)
{
    return lowered.contains(QLatin1String("unsubscribe")) || lowered.contains(QString::fromUtf8("退订")) ||
        lowered.contains(QString::fromUtf8("取消订阅"));
}

} // namespace

EmailMarketingInsightService &EmailMarketingInsightService::shared()
{
    static EmailMarketingInsightService instance;
    return instance;
}

EmailMarketingInsightService::EmailMarketingInsightService()
    : marketingKeywords(utf8List({"unsubscribe", "subscription", "newsletter", "promotion", "promotions", "sale",
                                  "deal", "offer", "discount", "% off", "coupon", "退订", "取消订阅", "订阅", "优惠",
                                  "折扣", "促销", "特价", "推荐"})),
      senderHints(utf8List({"newsletter", "marketing", "promo", "promotion", "deals", "offers", "noreply", "no-reply",
                            "notify", "notification"})),
      fraudKeywords(utf8List({"phishing",
                              "scam",
                              "fraud",
                              "verify your account",
                              "account suspended",
                              "password expires",
                              "password expired",
                              "unusual sign-in",
                              "unusual login",
                              "security alert",
                              "urgent action required",
                              "wire transfer",
                              "gift card",
                              "crypto wallet",
                              "seed phrase",
                              "invoice overdue",
                              "payment failed",
                              "钓鱼",
                              "诈骗",
                              "欺诈",
                              "验证账户",
                              "账号异常",
                              "账户异常",
                              "账户冻结",
                              "安全警告",
                              "异地登录",
                              "异常登录",
                              "立即付款",
                              "紧急付款",
                              "转账",
                              "礼品卡",
                              "加密钱包",
                              "助记词",
                              "密码过期",
                              "发票逾期",
                              "中奖"})),
      highRiskFraudKeywords(utf8List({"seed phrase", "gift card", "wire transfer", "crypto wallet", "助记词", "礼品卡",
                                      "紧急付款", "加密钱包", "立即转账"}))
{}

EmailMarketingInsight EmailMarketingInsightService::analyze(const EmailMessage &message) const
{
    const QString raw = QStringList{message.subject,
                                    message.preview,
                                    message.textBody.value_or(QString()),
                                    message.htmlBody.value_or(QString()),
                                    message.aiTags.join(QLatin1Char(' ')),
                                    message.tags.join(QLatin1Char(' '))}
                            .join(QLatin1Char('\n'));
    const QString haystack = raw.toLower();
    const QString sender = message.from.email.toLower();

    EmailMarketingInsight insight;
    insight.unsubscribeLinks = unsubscribeLinks(raw);
    const QList<QUrl> webLinkList = links(raw);

    const bool promotionCategory = message.aiCategory == EmailCategory::promotions;
    const bool marketingKeyword = anyOccurs(marketingKeywords, haystack);
    const bool senderHint = anyOccurs(senderHints, sender);
    insight.isSubscription = speaksOfUnsubscribing(haystack) || !insight.unsubscribeLinks.isEmpty();
    insight.isMarketing = insight.isSubscription || marketingKeyword || promotionCategory || senderHint;

    if (insight.isSubscription)
        insight.reason = reasonText("email.marketing.reason.subscription", "检测到订阅或退订信息");
    else if (promotionCategory)
        insight.reason = reasonText("email.marketing.reason.category", "AI 分类为营销/推广邮件");
    else if (!senderHint)
        insight.reason = reasonText("email.marketing.reason.keyword", "主题或正文包含营销关键词");
    else
        insight.reason = reasonText("email.marketing.reason.sender", "发件人地址像营销或通知账号");

    const qsizetype fraudHits = countOccurring(fraudKeywords, haystack);
    const qsizetype highRiskHits = countOccurring(highRiskFraudKeywords, haystack);
    const qsizetype urgencyHits = countOccurring(urgencyWords(), haystack);
    const qsizetype credentialHits = countOccurring(credentialWords(), haystack);

    if (highRiskHits >= 1) {
        insight.isFraudSuspected = true;
        insight.fraudReason =
            reasonText("email.fraud.reason.highRisk", "检测到转账、礼品卡、加密钱包或助记词等高风险线索");
    } else if (fraudHits >= 2 ||
               (fraudHits == 1 && !webLinkList.isEmpty() && (urgencyHits >= 1 || credentialHits >= 1))) {
        insight.isFraudSuspected = true;
        insight.fraudReason = credentialHits >= 1
            ? reasonText("email.fraud.reason.credentials", "正文包含账号验证、登录或密码相关要求，并带有可点击链接")
            : reasonText("email.fraud.reason.keyword", "主题或正文包含多个疑似诈骗/钓鱼关键词");
    }
    return insight;
}

QList<QUrl> EmailMarketingInsightService::unsubscribeLinks(const QString &text) const
{
    const QString decoded = decodeEntities(text);
    const GraphemeCursor cursor(decoded);
    QList<QUrl> out;
    QSet<QString> taken;
    webOrMailLinks().forEach(decoded, [&](const IcuRegex::Match &m) {
        const QString candidate = linktext::trimmedOfPunctuation(decoded.mid(m.start, m.end - m.start));
        const qsizetype from = cursor.back(m.start, kContextCharacters);
        const qsizetype to = cursor.forward(m.end, kContextCharacters);
        const QString context = decoded.mid(from, to - from).toLower();
        if (speaksOfUnsubscribing(context) || candidate.toLower().contains(QLatin1String("unsubscribe"))) {
            const QUrl url(candidate, QUrl::StrictMode);
            if (url.isValid() && !candidate.isEmpty() && !taken.contains(url.toString())) {
                taken.insert(url.toString());
                out << url;
            }
        }
        return true;
    });
    return out;
}

QList<QUrl> EmailMarketingInsightService::links(const QString &text) const
{
    const QString decoded = decodeEntities(text);
    QList<QUrl> out;
    QSet<QString> taken;
    webLinks().forEach(decoded, [&](const IcuRegex::Match &m) {
        const QString candidate = linktext::trimmedOfPunctuation(decoded.mid(m.start, m.end - m.start));
        const QUrl url(candidate, QUrl::StrictMode);
        if (url.isValid() && !candidate.isEmpty() && !taken.contains(url.toString())) {
            taken.insert(url.toString());
            out << url;
        }
        return true;
    });
    return out;
}

} // namespace orvelle
