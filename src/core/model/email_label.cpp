/*
 * Turns a label's colour text into red, green and blue, restricts its symbol name to a fixed list,
 * and compares and converts labels. colorFromHex() trims the text, has scanHex() read it, and then
 * accepts the value on the length of the trimmed text alone. Symbol names are checked in the
 * Fields constructor, which fromJson() also uses, so a decoded label gets the same substitution as
 * one built in code. Colour text is stored as given and interpreted when color() is called.
 */
#include "model/email_label.h"

#include "model/coding.h"

namespace orvelle {

namespace {
// Takes a whole code point, so a letter outside the 16-bit range is judged as one character and
// not as two surrogates. Combining marks count too and stop the trimming.
bool isAlphanumeric(char32_t c)
{
    return QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

// Accepts ASCII hex digits and gives -1 for the rest, including letters and digits of other
// scripts that isAlphanumeric() lets through.
int hexDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

quint64 scanHex(const QString &s)
{
    qsizetype i = 0;
    // The size test must come first: it keeps at(2) in range.
    if (s.size() > 2 && s.at(0) == QLatin1Char('0') && (s.at(1) == QLatin1Char('x') || s.at(1) == QLatin1Char('X'))
        && hexDigit(s.at(2)) >= 0)
        i = 2;
    quint64 value = 0;
    for (; i < s.size(); ++i) {
        const int d = hexDigit(s.at(i));
        if (d < 0)
            break;
        // Once the top four bits are in use another shift would lose them, so the value sticks at
        // the maximum instead. Sixteen digits still fit.
        value = value > (~quint64(0) >> 4) ? ~quint64(0) : (value << 4) | quint64(d);
    }
    return value;
}
} // namespace

RgbaColor colorFromHex(const QString &input)
{
    const QList<uint> scalars = input.toUcs4();
    qsizetype start = 0;
    qsizetype end = scalars.size();
    while (start < end && !isAlphanumeric(scalars.at(start)))
        ++start;
    while (end > start && !isAlphanumeric(scalars.at(end - 1)))
        --end;
    const QString stripped = QString::fromUcs4(reinterpret_cast<const char32_t *>(scalars.constData()) + start,
                                               end - start);
    const quint64 value = scanHex(stripped);
    // The length is counted on the trimmed text, a 0x prefix included: "0xFF95" has six characters
    // and gives green 255 and blue 149 before scaling, while "0xFF9500" has eight and gives black.
    if (text::graphemeCount(stripped) != 6)
        return {};
    // For "#FF9500" the bytes are 255, 149 and 0, so red is 1.0, green about 0.58 and blue 0.
    return RgbaColor{double((value >> 16) & 0xFF) / 255.0, double((value >> 8) & 0xFF) / 255.0,
                     double(value & 0xFF) / 255.0, 1.0};
}

// The symbol check runs at construction; a later assignment to the public systemImage field does
// not pass through it.
EmailLabel::EmailLabel(Fields f)
    : id(f.id), name(std::move(f.name)), colorHex(std::move(f.colorHex)),
      systemImage(allowedSystemImage(f.systemImage)), usageCount(f.usageCount), createdAt(f.createdAt)
{
}

const QList<EmailLabelPresetColor> &EmailLabel::presetColors()
{
    // Built on the first call and shared afterwards, so the returned reference stays valid for
    // callers that keep it.
    static const QList<EmailLabelPresetColor> presets = {
        {QStringLiteral("#FF3B30"), QStringLiteral("label.color.red")},
        {QStringLiteral("#FF9500"), QStringLiteral("label.color.orange")},
        {QStringLiteral("#FFCC00"), QStringLiteral("label.color.yellow")},
        {QStringLiteral("#34C759"), QStringLiteral("label.color.green")},
        {QStringLiteral("#007AFF"), QStringLiteral("label.color.blue")},
        {QStringLiteral("#5856D6"), QStringLiteral("label.color.purple")},
        {QStringLiteral("#AF52DE"), QStringLiteral("label.color.violet")},
        {QStringLiteral("#FF2D55"), QStringLiteral("label.color.pink")},
    };
    return presets;
}

const QStringList &EmailLabel::allowedSystemImages()
{
    // The symbols the label views can draw (mapped to theme icons by the UI).
    static const QStringList names = {
        QStringLiteral("tag.fill"),         QStringLiteral("tag"),
        QStringLiteral("star.fill"),        QStringLiteral("flag.fill"),
        QStringLiteral("bookmark.fill"),    QStringLiteral("heart.fill"),
        QStringLiteral("bolt.fill"),        QStringLiteral("bell.fill"),
        QStringLiteral("briefcase.fill"),   QStringLiteral("person.fill"),
        QStringLiteral("person.2.fill"),    QStringLiteral("house.fill"),
        QStringLiteral("folder.fill"),      QStringLiteral("doc.text.fill"),
        QStringLiteral("paperclip"),        QStringLiteral("envelope.fill"),
        QStringLiteral("calendar"),         QStringLiteral("clock.fill"),
        QStringLiteral("cart.fill"),        QStringLiteral("creditcard.fill"),
        QStringLiteral("airplane"),         QStringLiteral("car.fill"),
        QStringLiteral("book.fill"),        QStringLiteral("graduationcap.fill"),
        QStringLiteral("lightbulb.fill"),   QStringLiteral("gift.fill"),
        QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("checkmark.circle.fill"),
        QStringLiteral("lock.fill"),        QStringLiteral("globe"),
    };
    return names;
}

QString EmailLabel::allowedSystemImage(const QString &name)
{
    return allowedSystemImages().contains(name) ? name : QString(defaultSystemImage);
}

bool EmailLabel::operator==(const EmailLabel &o) const
{
    using coding::textEqual;
    // Colours are compared as text, not as parsed values: "#007AFF" and "007AFF" make two labels
    // unequal although both give the same colour.
    return id == o.id && textEqual(name, o.name) && textEqual(colorHex, o.colorHex)
        && textEqual(systemImage, o.systemImage) && usageCount == o.usageCount && createdAt == o.createdAt;
}

QJsonObject EmailLabel::toJson(json::DateCoding dates) const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), json::uuidValue(id));
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("colorHex"), colorHex);
    o.insert(QStringLiteral("systemImage"), systemImage);
    o.insert(QStringLiteral("usageCount"), usageCount);
    o.insert(QStringLiteral("createdAt"), json::dateValue(createdAt, dates));
    return o;
}

std::optional<EmailLabel> EmailLabel::fromJson(const QJsonObject &object, QString *error, json::DateCoding dates)
{
    json::Reader r(object, QStringLiteral("EmailLabel"), dates);
    Fields f;
    f.id = r.uuid(QStringLiteral("id"));
    f.name = r.string(QStringLiteral("name"));
    f.colorHex = r.string(QStringLiteral("colorHex"));
    f.systemImage = r.string(QStringLiteral("systemImage"));
    f.usageCount = r.integer(QStringLiteral("usageCount"));
    f.createdAt = r.date(QStringLiteral("createdAt"));
    // No label is built unless finish() succeeds, so the fresh id and current time that Fields
    // starts with do not stand in for missing keys.
    if (!coding::finish(r, error))
        return std::nullopt;
    return EmailLabel(std::move(f));
}

} // namespace orvelle
