/*
 * Exercises the SQLite wrapper from single values up to files shared between processes: typed
 * reads, binding, the statement cache, the escaped_like SQL function, query-only mode,
 * transactions, time limits, write counts and introspection. All but two tests open their own
 * ":memory:" database and so can't affect each other; those two use files in a shared temporary
 * folder. The usual path is to create a table, bind values, step or query, and compare. cached()
 * hands out a reference to a statement the connection keeps, so tests that step one by hand reset
 * it afterwards. Errors arrive as SqliteError exceptions.
 */
#include "platform/sqlite_connection.h"
#include "test_env.h"
#include "test_registry.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <sqlite3.h>
#include <sys/stat.h>

using namespace orvelle;

// Lets the value type be used as a test table column, which goes through Qt's meta-type system.
Q_DECLARE_METATYPE(orvelle::SqliteValue)

class TestSqlite : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir{orvelle::test::root() + QStringLiteral("/sqlite-XXXXXX")};
    // Names a file in the temporary folder; it doesn't create one, so a test can also ask for a
    // path that must not exist.
    QString dbPath(const char *name) const { return m_dir.path() + QLatin1Char('/') + QLatin1String(name); }

private Q_SLOTS:
    void typedReads_data()
    {
        QTest::addColumn<SqliteValue>("value");
        QTest::addColumn<int>("type");
        QTest::newRow("null") << SqliteValue() << int(SqliteValue::Type::null);
        QTest::newRow("zero") << SqliteValue(0) << int(SqliteValue::Type::integer);
        QTest::newRow("int64 max") << SqliteValue(std::numeric_limits<qint64>::max()) << int(SqliteValue::Type::integer);
        QTest::newRow("negative") << SqliteValue(qint64(-42)) << int(SqliteValue::Type::integer);
        // SQLite has no boolean storage class, so true comes back as an integer.
        QTest::newRow("bool") << SqliteValue(true) << int(SqliteValue::Type::integer);
        QTest::newRow("real") << SqliteValue(3.25) << int(SqliteValue::Type::real);
        // Must stay real: reading it back as the integer 0 would lose the type.
        QTest::newRow("real zero") << SqliteValue(0.0) << int(SqliteValue::Type::real);
        // Built this way the string is empty but not null, and it must come back as text, not as
        // NULL.
        QTest::newRow("empty text") << SqliteValue(QString(QLatin1String(""))) << int(SqliteValue::Type::text);
        QTest::newRow("unicode text") << SqliteValue(QStringLiteral("e\u0301 邮件 👨‍👩‍👧")) << int(SqliteValue::Type::text);
        QTest::newRow("empty blob") << SqliteValue(QByteArray("")) << int(SqliteValue::Type::blob);
        // The length is given because the bytes hold a NUL: a, NUL, b and 0xff make 4.
        QTest::newRow("blob with NUL") << SqliteValue(QByteArray("a\0b\xff", 4)) << int(SqliteValue::Type::blob);
    }
    void typedReads()
    {
        QFETCH(SqliteValue, value);
        QFETCH(int, type);
        SqliteConnection db(QStringLiteral(":memory:"));
        // The column has no declared type, so SQLite stores each value as bound. An INTEGER column
        // would turn 0.0 into an integer and spoil the type checks.
        db.execute(QStringLiteral("CREATE TABLE t (v)"));
        db.execute(QStringLiteral("INSERT INTO t (v) VALUES (?)"), {value});
        // typeof() asks SQLite what was stored, so a mistake in binding can't be hidden by a
        // matching mistake in reading.
        const auto row = db.queryOne(QStringLiteral("SELECT v, typeof(v) AS kind FROM t"));
        QVERIFY(row);
        QCOMPARE(int(row->value(0).type()), type);
        QCOMPARE(int(row->value(QStringLiteral("v")).type()), type);
        // Compares the whole value; the type checks above would pass for a wrong number of the
        // right type.
        QVERIFY(row->value(0) == value);
        QCOMPARE(row->value(QStringLiteral("kind")).toText(), QString::fromLatin1(sqliteTypeName(SqliteValue::Type(type))).toLower());
    }

    // The bytes of a column read in place: text as stored (also from a UTF-16 file), other values
    // as SQLite renders them as text, NULL as a null view.
    void textBytes_data()
    {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<SqliteValue>("value");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("null");
        for (const char *encoding : {"UTF-8", "UTF-16le"}) {
            // Starts a row named after encoding and case, with the encoding already filled in, so
            // each use below adds just the other three columns. It returns a pointer because the
            // row belongs to Qt Test.
            const auto row = [&](const char *name) {
                return &(
                    QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(encoding), QLatin1String(name))))
                    << QString::fromLatin1(encoding));
            };
            *row("text") << SqliteValue(QStringLiteral("open")) << QByteArray("open") << false;
            *row("empty text") << SqliteValue(QString(QLatin1String(""))) << QByteArray("") << false;
            *row("unicode text") << SqliteValue(QStringLiteral("e\u0301 邮件"))
                                 << QStringLiteral("e\u0301 邮件").toUtf8() << false;
            *row("null") << SqliteValue() << QByteArray() << true;
            *row("integer") << SqliteValue(qint64(42)) << QByteArray("42") << false;
            *row("real") << SqliteValue(2.5) << QByteArray("2.5") << false;
            // (A UTF-16 file reads a blob's bytes as UTF-16 text: SQLite's own rendering.)
            if (QByteArrayView(encoding) == "UTF-8")
                *row("blob") << SqliteValue(QByteArray("ab")) << QByteArray("ab") << false;
        }
    }
    void textBytes()
    {
        QFETCH(QString, encoding);
        QFETCH(SqliteValue, value);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, null);
        SqliteConnection db(QStringLiteral(":memory:"));
        // The encoding can be chosen only while the database is still empty, so this has to come
        // before CREATE TABLE.
        db.execute(QStringLiteral("PRAGMA encoding = '%1'").arg(encoding));
        db.execute(QStringLiteral("CREATE TABLE t (v)"));
        db.execute(QStringLiteral("INSERT INTO t (v) VALUES (?)"), {value});
        SqliteStatement &s = db.cached(QStringLiteral("SELECT v FROM t"));
        QVERIFY(s.step());
        const QByteArrayView read = s.textBytes(0);
        // Null is checked on its own because an empty and a null QByteArray compare equal, and the
        // next line would accept either.
        QCOMPARE(read.isNull(), null);
        QCOMPARE(read.toByteArray(), bytes);
        // A second read of the same column gives the same bytes.
        QCOMPARE(s.textBytes(0).toByteArray(), bytes);
        // Ends the read, so the cached statement isn't left standing on a row.
        s.reset();
    }

    // A column read in one go: its type, and its text (text only) or number (integer or real).
    void cells_data()
    {
        QTest::addColumn<SqliteValue>("value");
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<double>("number");
        QTest::newRow("text") << SqliteValue(QStringLiteral("邮件")) << int(SqliteValue::Type::text)
                              << QStringLiteral("邮件").toUtf8() << 0.0;
        QTest::newRow("empty text") << SqliteValue(QString(QLatin1String(""))) << int(SqliteValue::Type::text)
                                    << QByteArray("") << 0.0;
        QTest::newRow("integer") << SqliteValue(qint64(-42)) << int(SqliteValue::Type::integer) << QByteArray()
                                 << -42.0;
        // A quarter is exact in binary, so this value survives storage without rounding.
        QTest::newRow("real") << SqliteValue(1600000000.25) << int(SqliteValue::Type::real) << QByteArray()
                              << 1600000000.25;
        // A blob gives neither text nor number; only its type tells it from NULL here.
        QTest::newRow("blob") << SqliteValue(QByteArray("ab")) << int(SqliteValue::Type::blob) << QByteArray() << 0.0;
        QTest::newRow("null") << SqliteValue() << int(SqliteValue::Type::null) << QByteArray() << 0.0;
    }
    void cells()
    {
        QFETCH(SqliteValue, value);
        QFETCH(int, type);
        QFETCH(QByteArray, text);
        QFETCH(double, number);
        SqliteConnection db(QStringLiteral(":memory:"));
        db.execute(QStringLiteral("CREATE TABLE t (v)"));
        db.execute(QStringLiteral("INSERT INTO t (v) VALUES (?)"), {value});
        SqliteStatement &s = db.cached(QStringLiteral("SELECT v FROM t"));
        QVERIFY(s.step());
        const SqliteStatement::Cell cell = s.cell(0);
        QCOMPARE(int(cell.type), type);
        // The type read with the cell has to agree with the one asked for separately.
        QCOMPARE(int(cell.type), int(s.columnType(0)));
        // A null view means "not text". An empty text still gives a non-null view, which is how a
        // caller tells the two apart.
        QCOMPARE(cell.text.isNull(), type != int(SqliteValue::Type::text));
        QCOMPARE(cell.text.toByteArray(), text);
        QCOMPARE(cell.number, number);
        // The row has one column, so index 1 is already past the end and must throw, not read as
        // NULL.
        QVERIFY_THROWS_EXCEPTION(SqliteError, s.cell(1));
        s.reset();
    }

    // A row's first columns read at once, each as cell() reads it, also from a UTF-16 file.
    void cellsAtOnce_data()
    {
        QTest::addColumn<QString>("encoding");
        QTest::newRow("UTF-8") << QStringLiteral("UTF-8");
        QTest::newRow("UTF-16le") << QStringLiteral("UTF-16le");
    }
    void cellsAtOnce()
    {
        QFETCH(QString, encoding);
        SqliteConnection db(QStringLiteral(":memory:"));
        db.execute(QStringLiteral("PRAGMA encoding = '%1'").arg(encoding));
        // Seven columns, of which six are read below, so the call is also tried with fewer cells
        // than the row has.
        db.execute(QStringLiteral("CREATE TABLE t (a, b, c, d, e, f, g)"));
        db.execute(QStringLiteral("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?)"),
                   {QStringLiteral("邮件 e\u0301"), SqliteValue(), qint64(-42), 2.5, QByteArray("ab"),
                    QString(QLatin1String("")), QStringLiteral("last")});
        SqliteStatement &s = db.cached(QStringLiteral("SELECT a, b, c, d, e, f, g FROM t"));
        QVERIFY(s.step());
        SqliteStatement::Cell cells[6];
        s.cells(cells, 6);
        // Compares the bulk read with the single read. The fixed values after the loop are still
        // needed, since both reads could be wrong in the same way.
        for (int i = 0; i < 6; ++i) {
            const SqliteStatement::Cell one = s.cell(i);
            QCOMPARE(int(cells[i].type), int(one.type));
            QCOMPARE(cells[i].text.isNull(), one.text.isNull());
            QCOMPARE(cells[i].text.toByteArray(), one.text.toByteArray());
            QCOMPARE(cells[i].number, one.number);
        }
        QCOMPARE(cells[0].text.toByteArray(), QStringLiteral("邮件 e\u0301").toUtf8());
        QCOMPARE(int(cells[1].type), int(SqliteValue::Type::null));
        QCOMPARE(cells[2].number, -42.0);
        QCOMPARE(cells[3].number, 2.5);
        QCOMPARE(int(cells[4].type), int(SqliteValue::Type::blob));
        // Column f holds an empty text: its view is empty but not null, unlike that of the NULL in
        // column b.
        QVERIFY(!cells[5].text.isNull());
        QVERIFY(cells[5].text.isEmpty());
        // The array has room for the 8 cells asked for, so the call must fail because the row has
        // 7 columns, and not run past the array.
        SqliteStatement::Cell beyond[8];
        QVERIFY_THROWS_EXCEPTION(SqliteError, s.cells(beyond, 8));
        s.reset();
    }

    void nullZeroAndEmptyDiffer()
    {
        SqliteConnection db(QStringLiteral(":memory:"));
        // Four values that are easily confused: NULL, the integer 0, a text without characters and
        // a blob without bytes.
        const auto row = db.queryOne(QStringLiteral("SELECT NULL, 0, '', x''"));
        QVERIFY(row->value(0).isNull());
        // An optional holding 0 differs from an empty one, so zero can't pass for a missing value.
        QCOMPARE(row->value(1).integer(), std::optional<qint64>(0));
        QCOMPARE(row->value(2).text(), std::optional<QString>(QString()));
        // Asking a text for an integer gives nothing; it isn't converted to 0.
        QVERIFY(!row->value(2).integer());
        QCOMPARE(int(row->value(3).type()), int(SqliteValue::Type::blob));
        QVERIFY_THROWS_EXCEPTION(SqliteError, row->value(QStringLiteral("missing")));
        // Columns are 0 to 3, so 4 is the first index past the end.
        QVERIFY_THROWS_EXCEPTION(SqliteError, row->value(4));
    }

    void binding()
    {
        SqliteConnection db(QStringLiteral(":memory:"));
        db.execute(QStringLiteral("CREATE TABLE t (a INTEGER, b TEXT)"));
        // A name may be given with or without its colon: "a" fills :a just as ":b" fills :b.
        db.execute(QStringLiteral("INSERT INTO t VALUES (:a, :b)"),
                   SqliteArguments::byName({{QStringLiteral("a"), 7}, {QStringLiteral(":b"), QStringLiteral("x")}}));
        QCOMPARE(db.lastInsertRowId(), 1);
        db.execute(QStringLiteral("INSERT INTO t VALUES (?, ?)"), {8, QStringLiteral("y")});
        // Counts the rows of the latest statement only: 1 for this insert, then 2 for the update
        // that touches both rows.
        QCOMPARE(db.changes(), 1);
        db.execute(QStringLiteral("UPDATE t SET b = ? WHERE a >= ?"), {QStringLiteral("z"), 0});
        QCOMPARE(db.changes(), 2);
        // The rows were (7, x) and (8, y), and the update set both texts to z, which joins to
        // "7z,8z".
        QCOMPARE(db.scalar(QStringLiteral("SELECT group_concat(a || b, ',') FROM t")).toText(), QStringLiteral("7z,8z"));
        // A surplus value is an error and isn't dropped silently; the same goes for a name the
        // statement doesn't have.
        QVERIFY_THROWS_EXCEPTION(SqliteError, db.execute(QStringLiteral("INSERT INTO t VALUES (?, ?)"), {1, 2, 3}));
        QVERIFY_THROWS_EXCEPTION(SqliteError, db.execute(QStringLiteral("INSERT INTO t VALUES (:a, :b)"),
                                                         SqliteArguments::byName({{QStringLiteral("c"), 1}})));
        // Faulty SQL is reported when it is prepared, before any step.
        QVERIFY_THROWS_EXCEPTION(SqliteError, db.prepare(QStringLiteral("SELEC 1")));
    }

    // Texts bound together, by position and by name, reach SQLite as the UTF-8 QString::toUtf8 gives,
    // each one whole and as text (an empty or null string too), and stay bound while rows are stepped.
    void textBinding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << QStringLiteral("open");
        QTest::newRow("empty") << QString(QLatin1String(""));
        QTest::newRow("null") << QString();
        QTest::newRow("unicode") << QStringLiteral("e\u0301 邮件");
        // One character outside the 16-bit range: two UTF-16 units, but four bytes in UTF-8.
        QTest::newRow("pair") << QString::fromUcs4(U"\U0001F4E7 mail");
        // Half a surrogate pair has no valid UTF-8 form. The expected bytes come from toUtf8() as
        // well, so the test asks for the same replacement and doesn't spell it out.
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + QStringLiteral("x");
        QTest::newRow("lone low surrogate last") << QStringLiteral("x") + QChar(0xDC00);
        // The length keeps the NUL and the b; binding that stopped at the NUL would store just
        // "a".
        QTest::newRow("nul inside") << QString::fromUtf16(u"a\0b", 3);
        // 5000 characters of three bytes each make 15000 bytes, far more than the other rows need.
        QTest::newRow("long") << QString(5000, QChar(0x4E2D));
    }
    void textBinding()
    {
        QFETCH(QString, text);
        const QByteArray utf8 = text.toUtf8();
        SqliteConnection db(QStringLiteral(":memory:"));
        db.execute(QStringLiteral("CREATE TABLE t (a, b, c, d)"));
        // Mixes numbered and named parameters. The two positional values fill ?1 and ?2, and the
        // names fill :c and :d, with the tested text once in each group between two fixed
        // neighbours that would show an overlap.
        SqliteStatement &insert = db.cached(QStringLiteral("INSERT INTO t VALUES (?1, ?2, :c, :d)"));
        SqliteArguments arguments{QStringLiteral("before"), text};
        arguments.named = {{QStringLiteral("c"), text}, {QStringLiteral("d"), QStringLiteral("after")}};
        insert.execute(arguments);
        insert.execute({QStringLiteral("second"), QStringLiteral("row")}); // the first row's texts are not touched
        // hex() shows the stored bytes themselves, including those after a NUL. The last column
        // checks that binding by position and by name stored equal texts.
        const auto row = db.queryOne(QStringLiteral("SELECT a, typeof(b), hex(b), typeof(c), hex(c), d, b = c FROM t "
                                                    "WHERE rowid = 1"));
        QCOMPARE(row->value(0).toText(), QStringLiteral("before"));
        QCOMPARE(row->value(1).toText(), QStringLiteral("text"));
        // SQLite's hex() writes capitals and Qt's toHex() small letters, hence toUpper().
        QCOMPARE(row->value(2).toText().toLatin1(), utf8.toHex().toUpper());
        QCOMPARE(row->value(3).toText(), QStringLiteral("text"));
        QCOMPARE(row->value(4).toText().toLatin1(), utf8.toHex().toUpper());
        QCOMPARE(row->value(5).toText(), QStringLiteral("after"));
        QCOMPARE(row->value(6).toInteger(), 1);

        // The parameter is used again for each row, so its bytes must stay valid after the first
        // step and not only during binding.
        SqliteStatement &select = db.cached(QStringLiteral("SELECT hex(? || a) FROM t ORDER BY rowid"));
        select.bindAll({text});
        QVERIFY(select.step());
        // For the text "open" the first row gives the hex form of "openbefore", the second that of
        // "opensecond".
        QCOMPARE(select.value(0).toText().toLatin1(), QByteArray(utf8 + "before").toHex().toUpper());
        QVERIFY(select.step());
        QCOMPARE(select.value(0).toText().toLatin1(), QByteArray(utf8 + "second").toHex().toUpper());
        QVERIFY(!select.step());
        select.reset();
        // The statement stays in the cache after this test's text is gone, so it shouldn't go on
        // holding it.
        select.clearBindings();
    }

    void cachedStatements()
    {
        SqliteConnection db(QStringLiteral(":memory:"));
        db.execute(QStringLiteral("CREATE TABLE t (a)"));
        // Taken after CREATE TABLE, so it doesn't matter whether that statement was cached too.
        const int before = db.cachedStatementCount();
        for (int i = 0; i < 5; ++i)
            db.execute(QStringLiteral("INSERT INTO t VALUES (?)"), {i});
        // Five runs of the same SQL text with different values share one statement.
        QCOMPARE(db.cachedStatementCount(), before + 1);
        SqliteStatement &s = db.cached(QStringLiteral("SELECT count(*) FROM t WHERE a > ?"));
        // The table holds 0 to 4, so 2, 3 and 4 are greater than 1.
        QCOMPARE(s.query({1}).first().value(0).toInteger(), 3);
        // The same SQL text gives the same object, not an equal copy.
        QCOMPARE(&db.cached(QStringLiteral("SELECT count(*) FROM t WHERE a > ?")), &s);
    }

    // escaped_like(x, p) is CAST(x AS TEXT) LIKE p ESCAPE '\', NULL included, for the patterns it
    // compares as bytes ("%literal%" with an ASCII literal) and for those it leaves to SQLite.
    void escapedLikeIsLike_data()
    {
        QTest::addColumn<SqliteValue>("value");
        QTest::addColumn<SqliteValue>("pattern");
        QTest::addColumn<SqliteValue>("expected");
        const auto text = [](const char *s) { return SqliteValue(QString::fromUtf8(s)); };
        const SqliteValue yes(1), no(0), null;
        // The second address differs from the patterns below in case only, so a hit proves that
        // ASCII letters are folded.
        const SqliteValue list = text(R"([{"email":"me@example.com"},{"name":"Ann","email":"Ann@Example.COM"}])");
        QTest::newRow("address in a list") << list << text(R"(%"ann@example.com"%)") << yes;
        QTest::newRow("pattern upper case") << list << text(R"(%"ANN@EXAMPLE.com"%)") << yes;
        QTest::newRow("longer local part") << text(R"(["xann@example.com"])") << text(R"(%"ann@example.com"%)") << no;
        QTest::newRow("longer domain") << text(R"(["ann@example.com.evil"])") << text(R"(%"ann@example.com"%)") << no;
        // An escaped underscore stands for itself, so it must not match the x; the same pattern
        // without the escape, further down, does.
        QTest::newRow("escaped underscore, other letter") << text("axb@x") << text(R"(%a\_b@x%)") << no;
        QTest::newRow("escaped underscore") << text("a_b@x") << text(R"(%a\_b@x%)") << yes;
        QTest::newRow("escaped percent") << text("a%b") << text(R"(%a\%b%)") << yes;
        QTest::newRow("escaped backslash") << text(R"(a\b)") << text(R"(%a\\b%)") << yes;
        // Escaping an ordinary letter leaves that letter, and it still matches in either case.
        QTest::newRow("escaped letter") << text("xAy") << text(R"(%\a%)") << yes;
        QTest::newRow("wildcard underscore") << text("axb@x") << text("%a_b@x%") << yes;
        QTest::newRow("inner percent") << text("a--@--b") << text("%a%b%") << yes;
        QTest::newRow("no leading percent") << text("ann@x") << text("ann%") << yes;
        QTest::newRow("no leading percent, inside") << text("x ann@x") << text("ann%") << no;
        QTest::newRow("no trailing percent") << text("x ann@x") << text("%ann@x") << yes;
        QTest::newRow("two trailing percents") << text("x ann@x y") << text("%ann@x%%") << yes;
        // The backslash at the end has nothing to escape. LIKE finds no match then, even though
        // the text itself ends in a backslash.
        QTest::newRow("lone trailing backslash") << text(R"(a\)") << text(R"(%a\)") << no;
        QTest::newRow("empty literal") << text("") << text("%%") << yes;
        QTest::newRow("percent alone") << text("") << text("%") << yes;
        // The literal has two characters before its '@' and the text only one, so lining them up
        // at the '@' would start reading at position -1.
        QTest::newRow("anchor near the start") << text("b@c") << text("%ab@c%") << no;
        QTest::newRow("anchor first") << text("@c") << text("%@c%") << yes;
        // The first '@' is followed by b and fails; the search has to go on to the second.
        QTest::newRow("second anchor matches") << text("a@b, a@c") << text("%a@c%") << yes;
        // At position 0 "aa" fails against "ab"; the match starts at 1, inside the stretch already
        // looked at.
        QTest::newRow("retry after a partial match") << text("aab") << text("%ab%") << yes;
        QTest::newRow("letter first, other case") << text("xANNx") << text("%ann%") << yes;
        // LIKE folds only ASCII letters: Ö and ö differ, while in the next row the letters around
        // an equal ö match in either case.
        QTest::newRow("non-ASCII other case") << text("jörg@x") << text("%JÖRG@x%") << no;
        QTest::newRow("non-ASCII, ASCII other case") << text("jörg@x") << text("%jöRG@X%") << yes;
        QTest::newRow("non-ASCII letter unfolded") << text("Ä") << text("%ä%") << no;
        QTest::newRow("non-ASCII around") << text(R"("Jörg 邮件" <ANN@x>)") << text("%ann@x%") << yes;
        QTest::newRow("blob") << SqliteValue(QByteArray(R"(["ANN@x"])")) << text(R"(%"ann@x"%)") << yes;
        // LIKE reads its text up to the first NUL, so here it sees only "a" and misses the
        // address; in the next row the address comes before the NUL and is found.
        QTest::newRow("blob, NUL before") << SqliteValue(QByteArray("a\0ann@x", 7)) << text("%ann@x%") << no;
        QTest::newRow("blob, NUL after") << SqliteValue(QByteArray("ann@x\0b", 7)) << text("%ann@x%") << yes;
        // Numbers are matched by their text: 12345 contains 234.
        QTest::newRow("integer") << SqliteValue(12345) << text("%234%") << yes;
        QTest::newRow("real") << SqliteValue(2.5) << text("%.5%") << yes;
        // A NULL on either side gives NULL, not "no"; the caller's SQL may treat the two
        // differently.
        QTest::newRow("null text") << null << text("%a%") << null;
        QTest::newRow("null pattern") << text("a") << null << null;
        // As text the pattern is "42" without wildcards, so it would have to equal the whole of
        // "x42y".
        QTest::newRow("pattern as a number") << text("x42y") << SqliteValue(42) << no;
    }
    void escapedLikeIsLike()
    {
        QFETCH(SqliteValue, value);
        QFETCH(SqliteValue, pattern);
        QFETCH(SqliteValue, expected);
        SqliteConnection db(QStringLiteral(":memory:"));
        db.execute(QStringLiteral("CREATE TABLE t (v, p)"));
        for (int i = 0; i < 3; ++i) // the pattern, bound once, serves every row
            db.execute(QStringLiteral("INSERT INTO t (v, p) VALUES (?, ?)"), {value, pattern});
        // The cast lets blobs and numbers be matched as text, which escaped_like does by itself.
        const QString like = QStringLiteral("CAST(v AS TEXT) LIKE ?1 ESCAPE '\\'");
        for (const SqliteRow &row :
             db.query(QStringLiteral("SELECT escaped_like(v, ?1) AS f, ") + like + QStringLiteral(" AS l FROM t"),
                      {pattern})) {
            // LIKE itself is checked against the expected value first, so a mistaken row in the
            // table shows up here and isn't blamed on escaped_like. The comparison is done in C++,
            // where two NULL values are equal, unlike in SQL.
            QVERIFY(row.value(QStringLiteral("l")) == expected);
            QVERIFY(row.value(QStringLiteral("f")) == expected);
        }
        // The pattern taken from a column, one row at a time.
        const auto row = db.queryOne(QStringLiteral("SELECT escaped_like(v, p) FROM t"));
        QVERIFY(row->value(0) == expected);
    }

    // Texts and patterns drawn from the characters that matter (letters of both cases, wildcards,
    // the escape, quotes, '@', non-ASCII letters): escaped_like answers as LIKE for every pair.
    void escapedLikeAgreesWithLikeOnDrawnTexts()
    {
        static const QStringList pieces = {QStringLiteral("a"), QStringLiteral("A"),  QStringLiteral("b"),
                                           QStringLiteral("@"), QStringLiteral("\""), QStringLiteral("%"),
                                           QStringLiteral("_"), QStringLiteral("\\"), QStringLiteral("ä"),
                                           QStringLiteral("Ä"), QStringLiteral(" ")};
        // A fixed seed draws the same texts on each run, so a failure can be repeated.
        QRandomGenerator random(20240611);
        const auto drawn = [&](int maxLength) {
            QString s;
            // Draws 0 to maxLength pieces, the upper bound of bounded() being exclusive; empty
            // texts and patterns occur too.
            for (int n = int(random.bounded(maxLength + 1)); n > 0; --n)
                s += pieces.at(int(random.bounded(pieces.size())));
            return s;
        };
        SqliteConnection db(QStringLiteral(":memory:"));
        db.execute(QStringLiteral("CREATE TABLE t (v)"));
        // A single transaction for the 2000 inserts, which spares a commit for each row.
        db.transaction([&](SqliteConnection &c) {
            for (int i = 0; i < 2000; ++i)
                c.execute(QStringLiteral("INSERT INTO t (v) VALUES (?)"), {drawn(10)});
        });
        int compared = 0;
        for (int i = 0; i < 600; ++i) {
            QString pattern = drawn(5);
            // Holds for 400 of the 600 patterns. The other 200 stay as drawn, with loose wildcards
            // and stray backslashes.
            if (i % 3 != 0) { // the "%literal%" shape, its wildcards escaped
                // The backslash has to be doubled first. If "%" were escaped before it, the new
                // backslash would be doubled as well, giving an escaped backslash followed by a
                // live wildcard.
                pattern.replace(QStringLiteral("\\"), QStringLiteral("\\\\"))
                    .replace(QStringLiteral("%"), QStringLiteral("\\%"))
                    .replace(QStringLiteral("_"), QStringLiteral("\\_"));
                pattern = QStringLiteral("%") + pattern + QStringLiteral("%");
            }
            // IS NOT yields 0 or 1 even when one side is NULL. With <> such a difference would be
            // NULL, and sum() would leave it out.
            const auto row = db.queryOne(
                QStringLiteral("SELECT count(*) AS n, sum(escaped_like(v, ?1) IS NOT (v LIKE ?1 ESCAPE '\\')) AS d, "
                               "sum(v LIKE ?1 ESCAPE '\\') AS m FROM t"),
                {pattern});
            // On failure the pattern is printed, which is what's needed to try the case by hand.
            QVERIFY2(row->value(QStringLiteral("d")).toInteger() == 0, qPrintable(pattern));
            compared += row->value(QStringLiteral("m")).toInteger() > 0 ? 1 : 0;
        }
        // Two functions that never match anything would agree as well; this keeps the comparison
        // from passing on that alone.
        QVERIFY(compared > 100); // enough patterns matched something
    }

    // Pairs are the OR of their LIKEs, NULLs as SQL's OR has them.
    void escapedLikePairs_data()
    {
        QTest::addColumn<SqliteValue>("first");
        QTest::addColumn<SqliteValue>("second");
        const SqliteValue hit(QStringLiteral("ann@x")), miss(QStringLiteral("bob@x")), null;
        QTest::newRow("hit, miss") << hit << miss;
        QTest::newRow("miss, hit") << miss << hit;
        QTest::newRow("miss, miss") << miss << miss;
        // In SQL, NULL OR 1 is 1, while NULL OR 0 is NULL, so a hit wins over a NULL but a miss
        // doesn't.
        QTest::newRow("null, hit") << null << hit;
        QTest::newRow("null, miss") << null << miss;
        QTest::newRow("miss, null") << miss << null;
        QTest::newRow("null, null") << null << null;
    }
    void escapedLikePairs()
    {
        QFETCH(SqliteValue, first);
        QFETCH(SqliteValue, second);
        SqliteConnection db(QStringLiteral(":memory:"));
        // The arguments come in pairs of text and pattern, here two texts with the same pattern
        // ?3.
        const auto row = db.queryOne(QStringLiteral("SELECT escaped_like(?1, ?3, ?2, ?3) AS f, "
                                                    "(?1 LIKE ?3 ESCAPE '\\' OR ?2 LIKE ?3 ESCAPE '\\') AS l"),
                                     {first, second, QStringLiteral("%ann@x%")});
        QVERIFY(row->value(QStringLiteral("f")) == row->value(QStringLiteral("l")));
    }

    // A cached statement bound to another pattern matches that one; a pattern past LIKE's length
    // limit fails as LIKE does, and so does a call without pairs.
    void escapedLikeReboundAndRefused()
    {
        SqliteConnection db(QStringLiteral(":memory:"));
        db.execute(QStringLiteral("CREATE TABLE t (v)"));
        for (const char *v : {"ann@x", "bob@x", "Bob@X"})
            db.execute(QStringLiteral("INSERT INTO t (v) VALUES (?)"), {QString::fromLatin1(v)});
        const QString count = QStringLiteral("SELECT count(*) FROM t WHERE escaped_like(v, ?)");
        // The three counts run the same SQL text with different patterns, so work kept from an
        // earlier pattern would show as a wrong number. "%bob@%" finds 2 because "Bob@X" matches
        // too.
        QCOMPARE(db.scalar(count, {QStringLiteral("%ann@%")}).toInteger(), 1);
        QCOMPARE(db.scalar(count, {QStringLiteral("%bob@%")}).toInteger(), 2);
        QCOMPARE(db.scalar(count, {QStringLiteral("%@x%")}).toInteger(), 3);

        // 50001 letters and two percent signs are 50003 bytes, just over SQLite's default limit of
        // 50000 for a LIKE pattern.
        const QString tooLong = QStringLiteral("%") + QString(50001, QLatin1Char('a')) + QStringLiteral("%");
        // LIKE is tried first, to show that the limit really applies to this build of SQLite.
        QVERIFY_THROWS_EXCEPTION(SqliteError, db.scalar(QStringLiteral("SELECT 'a' LIKE ? ESCAPE '\\'"), {tooLong}));
        QVERIFY_THROWS_EXCEPTION(SqliteError, db.scalar(QStringLiteral("SELECT escaped_like('a', ?)"), {tooLong}));
        // One argument is a text without its pattern, and three are a pair and a half: both leave
        // a pair incomplete.
        QVERIFY_THROWS_EXCEPTION(SqliteError, db.scalar(QStringLiteral("SELECT escaped_like('a')")));
        QVERIFY_THROWS_EXCEPTION(SqliteError, db.scalar(QStringLiteral("SELECT escaped_like('a', '%a%', 'b')")));
    }

    // Statements that write fail while the connection is query-only, whichever way they run; reads,
    // transaction control and the cached statements' compiled programs stay as they were.
    void queryOnlyRefusesWrites_data()
    {
        QTest::addColumn<QString>("sql");
        // Chooses between execute() and executeScript(), which must both refuse.
        QTest::addColumn<bool>("script");
        QTest::newRow("insert") << QStringLiteral("INSERT INTO t VALUES (9)") << false;
        QTest::newRow("update") << QStringLiteral("UPDATE t SET a = a + 1") << false;
        QTest::newRow("delete") << QStringLiteral("DELETE FROM t") << false;
        // A temporary table leaves the main database alone but still counts as a write.
        QTest::newRow("temp table") << QStringLiteral("CREATE TEMP TABLE x (a)") << false;
        // The first statement is allowed and a comment precedes the second, so each statement of a
        // script has to be judged by itself.
        QTest::newRow("script, write after a read")
            << QStringLiteral("SELECT 1; -- then\nINSERT INTO t VALUES (9);") << true;
        QTest::newRow("script, schema") << QStringLiteral("CREATE TABLE y (a); DROP TABLE t") << true;
    }

    void queryOnlyRefusesWrites()
    {
        QFETCH(QString, sql);
        QFETCH(bool, script);
        SqliteConnection db(QStringLiteral(":memory:"));
        db.execute(QStringLiteral("CREATE TABLE t (a)"));
        db.execute(QStringLiteral("INSERT INTO t VALUES (?)"), {1});
        // Compiled before the mode is switched on: the refusal must reach statements that are
        // already prepared, not only new ones.
        SqliteStatement &insert = db.cached(QStringLiteral("INSERT INTO t VALUES (?)"));
        db.setQueryOnly(true);
        try {
            if (script)
                db.executeScript(sql);
            else
                db.execute(sql);
            QFAIL("the write ran");
        } catch (const SqliteError &e) {
            // The code matters as well as the failure: an error in the SQL would also throw, but
            // not with SQLITE_READONLY.
            QCOMPARE(e.code(), SQLITE_READONLY);
        }
        QVERIFY_THROWS_EXCEPTION(SqliteError, insert.execute({2}));
        // Still the one row from the setup, so the refused statements left nothing behind.
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM t")).toInteger(), 1);
        // Opening and closing a transaction writes nothing by itself and stays allowed.
        db.executeScript(QStringLiteral("BEGIN; SELECT count(*) FROM t; COMMIT"));
        QVERIFY(db.tableExists(QStringLiteral("t")));
        // An in-memory database reports the journal mode "memory"; asking for it must still work
        // in this mode.
        QCOMPARE(db.journalMode(), QStringLiteral("memory"));
        QVERIFY(db.isQueryOnly());
        db.setQueryOnly(false);
        // The same statement object works again once the mode is off, without being fetched anew.
        insert.execute({2});
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM t")).toInteger(), 2);
        // Counts how often SQLite had to recompile the statement by itself. Zero shows that
        // switching the mode twice didn't discard the compiled program. The last argument leaves
        // the counter as it is.
        QCOMPARE(sqlite3_stmt_status(insert.handle(), SQLITE_STMTSTATUS_REPREPARE, 0), 0);
    }

    // A query plan of a writing statement writes nothing: it is read like any query.
    void queryOnlyExplainsWrites()
    {
        SqliteConnection db(QStringLiteral(":memory:"));
        db.execute(QStringLiteral("CREATE TABLE t (a)"));
        db.setQueryOnly(true);
        // The plan comes back as rows, so a non-empty result shows that it was really produced.
        QVERIFY(!db.query(QStringLiteral("EXPLAIN QUERY PLAN UPDATE t SET a = 1 WHERE a = 2")).isEmpty());
        // Plain EXPLAIN is tried too, through the script path.
        db.executeScript(QStringLiteral("EXPLAIN DELETE FROM t;"));
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM t")).toInteger(), 0);
    }

    void rollbackOnError()
    {
        SqliteConnection db(QStringLiteral(":memory:"));
        db.execute(QStringLiteral("CREATE TABLE t (a INTEGER UNIQUE)"));
        db.execute(QStringLiteral("INSERT INTO t VALUES (1)"));
        try {
            // The exception leaves the callback, undoes the transaction and then reaches the catch
            // below; the callback itself does no clean-up.
            db.transaction([](SqliteConnection &c) {
                c.execute(QStringLiteral("INSERT INTO t VALUES (2)"));
                c.execute(QStringLiteral("INSERT INTO t VALUES (1)")); // UNIQUE violation
            });
            QFAIL("expected a constraint error");
        } catch (const SqliteError &e) {
            QVERIFY(e.isConstraint());
            // The extended code names the kind of constraint, so it differs from the general
            // constraint code.
            QVERIFY(e.extendedCode() != e.code());
            QVERIFY(!e.message().isEmpty());
        }
        QVERIFY(!db.inTransaction());
        // Only the row from before the transaction is left: the 2, inserted without error, went
        // back together with the failing 1.
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM t")).toInteger(), 1);
        {
            // Leaving the block without a commit rolls the insert back.
            SqliteTransaction guard(db);
            db.execute(QStringLiteral("INSERT INTO t VALUES (3)"));
        } // no commit
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM t")).toInteger(), 1);
        // A callback that returns normally is committed and its result handed on, here the 1 row
        // changed. With the first row that makes 2.
        const int n = db.transaction([](SqliteConnection &c) {
            c.execute(QStringLiteral("INSERT INTO t VALUES (4)"));
            return c.changes();
        });
        QCOMPARE(n, 1);
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM t")).toInteger(), 2);
    }

    // A statement past the limit ends with SQLITE_INTERRUPT; once the limit is gone it runs to its end.
    void timeLimitEndsAStatement()
    {
        SqliteConnection db(QStringLiteral(":memory:"));
        // The recursion has no stopping condition, so only the limit can end this query.
        const QString endless = QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
                                               "SELECT count(*) FROM n");
        try {
            // The limit lives as long as this object. It is destroyed when the exception leaves
            // the block, before the catch runs, so the query further down is no longer bound by
            // it.
            const SqliteTimeLimit limit(db, 50);
            db.scalar(endless);
            QFAIL("expected the time limit to end the statement");
        } catch (const SqliteError &e) {
            QVERIFY(e.isInterrupted());
        }
        // The same recursion with an end: it counts from 1 to 200000, long enough to be
        // interrupted if a limit were still in force.
        QCOMPARE(db.scalar(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                                          "200000) SELECT count(*) FROM n"))
                     .toInteger(),
                 200000);
    }

    void rowWritesAreCountedPerTable_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QList<int>>("parents"); // inserts, updates, deletes
        QTest::addColumn<QList<int>>("children");
        QTest::addColumn<QList<int>>("notes");
        const QList<int> none{0, 0, 0};
        QTest::newRow("insert") << QStringLiteral("INSERT INTO p VALUES (3, 'c')") << QList<int>{1, 0, 0} << none
                                << none;
        // The row the trigger adds to notes counts as an insert there, although the statement
        // names only p.
        QTest::newRow("update, with its trigger's row") << QStringLiteral("UPDATE p SET v = 'z' WHERE id = 1")
                                                        << QList<int>{0, 1, 0} << none << QList<int>{1, 0, 0};
        // Rows written are counted, not values changed: the row already holds 'a', yet it is one
        // update and the trigger fires.
        QTest::newRow("update to the same value") << QStringLiteral("UPDATE p SET v = 'a' WHERE id = 1")
                                                  << QList<int>{0, 1, 0} << none << QList<int>{1, 0, 0};
        // The conflict turns the insert into an update, so it counts as {0, 1, 0} and not as an
        // insert.
        QTest::newRow("upsert that changes the row")
            << QStringLiteral("INSERT INTO p VALUES (1, 'z') ON CONFLICT(id) DO UPDATE SET v = excluded.v "
                              "WHERE v IS NOT excluded.v")
            << QList<int>{0, 1, 0} << none << QList<int>{1, 0, 0};
        // Here the WHERE is false, so no row is written and no trigger fires.
        QTest::newRow("upsert that finds the same row")
            << QStringLiteral("INSERT INTO p VALUES (1, 'a') ON CONFLICT(id) DO UPDATE SET v = excluded.v "
                              "WHERE v IS NOT excluded.v")
            << none << none << none;
        // Parent 1 has the children 10 and 11, so the cascade counts two deletes in c; child 12
        // belongs to parent 2.
        QTest::newRow("cascade") << QStringLiteral("DELETE FROM p WHERE id = 1") << QList<int>{0, 0, 1}
                                 << QList<int>{0, 0, 2} << none;
        // SQLite can clear a table in one go when DELETE has no WHERE; the three rows must be
        // counted all the same.
        QTest::newRow("every row of a table with a foreign key")
            << QStringLiteral("DELETE FROM c") << none << QList<int>{0, 0, 3} << none;
        // A rollback doesn't take the count back: it tells what was written, not what was kept.
        QTest::newRow("rolled back") << QStringLiteral("BEGIN; INSERT INTO p VALUES (4, 'd'); ROLLBACK")
                                     << QList<int>{1, 0, 0} << none << none;
        // The attached database has a table p as well; writes there must not be added to the main
        // one's count.
        QTest::newRow("another database") << QStringLiteral("INSERT INTO side.p VALUES (1)") << none << none << none;
        QTest::newRow("a read") << QStringLiteral("SELECT count(*) FROM p") << none << none << none;
    }

    void rowWritesAreCountedPerTable()
    {
        QFETCH(QString, sql);
        QFETCH(QList<int>, parents);
        QFETCH(QList<int>, children);
        QFETCH(QList<int>, notes);
        SqliteConnection db(QStringLiteral(":memory:"));
        // SQLite leaves foreign keys off unless told otherwise, and without them the cascade row
        // would delete no children.
        db.setForeignKeysEnabled(true);
        // The tables are filled before counting starts, so these inserts don't show in the
        // expected numbers.
        db.executeScript(
            QStringLiteral("ATTACH DATABASE ':memory:' AS side; CREATE TABLE side.p (id INTEGER PRIMARY KEY);"
                           "CREATE TABLE p (id INTEGER PRIMARY KEY, v TEXT);"
                           "CREATE TABLE c (id INTEGER PRIMARY KEY, p INTEGER REFERENCES p(id) ON DELETE CASCADE);"
                           "CREATE TABLE notes (n TEXT);"
                           "CREATE TRIGGER p_changed AFTER UPDATE ON p BEGIN INSERT INTO notes VALUES (new.v); END;"
                           "INSERT INTO p VALUES (1, 'a'), (2, 'b'); INSERT INTO c VALUES (10, 1), (11, 1), (12, 2);"));
        QCOMPARE(db.rowWrites(QStringLiteral("p")), SqliteConnection::RowWrites()); // not counted yet
        db.countRowWrites();
        // Moved after counting was switched on: whatever does the counting must not go on pointing
        // at the emptied object.
        SqliteConnection moved = std::move(db); // the counts go with the connection
        moved.executeScript(sql);
        // Turns the counts into the order of the test table: inserts, updates, deletes.
        auto counted = [&moved](const char *table) {
            const SqliteConnection::RowWrites w = moved.rowWrites(QString::fromLatin1(table));
            return QList<int>{int(w.inserts), int(w.updates), int(w.deletes)};
        };
        QCOMPARE(counted("p"), parents);
        QCOMPARE(counted("c"), children);
        QCOMPARE(counted("notes"), notes);
    }

    void writesLeftOutOfTheCountsAreOnlyThose()
    {
        SqliteConnection db(QStringLiteral(":memory:"));
        db.executeScript(
            QStringLiteral("CREATE TABLE p (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO p VALUES (1, 'a');"));
        db.countRowWrites();
        // The update does run; it just doesn't appear in the counts.
        db.withoutCountingRows([&db] { db.execute(QStringLiteral("UPDATE p SET v = 'b'")); });
        QCOMPARE(db.rowWrites(QStringLiteral("p")), SqliteConnection::RowWrites());
        // A failed write leaves counting on.
        QVERIFY_THROWS_EXCEPTION(SqliteError, db.withoutCountingRows([&db] {
            // Succeeds before the next statement throws, and stays uncounted too, since it ran
            // inside the callback.
            db.execute(QStringLiteral("UPDATE p SET v = 'c'"));
            db.execute(QStringLiteral("INSERT INTO missing VALUES (1)"));
        }));
        db.execute(QStringLiteral("UPDATE p SET v = 'd'"));
        // Of the three updates, to 'b', 'c' and 'd', only the last ran outside
        // withoutCountingRows(), hence 1.
        QCOMPARE(db.rowWrites(QStringLiteral("p")).updates, quint64(1));
    }

    void introspection()
    {
        SqliteConnection db(QStringLiteral(":memory:"));
        // One name contains a quote, written doubled in SQL, to check that the introspection calls
        // quote the names they are given.
        db.executeScript(QStringLiteral(
            "CREATE TABLE accounts (id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT 'x', n INTEGER);"
            "CREATE TABLE \"odd\"\"name\" (v BLOB);"
            "CREATE UNIQUE INDEX idx_accounts_name ON accounts(name, n);"
            "CREATE INDEX idx_accounts_partial ON accounts(n) WHERE n IS NOT NULL;"));
        QCOMPARE(db.tableNames(), QStringList({QStringLiteral("accounts"), QStringLiteral("odd\"name")}));
        QVERIFY(db.tableExists(QStringLiteral("accounts")));
        QVERIFY(!db.tableExists(QStringLiteral("missing")));
        const auto columns = db.columns(QStringLiteral("accounts"));
        QCOMPARE(columns.size(), 3);
        QCOMPARE(columns[0].name, QStringLiteral("id"));
        // The position within the primary key counts from 1, which leaves 0 for columns outside
        // it, as in SQLite's table_info.
        QCOMPARE(columns[0].primaryKeyIndex, 1);
        QCOMPARE(columns[1].type, QStringLiteral("TEXT"));
        QVERIFY(columns[1].notNull);
        // The default is the SQL expression as written, quotes included, not the value x.
        QCOMPARE(columns[1].defaultValue.toText(), QStringLiteral("'x'"));
        QVERIFY(columns[2].defaultValue.isNull());
        QCOMPARE(db.columns(QStringLiteral("odd\"name")).size(), 1);
        // Column names ignore case, as SQL does: "N" finds n.
        QVERIFY(db.columnExists(QStringLiteral("accounts"), QStringLiteral("N")));
        QVERIFY(!db.columnExists(QStringLiteral("accounts"), QStringLiteral("nope")));
        const auto indexes = db.indexes(QStringLiteral("accounts"));
        // A TEXT primary key needs an index of its own, which SQLite makes by itself; an INTEGER
        // PRIMARY KEY would have none, and the count would be 2.
        QCOMPARE(indexes.size(), 3); // two created + the primary key's
        QCOMPARE(indexes[0].name, QStringLiteral("idx_accounts_name"));
        QVERIFY(indexes[0].unique);
        QCOMPARE(indexes[0].columns, QStringList({QStringLiteral("name"), QStringLiteral("n")}));
        // Partial because of its WHERE clause; it covers just the rows where n is set.
        QVERIFY(indexes[1].partial);
        QCOMPARE(indexes[2].origin, QStringLiteral("pk"));
    }

    void fileSettings()
    {
        const QString path = dbPath("settings.db");
        SqliteConnection db(path);
        struct stat st {};
        // Opening the connection has already created the file, so its mode can be read before
        // anything is written.
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
        db.enableWalMode();
        QCOMPARE(db.journalMode(), QStringLiteral("wal"));
        db.setBusyTimeout(5000);
        db.setForeignKeysEnabled(true);
        QVERIFY(db.foreignKeysEnabled());
        db.executeScript(QStringLiteral("CREATE TABLE p (id INTEGER PRIMARY KEY);"
                                        "CREATE TABLE c (p INTEGER REFERENCES p(id) ON DELETE CASCADE);"
                                        "INSERT INTO p VALUES (1); INSERT INTO c VALUES (1);"));
        // There is no parent 99, so the insert must fail; without enforced foreign keys it would
        // go through.
        QVERIFY_THROWS_EXCEPTION(SqliteError, db.execute(QStringLiteral("INSERT INTO c VALUES (99)")));
        db.execute(QStringLiteral("DELETE FROM p"));
        // The child went with its parent through ON DELETE CASCADE.
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM c")).toInteger(), 0);
        // The write-ahead log holds the same data as the database, so it needs the same 0600. It
        // is there because the connection is still open and has written.
        QCOMPARE(::stat(QFile::encodeName(path + QStringLiteral("-wal")).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);

        // Opened while the first connection is still in use.
        SqliteConnection reader(path, SqliteOpenMode::readOnly);
        QVERIFY(reader.isReadOnly());
        QVERIFY_THROWS_EXCEPTION(SqliteError, reader.execute(QStringLiteral("INSERT INTO p VALUES (5)")));
        // Mode readWrite opens an existing file but doesn't create one, and the failed attempt
        // must not leave an empty file behind.
        QVERIFY_THROWS_EXCEPTION(SqliteError, SqliteConnection(dbPath("absent.db"), SqliteOpenMode::readWrite));
        QVERIFY(!QFile::exists(dbPath("absent.db")));
    }

    // A second process holds the write lock for about a second: without a busy timeout the
    // write fails at once with SQLITE_BUSY; with 5000 ms it waits and succeeds.
    void busyDatabaseInSecondProcessWaits()
    {
        const QString path = dbPath("busy.db");
        {
            // The block closes this connection before the other process starts, so that it holds
            // no lock.
            SqliteConnection setup(path);
            setup.enableWalMode();
            setup.execute(QStringLiteral("CREATE TABLE t (v)"));
        }
        QProcess holder;
        // With isolation_level=None Python opens no transactions of its own, so BEGIN IMMEDIATE
        // takes the write lock right there. The line "locked" is printed only after the insert,
        // and the lock is kept during the sleep.
        holder.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(
            "import sqlite3, sys, time\n"
            "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
            "c.execute('BEGIN IMMEDIATE'); c.execute(\"INSERT INTO t VALUES ('other')\")\n"
            "print('locked', flush=True); time.sleep(1); c.execute('COMMIT')\n"), path});
        QVERIFY2(holder.waitForStarted(), "python3 is needed for this test");
        // A started process isn't enough: the line read next says that the lock is held, and
        // writing earlier could succeed by luck.
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));

        // No busy timeout is set on this connection, so it doesn't wait for the lock.
        SqliteConnection impatient(path);
        try {
            impatient.execute(QStringLiteral("INSERT INTO t VALUES ('impatient')"));
            QFAIL("expected SQLITE_BUSY");
        } catch (const SqliteError &e) {
            QVERIFY2(e.isBusy(), qPrintable(e.description()));
        }

        SqliteConnection patient(path);
        patient.setBusyTimeout(5000);
        QElapsedTimer timer;
        timer.start();
        patient.execute(QStringLiteral("INSERT INTO t VALUES ('patient')"));
        // The holder sleeps for a second, but part of that has passed by the time the timer
        // starts. So 300 ms is asked for, enough to show that the write waited.
        QVERIFY(timer.elapsed() >= 300);
        QVERIFY(holder.waitForFinished(10000));
        QCOMPARE(holder.exitCode(), 0);
        // The waiting write comes after the holder's commit, giving "other,patient"; the failed
        // one left no row.
        QCOMPARE(patient.scalar(QStringLiteral("SELECT group_concat(v, ',') FROM t")).toText(),
                 QStringLiteral("other,patient"));
    }
};

ORVELLE_TEST(TestSqlite)
#include "test_sqlite.moc"
