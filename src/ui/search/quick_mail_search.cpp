/*
 * Filters messages by a plain substring test and turns each hit into a display row. The scan stops
 * at whichever limit it reaches first, so the list's order decides which hits appear.
 */
#include "ui/search/quick_mail_search.h"

#include "platform/uuid.h"
#include "ui/common/ui_text.h"

namespace orvelle::ui::search {

QuickMailSearch::QuickMailSearch(std::function<bool(const QUuid &)> isLocked) : m_isLocked(std::move(isLocked)) {}

QList<QuickSearchResult> QuickMailSearch::searchMails(const QList<EmailMessage> &messages, const QString &query) const
{
    QList<QuickSearchResult> results;
    // An empty text is contained in every string, so without this check an empty query would match
    // everything.
    if (query.isEmpty() || messages.isEmpty())
        return results;
    const QString q = query.toLower();
    // Locked messages count as examined: of 600 messages, the last 100 are never looked at,
    // however many were skipped.
    const qsizetype examined = std::min(messages.size(), examinedLimit);
    for (qsizetype i = 0; i < examined && results.size() < resultLimit; ++i) {
        const EmailMessage &m = messages.at(i);
        // The gate is asked before the content is compared; an empty gate hides nothing.
        if (m_isLocked && m_isLocked(m.accountId))
            continue;
        const bool hit = m.subject.toLower().contains(q) || m.from.email.toLower().contains(q) ||
            (m.from.name && m.from.name->toLower().contains(q)) || m.preview.toLower().contains(q);
        if (hit)
            results.append(result(m));
    }
    return results;
}

// Does not consult the gate; searchMails() has done so beforehand.
QuickSearchResult QuickMailSearch::result(const EmailMessage &m) const
{
    QuickSearchResult r;
    r.id = uuid::toText(m.id);
    r.title = m.subject.isEmpty() ? text(QStringLiteral("email.no.subject")) : m.subject;
    // An empty sender name shows the address.
    const QString sender = m.from.name && !m.from.name->isEmpty() ? *m.from.name : m.from.email;
    r.subtitle = sender + QStringLiteral(" · ") + m_locale.toString(m.date.toLocalTime(), QLocale::ShortFormat);
    r.icon = m.isRead ? QStringLiteral("envelope.open") : QStringLiteral("envelope.fill");
    r.iconColor = m.isRead ? CommandColor::secondary : CommandColor::accent;
    r.message = m;
    r.typeName = text(QStringLiteral("quicksearch.type.email"));
    return r;
}

} // namespace orvelle::ui::search
