#pragma once
// EmailTranslationCacheService: AI translations of message texts in email_translation_cache, keyed
// by (message row id, target language, SHA-256 of the exact source text). Rows never expire; they
// go with their message row. Lookups and stores never throw: failures are logged and read as a
// miss or dropped. Coroutines started on the main thread; the statements run on the database queue.
#include "database/email_database.h"

#include <QCoroTask>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle {

struct CachedEmailTranslation {
    QString translatedText;
    std::optional<QString> sourceLanguage;
};

class EmailTranslationCacheService
{
public:
    static EmailTranslationCacheService &shared();
    explicit EmailTranslationCacheService(EmailDatabase &database);

    // 64 lower-case hex digits of SHA-256 over the UTF-8 bytes, text taken exactly as given.
    static QString sourceFingerprint(const QString &sourceText);

    QCoro::Task<std::optional<CachedEmailTranslation>> cachedTranslation(QUuid messageId, QString targetLanguage,
                                                                         QString sourceFingerprint);
    // Upsert: a second store of the same key replaces text, language and updated_at, keeps created_at.
    QCoro::Task<void> storeTranslation(QUuid messageId, QString targetLanguage, QString sourceFingerprint,
                                       std::optional<QString> sourceLanguage, QString translatedText);

private:
    EmailDatabase &m_database;
};

} // namespace orvelle
