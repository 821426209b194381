/*
 * Runs SQL through SQLite's prepared statements: the constructor compiles the text, values are
 * bound to its parameters, step() walks the rows and the column readers decode the current one.
 * execute() and query() chain these steps, from bindAll() to a final reset and cleared bindings.
 * Texts that bindAll() encodes lie in m_boundText, where SQLite reads them in place, so that
 * buffer must stay untouched until the bindings are gone. A default or moved-from object has a
 * null m_stmt: its counts are 0 and step() throws. Failures in preparing, binding and stepping
 * become SqliteError.
 */
#include "platform/sqlite_statement.h"

#include <QStringEncoder>
#include <sqlite3.h>

namespace orvelle {

namespace {

// The text bindAll encodes itself: one without surrogates, whose UTF-8 the encoder gives exactly as
// QString::toUtf8 does (a lone surrogate becomes '?' there and U+FFFD in the encoder).
const QString *ownEncoding(const SqliteValue &value)
{
    const QString *text = value.textData();
    if (!text)
        return nullptr;
    for (const QChar c : *text)
        if (c.isSurrogate())
            return nullptr;
    return text;
}

} // namespace

// A throw from this constructor skips the destructor, so a handle already obtained has to be
// finalized by hand first.
SqliteStatement::SqliteStatement(sqlite3 *db, const QString &sql) : m_db(db), m_sql(sql)
{
    const QByteArray utf8 = sql.toUtf8();
    const char *tail = nullptr;
    // The persistent flag tells SQLite that the statement will be kept and reused. On return, tail
    // points into utf8, which therefore has to live until the check below is done.
    const int rc = sqlite3_prepare_v3(db, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &m_stmt, &tail);
    if (rc != SQLITE_OK) {
        m_stmt = nullptr;
        fail(rc);
    }
    // SQLite reports success with a null handle when the text holds only whitespace or comments.
    if (!m_stmt)
        throw SqliteError(SQLITE_MISUSE, SQLITE_MISUSE, QStringLiteral("empty statement"), sql);
    // "SELECT 1; SELECT 2" leaves " SELECT 2" and throws; blanks after the semicolon trim to
    // nothing and pass.
    if (tail && QByteArray(tail).trimmed().size() > 0) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        throw SqliteError(SQLITE_MISUSE, SQLITE_MISUSE,
                          QStringLiteral("more than one statement; use executeScript()"), sql);
    }
}

// The flag is shared, not copied, so step() sees changes made to it after the statement was
// prepared.
SqliteStatement::SqliteStatement(sqlite3 *db, const QString &sql, std::shared_ptr<const bool> queryOnly)
    : SqliteStatement(db, sql)
{
    m_queryOnly = std::move(queryOnly);
}

// Pointers SQLite holds into m_boundText survive the move, because a moved QByteArray hands over
// its buffer without relocating the bytes. The source is left with null handles, so its destructor
// finalizes nothing.
SqliteStatement::SqliteStatement(SqliteStatement &&other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_stmt(std::exchange(other.m_stmt, nullptr)),
      m_sql(std::move(other.m_sql)), m_names(std::move(other.m_names)), m_queryOnly(std::move(other.m_queryOnly)),
      m_boundText(std::move(other.m_boundText))
{
}

SqliteStatement &SqliteStatement::operator=(SqliteStatement &&other) noexcept
{
    // Assigning to itself must do nothing, or the object would keep a handle it had just
    // finalized.
    if (this != &other) {
        // The old statement goes first, since its bindings may point into the m_boundText replaced
        // below.
        if (m_stmt)
            sqlite3_finalize(m_stmt);
        m_db = std::exchange(other.m_db, nullptr);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_sql = std::move(other.m_sql);
        m_names = std::move(other.m_names);
        m_queryOnly = std::move(other.m_queryOnly);
        m_boundText = std::move(other.m_boundText);
    }
    return *this;
}

SqliteStatement::~SqliteStatement()
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

// Reads the connection's last error, so no other SQLite call may come between the failing one and
// this. Without a connection the message is derived from the code alone. The low byte of a result
// code is its primary code: 2067 (SQLITE_CONSTRAINT_UNIQUE) & 0xff gives 19, SQLITE_CONSTRAINT.
void SqliteStatement::fail(int rc) const
{
    const int extended = m_db ? sqlite3_extended_errcode(m_db) : rc;
    const QString message = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
    throw SqliteError(rc & 0xff, extended, message, m_sql);
}

// Judges the compiled statement, so the refusal comes before anything has run. It takes a raw
// handle and can therefore check a statement that no SqliteStatement wraps.
void SqliteStatement::refuseWrite(sqlite3_stmt *statement, const QString &sql)
{
    if (!sqlite3_stmt_readonly(statement) && sqlite3_stmt_isexplain(statement) == 0)
        throw SqliteError(SQLITE_READONLY, SQLITE_READONLY, QStringLiteral("attempt to write a readonly database"),
                          sql);
}

// False without a statement. SQLite judges direct changes to the database file, so a plain BEGIN
// or COMMIT counts as read-only.
bool SqliteStatement::isReadOnly() const
{
    return m_stmt && sqlite3_stmt_readonly(m_stmt);
}

int SqliteStatement::parameterCount() const
{
    return m_stmt ? sqlite3_bind_parameter_count(m_stmt) : 0;
}

// With two parameters, 1 and 2 pass while 0 and 3 throw. Without a statement the count is 0, so
// any index throws before a null handle could reach the bind calls.
void SqliteStatement::checkParameter(int index) const
{
    if (index < 1 || index > parameterCount())
        throw SqliteError(SQLITE_RANGE, SQLITE_RANGE,
                          QStringLiteral("parameter %1 out of range (statement has %2)").arg(index).arg(parameterCount()), m_sql);
}

// Text and blob contents are copied into SQLite here, so the argument may die right after the
// call. A binding survives reset() and lasts until it is replaced or cleared. SQLite refuses to
// bind between a step() that gave a row and the next reset(), which ends in fail().
void SqliteStatement::bind(int index, const SqliteValue &value)
{
    checkParameter(index);
    int rc = SQLITE_OK;
    switch (value.type()) {
    case SqliteValue::Type::null:
        rc = sqlite3_bind_null(m_stmt, index);
        break;
    case SqliteValue::Type::integer:
        rc = sqlite3_bind_int64(m_stmt, index, *value.integer());
        break;
    case SqliteValue::Type::real:
        rc = sqlite3_bind_double(m_stmt, index, *value.real());
        break;
    case SqliteValue::Type::text: {
        // These bytes die at the end of the case, hence SQLITE_TRANSIENT: SQLite takes its own
        // copy before returning.
        const QByteArray utf8 = value.textData()->toUtf8();
        rc = sqlite3_bind_text64(m_stmt, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    }
    case SqliteValue::Type::blob: {
        const QByteArray bytes = *value.blob();
        // An empty QByteArray has no data pointer; SQLite would bind NULL for it.
        rc = bytes.isEmpty() ? sqlite3_bind_zeroblob(m_stmt, index, 0)
                             : sqlite3_bind_blob64(m_stmt, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
        break;
    }
    }
    if (rc != SQLITE_OK)
        fail(rc);
}

// A name without a prefix takes the first match: "id" finds ":id" before "@id", so a statement
// using both needs the prefix spelled out to reach the second. SQLite answers 0 for an unknown
// name, and that becomes an exception here.
int SqliteStatement::parameterIndex(const QString &name) const
{
    int index = 0;
    const QChar first = name.isEmpty() ? QChar() : name.at(0);
    if (first == QLatin1Char(':') || first == QLatin1Char('@') || first == QLatin1Char('$')) {
        index = sqlite3_bind_parameter_index(m_stmt, name.toUtf8().constData());
    } else {
        for (const char *prefix : {":", "@", "$"}) {
            index = sqlite3_bind_parameter_index(m_stmt, QByteArray(QByteArray(prefix) + name.toUtf8()).constData());
            if (index > 0)
                break;
        }
    }
    if (index <= 0)
        throw SqliteError(SQLITE_RANGE, SQLITE_RANGE, QStringLiteral("no parameter named \"%1\"").arg(name), m_sql);
    return index;
}

void SqliteStatement::bind(const QString &name, const SqliteValue &value)
{
    bind(parameterIndex(name), value);
}

// Goes over the arguments twice: first to add up an upper bound of their encoded sizes, then to
// encode and bind. A parameter that gets no argument stays NULL, as too few values are not an
// error.
void SqliteStatement::bindAll(const SqliteArguments &arguments)
{
    // Both calls must precede the rest: SQLite rejects bindings on a statement in mid-run, and its
    // old pointers into m_boundText have to be dropped before that buffer is replaced.
    reset();
    clearBindings();
    if (arguments.positional.size() > parameterCount())
        throw SqliteError(SQLITE_RANGE, SQLITE_RANGE,
                          QStringLiteral("%1 arguments for %2 parameters").arg(arguments.positional.size()).arg(parameterCount()), m_sql);
    // The texts are encoded into one buffer, sized first so that it never moves, and bound where
    // they lie. The room counts every text: a text with a surrogate, copied instead, leaves its
    // share unused rather than the texts being scanned twice.
    QStringEncoder utf8(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    qsizetype room = 0;
    for (const SqliteValue &value : arguments.positional)
        if (const QString *text = value.textData())
            room += utf8.requiredSpace(text->size());
    for (const auto &[name, value] : arguments.named)
        if (const QString *text = value.textData())
            room += utf8.requiredSpace(text->size());
    m_boundText = QByteArray(room, Qt::Uninitialized);
    char *out = m_boundText.data();
    auto bindValue = [&](int index, const SqliteValue &value) {
        const QString *text = ownEncoding(value);
        if (!text) {
            bind(index, value);
            return;
        }
        checkParameter(index);
        // Texts lie back to back without terminators, so the length is what separates them: "ab"
        // takes bytes 0 and 1, a following "é" bytes 2 and 3, and the next text starts at 4.
        char *const start = out;
        out = utf8.appendToBuffer(out, *text);
        const int rc =
            sqlite3_bind_text64(m_stmt, index, start, sqlite3_uint64(out - start), SQLITE_STATIC, SQLITE_UTF8);
        if (rc != SQLITE_OK)
            fail(rc);
    };
    for (int i = 0; i < arguments.positional.size(); ++i)
        bindValue(i + 1, arguments.positional.at(i));
    // Named values come last, so a parameter given both ways ends up with the named one.
    for (const auto &[name, value] : arguments.named)
        bindValue(parameterIndex(name), value);
}

// SQLite lets go of its pointers before the buffer they point into is released. The callers here
// reset first, so no running statement loses a text it is still reading.
void SqliteStatement::clearBindings()
{
    if (m_stmt)
        sqlite3_clear_bindings(m_stmt);
    m_boundText = QByteArray();
}

void SqliteStatement::reset()
{
    // The error of the last step was already reported by step(); reset only rewinds.
    if (m_stmt)
        sqlite3_reset(m_stmt);
}

bool SqliteStatement::step()
{
    if (!m_stmt)
        throw SqliteError(SQLITE_MISUSE, SQLITE_MISUSE, QStringLiteral("statement not prepared"));
    // The flag is read at each step, so turning it on also stops a statement prepared earlier.
    if (m_queryOnly && *m_queryOnly)
        refuseWrite(m_stmt, m_sql);
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Code and message are copied before the reset, because later calls on the connection can
    // replace them. The reset leaves the statement ready to be bound and run again.
    const int extended = sqlite3_extended_errcode(m_db);
    const QString message = QString::fromUtf8(sqlite3_errmsg(m_db));
    sqlite3_reset(m_stmt);
    throw SqliteError(rc & 0xff, extended, message, m_sql);
}

// If step() throws, the last two calls are skipped: the bindings then stay until the next
// bindAll() or clearBindings(), or the statement's end.
void SqliteStatement::execute(const SqliteArguments &arguments)
{
    bindAll(arguments);
    while (step()) {
    }
    reset();
    clearBindings();
}

QList<SqliteRow> SqliteStatement::query(const SqliteArguments &arguments)
{
    bindAll(arguments);
    QList<SqliteRow> rows;
    while (step())
        rows.append(row());
    // The rows are copies by now, so rewinding does not affect them.
    reset();
    clearBindings();
    return rows;
}

int SqliteStatement::columnCount() const
{
    return m_stmt ? sqlite3_column_count(m_stmt) : 0;
}

QString SqliteStatement::columnName(int index) const
{
    checkColumn(index);
    return QString::fromUtf8(sqlite3_column_name(m_stmt, index));
}

// The exact pass runs over all columns first: with columns "ID" and "id", the name "id" gives 1,
// not 0. Among equal names the leftmost wins.
int SqliteStatement::columnIndex(const QString &name) const
{
    const int count = columnCount();
    for (int i = 0; i < count; ++i) {
        if (columnName(i) == name)
            return i;
    }
    for (int i = 0; i < count; ++i) {
        if (columnName(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// A statement that returns no columns has a count of 0, so any index throws.
void SqliteStatement::checkColumn(int index) const
{
    if (index < 0 || index >= columnCount())
        throw SqliteError(SQLITE_RANGE, SQLITE_RANGE, QStringLiteral("column index %1 out of range").arg(index), m_sql);
}

SqliteValue::Type SqliteStatement::columnType(int index) const
{
    checkColumn(index);
    switch (sqlite3_column_type(m_stmt, index)) {
    case SQLITE_INTEGER: return SqliteValue::Type::integer;
    case SQLITE_FLOAT: return SqliteValue::Type::real;
    case SQLITE_TEXT: return SqliteValue::Type::text;
    case SQLITE_BLOB: return SqliteValue::Type::blob;
    default: return SqliteValue::Type::null;
    }
}

SqliteValue SqliteStatement::value(int index) const
{
    // The type is asked first, since SQLite's reading calls can convert the stored value.
    // columnType() also does the range check for this method.
    switch (columnType(index)) {
    case SqliteValue::Type::null:
        return SqliteValue();
    case SqliteValue::Type::integer:
        return SqliteValue(qint64(sqlite3_column_int64(m_stmt, index)));
    case SqliteValue::Type::real:
        return SqliteValue(sqlite3_column_double(m_stmt, index));
    case SqliteValue::Type::text: {
        // The text call has to come before the size call: it may convert the value to UTF-8, and
        // the size must be that of the converted bytes.
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, index));
        return SqliteValue(QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, index)));
    }
    case SqliteValue::Type::blob: {
        // A zero-length blob comes back as a null pointer with size 0. The result is still a blob,
        // not NULL, because the value holds a QByteArray.
        const auto *data = static_cast<const char *>(sqlite3_column_blob(m_stmt, index));
        return SqliteValue(QByteArray(data, sqlite3_column_bytes(m_stmt, index)));
    }
    }
    return SqliteValue();
}

namespace {
// A text value's UTF-8 as the row holds it: asking SQLite for text would first copy it to add a
// terminator (an allocation per column and row). Null when the text is not in UTF-8.
QByteArrayView inPlaceUtf8(sqlite3_value *value)
{
    if (sqlite3_value_encoding(value) != SQLITE_UTF8)
        return QByteArrayView();
    const auto *bytes = static_cast<const char *>(sqlite3_value_blob(value));
    const int size = sqlite3_value_bytes(value);
    // SQLite gives a null pointer for empty text too. The view over "" is empty but not null, so
    // callers don't mistake it for text in another encoding.
    return bytes ? QByteArrayView(bytes, size) : QByteArrayView("", 0);
}

// The same for any value: null when it is not text.
QByteArrayView inPlaceText(sqlite3_value *value)
{
    return sqlite3_value_type(value) == SQLITE_TEXT ? inPlaceUtf8(value) : QByteArrayView();
}
} // namespace

QByteArrayView SqliteStatement::textBytes(int index) const
{
    // The connection belongs to one thread, so the column's value can be read directly.
    if (const QByteArrayView text = inPlaceText(sqlite3_column_value(m_stmt, index)); !text.isNull())
        return text;
    // Reached for text in UTF-16 and for values that are not text. SQLite converts them, so the
    // integer 42 reads as "42", and a null pointer stands for NULL.
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, index));
    if (!data)
        return QByteArrayView();
    return QByteArrayView(data, sqlite3_column_bytes(m_stmt, index));
}

// Does no range check; cell() and cells() do it beforehand.
SqliteStatement::Cell SqliteStatement::cellAt(int index) const
{
    sqlite3_value *value = sqlite3_column_value(m_stmt, index);
    Cell out;
    switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
        out.type = SqliteValue::Type::integer;
        // A double is exact for integers up to 2^53: 9007199254740993 becomes 9007199254740992
        // here, while value() keeps all digits.
        out.number = double(sqlite3_value_int64(value));
        break;
    case SQLITE_FLOAT:
        out.type = SqliteValue::Type::real;
        out.number = sqlite3_value_double(value);
        break;
    case SQLITE_TEXT:
        // The value at hand, rather than a second look-up of the column.
        out.type = SqliteValue::Type::text;
        out.text = inPlaceUtf8(value);
        if (out.text.isNull())
            out.text = textBytes(index);
        break;
    case SQLITE_BLOB:
        out.type = SqliteValue::Type::blob;
        break;
    default:
        out.type = SqliteValue::Type::null;
        break;
    }
    return out;
}

SqliteStatement::Cell SqliteStatement::cell(int index) const
{
    checkColumn(index);
    return cellAt(index);
}

void SqliteStatement::cells(Cell *out, int count) const
{
    if (count <= 0)
        return;
    // Checking the last index covers the whole range, as the loop starts at 0: for a count of 3,
    // index 2 is tested.
    checkColumn(count - 1);
    for (int i = 0; i < count; ++i)
        out[i] = cellAt(i);
}

SqliteValue SqliteStatement::value(const QString &name) const
{
    const int index = columnIndex(name);
    if (index < 0)
        throw SqliteError(SQLITE_RANGE, SQLITE_RANGE, QStringLiteral("no column named \"%1\"").arg(name), m_sql);
    return value(index);
}

SqliteRow SqliteStatement::row() const
{
    const int count = columnCount();
    // The names are built once and shared by the rows, then rebuilt when the column count differs.
    // Each row holds the list through its own shared pointer, so it may outlive the statement.
    if (!m_names || m_names->size() != count) {
        QStringList names;
        for (int i = 0; i < count; ++i)
            names << columnName(i);
        m_names = QSharedPointer<const QStringList>::create(std::move(names));
    }
    QList<SqliteValue> values;
    values.reserve(count);
    for (int i = 0; i < count; ++i)
        values.append(value(i));
    return SqliteRow(m_names, std::move(values));
}

} // namespace orvelle
