#include "platform/uuid.h"

#include <array>

namespace orvelle::uuid {

namespace {

// QUuid's own text in upper case, written in one pass: every stored row binds a few of these.
void writeDigits(const QUuid &id, char16_t *at)
{
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    auto put = [&at](quint64 value, int bytes) {
        for (int shift = bytes * 8 - 4; shift >= 0; shift -= 4)
            *at++ = digits[(value >> shift) & 0xF];
    };
    put(id.data1, 4);
    *at++ = u'-';
    put(id.data2, 2);
    *at++ = u'-';
    put(id.data3, 2);
    *at++ = u'-';
    put(id.data4[0], 1);
    put(id.data4[1], 1);
    *at++ = u'-';
    for (int i = 2; i < 8; ++i)
        put(id.data4[i], 1);
}

} // namespace

QString toText(const QUuid &id)
{
    QString out(36, Qt::Uninitialized);
    writeDigits(id, reinterpret_cast<char16_t *>(out.data()));
    return out;
}

QStringView writeText(const QUuid &id, char16_t (&out)[36])
{
    writeDigits(id, out);
    return QStringView(out, 36);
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
    // The same shape as parseCanonical, by table: stores read tens of thousands of ids per refresh.
    static constexpr auto digits = [] {
        std::array<signed char, 256> table{};
        table.fill(-1);
        for (int c = '0'; c <= '9'; ++c)
            table[size_t(c)] = static_cast<signed char>(c - '0');
        for (int c = 'a'; c <= 'f'; ++c)
            table[size_t(c)] = static_cast<signed char>(c - 'a' + 10);
        for (int c = 'A'; c <= 'F'; ++c)
            table[size_t(c)] = static_cast<signed char>(c - 'A' + 10);
        return table;
    }();
    if (text.size() != 36)
        return std::nullopt;
    const auto *at = reinterpret_cast<const uchar *>(text.data());
    if (at[8] != '-' || at[13] != '-' || at[18] != '-' || at[23] != '-')
        return std::nullopt;
    // Where each of the 16 bytes' two digits stand.
    static constexpr uchar places[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    uchar bytes[16];
    int bad = 0;
    for (int i = 0; i < 16; ++i) {
        const int high = digits[at[places[i]]], low = digits[at[places[i] + 1]];
        bad |= high | low;
        bytes[i] = uchar((high << 4) | (low & 0x0F));
    }
    if (bad < 0)
        return std::nullopt;
    return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char *>(bytes), 16));
}

QUuid create()
{
    return QUuid::createUuid();
}

} // namespace orvelle::uuid
