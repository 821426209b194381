// The statements of the view models on email_messages.
#include "database/message_queries_for_viewmodel.h"

#include "database/email_message_queries.h"
#include "platform/uuid.h"

#include <algorithm>
#include <string>

namespace orvelle::MessageQueries {

namespace {

// What MAX(flag) = 0 and MAX(flag) = 1 make of one mail's copies: the largest number among them,
// and whether a text or blob, which sorts above every number, was there too. NULL counts for
// nothing, as in MAX.
class FlagMaximum
{
public:
    void add(const SqliteStatement::Cell &cell)
    {
        switch (cell.type) {
        case SqliteValue::Type::integer:
        case SqliteValue::Type::real:
            m_largest = m_numeric ? std::max(m_largest, cell.number) : cell.number;
            m_numeric = true;
            break;
        case SqliteValue::Type::text:
        case SqliteValue::Type::blob:
            m_aboveNumbers = true;
            break;
        case SqliteValue::Type::null:
            break;
        }
    }
    bool is(double value) const { return m_numeric && !m_aboveNumbers && m_largest == value; }

private:
    bool m_numeric = false;
    bool m_aboveNumbers = false;
    double m_largest = 0;
};

} // namespace

std::array<qint64, 3> virtualFolderCounts(SqliteConnection &db, const QUuid &accountId)
{
    // SQLite's grouping with three MAX aggregates costs about three times the ordered read of the
    // index itself; the runs of equal keys are the groups, so they are folded here as they come.
    std::array<qint64, 3> counts{};
    FlagMaximum read, attachments, starred;
    bool inMail = false;
    const auto closeMail = [&] {
        if (!inMail)
            return;
        counts[0] += read.is(0) ? 1 : 0;
        counts[1] += attachments.is(1) ? 1 : 0;
        counts[2] += starred.is(1) ? 1 : 0;
        read = attachments = starred = FlagMaximum();
    };
    std::string key; // keeps its buffer from mail to mail
    SqliteStatement &rows = db.cached(EmailMessageQueries::virtualFolderKeysSql());
    rows.bindAll({uuid::toText(accountId)});
    while (rows.step()) {
        const QByteArrayView rowKey = rows.textBytes(0);
        if (!inMail || rowKey != QByteArrayView(key.data(), qsizetype(key.size()))) {
            closeMail();
            key.assign(rowKey.data(), size_t(rowKey.size()));
            inMail = true;
        }
        read.add(rows.cell(1));
        attachments.add(rows.cell(2));
        starred.add(rows.cell(3));
    }
    closeMail();
    rows.reset();
    rows.clearBindings();
    return counts;
}

std::optional<SqliteRow> currentMessageRow(SqliteConnection &db, const QUuid &id)
{
    return db.queryOne(QStringLiteral("SELECT * FROM email_messages WHERE id = ?"), {uuid::toText(id)});
}

} // namespace orvelle::MessageQueries
