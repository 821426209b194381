/*
 * Fills a model description and renders its size as text.
 */
#include "model/ollama_model_info.h"

#include "model/byte_count_format.h"

namespace orvelle {

// Parameters share the members' names; inside the parentheses each name means the parameter, so
// the parameters are moved from.
OllamaModelInfo::OllamaModelInfo(QString id, QString name, qint64 sizeBytes, bool isDownloaded,
                                 std::optional<QString> parameterSize)
    : id(std::move(id)), name(std::move(name)), sizeBytes(sizeBytes), isDownloaded(isDownloaded),
      parameterSize(std::move(parameterSize))
{
}

QString OllamaModelInfo::formattedSize() const
{
    return byteCount::megaOrGigabytes(sizeBytes);
}

} // namespace orvelle
