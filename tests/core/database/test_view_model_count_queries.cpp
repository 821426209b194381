// The sidebar's counts on real SQLite files: a folder's own count equals what the grouped count
// over every folder gave it.
#include "database/email_message_queries.h"
#include "database/email_message_row.h"
#include "database_test_support.h"
#include "platform/uuid.h"
#include "test_registry.h"

#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// One stored row. The flags are written as they are given, after the row is saved.
struct Copy {
    std::optional<QString> messageId;
    int folder = 0; // 0: inbox, 1: archive, 2: the other account's inbox
    SqliteValue read = 0;
    SqliteValue attachments = 0;
    SqliteValue starred = 0;
    const char *state = ""; // "deleted", "spam", "draft"
    QString subject = QStringLiteral("Hello");
    int minute = 0;
};

struct Fixture {
    std::unique_ptr<EmailDatabase> db;
    QUuid account;
    QUuid otherAccount;
    QUuid folders[3];
};

Fixture makeFixture(const QString &name)
{
    Fixture f;
    f.db = openFreshDatabase(name);
    f.account = insertAccount(*f.db);
    f.otherAccount = insertAccount(*f.db);
    f.folders[0] = insertFolder(*f.db, f.account, QStringLiteral("INBOX"));
    f.folders[1] = insertFolder(*f.db, f.account, QStringLiteral("Archive"));
    f.folders[2] = insertFolder(*f.db, f.otherAccount, QStringLiteral("INBOX"));
    return f;
}

void store(Fixture &f, const QList<Copy> &copies)
{
    f.db->write([&](SqliteConnection &c) {
        for (const Copy &copy : copies) {
            EmailMessage m = makeMessage(copy.folder == 2 ? f.otherAccount : f.account, f.folders[copy.folder],
                                         copy.messageId, copy.subject);
            m.date = m.date.addSecs(60 * copy.minute);
            m.isDeleted = qstrcmp(copy.state, "deleted") == 0;
            m.isSpam = qstrcmp(copy.state, "spam") == 0;
            m.isDraft = qstrcmp(copy.state, "draft") == 0;
            EmailMessageRow::upsert(c, m);
            c.execute(QStringLiteral(
                          "UPDATE email_messages SET is_read = ?, has_attachments = ?, is_starred = ? WHERE id = ?"),
                      {copy.read, copy.attachments, copy.starred, uuid::toText(m.id)});
        }
    });
}

QString mid(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace

class TestViewModelCountQueries : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The sidebar counts each folder by itself; the count equals the one the grouped count over
    // every folder gave (0 for a folder without rows), deleted and junk rows left out, drafts kept.
    void folderCountsMatchTheGroupedCount()
    {
        Fixture f = makeFixture(QStringLiteral("folder-counts"));
        const QUuid empty = insertFolder(*f.db, f.account, QStringLiteral("Empty"));
        store(f,
              {{mid("<a@x>"), 0},
               {mid("<a@x>"), 1},
               {mid("<b@x>"), 0, 1, 0, 0, "deleted"},
               {mid("<c@x>"), 0, 1, 0, 0, "spam"},
               {mid("<d@x>"), 1, 0, 0, 0, "draft"},
               {mid("<e@x>"), 2},
               {mid("<e@x>"), 2, 1}});
        f.db->write([&](SqliteConnection &c) {
            EmailMessageRow::upsert(c, makeMessage(f.account, std::nullopt, mid("<f@x>")));
        });
        const QHash<QString, qint64> byFolder = f.db->read([](SqliteConnection &c) {
            QHash<QString, qint64> out;
            for (const SqliteRow &row : c.query(QStringLiteral("SELECT folder_id, COUNT(*) FROM email_messages "
                                                               "WHERE is_deleted = 0 AND is_spam = 0 GROUP BY "
                                                               "folder_id")))
                out.insert(row[0].toText(), row[1].toInteger());
            return out;
        });
        const QList<QPair<QUuid, QUuid>> folders{
            {f.folders[0], f.account}, {f.folders[1], f.account}, {f.folders[2], f.otherAccount}, {empty, f.account}};
        const QList<qint64> expected{1, 2, 2, 0};
        for (int i = 0; i < folders.size(); ++i) {
            const auto &[folder, account] = folders.at(i);
            for (const QString &type : {QStringLiteral("inbox"), QStringLiteral("custom")}) {
                const qint64 own = f.db->read([&](SqliteConnection &c) {
                    return EmailMessageQueries::countFolderMessages(c, folder, account, type);
                });
                QCOMPARE(own, byFolder.value(uuid::toText(folder), 0));
                QCOMPARE(own, expected.at(i));
            }
        }
    }
};

ORVELLE_TEST(TestViewModelCountQueries)
#include "test_view_model_count_queries.moc"
