#pragma once
// Where Orvelle keeps its files: the XDG base folders and private folders below them.
// Folders we create are 0700 and must be owned by the current user; files are 0600.
// There is no fallback to the shared /tmp: when HOME and the XDG variables give no usable
// absolute path, the call reports an error instead. Thread-safe (reads the environment only).
#include <QString>
#include <QtGlobal>
#include <memory>

class QFile;

namespace orvelle::paths {

// A path, or the reason there is none. `error` is empty on success.
struct PathResult {
    QString path;
    QString error;
    bool ok() const { return error.isEmpty(); }
};

// Base folders from $XDG_DATA_HOME, $XDG_CACHE_HOME, $XDG_CONFIG_HOME (defaults ~/.local/share,
// ~/.cache, ~/.config) and $XDG_RUNTIME_DIR (no default). Relative values are ignored, as the XDG
// base directory rules say. These only compute paths; they create nothing.
PathResult dataHome();
PathResult cacheHome();
PathResult configHome();
PathResult runtimeDir();

// Creates `path` (and missing parents, 0700) and checks the folder itself: a real folder, not a
// symbolic link, owned by the current user. Group/other permissions on it are removed.
PathResult ensurePrivateDir(const QString &path);

// ensurePrivateDir(<base>/<relative>) for the three base folders, e.g. dataDir("pellor/Email").
PathResult dataDir(const QString &relative);
PathResult cacheDir(const QString &relative);
PathResult configDir(const QString &relative);

// Private folder for temporary files such as downloads: <cache>/com.tarnwick.orvelle/tmp, 0700.
// The cache rather than the runtime folder, since that one is usually a small tmpfs.
PathResult privateTempDir();

// A new file `name` in `dir`, created with O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600: an existing
// file or symbolic link of that name is refused. `name` must be a single path component.
struct PrivateFile {
    std::unique_ptr<QFile> file; // open read-write; owns the descriptor
    QString path;
    QString error;
    bool ok() const { return error.isEmpty(); }
    PrivateFile();
    PrivateFile(PrivateFile &&) noexcept;
    PrivateFile &operator=(PrivateFile &&) noexcept;
    ~PrivateFile();
};
PrivateFile createPrivateFile(const QString &dir, const QString &name);

// Removes entries of `dir` (not recursing) whose modification time is older than maxAgeSeconds;
// a symbolic link is removed itself, never followed. Returns the number removed.
int removeOldFiles(const QString &dir, qint64 maxAgeSeconds);

} // namespace orvelle::paths
