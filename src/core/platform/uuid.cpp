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
    bool allZero = true;
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = text.at(i).unicode();
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != u'-' : !(c < 128 && isxdigit(int(c))))
            return std::nullopt;
        allZero = allZero && (dash || c == u'0');
    }
    const QUuid id = QUuid::fromString(text);
    if (id.isNull() && !allZero)
        return std::nullopt;
    return id;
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
