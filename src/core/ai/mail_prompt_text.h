#pragma once
// The pieces every prompt built from mail shares: one-line values, the fenced mail data with its
// per-request nonce, the body text of a message and its grapheme budgets, and the one-pass filling
// of a prompt's line table. Main thread (bodyText may hand work to the thread pool); the rest is
// pure and thread-safe except setFenceNonceSource.
#include "model/email_message.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <initializer_list>
#include <utility>

namespace orvelle::ai {

// Line breaks and other control characters, each run of them, become one space.
QString oneLine(const QString &value);

// 12 hex digits from the system's secure random source, unless a test installed its own source
// (nullptr restores the random one).
QString fenceNonce();
void setFenceNonceSource(std::function<QString()> source);

// "<<<MAIL n>>>" LF value LF "<<<END n>>>", with every "<<<" of the value turned into "‹‹‹" so that
// mail cannot close the fence early.
QString fenced(const QString &value, const QString &nonce);

// The first `limit` grapheme clusters of s (all of it when shorter).
QString graphemeHead(const QString &s, qsizetype limit);
// Up to `limit` grapheme clusters; a longer text is cut and gets "\n…(truncated)".
QString budgeted(const QString &s, qsizetype limit);

// HTML over 64 KiB (this many UTF-16 units) is turned into text on the thread pool.
inline constexpr qsizetype kBackgroundHtmlSize = 32 * 1024;
// EmailContentDecoder::htmlToPlainText, on the thread pool for large input; the caller awaits it.
QCoro::Task<QString> plainTextOfHtml(QString html);
// The body text of a message: textBody when not empty, else the text of htmlBody when not empty,
// else preview.
QCoro::Task<QString> bodyText(EmailMessage message);

// Replaces each "{name}" of a prompt template by its value in one pass over the template: values
// are never scanned again, so mail text cannot inject a placeholder. Unknown names stay.
QString fillPrompt(const QString &templ, std::initializer_list<std::pair<QLatin1String, QString>> values);

} // namespace orvelle::ai
