#pragma once
// Saves one message as a short EML file or a readable text file, or prints it. Builds everything
// from the stored copy; no server is contacted. Main thread; no state between calls.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace orvelle {

struct EmailMessage;

enum class ExportFormat { eml, text };
QString rawValue(ExportFormat f);
std::optional<ExportFormat> exportFormatFromRawValue(const QString &raw);
QList<ExportFormat> allExportFormats();

class EmailExportService
{
public:
    static EmailExportService &shared();

    static QString displayName(ExportFormat f);
    static QString fileExtension(ExportFormat f); // ".eml", ".txt"
    static QStringList nameFilters(ExportFormat f);

    QByteArray emlData(const EmailMessage &message) const;
    QString plainText(const EmailMessage &message) const;
    // Subject with "/", "\" and ":" replaced by "_", cut to 100 characters, plus the extension.
    static QString suggestedFileName(const EmailMessage &message, ExportFormat format);
    static QString formatDate(const QDateTime &date);

    // Opens the save panel of the installed presenter; the file is written when the user confirms.
    void exportMessage(const EmailMessage &message, ExportFormat format);
    void print(const EmailMessage &message);
    // The write step of exportMessage: text atomically, EML plainly. False (and a log line) on failure.
    bool writeExport(const EmailMessage &message, ExportFormat format, const QString &path) const;
};

} // namespace orvelle
