#include "rules/email_marketing_insight_service.h"

#include "model/localized_text.h"
#include "rules/grapheme_cursor.h"
#include "rules/icu_regex.h"
#include "rules/link_text.h"

#include <QHash>
#include <QSet>
#include <QStringMatcher>
#include <algorithm>
#include <array>
#include <bitset>
#include <memory>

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

// The keywords that occur in the haystack, found in one walk of it: at each character only the
// keywords starting with it are tried, so seventy keywords cost one pass over a 4 MB mail.
QSet<QString> occurringKeywords(const QList<const QStringList *> &lists, const QString &haystack)
{
    QHash<char16_t, QStringList> byFirst;
    qsizetype total = 0;
    for (const QStringList *list : lists)
        for (const QString &k : *list)
            if (!k.isEmpty() && !byFirst[k.at(0).unicode()].contains(k)) {
                byFirst[k.at(0).unicode()].append(k);
                ++total;
            }
    std::array<QStringList *, 128> ascii{};
    auto others = std::make_unique<std::bitset<65536>>();
    for (auto it = byFirst.begin(); it != byFirst.end(); ++it) {
        if (it.key() < 128)
            ascii[it.key()] = &it.value();
        else
            others->set(it.key());
    }
    // The pairs of ASCII characters the keywords not yet found begin with: at most places one look
    // tells that none starts there.
    auto asciiPairs = std::make_unique<std::bitset<128 * 128>>();
    const auto setPairs = [&](char16_t first) {
        for (int second = 0; second < 128; ++second)
            asciiPairs->reset(size_t(first) * 128 + size_t(second));
        for (const QString &k : *ascii[first]) {
            if (k.size() < 2 || k.at(1).unicode() >= 128) {
                // A one-character keyword, or one whose second character is not ASCII: any pair.
                for (int second = 0; second < 128; ++second)
                    asciiPairs->set(size_t(first) * 128 + size_t(second));
            } else {
                asciiPairs->set(size_t(first) * 128 + k.at(1).unicode());
            }
        }
    };
    for (char16_t first = 0; first < 128; ++first)
        if (ascii[first])
            setPairs(first);
    QSet<QString> found;
    const QStringView text(haystack);
    for (qsizetype i = 0; i < text.size() && found.size() < total; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 128 && i + 1 < text.size()) {
            const char16_t next = text[i + 1].unicode();
            if (next < 128 && !asciiPairs->test(size_t(c) * 128 + next))
                continue;
        }
        QStringList *candidates = c < 128 ? ascii[c] : (others->test(c) ? &*byFirst.find(c) : nullptr);
        if (!candidates)
            continue;
        const QStringView rest = text.mid(i);
        for (qsizetype j = 0; j < candidates->size();) {
            const QString &k = candidates->at(j);
            // The second character first: most places share only the first with a keyword.
            if ((k.size() < 2 || (rest.size() >= 2 && rest[1] == k[1])) && rest.startsWith(k)) {
                // Found once is enough: it is not looked for again.
                found.insert(k);
                candidates->removeAt(j);
                if (c < 128)
                    setPairs(c);
                else if (candidates->isEmpty())
                    others->reset(c);
                continue;
            }
            ++j;
        }
    }
    return found;
}

qsizetype countIn(const QStringList &entries, const QSet<QString> &found)
{
    return std::count_if(entries.cbegin(), entries.cend(), [&found](const QString &e) { return found.contains(e); });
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

// "&amp;" first (so "&amp;lt;" becomes "<"), then the other four: in one walk. A "&amp;" leaves
// a "&" that, with the text after it, may make one of the four (that is the "&amp;lt;" case);
// what any replacement leaves is not looked at again, as the two passes one after the other do.
QString decodeEntities(const QString &text)
{
    if (!text.contains(QLatin1Char('&')))
        return text;
    static const std::array<std::pair<QStringView, QChar>, 4> entities{{{u"&quot;", QLatin1Char('"')},
                                                                        {u"&#39;", QLatin1Char('\'')},
                                                                        {u"&lt;", QLatin1Char('<')},
                                                                        {u"&gt;", QLatin1Char('>')}}};
    // The entity of the four that `rest`, read as beginning with "&", begins with.
    const auto entityAt = [](QStringView rest) -> const std::pair<QStringView, QChar> * {
        for (const auto &entity : entities)
            if (rest.startsWith(entity.first.mid(1)))
                return &entity;
        return nullptr;
    };
    const QStringView view(text);
    QString out;
    qsizetype last = 0;
    for (qsizetype at = view.indexOf(QLatin1Char('&')); at >= 0; at = view.indexOf(QLatin1Char('&'), at)) {
        const QStringView rest = view.mid(at + 1);
        qsizetype skip = 0;
        QChar character = QLatin1Char('&');
        if (rest.startsWith(u"amp;")) {
            skip = 5;
            if (const auto *entity = entityAt(view.mid(at + 5))) {
                character = entity->second;
                skip += entity->first.size() - 1;
            }
        } else if (const auto *entity = entityAt(rest)) {
            character = entity->second;
            skip = entity->first.size();
        }
        if (skip == 0) {
            ++at;
            continue;
        }
        if (out.isEmpty())
            out.reserve(text.size());
        out += view.mid(last, at - last);
        out += character;
        last = at + skip;
        at = last;
    }
    if (last == 0)
        return text;
    out += view.mid(last);
    return out;
}

const IcuRegex &webOrMailLinks()
{
    static const IcuRegex re(QStringLiteral("(?:https?://|mailto:)[^\\s\"'<>]+"), true,
                             {QStringLiteral("http"), QStringLiteral("mailto:")});
    return re;
}

const IcuRegex &webLinks()
{
    static const IcuRegex re(QStringLiteral("https?://[^\\s\"'<>]+"), true, {QStringLiteral("http")});
    return re;
}

// Where "unsubscribe" (any case), "退订" and "取消订阅" stand in a text, so that the stretches
// around thousands of links are tested without searching each again: a stretch speaks of
// unsubscribing when one of the places lies inside it.
class UnsubscribeWords
{
public:
    explicit UnsubscribeWords(const QString &text)
    {
        // ASCII text: the lower-cased bytes hold the same places, and no Chinese word stands there.
        if (const QByteArray lowered = linktext::loweredAsciiBytes(text); !lowered.isEmpty()) {
            QList<qsizetype> starts;
            for (qsizetype at = linktext::indexInBytes(lowered, "unsubscribe"); at >= 0;
                 at = linktext::indexInBytes(lowered, "unsubscribe", at + 1))
                starts.append(at);
            m_places.append({11, std::move(starts)});
            m_ascii = true;
            return;
        }
        add(text, QStringMatcher(u"unsubscribe", Qt::CaseInsensitive));
        add(text, QStringMatcher(QString::fromUtf8("退订")));
        add(text, QStringMatcher(QString::fromUtf8("取消订阅")));
    }
    // Whether a stretch of at most `characters` characters each side of [start, end) can hold a
    // place. In ASCII text a character is one or two (CR LF) units, which bounds the stretch, so
    // most links need no walk over their surroundings; in other text any stretch can.
    bool mayBeNear(qsizetype start, qsizetype end, qsizetype characters) const
    {
        return !m_ascii || within(start - 2 * characters, end + 2 * characters);
    }
    bool within(qsizetype from, qsizetype to) const
    {
        for (const auto &[length, starts] : m_places) {
            const auto it = std::lower_bound(starts.cbegin(), starts.cend(), from);
            if (it != starts.cend() && *it + length <= to)
                return true;
        }
        return false;
    }

private:
    void add(const QString &text, const QStringMatcher &matcher)
    {
        QList<qsizetype> starts;
        for (qsizetype at = matcher.indexIn(text); at >= 0; at = matcher.indexIn(text, at + 1))
            starts.append(at);
        m_places.append({matcher.pattern().size(), std::move(starts)});
    }
    QList<std::pair<qsizetype, QList<qsizetype>>> m_places;
    bool m_ascii = false;
};

// Web or mail links of decoded text whose address or surroundings speak of unsubscribing.
QList<QUrl> unsubscribeLinksOf(const QString &decoded)
{
    const GraphemeCursor cursor(decoded);
    const UnsubscribeWords words(decoded);
    QList<QUrl> out;
    QSet<QString> taken;
    webOrMailLinks().forEach(decoded, [&](const IcuRegex::Match &m) {
        const auto nearWords = [&] {
            if (!words.mayBeNear(m.start, m.end, kContextCharacters))
                return false;
            return words.within(cursor.back(m.start, kContextCharacters), cursor.forward(m.end, kContextCharacters));
        };
        // The word is made of letters, which the punctuation trimming never takes: the raw match
        // holds it exactly when the trimmed one does.
        const QStringView raw = QStringView(decoded).mid(m.start, m.end - m.start);
        if (nearWords() || raw.contains(QLatin1String("unsubscribe"), Qt::CaseInsensitive)) {
            const QString candidate = linktext::trimmedOfPunctuation(raw.toString());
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

// Every web link of decoded text, each once; with firstOnly, the walk ends at the first.
QList<QUrl> linksOf(const QString &decoded, bool firstOnly = false)
{
    QList<QUrl> out;
    QSet<QString> taken;
    webLinks().forEach(decoded, [&](const IcuRegex::Match &m) {
        const QString candidate = linktext::trimmedOfPunctuation(decoded.mid(m.start, m.end - m.start));
        const QUrl url(candidate, QUrl::StrictMode);
        if (url.isValid() && !candidate.isEmpty() && !taken.contains(url.toString())) {
            taken.insert(url.toString());
            out << url;
        }
        return !(firstOnly && !out.isEmpty());
    });
    return out;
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
    const QString haystack = linktext::lowered(raw);
    const QString sender = message.from.email.toLower();

    EmailMarketingInsight insight;
    const QString decoded = decodeEntities(raw);
    insight.unsubscribeLinks = unsubscribeLinksOf(decoded);

    const bool promotionCategory = message.aiCategory == EmailCategory::promotions;
    const QSet<QString> found = occurringKeywords(
        {&marketingKeywords, &fraudKeywords, &highRiskFraudKeywords, &urgencyWords(), &credentialWords()}, haystack);
    const bool marketingKeyword = countIn(marketingKeywords, found) > 0;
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

    const qsizetype fraudHits = countIn(fraudKeywords, found);
    const qsizetype highRiskHits = countIn(highRiskFraudKeywords, found);
    const qsizetype urgencyHits = countIn(urgencyWords(), found);
    const qsizetype credentialHits = countIn(credentialWords(), found);

    if (highRiskHits >= 1) {
        insight.isFraudSuspected = true;
        insight.fraudReason =
            reasonText("email.fraud.reason.highRisk", "检测到转账、礼品卡、加密钱包或助记词等高风险线索");
    } else if (fraudHits >= 2 ||
               (fraudHits == 1 && (urgencyHits >= 1 || credentialHits >= 1) && !linksOf(decoded, true).isEmpty())) {
        insight.isFraudSuspected = true;
        insight.fraudReason = credentialHits >= 1
            ? reasonText("email.fraud.reason.credentials", "正文包含账号验证、登录或密码相关要求，并带有可点击链接")
            : reasonText("email.fraud.reason.keyword", "主题或正文包含多个疑似诈骗/钓鱼关键词");
    }
    IcuRegex::releaseText();
    return insight;
}

QList<QUrl> EmailMarketingInsightService::unsubscribeLinks(const QString &text) const
{
    return unsubscribeLinksOf(decodeEntities(text));
}

QList<QUrl> EmailMarketingInsightService::links(const QString &text) const
{
    return linksOf(decodeEntities(text));
}

} // namespace orvelle
