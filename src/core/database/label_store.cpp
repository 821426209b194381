/*
 * Keeps an in-memory list of labels in step with two tables, for code on the main thread. Each
 * operation sends a job to the database queue, waits for it, and changes m_labels only after the
 * job has succeeded, so a failed write leaves the list as it was. Jobs work on copies of their
 * inputs and never touch m_labels. The store may be destroyed while an operation waits, so code
 * that goes on to use the list checks a QPointer first. Links between labels and messages are not
 * cached; they are read from the table when asked for.
 */
#include "database/label_store.h"

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"

#include <QPointer>

namespace orvelle {

namespace {
constexpr char kComponent[] = "LabelStore";

// The prefixes hold non-ASCII text in UTF-8, so they are decoded with fromUtf8; a Latin-1
// conversion would garble them.
void logFailure(const char *prefix, const DatabaseJobError &e)
{
    log::warning("⚠️", kComponent, QString::fromUtf8(prefix) + e.message);
}
} // namespace

LabelStore &LabelStore::shared()
{
    // The static initialiser runs once and the instance is never deleted. The task from
    // loadLabels() is dropped, so the first caller can still see an empty list and has to listen
    // for labelsChanged(). If the database is not open at that moment, the list stays empty until
    // loadLabels() is called again.
    static LabelStore *instance = [] {
        auto *store = new LabelStore(EmailDatabase::shared());
        store->loadLabels();
        return store;
    }();
    return *instance;
}

LabelStore::LabelStore(EmailDatabase &database, QObject *parent) : QObject(parent), m_database(database) {}

EmailLabel LabelStore::decodeLabel(const SqliteRow &r)
{
    // The fallback covers both a column absent from the row and one whose value gives no text.
    auto text = [&r](const char *column, const QString &fallback) {
        return r.contains(QLatin1String(column)) ? r[QLatin1String(column)].text().value_or(fallback) : fallback;
    };
    EmailLabel label;
    const auto idText = r.contains(QStringLiteral("id")) ? r[QStringLiteral("id")].text() : std::nullopt;
    const auto id = idText ? uuid::parse(*idText) : std::nullopt;
    // A missing or unparsable id does not reject the row: it gets a fresh UUID, a different one on
    // each decode.
    label.id = id ? *id : uuid::create();
    label.name = text("name", QString());
    label.colorHex = text("color_hex", QString(EmailLabel::defaultColorHex));
    label.systemImage = text("system_image", QString(EmailLabel::defaultSystemImage));
    label.usageCount = r.contains(QStringLiteral("usage_count")) ? r[QStringLiteral("usage_count")].toInteger() : 0;
    label.createdAt = clock::fromSeconds(r.contains(QStringLiteral("created_at")) ? r[QStringLiteral("created_at")].toReal() : 0.0);
    return label;
}

QCoro::Task<void> LabelStore::loadLabels()
{
    if (!m_database.isOpen())
        co_return;
    // Tracks whether this store still exists after the await; a plain `this` could dangle by then.
    QPointer<LabelStore> self(this);
    auto reading = m_database.tryReadAsync([](SqliteConnection &db) {
        QList<EmailLabel> out;
        // Labels used 5, 5 and 2 times and named b, a and c come out as a, b, c. decodeLabel() is
        // static, so the job needs nothing from the store.
        for (const SqliteRow &r :
             db.query(QStringLiteral("SELECT * FROM email_labels ORDER BY usage_count DESC, name ASC")))
            out << decodeLabel(r);
        return out;
    });
    auto loaded = co_await std::move(reading);
    if (!loaded) {
        logFailure("加载标签失败: ", loaded.error());
        co_return;
    }
    if (!self)
        co_return;
    // Replaces the whole list in one step on success; after a failed read the previous list stays.
    m_labels = std::move(*loaded);
    Q_EMIT labelsChanged();
}

QCoro::Task<std::optional<EmailLabel>> LabelStore::createLabel(QString name, QString colorHex, QString systemImage)
{
    if (!m_database.isOpen())
        co_return std::nullopt;
    QPointer<LabelStore> self(this);
    EmailLabel label({.name = name, .colorHex = colorHex, .systemImage = systemImage, .usageCount = 0,
                      .createdAt = clock::now()});
    // The job holds its own copy of the label. The literal 0 matches the usageCount set above, and
    // created_at is stored in seconds, which decodeLabel() turns back into a time.
    auto inserting = m_database.tryWriteAsync([label](SqliteConnection &db) {
        db.execute(
            QStringLiteral("INSERT INTO email_labels (id, name, color_hex, system_image, usage_count, "
                           "created_at) VALUES (?, ?, ?, ?, 0, ?)"),
            {uuid::toText(label.id), label.name, label.colorHex, label.systemImage, clock::toSeconds(label.createdAt)});
    });
    if (const auto done = co_await std::move(inserting); !done) {
        logFailure("创建标签失败: ", done.error());
        co_return std::nullopt;
    }
    // The row is stored even if the store has gone meanwhile, so the label is returned either way;
    // only the list and the signal need the store.
    if (self) {
        m_labels.prepend(label);
        Q_EMIT labelsChanged();
    }
    co_return label;
}

QCoro::Task<void> LabelStore::updateLabel(EmailLabel label)
{
    if (!m_database.isOpen())
        co_return;
    QPointer<LabelStore> self(this);
    auto updating = m_database.tryWriteAsync([label](SqliteConnection &db) {
        db.execute(QStringLiteral("UPDATE email_labels SET name = ?, color_hex = ?, system_image = ? WHERE id = ?"),
                   {label.name, label.colorHex, label.systemImage, uuid::toText(label.id)});
    });
    if (const auto done = co_await std::move(updating); !done) {
        logFailure("更新标签失败: ", done.error());
        co_return;
    }
    if (!self)
        co_return;
    for (EmailLabel &l : m_labels) {
        if (l.id == label.id) {
            l = label;
            Q_EMIT labelsChanged();
            break;
        }
    }
}

QCoro::Task<void> LabelStore::deleteLabel(EmailLabel label)
{
    if (!m_database.isOpen())
        co_return;
    QPointer<LabelStore> self(this);
    // Both deletes run in one job; the second clears the link rows by label_id, so none is left
    // naming the deleted label.
    auto deleting = m_database.tryWriteAsync([id = uuid::toText(label.id)](SqliteConnection &db) {
        db.execute(QStringLiteral("DELETE FROM email_labels WHERE id = ?"), {id});
        db.execute(QStringLiteral("DELETE FROM email_message_labels WHERE label_id = ?"), {id});
    });
    if (const auto done = co_await std::move(deleting); !done) {
        logFailure("删除标签失败: ", done.error());
        co_return;
    }
    if (!self)
        co_return;
    // removeIf() returns how many entries went, so a label that was not in the list causes no
    // signal.
    if (m_labels.removeIf([&label](const EmailLabel &l) { return l.id == label.id; }) > 0)
        Q_EMIT labelsChanged();
}

QCoro::Task<void> LabelStore::addLabel(EmailLabel label, QUuid messageId)
{
    if (!m_database.isOpen())
        co_return;
    QPointer<LabelStore> self(this);
    auto attaching = m_database.tryWriteAsync([id = uuid::toText(label.id),
                                               message = uuid::toText(messageId)](SqliteConnection &db) {
        db.execute(QStringLiteral("INSERT OR IGNORE INTO email_message_labels (message_id, label_id) VALUES (?, ?)"),
                   {message, id});
        // Runs even when the insert above was ignored: a label with count 3 applied twice to the
        // same message ends at 5.
        db.execute(QStringLiteral("UPDATE email_labels SET usage_count = usage_count + 1 WHERE id = ?"), {id});
    });
    if (const auto done = co_await std::move(attaching); !done) {
        logFailure("添加标签失败: ", done.error());
        co_return;
    }
    if (!self)
        co_return;
    for (EmailLabel &l : m_labels) {
        if (l.id == label.id) {
            // Repeats the SQL increment on the cached entry rather than copying the argument,
            // whose count may be older. The entry keeps its position; loadLabels() restores the
            // order by usage.
            l.usageCount += 1;
            Q_EMIT labelsChanged();
            break;
        }
    }
}

QCoro::Task<void> LabelStore::removeLabel(EmailLabel label, QUuid messageId)
{
    if (!m_database.isOpen())
        co_return;
    // No QPointer is needed, since nothing of the store is used after the await. Links are not
    // held in m_labels, so the list does not change and no signal follows.
    auto detaching = m_database.tryWriteAsync(
        [id = uuid::toText(label.id), message = uuid::toText(messageId)](SqliteConnection &db) {
            db.execute(QStringLiteral("DELETE FROM email_message_labels WHERE message_id = ? AND label_id = ?"),
                       {message, id});
        });
    if (const auto done = co_await std::move(detaching); !done) {
        logFailure("移除标签失败: ", done.error());
        co_return;
    }
}

QCoro::Task<QList<EmailLabel>> LabelStore::labelsForMessage(QUuid messageId)
{
    if (!m_database.isOpen())
        co_return QList<EmailLabel>{};
    // Goes to the tables, not to m_labels, so it works before the list has loaded. The inner join
    // skips links whose label row no longer exists.
    auto reading = m_database.tryReadAsync([message = uuid::toText(messageId)](SqliteConnection &db) {
        QList<EmailLabel> out;
        for (const SqliteRow &r : db.query(QStringLiteral("SELECT l.* FROM email_labels l JOIN email_message_labels ml "
                                                          "ON l.id = ml.label_id WHERE ml.message_id = ? "
                                                          "ORDER BY l.name ASC"),
                                           {message}))
            out << decodeLabel(r);
        return out;
    });
    auto labels = co_await std::move(reading);
    // A failed read yields the empty list.
    co_return labels ? std::move(*labels) : QList<EmailLabel>{};
}

} // namespace orvelle
