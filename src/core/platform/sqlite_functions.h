#pragma once
// SQL functions every SqliteConnection registers when it opens (deterministic, no side effects):
//
//   escaped_like(x1, p1, x2, p2, ...)  is  (x1 LIKE p1 ESCAPE '\' OR x2 LIKE p2 ESCAPE '\' ...),
//                                      NULLs and errors included, each x read as text as
//                                      CAST(x AS TEXT) reads it (a blob holding text matches too).
//
// It exists for scans that test a "%literal%" pattern against every row: it takes each pattern
// apart once per statement and compares bytes, where LIKE decodes both texts character by
// character on every row, and it tests several columns in one call. Any other pattern goes to
// SQLite's own matcher.

struct sqlite3;

namespace orvelle {

// An SQLite result code.
int registerSqlFunctions(sqlite3 *db);

} // namespace orvelle
