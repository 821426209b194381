#pragma once
// WindowFrameStore: remembered window frames by name ("EmailWindow-<UUID>"), kept in a JSON file of
// their own so that moving a window never rewrites the shared settings. At most `capacity` frames
// are kept; the least recently used one goes first. The file is written atomically with mode 0600.
//
// One thread (the owner's); the file is read once at construction.
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace orvelle::ui {

class WindowFrameStore
{
public:
    static constexpr qsizetype capacity = 500;

    // $XDG_CONFIG_HOME/com.tarnwick.orvelle/window-frames.json, or empty when there is no config folder.
    static QString defaultPath();
    // The store of defaultPath(), shared by the windows of the process.
    static WindowFrameStore &shared();

    explicit WindowFrameStore(QString path);

    // The frame saved under name; counts as a use.
    std::optional<QRect> frame(const QString &name);
    // Saves a frame (a use) and writes the file; false with errorString() when writing failed.
    bool setFrame(const QString &name, const QRect &frame);

    // Names, least recently used first.
    QStringList names() const;
    const QString &errorString() const { return m_error; }

private:
    bool save();

    QString m_path;
    QList<std::pair<QString, QRect>> m_frames; // least recently used first
    QString m_error;
};

} // namespace orvelle::ui
