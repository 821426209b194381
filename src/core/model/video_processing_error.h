#pragma once
// Errors of video and file processing, each with its user-readable description. The image saver
// reports a failed image write as fileSaveFailed. Value type.
#include <QString>

namespace orvelle {

class VideoProcessingError
{
public:
    enum class Kind {
        downloadFailed,      // message
        transcriptionFailed, // message
        modelLoadFailed,     // message
        unknown,             // the underlying error's description
        noVideoTrack,
        noAudioTrack,
        compositionFailed,
        exportFailed,
        invalidVideoFile,
        fileSaveFailed,
    };

    static VideoProcessingError downloadFailed(const QString &message) { return {Kind::downloadFailed, message}; }
    static VideoProcessingError transcriptionFailed(const QString &message)
    {
        return {Kind::transcriptionFailed, message};
    }
    static VideoProcessingError modelLoadFailed(const QString &message) { return {Kind::modelLoadFailed, message}; }
    static VideoProcessingError unknown(const QString &underlyingDescription)
    {
        return {Kind::unknown, underlyingDescription};
    }
    // For the cases without a payload.
    static VideoProcessingError of(Kind kind) { return {kind, QString()}; }

    Kind kind() const { return m_kind; }
    // The message, or the underlying error's description for unknown; empty for the other cases.
    const QString &payload() const { return m_payload; }
    QString errorDescription() const;

private:
    VideoProcessingError(Kind kind, QString payload) : m_kind(kind), m_payload(std::move(payload)) {}
    Kind m_kind;
    QString m_payload;
};

} // namespace orvelle
