/*
 * Keeps window rectangles in a list ordered by last use and writes the whole list to a JSON file
 * whenever a frame is set. The constructor loads the file, frame() and setFrame() move an entry to
 * the end, and the front is dropped once the list exceeds its capacity. With an empty path the
 * store works in memory and save() reports false.
 */
#include "ui/app/window_frame_store.h"

#include "platform/log.h"
#include "platform/paths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <sys/stat.h>

namespace orvelle::ui {

QString WindowFrameStore::defaultPath()
{
    const auto dir = paths::configDir(QStringLiteral("com.tarnwick.orvelle"));
    if (!dir.ok())
        return {};
    return dir.path + QStringLiteral("/window-frames.json");
}

WindowFrameStore &WindowFrameStore::shared()
{
    static WindowFrameStore store(defaultPath());
    return store;
}

WindowFrameStore::WindowFrameStore(QString path) : m_path(std::move(path))
{
    if (m_path.isEmpty())
        return;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // A damaged file only costs the remembered positions.
    const auto frames =
        QJsonDocument::fromJson(file.read(4 * 1024 * 1024)).object().value(QLatin1String("frames")).toArray();
    for (const auto &value : frames) {
        const auto entry = value.toObject();
        const auto name = entry.value(QLatin1String("name")).toString();
        const QRect rect(entry.value(QLatin1String("x")).toInt(), entry.value(QLatin1String("y")).toInt(),
                         entry.value(QLatin1String("width")).toInt(), entry.value(QLatin1String("height")).toInt());
        // isValid() needs a width and height above zero, and missing numbers read as 0, so an
        // entry without a size is dropped here.
        if (name.isEmpty() || !rect.isValid())
            continue;
        // With a name listed twice the later entry wins.
        m_frames.removeIf([&](const auto &f) { return f.first == name; });
        m_frames.append({name, rect});
    }
    while (m_frames.size() > capacity)
        m_frames.removeFirst();
}

// The new order stays in memory until the next setFrame() writes it.
std::optional<QRect> WindowFrameStore::frame(const QString &name)
{
    for (qsizetype i = 0; i < m_frames.size(); ++i) {
        if (m_frames[i].first == name) {
            auto entry = m_frames.takeAt(i);
            m_frames.append(entry);
            return entry.second;
        }
    }
    return std::nullopt;
}

// The frame is kept in memory even when writing fails. Saving a new name in a full store drops one
// entry: 501 become 500.
bool WindowFrameStore::setFrame(const QString &name, const QRect &frame)
{
    m_frames.removeIf([&](const auto &f) { return f.first == name; });
    m_frames.append({name, frame});
    while (m_frames.size() > capacity)
        m_frames.removeFirst();
    return save();
}

QStringList WindowFrameStore::names() const
{
    QStringList out;
    for (const auto &f : m_frames)
        out << f.first;
    return out;
}

bool WindowFrameStore::save()
{
    if (m_path.isEmpty())
        return false;
    QJsonArray frames;
    for (const auto &[name, rect] : m_frames) {
        frames.append(QJsonObject{{QStringLiteral("name"), name},
                                  {QStringLiteral("x"), rect.x()},
                                  {QStringLiteral("y"), rect.y()},
                                  {QStringLiteral("width"), rect.width()},
                                  {QStringLiteral("height"), rect.height()}});
    }
    // QSaveFile writes to a temporary file that commit() renames over the old one, so a failed
    // step leaves the previous frames in place.
    QSaveFile file(m_path);
    bool ok = file.open(QIODevice::WriteOnly);
    // Set before anything is written, so the frames do not sit in a file with a wider mode
    // meanwhile.
    if (ok && ::fchmod(file.handle(), 0600) != 0)
        ok = false;
    if (ok)
        ok = file.write(
                 QJsonDocument(QJsonObject{{QStringLiteral("frames"), frames}}).toJson(QJsonDocument::Compact)) >= 0;
    if (ok)
        ok = file.commit();
    if (!ok) {
        m_error = QStringLiteral("cannot save window frames to %1: %2").arg(m_path, file.errorString());
        log::warning("⚠️", "WindowFrameStore", m_error);
        return false;
    }
    m_error.clear();
    return true;
}

} // namespace orvelle::ui
