#pragma once
// JSON form of lists of byte blocks (image data): an array of base64 texts, as the settings-JSON
// coder writes data. Decoding fails on anything that is not strict base64.
#include "platform/json.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>

namespace orvelle::coding {

inline QJsonArray byteListArray(const QList<QByteArray> &blocks)
{
    QJsonArray out;
    for (const QByteArray &b : blocks)
        out.append(QString::fromLatin1(b.toBase64()));
    return out;
}

inline QList<QByteArray> byteList(json::Reader &r, const QString &key)
{
    QList<QByteArray> out;
    const QJsonArray a = r.array(key);
    for (qsizetype i = 0; r.ok() && i < a.size(); ++i) {
        const QString where = QStringLiteral("%1[%2]").arg(key).arg(i);
        if (!a.at(i).isString()) {
            r.fail(where, QStringLiteral("expected base64 text"));
            break;
        }
        auto decoded = QByteArray::fromBase64Encoding(a.at(i).toString().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            r.fail(where, QStringLiteral("invalid base64"));
            break;
        }
        out.append(*decoded);
    }
    return out;
}

} // namespace orvelle::coding
