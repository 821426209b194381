#pragma once
// findBytes: the first occurrence of a byte string in another, as memmem answers it. The rules and
// the junk filter search each fetched body for dozens of short texts; this compares 16 places at
// a time on the needle's first and last byte and checks the rest only where both agree.
#include <QByteArray>
#include <QStringView>
#include <cstddef>

namespace orvelle {

const char *findBytes(const char *haystack, std::size_t haystackSize, const char *needle, std::size_t needleSize);

// Appends the text lower-cased into Latin-1 bytes when it is ASCII only (most mail; for ASCII this
// is its case folding, already NFC), in one pass without an early exit so that it vectorises;
// false (what was appended undefined) when it holds anything else.
bool appendAsciiLowered(QStringView s, QByteArray &out);

// QString::toUtf8 of the text, sized exactly: for ASCII (most mail) the bytes are copied into a
// buffer of the text's length, where toUtf8 would reserve three bytes per character. Texts made on
// a worker (whose fresh memory costs page faults) stay small.
QByteArray utf8Bytes(QStringView s);

} // namespace orvelle
