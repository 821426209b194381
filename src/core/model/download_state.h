#pragma once
// The state of a download. No equality, no coding.
#include <QString>
#include <QUrl>
#include <variant>

namespace orvelle {

struct DownloadState
{
    struct Downloading { double progress = 0; };
    struct Completed { QUrl fileURL; };
    struct Failed { QString errorDescription; };
    struct Idle {};
    struct FetchingInfo {};

    std::variant<Downloading, Completed, Failed, Idle, FetchingInfo> value = Idle{};
};

} // namespace orvelle
