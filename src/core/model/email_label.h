#pragma once
// A user label (name, colour as "#RRGGBB" text, symbol name, usage count), the colour parser and the
// preset colours. Symbol names are names only, never paths: anything outside a fixed table of known
// symbols becomes the default "tag.fill". Plain value identified by id; equality compares all fields.
#include "model/rgba_color.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "platform/uuid.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle {

// Non-alphanumerics are stripped from both ends, the rest is scanned as hexadecimal (optional 0x,
// up to the first non-digit); exactly six characters give red/green/blue from the value, anything
// else opaque black. Never fails.
RgbaColor colorFromHex(const QString &text);

struct EmailLabelPresetColor {
    QString colorHex;
    QString nameKey; // string-table key of the colour's name
};

struct EmailLabel {
    static constexpr QLatin1StringView defaultColorHex{"#007AFF"};
    static constexpr QLatin1StringView defaultSystemImage{"tag.fill"};

    QUuid id;
    QString name;
    QString colorHex;
    QString systemImage;
    qint64 usageCount = 0; // raised by the label store, never lowered
    QDateTime createdAt;

    struct Fields {
        QUuid id = uuid::create();
        QString name;
        QString colorHex = QString(defaultColorHex);
        QString systemImage = QString(defaultSystemImage);
        qint64 usageCount = 0;
        QDateTime createdAt = clock::now();
    };

    EmailLabel() : EmailLabel(Fields{}) {}
    explicit EmailLabel(Fields fields);

    RgbaColor color() const { return colorFromHex(colorHex); }
    // The eight preset colours in picker order.
    static const QList<EmailLabelPresetColor> &presetColors();
    // name when it is one of the known symbol names, else defaultSystemImage.
    static QString allowedSystemImage(const QString &name);
    static const QStringList &allowedSystemImages();

    bool operator==(const EmailLabel &other) const;

    // Every key is required; an unknown symbol name reads as the default symbol.
    QJsonObject toJson(json::DateCoding dates = json::DateCoding::sinceReferenceDate) const;
    static std::optional<EmailLabel> fromJson(const QJsonObject &object, QString *error = nullptr,
                                              json::DateCoding dates = json::DateCoding::sinceReferenceDate);
};

} // namespace orvelle
