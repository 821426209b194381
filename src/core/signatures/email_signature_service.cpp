/*
 * Stores mail signatures and places them, rendered, into message bodies. The coroutines each hand
 * one job to the database, and rows come back through decodeRow. renderSignature fills the account
 * and clock tokens, drops elements whose tokens have no value and sanitises HTML; insertSignature
 * then puts the result ahead of quoted text or at the end of the body. An HTML signature sits
 * between two marker comments carrying its id, which the block methods use to find, read or remove
 * it, so the markers and the regexes must keep the same form.
 */
#include "signatures/email_signature_service.h"

#include "database/signature_queries_for_signatures.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "rules/icu_regex.h"
#include "signatures/signature_html_sanitizer.h"

#include <QUrl>
#include <array>
#include <mutex>

namespace orvelle {
namespace {

// The ids that startMarker and endMarker write have to match this form, or the two regexes built
// from it find no block.
const QString kUuidPattern = QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

const IcuRegex &startMarkerRegex()
{
    static const IcuRegex re(QStringLiteral("<!-- orvelle-signature:") + kUuidPattern + QStringLiteral(" -->"), false);
    return re;
}

// The lazy middle part stops at the first end marker, so two blocks in one body are not taken as
// one together with the text between them. The class [\s\S] also crosses line breaks, which a
// plain dot would not. The ids of the two markers are not compared.
const IcuRegex &blockRegex()
{
    static const IcuRegex re(QStringLiteral("<!-- orvelle-signature:") + kUuidPattern +
                                 QStringLiteral(" -->[\\s\\S]*?<!-- /orvelle-signature:") + kUuidPattern +
                                 QStringLiteral(" -->"),
                             false);
    return re;
}

// The tokens without a value source, in the order they are dropped, with the row, cell and block
// patterns of each. The element patterns are tempered so that a match never runs past the end tag
// of its own element (a cell cannot swallow the cells before it on the same line).
struct UnfilledToken {
    QString token;
    std::array<std::unique_ptr<IcuRegex>, 3> patterns;
};

// Placeholders such as {{name}} contain braces, which are quantifier syntax in a regex; the
// quoting makes them literal. The literal itself must not contain \E.
QString escapedForRegex(const QString &literal)
{
    return QStringLiteral("\\Q") + literal + QStringLiteral("\\E");
}

// Matches an opening tag, the token and the first end tag after it. The lookahead runs before each
// body character, on both sides of the token, and the dot does not match a line break, so the
// element's content has to stand on one line.
std::unique_ptr<IcuRegex> tempered(const QString &element, const QString &token)
{
    const QString end = QStringLiteral("</") + element + u'>';
    const QString body = QStringLiteral("(?:(?!") + end + QStringLiteral(").)*?");
    return std::make_unique<IcuRegex>(
        u'<' + element + QStringLiteral("[^>]*>") + body + escapedForRegex(token) + body + end, false);
}

// Built once, at first use: six tokens with three patterns each, 18 in all. The pattern order tr,
// td, div must stay the same as in the elements array of renderSignature, which pairs them by
// index.
const std::array<UnfilledToken, 6> &unfilledTokens()
{
    static const std::array<UnfilledToken, 6> tokens = [] {
        std::array<UnfilledToken, 6> list;
        const SignatureVariable order[] = {SignatureVariable::company, SignatureVariable::phone,
                                           SignatureVariable::title,   SignatureVariable::position,
                                           SignatureVariable::website, SignatureVariable::address};
        for (size_t i = 0; i < list.size(); ++i) {
            list[i].token = placeholder(order[i]);
            list[i].patterns = {tempered(QStringLiteral("tr"), list[i].token),
                                tempered(QStringLiteral("td"), list[i].token),
                                tempered(QStringLiteral("div"), list[i].token)};
        }
        return list;
    }();
    return tokens;
}

// Attribute-safe escaping of an account value put into HTML.
QString escapeHtmlValue(const QString &value)
{
    // The ampersand goes first; otherwise the "&" of a fresh "&lt;" would be escaped again into
    // "&amp;lt;".
    QString out = value;
    out.replace(u'&', QStringLiteral("&amp;"));
    out.replace(u'<', QStringLiteral("&lt;"));
    out.replace(u'>', QStringLiteral("&gt;"));
    out.replace(u'"', QStringLiteral("&quot;"));
    return out;
}

bool isNewline(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool isBlank(const QString &s)
{
    return text::trimmed(s).isEmpty();
}

// Lines of a plain body; CR LF is one break, every other newline character one break of its own.
QStringList bodyLines(const QString &body)
{
    // "a\r\nb\n" gives "a", "b" and an empty last line; an empty body gives one empty line.
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < body.size(); ++i) {
        if (!isNewline(body[i]))
            continue;
        lines.append(body.mid(start, i - start));
        if (body[i] == u'\r' && i + 1 < body.size() && body[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    lines.append(body.mid(start));
    return lines;
}

// Whether the line starting at `at` is an attribution ("… wrote:").
bool isAttributionLine(const QString &body, qsizetype at)
{
    qsizetype end = at;
    while (end < body.size() && !isNewline(body[end]))
        ++end;
    const QString line = text::trimmed(body.mid(at, end - at));
    // Both the full-width and the ASCII colon are accepted after the Chinese wording.
    return line.endsWith(QStringLiteral("写道：")) || line.endsWith(QStringLiteral("写道:")) ||
        line.endsWith(QStringLiteral("wrote:"));
}

// Every element (tr, td or div) that holds the token and stands on one line removed, as the
// element's tempered pattern would over the whole text, but searched only around each occurrence
// of the token: a match holding it starts after the last end tag or line break before it (its
// opening tag may reach back one tag) and ends at the first end tag after it. So long lines with
// many elements cost one pass instead of a search from every element.
QString removeElementsHolding(const QString &text, const QString &element, const QString &token,
                              const IcuRegex &pattern)
{
    const QString end = QStringLiteral("</") + element + u'>';
    QString out;
    qsizetype copied = 0; // text before this is settled (copied to out or removed)
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(token, from);
        if (at < 0)
            break;
        // The earliest place where the content around the token can begin. It starts at the
        // settled text and moves up past the last end tag, then past the last line break, before
        // the token.
        qsizetype bound = copied;
        const qsizetype lastEnd = text.lastIndexOf(end, at);
        if (lastEnd >= copied && lastEnd + end.size() <= at)
            bound = qMax(bound, lastEnd + end.size());
        for (qsizetype i = at - 1; i >= bound; --i) {
            if (isNewline(text[i])) {
                bound = i + 1;
                break;
            }
        }
        qsizetype windowStart = copied;
        // The opening tag may itself lie before the bound, since its attribute part can span
        // lines. Searching from bound - 2 skips the character just before the bound, which may be
        // the ">" of the end tag found above, and stops after the ">" before that. With none
        // found, gt is -1 and the window starts at `copied`.
        if (bound >= 2) {
            const qsizetype gt = text.lastIndexOf(u'>', bound - 2);
            windowStart = qMax(copied, gt + 1);
        }
        // The pattern cannot pass the first end tag after the token, so nothing beyond it is
        // needed. Without an end tag the window runs to the end of the text and the pattern finds
        // no element around this token.
        qsizetype windowEnd = text.indexOf(end, at + token.size());
        windowEnd = windowEnd < 0 ? text.size() : windowEnd + end.size();
        const QString window = text.mid(windowStart, windowEnd - windowStart);
        const auto match = pattern.first(window);
        // The first match in the window counts only if it covers this very occurrence. Otherwise
        // the token stays for a later element kind or for the plain removal in renderSignature.
        if (match && windowStart + match->start <= at && windowStart + match->end >= at + token.size()) {
            // Match offsets are relative to the window: with windowStart 40 and a match from 5 to
            // 25, the text up to 45 is kept and the search goes on at 65.
            out += QStringView(text).mid(copied, windowStart + match->start - copied);
            copied = windowStart + match->end;
            from = copied;
        } else {
            from = at + token.size();
        }
    }
    out += QStringView(text).mid(copied);
    return out;
}

QString localNow(const char *format)
{
    return clock::now().toLocalTime().toString(QString::fromLatin1(format));
}

} // namespace

// description() reads m_code, so m_code must be declared before m_what: members are initialised in
// declaration order, not in the order written here.
EmailSignatureServiceError::EmailSignatureServiceError(Code code) : m_code(code), m_what(description().toUtf8()) {}

QString EmailSignatureServiceError::description() const
{
    switch (m_code) {
    case accountMissing:
        return QStringLiteral("账号不存在，无法保存签名。请先添加邮箱账号。");
    }
    return QString();
}

QString describeSignatureError(std::exception_ptr error)
{
    if (!error)
        return QString();
    try {
        // Rethrowing is how the type inside an exception_ptr becomes visible. The service's own
        // error is caught first so that its own sentence is used.
        std::rethrow_exception(error);
    } catch (const EmailSignatureServiceError &e) {
        return e.description();
    } catch (const std::exception &e) {
        return describe(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

namespace {

// Guards the installed function, which may be replaced on one thread while another builds a
// sentence.
std::mutex sentenceLock;
SignatureFailureSentence &installedSentence()
{
    static SignatureFailureSentence sentence;
    return sentence;
}

} // namespace

void installSignatureFailureSentence(SignatureFailureSentence sentence)
{
    const std::lock_guard guard(sentenceLock);
    installedSentence() = std::move(sentence);
}

QString signatureFailureHeading(SignatureFailure failure)
{
    switch (failure) {
    case SignatureFailure::load:
        return QStringLiteral("加载签名失败");
    case SignatureFailure::save:
        return QStringLiteral("保存签名失败");
    case SignatureFailure::setDefault:
        return QStringLiteral("设置默认签名失败");
    // Leaves the switch for the return below, which also ends the function for a value outside the
    // enumeration.
    case SignatureFailure::remove:
        break;
    }
    return QStringLiteral("删除签名失败");
}

QString signatureFailureSentence(SignatureFailure failure, std::exception_ptr error)
{
    // The function is copied under the lock and called after it is released. Calling it with the
    // lock held would deadlock if it installed another sentence, as std::mutex is not recursive.
    SignatureFailureSentence sentence;
    {
        const std::lock_guard guard(sentenceLock);
        sentence = installedSentence();
    }
    if (sentence)
        return sentence(failure, error);
    return signatureFailureHeading(failure) + QStringLiteral(": ") + describeSignatureError(error);
}

EmailSignatureService &EmailSignatureService::shared()
{
    static EmailSignatureService service(EmailDatabase::shared());
    return service;
}

EmailSignatureService::EmailSignatureService(EmailDatabase &database) : m_database(database) {}

// The ids, the name and the content are required: a missing column, a null or an unreadable id
// throws invalidData. Flags and dates are lenient and fall back to false and second 0.
EmailSignature EmailSignatureService::decodeRow(const SqliteRow &row)
{
    auto text = [&row](const char *column) -> QString {
        const QString name = QLatin1String(column);
        const auto value = row.contains(name) ? row[name].text() : std::nullopt;
        if (!value)
            throw EmailDatabaseError(EmailDatabaseError::Code::invalidData);
        return *value;
    };
    auto id = [&](const char *column) {
        const auto parsed = uuid::parse(text(column));
        if (!parsed)
            throw EmailDatabaseError(EmailDatabaseError::Code::invalidData);
        return *parsed;
    };
    // A number stored as text or real is read for what it says; anything else counts as absent.
    auto flag = [&row](const char *column) {
        const QString name = QLatin1String(column);
        if (!row.contains(name))
            return false;
        const SqliteValue &v = row[name];
        if (const auto i = v.integer())
            return *i != 0;
        if (const auto r = v.real())
            return *r != 0;
        return false;
    };
    auto date = [&row](const char *column) {
        const QString name = QLatin1String(column);
        double seconds = 0;
        if (row.contains(name)) {
            const SqliteValue &v = row[name];
            if (const auto r = v.real())
                seconds = *r;
            else if (const auto i = v.integer())
                seconds = double(*i);
        }
        return clock::fromSeconds(seconds);
    };
    EmailSignature s;
    s.id = id("id");
    s.accountId = id("account_id");
    s.name = text("name");
    s.content = text("content");
    s.isHtml = flag("is_html");
    s.isDefault = flag("is_default");
    s.createdAt = date("created_at");
    s.updatedAt = date("updated_at");
    return s;
}

// decodeRow runs inside the job, so one invalid row fails the whole list instead of being left
// out.
QCoro::Task<QList<EmailSignature>> EmailSignatureService::signatures(QUuid accountId)
{
    auto job = [accountId](SqliteConnection &c) {
        QList<EmailSignature> list;
        const auto rows = SignatureQueries::ofAccount(c, accountId);
        for (const SqliteRow &r : rows)
            list.append(decodeRow(r));
        return list;
    };
    auto reading = m_database.readAsync(std::move(job));
    co_return co_await reading;
}

QCoro::Task<std::optional<EmailSignature>> EmailSignatureService::defaultSignature(QUuid accountId)
{
    auto job = [accountId](SqliteConnection &c) -> std::optional<EmailSignature> {
        const auto row = SignatureQueries::defaultOfAccount(c, accountId);
        if (!row)
            return std::nullopt;
        return decodeRow(*row);
    };
    auto reading = m_database.readAsync(std::move(job));
    co_return co_await reading;
}

QCoro::Task<std::optional<EmailSignature>> EmailSignatureService::signature(QUuid id)
{
    auto job = [id](SqliteConnection &c) -> std::optional<EmailSignature> {
        const auto row = SignatureQueries::byId(c, id);
        if (!row)
            return std::nullopt;
        return decodeRow(*row);
    };
    auto reading = m_database.readAsync(std::move(job));
    co_return co_await reading;
}

// Stamps updatedAt on a copy; the caller's object keeps its old value and has to be reloaded to
// show the new one.
QCoro::Task<void> EmailSignatureService::saveSignature(EmailSignature signature)
{
    EmailSignature copy = signature;
    copy.updatedAt = clock::now();
    auto job = [copy](SqliteConnection &c) {
        // Checked inside the job, just before the save, so an account deleted while the job was
        // waiting is noticed too. The throw skips the save.
        if (!SignatureQueries::accountExists(c, copy.accountId))
            throw EmailSignatureServiceError(EmailSignatureServiceError::accountMissing);
        SignatureQueries::save(c, copy);
    };
    auto writing = m_database.writeAsync(std::move(job));
    co_await writing;
}

QCoro::Task<void> EmailSignatureService::deleteSignature(QUuid id)
{
    auto job = [id](SqliteConnection &c) {
        SignatureQueries::remove(c, id);
    };
    auto writing = m_database.writeAsync(std::move(job));
    co_await writing;
}

// The time is read before queueing, so the change carries the moment of the request, not of the
// write.
QCoro::Task<void> EmailSignatureService::setDefaultSignature(QUuid id, QUuid accountId)
{
    const double now = clock::nowSeconds();
    auto job = [id, accountId, now](SqliteConnection &c) {
        SignatureQueries::makeDefault(c, id, accountId, now);
    };
    auto writing = m_database.writeAsync(std::move(job));
    co_await writing;
}

QString EmailSignatureService::renderSignature(const EmailSignature &signature, const EmailAccount &account)
{
    QString out = signature.content;
    if (signature.isHtml) {
        out.replace(QStringLiteral("{{name}}"), escapeHtmlValue(account.displayName));
        out.replace(QStringLiteral("mailto:{{email}}"),
                    QStringLiteral("mailto:") +
                        QString::fromLatin1(QUrl::toPercentEncoding(account.emailAddress, QByteArrayLiteral("@"))));
        out.replace(QStringLiteral("{{email}}"), escapeHtmlValue(account.emailAddress));
    } else {
        out.replace(QStringLiteral("{{name}}"), account.displayName);
        out.replace(QStringLiteral("{{email}}"), account.emailAddress);
    }
    // Three separate readings of the clock, as each token is its own moment.
    if (out.contains(QStringLiteral("{{date}}")))
        out.replace(QStringLiteral("{{date}}"), localNow("yyyy-MM-dd"));
    // The tokens include their closing braces, so neither {{date}} nor {{time}} matches inside
    // {{datetime}}, and the order of the three does not matter.
    if (out.contains(QStringLiteral("{{time}}")))
        out.replace(QStringLiteral("{{time}}"), localNow("HH:mm"));
    if (out.contains(QStringLiteral("{{datetime}}")))
        out.replace(QStringLiteral("{{datetime}}"), localNow("yyyy-MM-dd HH:mm"));
    for (const UnfilledToken &t : unfilledTokens()) {
        if (!out.contains(t.token))
            continue;
        // Goes from row to cell to block, so a label in the same table row disappears together
        // with its empty value. A token outside such elements is removed alone, and text beside it
        // stays.
        static const QString elements[] = {QStringLiteral("tr"), QStringLiteral("td"), QStringLiteral("div")};
        for (size_t i = 0; i < t.patterns.size(); ++i)
            out = removeElementsHolding(out, elements[i], t.token, *t.patterns[i]);
        out.remove(t.token);
    }
    // Sanitising comes last so that it also covers the values filled in above.
    return signature.isHtml ? SignatureHtmlSanitizer::sanitize(out) : out;
}

// The ampersand goes first and the line breaks last: break tags inserted earlier would have their
// angle brackets escaped. Double quotes stay as they are, so the result is fit for text between
// tags, not for attribute values.
QString EmailSignatureService::escapePlainTextForHtml(const QString &text)
{
    QString out = text;
    out.replace(u'&', QStringLiteral("&amp;"));
    out.replace(u'<', QStringLiteral("&lt;"));
    out.replace(u'>', QStringLiteral("&gt;"));
    out.replace(u'\n', QStringLiteral("<br>"));
    return out;
}

// An HTML comment, so the marker travels in the body without being displayed. The end marker
// differs only by the slash before the name.
QString EmailSignatureService::startMarker(const QUuid &signatureId)
{
    return QStringLiteral("<!-- orvelle-signature:") + uuid::toText(signatureId) + QStringLiteral(" -->");
}

QString EmailSignatureService::endMarker(const QUuid &signatureId)
{
    return QStringLiteral("<!-- /orvelle-signature:") + uuid::toText(signatureId) + QStringLiteral(" -->");
}

// Separators are tried in list order, so an earlier entry wins even if a later one stands nearer
// the top of the body. The second part keeps the separator: "Hi\n\n> old" splits into "Hi" and
// "\n\n> old".
std::pair<QString, QString> EmailSignatureService::splitAtQuote(const QString &body)
{
    static const QString separators[] = {
        QStringLiteral("\n\n---------- 转发邮件 ----------"),
        QStringLiteral("\n\n---------- Forwarded message ----------"),
        QStringLiteral("\n\n--- 转发邮件 ---"),
        QStringLiteral("\n\n--- 原始邮件 ---"),
        QStringLiteral("\n\n在 "),
        QStringLiteral("\n\nOn "),
        QStringLiteral("\n\nFrom:"),
        QStringLiteral("\n\n发件人:"),
        QStringLiteral("\n\n> "),
    };
    for (const QString &sep : separators) {
        // "在 " and "On " open a quote only as the start of an attribution line ("… wrote:").
        const bool attribution = sep == QStringLiteral("\n\n在 ") || sep == QStringLiteral("\n\nOn ");
        for (qsizetype at = body.indexOf(sep); at >= 0; at = body.indexOf(sep, at + 1)) {
            // at + 2 skips the two line breaks and lands on the start of the line. An ordinary
            // sentence beginning with "On " is passed over and the search goes on to the next one.
            if (attribution && !isAttributionLine(body, at + 2))
                continue;
            return {body.left(at), body.mid(at)};
        }
    }
    // Fallback for a quote without a blank line before it: "Hi\n> old" gives "Hi" and "> old". The
    // break between the parts is dropped, and joining turns other line breaks into "\n". A quote
    // on the first line leaves the first part empty.
    const QStringList lines = bodyLines(body);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = text::trimmedSpaces(lines[i]);
        if (line.startsWith(u'>') || line.startsWith(u'|'))
            return {lines.mid(0, i).join(u'\n'), lines.mid(i).join(u'\n')};
    }
    return {body, QString()};
}

// A plain signature goes into the plain body and, where there is one, the HTML body;
// includePlainText has no effect on it. An HTML signature always returns an HTML body, made from
// the plain one if needed, and touches the plain body only with includePlainText.
std::pair<QString, std::optional<QString>>
EmailSignatureService::insertSignature(const EmailSignature &signature, const QString &plainBody,
                                       const std::optional<QString> &htmlBody, const EmailAccount &account,
                                       bool includePlainText)
{
    const QString rendered = renderSignature(signature, account);
    if (!signature.isHtml) {
        const QString plain = insertPlainSignature(signature, plainBody, account);
        if (!htmlBody)
            return {plain, std::nullopt};
        const QString gap = isBlank(*htmlBody) ? QString() : QStringLiteral("<br><br>");
        // Appended without markers, so the block methods do not find this text.
        return {plain, *htmlBody + gap + escapePlainTextForHtml(rendered)};
    }
    const QString block = startMarker(signature.id) + rendered + endMarker(signature.id);
    std::optional<QString> html;
    if (htmlBody) {
        // A block with any signature's id counts, so a body that already has one is returned as it
        // is.
        if (containsSignatureBlock(htmlBody))
            html = *htmlBody;
        else
            html = *htmlBody + (isBlank(*htmlBody) ? QString() : QStringLiteral("<br><br>")) + block;
    } else {
        // Puts the block between the user's own text and the quote. The second part is trimmed
        // because its leading line breaks would add to the gap inserted here, and a blank part
        // gets no gap at all.
        const auto [before, after] = splitAtQuote(plainBody);
        const QString e1 = escapePlainTextForHtml(before);
        const QString e2 = escapePlainTextForHtml(text::trimmed(after));
        html = e1 + (isBlank(e1) ? QString() : QStringLiteral("<br><br>")) + block +
            (isBlank(e2) ? QString() : QStringLiteral("<br><br>")) + e2;
    }
    const QString plain = includePlainText ? insertPlainSignature(signature, plainBody, account) : plainBody;
    return {plain, html};
}

bool EmailSignatureService::hasSignatureBlock(const QUuid &signatureId, const std::optional<QString> &html)
{
    return html && html->contains(startMarker(signatureId));
}

// Looks for a start marker of whatever id, while hasSignatureBlock wants one given id. A start
// marker without its end still counts here, although removeSignatureBlock needs both.
bool EmailSignatureService::containsSignatureBlock(const std::optional<QString> &html)
{
    return html && startMarkerRegex().first(*html).has_value();
}

std::optional<QString> EmailSignatureService::signatureBlockContent(const QUuid &signatureId,
                                                                    const std::optional<QString> &html)
{
    if (!html)
        return std::nullopt;
    const QString start = startMarker(signatureId);
    const qsizetype at = html->indexOf(start);
    if (at < 0)
        return std::nullopt;
    // The end marker is searched only after the start marker. An unclosed block gives nullopt,
    // whereas an empty one gives an empty string.
    const qsizetype from = at + start.size();
    const qsizetype end = html->indexOf(endMarker(signatureId), from);
    if (end < 0)
        return std::nullopt;
    return html->mid(from, end - from);
}

std::optional<QString> EmailSignatureService::removeSignatureBlock(const std::optional<QString> &html)
{
    if (!html)
        return std::nullopt;
    const QString rest = blockRegex().replaced(*html, QString());
    // A body that held nothing but the signature becomes nullopt, the same as having no HTML body.
    if (isBlank(rest))
        return std::nullopt;
    return rest;
}

QString EmailSignatureService::renderedPlainText(const EmailSignature &signature, const EmailAccount &account)
{
    const QString rendered = renderSignature(signature, account);
    return signature.isHtml ? htmlToPlainText(rendered) : rendered;
}

QString EmailSignatureService::insertPlainSignature(const EmailSignature &signature, const QString &plainBody,
                                                    const EmailAccount &account)
{
    const QString s = text::trimmed(renderedPlainText(signature, account));
    // A signature that renders to nothing leaves the body untouched, with no stray blank lines; a
    // blank body is replaced by the signature alone.
    if (s.isEmpty())
        return plainBody;
    if (isBlank(plainBody))
        return s;
    const auto [before, after] = splitAtQuote(plainBody);
    // Only the user's own part counts: a quoted message that happens to hold the text (an
    // attribution naming the user) does not.
    if (before.contains(s))
        return plainBody;
    if (after.isEmpty())
        return plainBody + QStringLiteral("\n\n") + s;
    // With signature "Ann", "Hi\n\n> old" becomes "Hi\n\nAnn\n\n> old". Trimming the quote removes
    // the breaks it begins with, so exactly one blank line separates the parts.
    const QString x = isBlank(before) ? s : before + QStringLiteral("\n\n") + s;
    return x + QStringLiteral("\n\n") + text::trimmed(after);
}

// The steps depend on their order: tags that mean a line or cell end are turned into white space
// before the remaining tags are deleted, and entities are decoded after that, so an escaped angle
// bracket in the text is not mistaken for a tag.
QString EmailSignatureService::htmlToPlainText(const QString &html)
{
    static const IcuRegex lineBreak(QStringLiteral("(?i)<br(?:\\s[^>]*)?/?>"), false);
    static const IcuRegex paragraphEnd(QStringLiteral("(?i)</p\\s*>"), false);
    static const IcuRegex divEnd(QStringLiteral("(?i)</div\\s*>"), false);
    static const IcuRegex rowEnd(QStringLiteral("(?i)</tr\\s*>"), false);
    static const IcuRegex cellEnd(QStringLiteral("(?i)</td\\s*>"), false);
    static const IcuRegex anyTag(QStringLiteral("<[^>]+>"), false);
    QString s = lineBreak.replaced(html, QStringLiteral("\n"));
    s = paragraphEnd.replaced(s, QStringLiteral("\n"));
    s = divEnd.replaced(s, QStringLiteral("\n"));
    s = rowEnd.replaced(s, QStringLiteral("\n"));
    // A space, not a break, keeps the cells of a row on one line: cells "Ann" and "Dev" read "Ann
    // Dev".
    s = cellEnd.replaced(s, QStringLiteral(" "));
    s = anyTag.replaced(s, QString());
    s.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    s.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    s.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    s.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    s.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    s.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    QStringList lines;
    qsizetype start = 0;
    // Runs one step past the last character so that a final line without a break is collected too.
    // Blank lines are dropped, so the empty piece between CR and LF needs no special case as in
    // bodyLines.
    for (qsizetype i = 0; i <= s.size(); ++i) {
        if (i < s.size() && !isNewline(s[i]))
            continue;
        const QString line = text::trimmed(s.mid(start, i - start));
        if (!line.isEmpty())
            lines.append(line);
        start = i + 1;
    }
    return lines.join(u'\n');
}

} // namespace orvelle
