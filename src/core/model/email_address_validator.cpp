/*
 * Checks bare mail addresses, reads one contact out of a recipient text and cuts a recipient list
 * into pieces. The address rules live in isValid alone: parseAddress returns a contact only if its
 * address part passes, and splitRecipients uses it to tell blank-separated addresses from a name
 * with blanks. Other pieces are returned unchecked, so a caller learns from parseAddress whether a
 * piece holds a usable address.
 */
#include "model/email_address_validator.h"

#include "platform/text.h"

#include <QStringView>

namespace orvelle::EmailAddressValidator {

namespace {
// The double quote and the blank are not in the set, so quoted local parts are refused. The dot
// is, which is why isValid checks its position separately.
constexpr QLatin1StringView localPartCharacters{
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.!#$%&'*+/=?^_`{|}~-"};
// No dot here, because isValid splits the domain at dots first. An internationalized domain passes
// only in its ASCII "xn--" form.
constexpr QLatin1StringView domainLabelCharacters{"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-"};

// True for an empty text, so isValid tests for emptiness before calling it.
bool allIn(const QString &s, QLatin1StringView set)
{
    // Any UTF-16 unit outside ASCII (surrogates included) is outside both sets.
    for (QChar c : s)
        if (c.unicode() > 0x7F || !set.contains(c))
            return false;
    return true;
}

bool hasWhitespace(const QString &s)
{
    for (char32_t c : s.toUcs4())
        if (text::isWhitespaceOrNewline(c))
            return true;
    return false;
}

// Replaces each run of C0 controls or DEL by one blank.
QString withoutControls(const QString &s)
{
    QString out;
    out.reserve(s.size());
    // Remembers that a blank already stands for the current run: "Ann", CR, LF, "Lee" becomes "Ann
    // Lee" with one blank.
    bool inRun = false;
    for (QChar c : s) {
        const bool control = c.unicode() < 0x20 || c.unicode() == 0x7F;
        if (control) {
            if (!inRun)
                out += QLatin1Char(' ');
            inRun = true;
        } else {
            out += c;
            inRun = false;
        }
    }
    return out;
}

// Each end is stripped on its own, so unbalanced quotes go too, while quotes inside the text stay.
// A text of nothing but quotes becomes empty, which parseAddress treats as no name.
QString stripQuotes(QString s)
{
    qsizetype start = 0;
    qsizetype end = s.size();
    while (start < end && s.at(start) == QLatin1Char('"'))
        ++start;
    while (end > start && s.at(end - 1) == QLatin1Char('"'))
        --end;
    return s.mid(start, end - start);
}
} // namespace

bool isValid(const QString &address)
{
    // The rules apply to the trimmed text, so an address with outer blanks passes. A caller that
    // keeps the address must trim it itself, as parseAddress does.
    const QString s = text::trimmed(address);
    if (text::graphemeCount(s) > 254)
        return false;
    if (hasWhitespace(s))
        return false;
    for (QChar c : s)
        if (c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char(',') || c == QLatin1Char(';'))
            return false;
    // The split keeps empty parts: "a@" gives two parts and fails later on the label count,
    // "a@b@c" gives three and fails here.
    const QStringList parts = s.split(QLatin1Char('@'));
    if (parts.size() != 2)
        return false;
    const QString &local = parts.at(0);
    const QString &domain = parts.at(1);
    if (local.isEmpty() || text::graphemeCount(local) > 64)
        return false;
    if (!allIn(local, localPartCharacters))
        return false;
    if (local.startsWith(QLatin1Char('.')) || local.endsWith(QLatin1Char('.')))
        return false;
    if (local.contains(QLatin1String("..")))
        return false;
    // Empty labels are kept as well, so "x..org" and "x.org." are refused by the empty-label test
    // below.
    const QStringList labels = domain.split(QLatin1Char('.'));
    if (labels.size() < 2)
        return false;
    for (const QString &label : labels) {
        if (label.isEmpty() || text::graphemeCount(label) >= 64)
            return false;
        if (label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-')))
            return false;
        if (!allIn(label, domainLabelCharacters))
            return false;
    }
    return true;
}

std::optional<EmailContact> parseAddress(const QString &input)
{
    const QString s = text::trimmed(input);
    if (s.isEmpty())
        return std::nullopt;
    QString address = s;
    std::optional<QString> name;
    const qsizetype open = s.lastIndexOf(QLatin1Char('<'));
    if (open >= 0) {
        const qsizetype close = s.indexOf(QLatin1Char('>'), open + 1);
        if (close >= 0) {
            address = text::trimmed(s.mid(open + 1, close - open - 1));
            // The order matters: controls become blanks first so that trimming can remove them at
            // the ends, and trimming comes before the quotes, which must be outermost to be found.
            const QString n = stripQuotes(text::trimmed(withoutControls(s.left(open))));
            if (!n.isEmpty())
                name = n;
        }
    }
    if (!isValid(address))
        return std::nullopt;
    return EmailContact(name, address);
}

QStringList splitRecipients(const QString &input)
{
    QStringList pieces;
    QString current;
    bool quoted = false;
    int angle = 0;
    auto flush = [&] {
        const QString piece = text::trimmed(current);
        current.clear();
        if (piece.isEmpty())
            return;
        // Blank-separated bare addresses are several recipients; a name with blanks is not.
        if (!piece.contains(QLatin1Char('<')) && !piece.contains(QLatin1Char('"')) && hasWhitespace(piece)) {
            // simplified turns tabs and runs of blanks into single blanks, so the split gives no
            // empty words.
            const QStringList words = piece.simplified().split(QLatin1Char(' '));
            bool allAddresses = true;
            for (const QString &w : words)
                allAddresses = allAddresses && isValid(w);
            if (allAddresses) {
                pieces.append(words);
                return;
            }
        }
        pieces.append(piece);
    };
    for (QChar c : input) {
        // Quotes inside brackets and brackets inside quotes are plain text. A ">" without an open
        // "<" is ignored, so the depth cannot fall below zero.
        if (c == QLatin1Char('"') && angle == 0)
            quoted = !quoted;
        else if (c == QLatin1Char('<') && !quoted)
            ++angle;
        else if (c == QLatin1Char('>') && !quoted && angle > 0)
            --angle;
        const bool separator =
            c == QLatin1Char(',') || c == QLatin1Char(';') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
        if (separator && !quoted && angle == 0) {
            flush();
            continue;
        }
        current.append(c);
    }
    // The last recipient usually has no separator after it.
    flush();
    return pieces;
}

} // namespace orvelle::EmailAddressValidator
