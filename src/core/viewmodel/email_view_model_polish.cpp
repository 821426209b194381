// AI polish of the body being written. A reply's quoted part never goes to the AI, and a result
// that arrives after the draft moved on (another draft, an edit, a close) is dropped.
#include "viewmodel/email_view_model.h"

#include "model/localized_text.h"
#include "platform/log.h"
#include "platform/text.h"
#include "viewmodel/error_sentence.h"

#include <QPointer>
#include <array>

namespace orvelle {

namespace {

// Two coroutines send compose or reply text to the AI and write the answer back into the draft.
// Each takes a snapshot of the body and of the draft's generation, picks the text to send, waits,
// and writes only if generation and body are still the same. Replies are first divided by split(),
// whose offset also guards selections. A refusal or a failed request leaves an error message and
// returns nullopt, while an outdated answer returns nullopt with only a log line.
constexpr char component[] = "EmailViewModel";

// In the order they are tried; the first one found anywhere decides. The attributions ("在 …写道：",
// "On … wrote:") come before the quote lines they head, so the line stays with the quote.
const std::array<QString, 8> quoteMarkers{QStringLiteral("\n\n--- 原始邮件 ---"),
                                          QStringLiteral("\n\n---------- 转发邮件 ----------"),
                                          QStringLiteral("\n\n---------- Forwarded message ----------"),
                                          QStringLiteral("\n\n在 "),
                                          QStringLiteral("\n\nOn "),
                                          QStringLiteral("\n\n> "),
                                          QStringLiteral("\n\nFrom:"),
                                          QStringLiteral("\n\n发件人:")};

// Covers the Unicode line separators as well as CR and LF, so a quote line is also found in text
// pasted with unusual breaks.
bool isLineBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x0B) || c == QChar(0x0C) ||
        c == QChar(0x85) || c == QChar(0x2028) || c == QChar(0x2029);
}

// The public parts plus the quote's offset in the untouched body. The offset is needed because
// trimming and rejoining lines make the parts' lengths useless for checking a selection.
struct Split {
    EmailViewModel::ReplyBodyParts parts;
    qsizetype quoteStart = -1; // UTF-16 offset in the body; -1 without a quote
};

// Looks for a known marker first and falls back to the first line starting with '>' or '|'. In
// "Hi\r\n> a" no marker matches, the lines start at 0 and 4, so authored is "Hi", quoted is "> a"
// and quoteStart is 4.
Split split(const QString &body)
{
    Split out;
    for (const QString &marker : quoteMarkers) {
        const qsizetype at = body.indexOf(marker);
        if (at < 0)
            continue;
        out.parts.authored = text::trimmed(body.left(at));
        // The quoted part keeps the marker's own leading line breaks, since the cut is made right
        // where the marker begins.
        out.parts.quoted = body.mid(at);
        out.quoteStart = at;
        return out;
    }
    // Lines, each with its start offset; "\r\n" is one break.
    QStringList lines;
    QList<qsizetype> starts;
    qsizetype begin = 0;
    // The loop runs one step past the last character so that the final line, which no break ends,
    // is recorded too.
    for (qsizetype i = 0; i <= body.size(); ++i) {
        if (i < body.size() && !isLineBreak(body.at(i)))
            continue;
        lines << body.mid(begin, i - begin);
        starts << begin;
        // Skips the LF of a CRLF pair; otherwise every such pair would add an empty line and the
        // rejoined text would gain blank lines.
        if (i + 1 < body.size() && body.at(i) == QLatin1Char('\r') && body.at(i + 1) == QLatin1Char('\n'))
            ++i;
        begin = i + 1;
    }
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QString line = lines.at(n);
        qsizetype first = 0;
        // Indented quote lines count as well: up to the first character that is neither blank nor
        // tab.
        while (first < line.size() && (line.at(first) == QLatin1Char(' ') || line.at(first) == QLatin1Char('\t')))
            ++first;
        if (first < line.size() && (line.at(first) == QLatin1Char('>') || line.at(first) == QLatin1Char('|'))) {
            out.parts.authored = text::trimmed(lines.mid(0, n).join(QLatin1Char('\n')));
            // Rejoining with '\n' turns other kinds of line break into plain ones, so this text
            // can differ from the body from quoteStart on.
            out.parts.quoted = lines.mid(n).join(QLatin1Char('\n'));
            out.quoteStart = starts.at(n);
            return out;
        }
    }
    // Without a quote the body is handed back as it is, not trimmed.
    out.parts.authored = body;
    return out;
}

// Where the written part ends in the body (its trailing blanks left out).
qsizetype authoredEnd(const QString &body, qsizetype quoteStart)
{
    // For "Hi \n\n> a" the quote starts at 3 and the written part ends at 2, after stepping back
    // over the blank.
    qsizetype end = quoteStart;
    while (end > 0 && text::isWhitespaceOrNewline(body.at(end - 1).unicode()))
        --end;
    return end;
}

// Range and size both count UTF-16 units; an empty range at the very end of the body is still
// inside.
bool isInside(const EmailViewModel::TextRange &range, const QString &body)
{
    return range.location >= 0 && range.length >= 0 && range.location + range.length <= body.size();
}

} // namespace

EmailViewModel::ReplyBodyParts EmailViewModel::splitReplyBody(const QString &body)
{
    return split(body).parts;
}

QCoro::Task<std::optional<QString>> EmailViewModel::polishComposeWithAI(PolishMode mode,
                                                                        std::optional<QString> selectedText,
                                                                        std::optional<TextRange> selectedRange)
{
    if (!m_composeDraft) {
        setErrorMessage(localized::text(QStringLiteral("没有正在编写的邮件")));
        co_return std::nullopt;
    }
    ReplyDraft draft = *m_composeDraft;
    const QString body = draft.body;
    const quint64 generation = m_composeGeneration;
    // A selection of blanks only counts as none, and the whole text is polished instead.
    const bool hasSelection = selectedText && !text::trimmed(*selectedText).isEmpty();
    QString request;
    if (hasSelection) {
        if (!selectedRange || !isInside(*selectedRange, body)) {
            setErrorMessage(localized::text(QStringLiteral("选中范围无效")));
            co_return std::nullopt;
        }
        // The selected text is what gets sent; the range only tells where the answer goes.
        request = *selectedText;
    } else {
        request = text::trimmed(body);
        if (request.isEmpty()) {
            setErrorMessage(localized::text(QStringLiteral("正文内容为空，无法美化")));
            co_return std::nullopt;
        }
    }

    // The view model can be destroyed while the coroutine is suspended, so this pointer is checked
    // before any member is touched again.
    QPointer<EmailViewModel> self(this);
    setIsPolishingCompose(true);
    setErrorMessage(std::nullopt);
    auto polishing = aiService().polish(request, mode);
    const auto polished = co_await std::move(polishing);
    if (!self)
        co_return std::nullopt;
    // Cleared before the result is looked at, so the failed and the outdated paths leave the busy
    // flag off too.
    setIsPolishingCompose(false);
    if (!polished) {
        const QString description = polished.error().description();
        log::error("❌", component,
                   (hasSelection ? QStringLiteral("AI 美化选中文本失败: ") : QStringLiteral("AI 美化新邮件失败: ")) +
                       description);
        setErrorMessage(ErrorSentence::of(ErrorSentence::Action::polish, polished.error()));
        co_return std::nullopt;
    }
    // The body is compared as well as the generation, because the selected range was measured in
    // the old body and would cut at the wrong place in another.
    if (m_composeGeneration != generation || !m_composeDraft || m_composeDraft->body != body) {
        log::debug("⏭️", component, QStringLiteral("AI 美化结果已过期（草稿已变化），丢弃"));
        co_return std::nullopt;
    }
    // With the body "Hi bob", range 3 with length 3 and the answer "Bob", the new body is "Hi
    // Bob". Without a selection the answer replaces everything.
    const QString newBody =
        hasSelection ? QString(body).replace(selectedRange->location, selectedRange->length, *polished) : *polished;
    // Taken afresh, so that changes to the draft's other fields during the wait are not
    // overwritten by the earlier copy.
    draft = *m_composeDraft;
    draft.body = newBody;
    setComposeDraft(std::move(draft));
    log::info("✅", component,
              hasSelection ? QStringLiteral("AI 美化选中文本成功") : QStringLiteral("AI 美化新邮件成功"));
    co_return newBody;
}

QCoro::Task<std::optional<QString>> EmailViewModel::polishReplyWithAI(PolishMode mode,
                                                                      std::optional<QString> selectedText,
                                                                      std::optional<TextRange> selectedRange)
{
    if (!m_replyDraft) {
        setErrorMessage(localized::text(QStringLiteral("没有正在回复的邮件")));
        co_return std::nullopt;
    }
    ReplyDraft draft = *m_replyDraft;
    const QString body = draft.body;
    const quint64 generation = m_replyGeneration;
    const bool hasSelection = selectedText && !text::trimmed(*selectedText).isEmpty();
    // Made from the same snapshot as the later replacement, so quoteStart and the selected range
    // refer to the same text.
    const Split parts = split(body);
    QString request;
    if (hasSelection) {
        if (!selectedRange || !isInside(*selectedRange, body)) {
            setErrorMessage(localized::text(QStringLiteral("选中范围无效")));
            co_return std::nullopt;
        }
        // A selection may end at the last written character at most; reaching into the blanks
        // before the quote is already refused.
        if (!parts.parts.quoted.isEmpty() &&
            selectedRange->location + selectedRange->length > authoredEnd(body, parts.quoteStart)) {
            setErrorMessage(localized::text(QStringLiteral("不能美化引用内容，请只选择您撰写的部分")));
            co_return std::nullopt;
        }
        request = *selectedText;
    } else {
        // A reply such as "\n\n> a" has an empty authored part, so there is nothing to send.
        if (parts.parts.authored.isEmpty()) {
            setErrorMessage(localized::text(QStringLiteral("没有可美化的内容（可能只有引用部分）")));
            co_return std::nullopt;
        }
        request = parts.parts.authored;
    }

    QPointer<EmailViewModel> self(this);
    setIsPolishingReply(true);
    setErrorMessage(std::nullopt);
    auto polishing = aiService().polish(request, mode);
    const auto polished = co_await std::move(polishing);
    if (!self)
        co_return std::nullopt;
    setIsPolishingReply(false);
    if (!polished) {
        const QString description = polished.error().description();
        log::error("❌", component,
                   (hasSelection ? QStringLiteral("AI 美化回复选中文本失败: ") : QStringLiteral("AI 美化回复失败: ")) +
                       description);
        setErrorMessage(ErrorSentence::of(ErrorSentence::Action::polish, polished.error()));
        co_return std::nullopt;
    }
    if (m_replyGeneration != generation || !m_replyDraft || m_replyDraft->body != body) {
        log::debug("⏭️", component, QStringLiteral("AI 美化结果已过期（回复草稿已变化），丢弃"));
        co_return std::nullopt;
    }
    // The quote is put back behind the answer, set off by a break like those in the old body:
    // "Hi\n> a" has no blank line, so the answer "Hello" gives "Hello\n> a".
    QString newBody;
    if (hasSelection)
        newBody = QString(body).replace(selectedRange->location, selectedRange->length, *polished);
    else if (parts.parts.quoted.isEmpty())
        newBody = *polished;
    else
        newBody = *polished + (body.contains(QStringLiteral("\n\n")) ? QStringLiteral("\n\n") : QStringLiteral("\n")) +
            parts.parts.quoted;
    // As with compose, only the body is replaced in the draft as it stands now.
    draft = *m_replyDraft;
    draft.body = newBody;
    setReplyDraft(std::move(draft));
    log::info("✅", component,
              hasSelection ? QStringLiteral("AI 美化回复选中文本成功") : QStringLiteral("AI 美化回复成功"));
    co_return newBody;
}

} // namespace orvelle
