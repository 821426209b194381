#pragma once
// The built-in catalogue of 24 models the local model server can download, and its lookups.
// Names match when they are equal after both are lower-cased; nothing else is normalised (no
// trimming, no tag completion, no prefix match). Constant data; thread-safe.
#include "model/ollama_model_info.h"

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace orvelle::OllamaLibrary {

// The catalogue rows in their fixed order, as not-downloaded entries.
const QList<OllamaModelInfo> &models();
// Catalogue entries whose lower-cased name is not in installedLowerCased, in catalogue order.
QList<OllamaModelInfo> downloadableModels(const QSet<QString> &installedLowerCased);
bool contains(const QString &modelName);
// The entry spelled as in the catalogue.
std::optional<OllamaModelInfo> info(const QString &modelName);

} // namespace orvelle::OllamaLibrary
