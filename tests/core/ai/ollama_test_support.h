#pragma once
// Shared pieces of the local model service tests: captured log lines and image fixtures.
#include "platform/log.h"

#include <QByteArray>
#include <QStringList>

namespace orvelle::test {

// The lines written while a capture is alive, in order.
inline QStringList &capturedLines()
{
    static QStringList lines;
    return lines;
}

struct OllamaLogCapture {
    OllamaLogCapture()
    {
        capturedLines().clear();
        log::setSink([](const QString &line) { capturedLines().append(line); });
    }
    ~OllamaLogCapture() { log::setSink(nullptr); }
    // The captured lines of the service, in order.
    static QStringList serviceLines()
    {
        QStringList out;
        for (const QString &line : std::as_const(capturedLines()))
            if (line.contains(QLatin1String("[OllamaService]")))
                out.append(line);
        return out;
    }
};

inline QString serviceLine(const char *emoji, const QString &message)
{
    return QString::fromUtf8(emoji) + QStringLiteral(" [OllamaService] ") + message;
}

// A real 1×1 red PNG and a 2×1 blue one.
inline QByteArray redPixelPng()
{
    return QByteArray::fromHex(
        "89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de0000000c49444154789c63f8"
        "cfc0000003010100c9fe92ef0000000049454e44ae426082");
}

inline QByteArray bluePixelsPng()
{
    return QByteArray::fromHex(
        "89504e470d0a1a0a0000000d49484452000000020000000108020000007b40e8dd0000000d49444154789c63"
        "6060f80f4400050201ffc12b969f0000000049454e44ae426082");
}

// The start of a JPEG file (SOI, APP0 "JFIF").
inline QByteArray jpegBytes()
{
    return QByteArray::fromHex(
        "ffd8ffe000104a46494600010100000100010000ffdb004300080606070605080707070909080a0c140d0c0b0b0c"
        "1912130f141d1a1f1e1d1a1c1c20242e2720222c231c1c2837292c30313434341f27393d38323c2e333432ffd9");
}

} // namespace orvelle::test
