#include "database/message_queries_upkeep.h"

#include "database/email_deduplication_service.h"

namespace orvelle::MessageQueries {

namespace {

// Copies of a message are found by their stored badge key, 'mid:' || LOWER(TRIM(message_id)) for
// every row whose Message-ID is not blank (idx_messages_badge_key holds it for every row).

// Unread copies in a living folder take the read state of a read orphan with the same Message-ID.
const char kInheritReadState[] = R"(    UPDATE email_messages AS current
    SET is_read = 1,
        updated_at = MAX(
            current.updated_at,
            COALESCE((
                SELECT MAX(orphan.updated_at)
                FROM email_messages AS orphan
                LEFT JOIN email_folders AS orphan_folder
                  ON orphan_folder.id = orphan.folder_id
                WHERE orphan_folder.id IS NULL
                  AND orphan.account_id = current.account_id
                  AND orphan.is_read = 1
                  AND TRIM(COALESCE(orphan.message_id, '')) != ''
                  AND orphan.badge_key = 'mid:' || LOWER(TRIM(current.message_id))
            ), current.updated_at)
        )
    WHERE current.folder_id IS NOT NULL
      AND EXISTS (
          SELECT 1 FROM email_folders AS current_folder
          WHERE current_folder.id = current.folder_id
      )
      AND current.is_read = 0
      AND TRIM(COALESCE(current.message_id, '')) != ''
      AND EXISTS (
          SELECT 1
          FROM email_messages AS orphan
          LEFT JOIN email_folders AS orphan_folder
            ON orphan_folder.id = orphan.folder_id
          WHERE orphan_folder.id IS NULL
            AND orphan.account_id = current.account_id
            AND orphan.is_read = 1
            AND TRIM(COALESCE(orphan.message_id, '')) != ''
            AND orphan.badge_key = 'mid:' || LOWER(TRIM(current.message_id))
      ))";

// Each orphan that has a living copy, with the copy that takes over its user state (inbox first).
const char kOrphansWithLivingCopy[] = R"(    SELECT orphan.id AS orphan_id,
           (SELECT living.id
            FROM email_messages AS living
            INNER JOIN email_folders AS living_folder ON living_folder.id = living.folder_id
            WHERE living.account_id = orphan.account_id
              AND TRIM(COALESCE(living.message_id, '')) != ''
              AND living.badge_key = 'mid:' || LOWER(TRIM(orphan.message_id))
            ORDER BY CASE WHEN living_folder.type = 'inbox' THEN 0 ELSE 1 END, living.rowid
            LIMIT 1) AS living_id
    FROM email_messages AS orphan
    LEFT JOIN email_folders AS orphan_folder ON orphan_folder.id = orphan.folder_id
    WHERE orphan_folder.id IS NULL
      AND TRIM(COALESCE(orphan.message_id, '')) != '')";

const char kDeleteOrphanCopies[] = R"(    DELETE FROM email_messages
    WHERE (
        folder_id IS NULL
        OR NOT EXISTS (
            SELECT 1 FROM email_folders f
            WHERE f.id = email_messages.folder_id
        )
    )
      AND TRIM(COALESCE(message_id, '')) != ''
      AND EXISTS (
          SELECT 1 FROM email_messages e2
          WHERE e2.account_id = email_messages.account_id
            AND TRIM(COALESCE(e2.message_id, '')) != ''
            AND e2.badge_key = 'mid:' || LOWER(TRIM(email_messages.message_id))
            AND e2.folder_id IS NOT NULL
            AND EXISTS (
                SELECT 1 FROM email_folders f2
                WHERE f2.id = e2.folder_id
            )
      ))";

const char kMoveOrphansToInbox[] = R"(    UPDATE email_messages
    SET folder_id = (
        SELECT id FROM email_folders
        WHERE account_id = email_messages.account_id AND type = 'inbox'
        LIMIT 1
    )
    WHERE (
        folder_id IS NULL
        OR NOT EXISTS (
            SELECT 1 FROM email_folders f
            WHERE f.id = email_messages.folder_id
        )
    )
      AND EXISTS (
          SELECT 1 FROM email_folders
          WHERE account_id = email_messages.account_id AND type = 'inbox'
      ))";

} // namespace

OrphanRepair repairOrphanMessages(SqliteConnection &db)
{
    OrphanRepair out;
    db.execute(QString::fromUtf8(kInheritReadState));
    out.inherited = db.changes();
    // An orphan about to go may carry stars, tags, a note or labels: they move to the
    // living copy first, as in the duplicate clean-up.
    for (const SqliteRow &row : db.query(QString::fromUtf8(kOrphansWithLivingCopy))) {
        const auto orphan = row[QStringLiteral("orphan_id")].text();
        const auto living = row[QStringLiteral("living_id")].text();
        if (orphan && living)
            EmailDeduplicationService::mergeInto(*living, {*orphan}, db);
    }
    db.execute(QString::fromUtf8(kDeleteOrphanCopies));
    out.deleted = db.changes();
    db.execute(QString::fromUtf8(kMoveOrphansToInbox));
    out.moved = db.changes();
    return out;
}

} // namespace orvelle::MessageQueries
