#include "platform/uuid.h"

namespace orvelle::uuid {

QString toText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

namespace {

// Only the canonical shape: QUuid::fromString also takes braces and reads junk as the null id.
template<typename Text> std::optional<QUuid> parseCanonical(Text text)
{
    if (text.size() != 36)
        return std::nullopt;
    // The 32 digits read straight into the id's 16 bytes (stores read thousands of ids at a time).
    uchar bytes[16];
    int digit = 0;
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = text.at(i).unicode();
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return std::nullopt;
            continue;
        }
        int value;
        if (c >= u'0' && c <= u'9')
            value = c - u'0';
        else if (c >= u'a' && c <= u'f')
            value = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            value = c - u'A' + 10;
        else
            return std::nullopt;
        if (digit % 2 == 0)
            bytes[digit / 2] = uchar(value << 4);
        else
            bytes[digit / 2] |= uchar(value);
        ++digit;
    }
    return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char *>(bytes), 16));
}

} // namespace

std::optional<QUuid> parse(const QString &text)
{
    return parseCanonical(text);
}

std::optional<QUuid> parseBytes(QByteArrayView text)
{
    return parseCanonical(QLatin1StringView(text));
}

QUuid create()
{
    return QUuid::createUuid();
}

} // namespace orvelle::uuid
