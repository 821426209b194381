/*
 * Keeps translations in a table so that a text already translated can be shown again without
 * another request. sourceFingerprint turns the source text into the last part of the row key;
 * cachedTranslation and storeTranslation take that digest as given and do not recompute it, so
 * both must be handed the digest of the same text to meet on one row. Each builds its statement as
 * a task for the database queue and awaits it. A failure ends in the log, not in the caller.
 */
#include "database/email_translation_cache_service.h"

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"

#include <QCryptographicHash>

namespace orvelle {

EmailTranslationCacheService &EmailTranslationCacheService::shared()
{
    // Built on the first call and shared afterwards; it holds only a reference, so the database
    // must outlive it.
    static EmailTranslationCacheService instance(EmailDatabase::shared());
    return instance;
}

EmailTranslationCacheService::EmailTranslationCacheService(EmailDatabase &database) : m_database(database) {}

QString EmailTranslationCacheService::sourceFingerprint(const QString &sourceText)
{
    // One changed space gives a different digest, so an edited text misses the old row instead of
    // getting its stale translation.
    return QString::fromLatin1(QCryptographicHash::hash(sourceText.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QCoro::Task<std::optional<CachedEmailTranslation>>
EmailTranslationCacheService::cachedTranslation(QUuid messageId, QString targetLanguage, QString fingerprint)
{
    // The key is captured by value because the lambda runs later on the database queue.
    auto reading = m_database.tryReadAsync(
        [messageId, targetLanguage, fingerprint](SqliteConnection &db) -> std::optional<CachedEmailTranslation> {
            const auto rows = db.query(QStringLiteral("SELECT translated_text, source_language FROM "
                                                      "email_translation_cache WHERE message_id = ? AND "
                                                      "target_language = ? AND source_fingerprint = ? LIMIT 1"),
                                       {uuid::toText(messageId), targetLanguage, fingerprint});
            // No row is a successful read with an empty result, kept apart from a failed read: the
            // outer result carries the error, the inner optional the miss.
            if (rows.isEmpty())
                return std::nullopt;
            return CachedEmailTranslation{rows.first()[QStringLiteral("translated_text")].toText(),
                                          rows.first()[QStringLiteral("source_language")].text()};
        });
    auto cached = co_await std::move(reading);
    if (!cached) {
        log::warning("⚠️", "EmailTranslationCacheService",
                     QStringLiteral("读取翻译缓存失败: ") + cached.error().message);
        co_return std::nullopt;
    }
    co_return std::move(*cached);
}

QCoro::Task<void> EmailTranslationCacheService::storeTranslation(QUuid messageId, QString targetLanguage,
                                                                 QString fingerprint,
                                                                 std::optional<QString> sourceLanguage,
                                                                 QString translatedText)
{
    // One reading serves both time columns. On conflict only updated_at is taken over: stored at
    // 100 and again at 250, the row reads created_at 100, updated_at 250.
    const double now = clock::nowSeconds();
    auto writing = m_database.tryWriteAsync([=](SqliteConnection &db) {
        // SQLite accepts this ON CONFLICT target only if a unique index or primary key covers
        // exactly these three columns; without one the statement fails and nothing is cached.
        db.execute(QStringLiteral("INSERT INTO email_translation_cache (message_id, target_language, "
                                  "source_fingerprint, source_language, translated_text, created_at, updated_at) "
                                  "VALUES (?, ?, ?, ?, ?, ?, ?) "
                                  "ON CONFLICT(message_id, target_language, source_fingerprint) DO UPDATE SET "
                                  "source_language = excluded.source_language, "
                                  "translated_text = excluded.translated_text, updated_at = excluded.updated_at"),
                   {uuid::toText(messageId), targetLanguage, fingerprint, SqliteValue(sourceLanguage), translatedText,
                    now, now});
    });
    if (const auto written = co_await std::move(writing); !written)
        log::warning("⚠️", "EmailTranslationCacheService",
                     QStringLiteral("写入翻译缓存失败: ") + written.error().message);
}

} // namespace orvelle
