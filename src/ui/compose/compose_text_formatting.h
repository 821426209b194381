#pragma once
// What the formatting buttons ask of the body editor: a style in a request with its own id, so
// that two presses of the same button are two requests, each carried out once.
#include <QUuid>

namespace orvelle::ui {

enum class ComposeTextFormattingStyle { bold, italic };

struct ComposeTextFormattingRequest {
    QUuid id = QUuid::createUuid();
    ComposeTextFormattingStyle style = ComposeTextFormattingStyle::bold;

    bool operator==(const ComposeTextFormattingRequest &) const = default;
};

} // namespace orvelle::ui
