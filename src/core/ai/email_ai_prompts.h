#pragma once
// The fixed prompt texts of the mail AI operations and of mail question answering, filled with
// values the caller has already prepared: one-line values cleaned (ai::oneLine), mail bodies and
// contexts fenced (ai::fenced). Each prompt is its lines joined by single line feeds, with no line
// feed after the last. Pure functions.
#include "ai/email_ai_service.h"

#include <QString>
#include <QStringList>

namespace orvelle::EmailAIPrompts {

// Analysis.
QString summary(const QString &subject, const QString &sender, const QString &body);
QString priority(const QString &subject, const QString &sender, const QString &body);
QString tags(const QString &subject, const QString &sender, const QString &body);
QString tagsAndPriority(const QString &subject, const QString &sender, const QString &preview, bool hasAttachments);
QString actionItems(const QString &subject, const QString &sender, const QString &body);
QString suggestions(const QString &subject, const QString &sender, const QString &body);
QString duplicate(const QString &subject, const QString &sender, const QString &body,
                  const QStringList &recentSubjects);

// Writing.
QString autoReply(const QString &subject, const QString &sender, const QString &body, const QString &replyTemplate);
QString polish(EmailAIService::PolishMode mode, const QString &text);
QString translateSystem(const QString &targetLanguage);
QString beautify(const QString &styleNote, const QString &html, const QString &plainText);
QString defaultStyleNote();

// Question answering.
QString questionSystem(const QString &language);
QString questionContext(const QString &scopeTitle, const QString &context);

} // namespace orvelle::EmailAIPrompts
