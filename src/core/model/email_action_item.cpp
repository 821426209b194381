/*
 * Derives the duplicate key of a to-do title, decides whether an item currently counts as active,
 * and converts items and their two enums to and from JSON. The enum texts have one source: toJson
 * writes them with rawValue, and fromJson finds the enumerator by comparing against rawValue
 * again, so writing and reading cannot drift apart. The constructor computes titleKey from the
 * title when the caller gives none, while decoding takes the stored key as it is. No state is
 * shared between calls.
 */
#include "model/email_action_item.h"

#include "model/coding.h"

namespace orvelle {

// The lookup from raw text walks this list, so a state left out here could be written by rawValue
// but not read back.
QList<EmailActionItemState> allEmailActionItemStates()
{
    return {EmailActionItemState::open, EmailActionItemState::done, EmailActionItemState::snoozed};
}

QString rawValue(EmailActionItemState state)
{
    switch (state) {
    case EmailActionItemState::open: return QStringLiteral("open");
    case EmailActionItemState::done: return QStringLiteral("done");
    case EmailActionItemState::snoozed: return QStringLiteral("snoozed");
    }
    // Reached only with a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new state is not handled.
    return {};
}

QString rawValue(EmailActionItemSource source)
{
    switch (source) {
    case EmailActionItemSource::ai: return QStringLiteral("ai");
    case EmailActionItemSource::manual: return QStringLiteral("manual");
    }
    return {};
}

std::optional<EmailActionItemState> emailActionItemStateFromRawValue(const QString &raw)
{
    for (EmailActionItemState s : allEmailActionItemStates())
        if (raw == rawValue(s))
            return s;
    return std::nullopt;
}

std::optional<EmailActionItemSource> emailActionItemSourceFromRawValue(const QString &raw)
{
    // The sources are listed in place, so a new one must be added here as well as in rawValue;
    // otherwise its stored text decodes to nothing.
    for (EmailActionItemSource s : {EmailActionItemSource::ai, EmailActionItemSource::manual})
        if (raw == rawValue(s))
            return s;
    return std::nullopt;
}

// The key is computed from the member title, because f.title has already been moved from at that
// point. This relies on title being declared before titleKey, since members are initialized in
// declaration order. A given key is kept unchanged, even an empty one.
EmailActionItem::EmailActionItem(Fields f)
    : id(f.id), messageId(f.messageId), accountId(f.accountId), title(std::move(f.title)),
      titleKey(f.titleKey ? std::move(*f.titleKey) : normalizedTitleKey(title)), dueAt(std::move(f.dueAt)),
      state(f.state), source(f.source), snoozedUntil(std::move(f.snoozedUntil)), completedAt(std::move(f.completedAt)),
      createdAt(std::move(f.createdAt)), updatedAt(std::move(f.updatedAt))
{
}

bool EmailActionItem::isActive(const QDateTime &now) const
{
    switch (state) {
    case EmailActionItemState::open: return true;
    case EmailActionItemState::done: return false;
    // The end is inclusive: with snoozedUntil at 09:00 the item is inactive at 08:59 and active at
    // 09:00. The stored state stays snoozed; this only answers the question.
    case EmailActionItemState::snoozed: return !snoozedUntil || *snoozedUntil <= now;
    }
    return false;
}

namespace {
// The controls and NEL are compared by value because Unicode files them under category Cc, so the
// category tests alone would miss them.
bool isBreak(char32_t c)
{
    // Category Z plus tab, LF, VT, FF, CR and NEL.
    return (c >= 0x09 && c <= 0x0D) || c == 0x85 || QChar::category(c) == QChar::Separator_Space
        || QChar::category(c) == QChar::Separator_Line || QChar::category(c) == QChar::Separator_Paragraph;
}

// Marks count as word characters, so a letter followed by a separate combining accent keeps that
// accent in the key.
bool isAlphanumeric(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other: return true;
    default: return false;
    }
}
} // namespace

// Works on code points, not UTF-16 units, so a letter stored as a surrogate pair is classified as
// one character. A dropped character does not end a word: "Re: Pay  the-bill!" becomes "re pay
// thebill". A title made only of punctuation gives an empty key.
QString EmailActionItem::normalizedTitleKey(const QString &title)
{
    QStringList pieces;
    QString current;
    for (char32_t c : title.toLower().toUcs4()) {
        if (isBreak(c)) {
            // A leading blank or the second blank of a run finds current empty, so no empty piece
            // is added and the join puts exactly one blank between words.
            if (!current.isEmpty())
                pieces << current;
            current.clear();
        } else if (isAlphanumeric(c)) {
            current += QString::fromUcs4(&c, 1);
        }
    }
    // The last word has no break after it and is added here.
    if (!current.isEmpty())
        pieces << current;
    return pieces.join(QLatin1Char(' '));
}

bool EmailActionItem::operator==(const EmailActionItem &o) const
{
    using coding::textEqual;
    return id == o.id && messageId == o.messageId && accountId == o.accountId && textEqual(title, o.title)
        && textEqual(titleKey, o.titleKey) && dueAt == o.dueAt && state == o.state && source == o.source
        && snoozedUntil == o.snoozedUntil && completedAt == o.completedAt && createdAt == o.createdAt
        && updatedAt == o.updatedAt;
}

QJsonObject EmailActionItem::toJson(json::DateCoding dates) const
{
    // Binds the coding once so that the five dates of an object are written alike; fromJson has to
    // be called with the same coding to read them back.
    const auto date_ = [dates](const QDateTime &t) { return json::dateValue(t, dates); };
    QJsonObject o;
    o.insert(QStringLiteral("id"), json::uuidValue(id));
    o.insert(QStringLiteral("messageId"), json::uuidValue(messageId));
    o.insert(QStringLiteral("accountId"), json::uuidValue(accountId));
    o.insert(QStringLiteral("title"), title);
    o.insert(QStringLiteral("titleKey"), titleKey);
    json::putOptional(o, QStringLiteral("dueAt"), dueAt, date_);
    o.insert(QStringLiteral("state"), rawValue(state));
    o.insert(QStringLiteral("source"), rawValue(source));
    json::putOptional(o, QStringLiteral("snoozedUntil"), snoozedUntil, date_);
    json::putOptional(o, QStringLiteral("completedAt"), completedAt, date_);
    o.insert(QStringLiteral("createdAt"), date_(createdAt));
    o.insert(QStringLiteral("updatedAt"), date_(updatedAt));
    return o;
}

std::optional<EmailActionItem> EmailActionItem::fromJson(const QJsonObject &object, QString *error,
                                                         json::DateCoding dates)
{
    json::Reader r(object, QStringLiteral("EmailActionItem"), dates);
    // The default item carries a fresh id and the current time, but the lines below assign all
    // twelve fields, so neither survives decoding.
    EmailActionItem a;
    a.id = r.uuid(QStringLiteral("id"));
    a.messageId = r.uuid(QStringLiteral("messageId"));
    a.accountId = r.uuid(QStringLiteral("accountId"));
    a.title = r.string(QStringLiteral("title"));
    // Not recomputed from title, so a stored key keeps its text even if normalizedTitleKey would
    // now give another.
    a.titleKey = r.string(QStringLiteral("titleKey"));
    a.dueAt = r.optionalDate(QStringLiteral("dueAt"));
    a.state = r.enumeration(QStringLiteral("state"), emailActionItemStateFromRawValue);
    a.source = r.enumeration(QStringLiteral("source"), emailActionItemSourceFromRawValue);
    a.snoozedUntil = r.optionalDate(QStringLiteral("snoozedUntil"));
    a.completedAt = r.optionalDate(QStringLiteral("completedAt"));
    a.createdAt = r.date(QStringLiteral("createdAt"));
    a.updatedAt = r.date(QStringLiteral("updatedAt"));
    // Fields are read without a check after each one; this single test decides, and on failure the
    // partly filled item is dropped.
    if (!coding::finish(r, error))
        return std::nullopt;
    return a;
}

} // namespace orvelle
