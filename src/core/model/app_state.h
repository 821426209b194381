#pragma once
// The selection state of a video import: one video, several videos, or nothing. Value type.
#include <QList>
#include <QUrl>
#include <variant>

namespace orvelle {

class AppState
{
public:
    static AppState singleVideo(const QUrl &url) { return AppState(Value(std::in_place_index<0>, url)); }
    static AppState multipleVideos(const QList<QUrl> &urls) { return AppState(Value(std::in_place_index<1>, urls)); }
    static AppState empty() { return AppState(Value(std::in_place_index<2>)); }

    // singleVideo: its one URL; multipleVideos: its list (possibly empty); empty: none.
    QList<QUrl> videoURLs() const
    {
        if (m_value.index() == 0)
            return {std::get<0>(m_value)};
        if (m_value.index() == 1)
            return std::get<1>(m_value);
        return {};
    }
    bool isEmpty() const { return m_value.index() == 2; }
    bool isSingleVideo() const { return m_value.index() == 0; }
    bool isMultipleVideos() const { return m_value.index() == 1; }

    // Same case with equal payloads; lists compare in order.
    bool operator==(const AppState &) const = default;

private:
    using Value = std::variant<QUrl, QList<QUrl>, std::monostate>;
    explicit AppState(Value value) : m_value(std::move(value)) {}
    Value m_value;
};

} // namespace orvelle
