/*
 * Builds the user-readable text of an error from its kind, adding the payload for the four kinds
 * that carry one.
 */
#include "model/video_processing_error.h"

namespace orvelle {

QString VideoProcessingError::errorDescription() const
{
    // Without a default label, compilers can warn when a new Kind has no text here.
    switch (m_kind) {
    case Kind::downloadFailed: return QStringLiteral("下载失败: ") + m_payload;
    case Kind::transcriptionFailed: return QStringLiteral("语音转文字失败: ") + m_payload;
    case Kind::modelLoadFailed: return QStringLiteral("模型加载失败: ") + m_payload;
    case Kind::unknown: return QStringLiteral("未知错误: ") + m_payload;
    case Kind::noVideoTrack: return QStringLiteral("视频文件中没有找到视频轨道");
    case Kind::noAudioTrack: return QStringLiteral("视频文件中没有找到音频轨道");
    case Kind::compositionFailed: return QStringLiteral("创建音频组合失败");
    case Kind::exportFailed: return QStringLiteral("导出失败");
    case Kind::invalidVideoFile: return QStringLiteral("无效的视频文件");
    case Kind::fileSaveFailed: return QStringLiteral("文件保存失败");
    }
    // Reached only for a value outside the listed kinds.
    return {};
}

} // namespace orvelle
