/*
 * Tests a message against a set of search criteria, all of which must hold. matches() skips the
 * criteria not in use and returns false at the first one that fails. A new criterion has to be
 * added to isEmpty(), matches() and operator== alike, or they disagree about what the filter
 * contains.
 */
#include "model/search_filter.h"

#include "model/coding.h"

namespace orvelle {

bool SearchFilter::isEmpty() const
{
    // An optional holding false is still in use: isRead set to false asks for unread messages, so
    // the filter is not empty.
    return from.isEmpty() && to.isEmpty() && subject.isEmpty() && keyword.isEmpty() && !dateFrom && !dateTo
        && !hasAttachments && !isRead && !isStarred && !category && tag.isEmpty();
}

namespace {
// QString::toLower is the locale-independent Unicode default lower-case mapping.
bool containsLower(const QString &haystack, const QString &needle)
{
    return haystack.toLower().contains(needle);
}

// The needle must already be lower-cased, since only the contact's texts are converted here. A
// contact without a name is judged by its address alone.
bool contactContains(const EmailContact &c, const QString &needle)
{
    return containsLower(c.email, needle) || (c.name && containsLower(*c.name, needle));
}
} // namespace

bool SearchFilter::matches(const EmailMessage &m) const
{
    if (!from.isEmpty() && !contactContains(m.from, from.toLower()))
        return false;
    if (!to.isEmpty()) {
        const QString needle = to.toLower();
        bool found = false;
        // One matching recipient is enough; a message without To recipients fails this criterion.
        for (const EmailContact &c : m.to) {
            if (contactContains(c, needle)) {
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    if (!subject.isEmpty() && !containsLower(m.subject, subject.toLower()))
        return false;
    if (!keyword.isEmpty()) {
        const QString needle = keyword.toLower();
        if (!containsLower(m.subject, needle) && !containsLower(m.preview, needle)
            && !(m.textBody && containsLower(*m.textBody, needle)))
            return false;
    }
    if (dateFrom && m.date < *dateFrom)
        return false;
    if (dateTo) {
        // A calendar day in the user's zone, so a DST change makes the day 23 or 25 hours long.
        QDateTime end = dateTo->toLocalTime().addDays(1);
        // If adding the day gives no valid time, the limit falls back to dateTo itself.
        if (!end.isValid())
            end = *dateTo;
        // The end is exclusive. With dateTo at 10 May 00:00 local time, end is 11 May 00:00: a
        // message of 10 May 23:59 passes, one at exactly midnight does not. A time of day in
        // dateTo carries over to the end.
        if (m.date >= end)
            return false;
    }
    if (hasAttachments && m.hasAttachments != *hasAttachments)
        return false;
    if (isRead && m.isRead != *isRead)
        return false;
    if (isStarred && m.isStarred != *isStarred)
        return false;
    if (category && m.aiCategory != category)
        return false;
    if (!tag.isEmpty()) {
        const QString needle = tag.toLower();
        // Compares whole tags, unlike the substring search of the text criteria: "work" does not
        // match "homework".
        const auto has = [&needle](const QStringList &list) {
            for (const QString &t : list)
                if (t.toLower() == needle)
                    return true;
            return false;
        };
        if (!has(m.aiTags) && !has(m.tags))
            return false;
    }
    return true;
}

bool SearchFilter::operator==(const SearchFilter &o) const
{
    using coding::textEqual;
    return textEqual(from, o.from) && textEqual(to, o.to) && textEqual(subject, o.subject)
        && textEqual(keyword, o.keyword) && dateFrom == o.dateFrom && dateTo == o.dateTo
        && hasAttachments == o.hasAttachments && isRead == o.isRead && isStarred == o.isStarred
        && category == o.category && textEqual(tag, o.tag);
}

} // namespace orvelle
