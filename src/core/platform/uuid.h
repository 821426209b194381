#pragma once
// Canonical UUID text: upper case, 8-4-4-4-12, no braces. Parsing accepts either case but only
// that shape, so ids from outside (tool arguments, links, D-Bus) compare as UUIDs, not as text.
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle::uuid {

QString toText(const QUuid &id);
// The same text written into `out`, for a caller that wants no string on the heap.
QStringView writeText(const QUuid &id, char16_t (&out)[36]);
std::optional<QUuid> parse(const QString &text);
// The same over Latin-1/UTF-8 bytes (a column read in place).
std::optional<QUuid> parseBytes(QByteArrayView text);
QUuid create();

} // namespace orvelle::uuid
