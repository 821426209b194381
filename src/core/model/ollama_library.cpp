/*
 * Holds a fixed table of models and answers lookups on it. models() turns the rows into
 * OllamaModelInfo values once, and the other functions scan that list from the start, so the table
 * order is also the order of the results.
 */
#include "model/ollama_library.h"

namespace orvelle::OllamaLibrary {

namespace {

struct Row
{
    const char *name;
    qint64 sizeBytes;
    const char *parameterSize;
};

constexpr Row rows[] = {
    {"gemma2:2b", 1573000000LL, "2B"},        {"deepseek-r1:1.5b", 1200000000LL, "1.5B"},
    {"gemma3:1b", 1100000000LL, "1B"},        {"qwen2.5:1.5b", 1100000000LL, "1.5B"},
    {"llama3.2:1b", 1300000000LL, "1B"},      {"phi4:mini", 1500000000LL, "~2B"},
    {"smollm2:360m", 400000000LL, "360M"},    {"tinyllama", 637000000LL, "1.1B"},
    {"llama3.2:3b", 2000000000LL, "3B"},      {"qwen2.5:3b", 2000000000LL, "3B"},
    {"phi3:mini", 2000000000LL, "3.8B"},      {"gemma2:9b", 5500000000LL, "9B"},
    {"mistral:7b", 4100000000LL, "7B"},       {"llama3.1:8b", 4700000000LL, "8B"},
    {"qwen2.5:7b", 4700000000LL, "7B"},       {"deepseek-r1:7b", 4500000000LL, "7B"},
    {"phi4", 4500000000LL, "8B"},             {"gemma3:4b", 2500000000LL, "4B"},
    {"qwen2.5:14b", 9000000000LL, "14B"},     {"llama3.1:70b", 40000000000LL, "70B"},
    {"qwen2.5:32b", 20000000000LL, "32B"},    {"llava:7b", 4500000000LL, "7B"},
    {"llava:13b", 8000000000LL, "13B"},       {"qwen2.5-vl:7b", 4700000000LL, "7B"},
};

} // namespace

const QList<OllamaModelInfo> &models()
{
    // Built on the first call; C++ makes this initialisation safe when several threads arrive
    // together. The returned reference stays valid until the program's static objects are
    // destroyed.
    static const QList<OllamaModelInfo> all = [] {
        QList<OllamaModelInfo> out;
        for (const Row &r : rows) {
            const QString name = QString::fromLatin1(r.name);
            // The name serves as the id as well, and false marks the entry as not downloaded.
            out.append(OllamaModelInfo(name, name, r.sizeBytes, false, QString::fromLatin1(r.parameterSize)));
        }
        return out;
    }();
    return all;
}

QList<OllamaModelInfo> downloadableModels(const QSet<QString> &installedLowerCased)
{
    QList<OllamaModelInfo> out;
    for (const OllamaModelInfo &m : models()) {
        // Only the catalogue name is lower-cased here, so the caller must lower-case the set:
        // "Phi4" in it would not hide "phi4".
        if (!installedLowerCased.contains(m.name.toLower()))
            out.append(m);
    }
    return out;
}

// "PHI4" finds "phi4", while "phi4:latest" finds nothing.
std::optional<OllamaModelInfo> info(const QString &modelName)
{
    const QString wanted = modelName.toLower();
    for (const OllamaModelInfo &m : models()) {
        if (m.name.toLower() == wanted)
            return m;
    }
    return std::nullopt;
}

bool contains(const QString &modelName)
{
    return info(modelName).has_value();
}

} // namespace orvelle::OllamaLibrary
