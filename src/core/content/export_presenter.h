#pragma once
// What the exports need from the desktop: a save panel, printing and showing a file in the file
// manager. The UI installs an implementation at start-up; without one, exports do nothing.
// Main thread.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace orvelle {

class ExportPresenter
{
public:
    virtual ~ExportPresenter() = default;
    // Shows a save panel without blocking; completion gets the chosen path, or nullopt on cancel.
    virtual void chooseSaveLocation(const QString &title, const QString &suggestedName, const QStringList &nameFilters,
                                    std::function<void(std::optional<QString>)> completion) = 0;
    // Runs the print dialog for a plain text (12 pt system font, 72 pt margins).
    virtual void printText(const QString &text) = 0;
    virtual void revealFile(const QString &path) = 0;

    static std::shared_ptr<ExportPresenter> installed();
    static void install(std::shared_ptr<ExportPresenter> presenter);
};

} // namespace orvelle
