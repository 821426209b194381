/*
 * Prepares mail text for a prompt: picks a readable body, flattens or cuts it, fences it and fills
 * templates. Cutting belongs before fencing, since a cut afterwards could remove the closing
 * marker. The one piece of shared state is the replaceable nonce source; the remaining functions
 * depend on their arguments alone.
 */
#include "ai/mail_prompt_text.h"

#include "content/email_content_decoder.h"
#include "platform/text.h"

#include <QCoroFuture>
#include <QRandomGenerator>
#include <QtConcurrent>

namespace orvelle::ai {

namespace {

std::function<QString()> &nonceSource()
{
    static std::function<QString()> source;
    return source;
}

// Covers tab, carriage return and line feed as well as the Unicode line and paragraph separators.
bool isControl(QChar c)
{
    const auto category = c.category();
    return category == QChar::Other_Control || category == QChar::Separator_Line ||
        category == QChar::Separator_Paragraph;
}

} // namespace

// A run of control characters becomes one space, so "a\r\n\tb" gives "a b". Ordinary spaces are
// kept and do not join a run.
QString oneLine(const QString &value)
{
    QString out;
    out.reserve(value.size());
    bool inRun = false;
    for (const QChar c : value) {
        if (isControl(c)) {
            if (!inRun)
                out.append(QLatin1Char(' '));
            inRun = true;
            continue;
        }
        inRun = false;
        out.append(c);
    }
    return out;
}

QString fenceNonce()
{
    if (nonceSource())
        return nonceSource()();
    quint32 words[2];
    QRandomGenerator::system()->fillRange(words);
    // Six of the eight random bytes are used, which gives 12 hex digits.
    const QByteArray bytes(reinterpret_cast<const char *>(words), sizeof words);
    return QString::fromLatin1(bytes.left(6).toHex());
}

void setFenceNonceSource(std::function<QString()> source)
{
    nonceSource() = std::move(source);
}

QString fenced(const QString &value, const QString &nonce)
{
    QString data = value;
    // Done before the markers are added, so the data cannot spell one: "<<<END" inside a mail
    // becomes "‹‹‹END".
    data.replace(QStringLiteral("<<<"), QStringLiteral("‹‹‹"));
    return QStringLiteral("<<<MAIL ") + nonce + QStringLiteral(">>>\n") + data + QStringLiteral("\n<<<END ") + nonce +
        QStringLiteral(">>>");
}

QString graphemeHead(const QString &s, qsizetype limit)
{
    return text::graphemePrefix(s, limit);
}

QString budgeted(const QString &s, qsizetype limit)
{
    const QString head = text::graphemePrefix(s, limit);
    // The prefix is as long as the input exactly when nothing was cut. The truncation note comes
    // on top of the limit.
    if (head.size() == s.size())
        return s;
    return head + QStringLiteral("\n…(truncated)");
}

QCoro::Task<QString> plainTextOfHtml(QString html)
{
    if (html.size() <= kBackgroundHtmlSize)
        co_return EmailContentDecoder::htmlToPlainText(html);
    // The lambda owns the HTML, so the worker thread does not depend on this coroutine's frame.
    auto convert = [html = std::move(html)] { return EmailContentDecoder::htmlToPlainText(html); };
    QFuture<QString> future = QtConcurrent::run(std::move(convert));
    co_return co_await future;
}

QCoro::Task<QString> bodyText(EmailMessage message)
{
    if (message.textBody && !message.textBody->isEmpty())
        co_return *message.textBody;
    if (message.htmlBody && !message.htmlBody->isEmpty()) {
        auto converting = plainTextOfHtml(*message.htmlBody);
        co_return co_await std::move(converting);
    }
    co_return message.preview;
}

QString fillPrompt(const QString &templ, std::initializer_list<std::pair<QLatin1String, QString>> values)
{
    QString out;
    out.reserve(templ.size());
    qsizetype from = 0;
    while (from < templ.size()) {
        const qsizetype open = templ.indexOf(QLatin1Char('{'), from);
        if (open < 0)
            break;
        const qsizetype close = templ.indexOf(QLatin1Char('}'), open + 1);
        if (close < 0)
            break;
        const QStringView name = QStringView(templ).mid(open + 1, close - open - 1);
        const auto found =
            std::find_if(values.begin(), values.end(), [&](const auto &entry) { return name == entry.first; });
        if (found == values.end()) {
            // An unknown name keeps its brace and the search resumes right after it. In "{a
            // {language}" the first try reads the name "a {language", fails and copies "{"; the
            // next finds "language".
            out.append(QStringView(templ).mid(from, open + 1 - from));
            from = open + 1;
            continue;
        }
        out.append(QStringView(templ).mid(from, open - from));
        out.append(found->second);
        from = close + 1;
    }
    // Adds the text after the last placeholder, or the rest of the template when a brace has no
    // partner.
    out.append(QStringView(templ).mid(from));
    return out;
}

} // namespace orvelle::ai
