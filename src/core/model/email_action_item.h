#pragma once
// One to-do of one stored message: title, optional due date, state and origin. Plain value
// identified by id; equality compares all twelve fields. messageId is the message's row id (UUID),
// not its Message-ID header.
#include "platform/clock.h"
#include "platform/json.h"
#include "platform/uuid.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle {

enum class EmailActionItemState { open, done, snoozed };
enum class EmailActionItemSource { ai, manual };

QList<EmailActionItemState> allEmailActionItemStates();
QString rawValue(EmailActionItemState state);
QString rawValue(EmailActionItemSource source);
// Exact, case-sensitive.
std::optional<EmailActionItemState> emailActionItemStateFromRawValue(const QString &raw);
std::optional<EmailActionItemSource> emailActionItemSourceFromRawValue(const QString &raw);
inline size_t qHash(EmailActionItemState s, size_t seed = 0) { return ::qHash(int(s), seed); }
inline size_t qHash(EmailActionItemSource s, size_t seed = 0) { return ::qHash(int(s), seed); }

struct EmailActionItem {
    QUuid id;
    QUuid messageId; // row id of the message
    QUuid accountId;
    QString title;
    QString titleKey; // duplicate key; fixed at construction
    std::optional<QDateTime> dueAt;
    EmailActionItemState state = EmailActionItemState::open;
    EmailActionItemSource source = EmailActionItemSource::manual;
    std::optional<QDateTime> snoozedUntil;
    std::optional<QDateTime> completedAt;
    QDateTime createdAt;
    QDateTime updatedAt;

    // The constructor's arguments; an absent titleKey becomes normalizedTitleKey(title).
    struct Fields {
        QUuid id = uuid::create();
        QUuid messageId;
        QUuid accountId;
        QString title;
        std::optional<QString> titleKey;
        std::optional<QDateTime> dueAt;
        EmailActionItemState state = EmailActionItemState::open;
        EmailActionItemSource source = EmailActionItemSource::manual;
        std::optional<QDateTime> snoozedUntil;
        std::optional<QDateTime> completedAt;
        QDateTime createdAt = clock::now();
        QDateTime updatedAt = clock::now();
    };

    EmailActionItem() : EmailActionItem(Fields{}) {}
    explicit EmailActionItem(Fields fields);

    // open: always; done: never; snoozed: once snoozedUntil <= now (always without snoozedUntil).
    bool isActive(const QDateTime &now) const;
    // Lower-cased letters, marks and numbers of every script, split at white space and line breaks,
    // joined by one blank; everything else (punctuation, symbols, emoji) dropped.
    static QString normalizedTitleKey(const QString &title);

    bool operator==(const EmailActionItem &other) const;

    QJsonObject toJson(json::DateCoding dates = json::DateCoding::sinceReferenceDate) const;
    static std::optional<EmailActionItem> fromJson(const QJsonObject &object, QString *error = nullptr,
                                                   json::DateCoding dates = json::DateCoding::sinceReferenceDate);
};

} // namespace orvelle
