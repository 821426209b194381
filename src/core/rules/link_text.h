#pragma once
// Small text steps shared by the link checks: punctuation trimming, the registrable domain of
// a host name, lower-casing of whole bodies. Pure functions, any thread.
#include <QByteArray>
#include <QString>

namespace orvelle::linktext {

// The text without Unicode punctuation (general category P*) at either end.
QString trimmedOfPunctuation(const QString &text);
// The site a host name belongs to, by the public suffix list ("bank.co.uk" for
// "login.bank.co.uk"); where the list gives nothing (a bare suffix, an unusable name) the last two
// labels, or the name itself when it has fewer than two.
QString registrableDomain(const QString &name);
// QString::toLower, with one quick pass for text of ASCII only (most mail bodies).
QString lowered(const QString &text);
// ASCII bytes with A-Z lower-cased.
QByteArray loweredAscii(const QByteArray &bytes);
// A text of ASCII only as bytes, lower-cased; empty for other text (or an empty one).
QByteArray loweredAsciiBytes(const QString &text);
// The place of an ASCII needle in bytes from `from` on, or -1.
qsizetype indexInBytes(const QByteArray &bytes, const QByteArray &needle, qsizetype from = 0);

} // namespace orvelle::linktext
