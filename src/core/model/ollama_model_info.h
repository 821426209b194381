#pragma once
// One model of the local model server: an installed one (from the server's model list) or an entry
// of the built-in catalogue a user may download. Fixed at construction; no equality, no JSON form.
#include <QString>
#include <optional>

namespace orvelle {

struct OllamaModelInfo
{
    QString id;   // always the same text as name
    QString name; // with its tag as the server uses it, e.g. "qwen2.5:7b"
    qint64 sizeBytes = 0;
    bool isDownloaded = false;
    std::optional<QString> parameterSize; // e.g. "7B"; none when unknown

    OllamaModelInfo() = default;
    OllamaModelInfo(QString id, QString name, qint64 sizeBytes, bool isDownloaded,
                    std::optional<QString> parameterSize);

    // Decimal units, MB or GB only: "400 MB", "4.7 GB", "40 GB" (never TB).
    QString formattedSize() const;
};

} // namespace orvelle
