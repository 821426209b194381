/*
 * Exports a message as EML or readable text, or prints it. exportMessage() asks the installed
 * presenter for a location, and its callback passes the chosen path to writeExport(), which builds
 * the content and writes it. print() hands the presenter the same text that a text export
 * contains. The presenter sits in one process-wide slot without a lock, so installing and using it
 * belong on one thread; while the slot is empty, exporting and printing do nothing.
 */
#include "content/email_export_service.h"

#include "content/email_eml_builder.h"
#include "content/export_presenter.h"
#include "content/mime_header_encoder.h"
#include "model/email_message.h"
#include "model/localized_text.h"
#include "platform/log.h"
#include "platform/text.h"

#include <QFile>
#include <QLocale>
#include <QMutex>
#include <QSaveFile>

namespace orvelle {

namespace {

// Returned by reference so that install() can assign to it; the static inside is built on first
// use, independent of the initialization order of other files.
std::shared_ptr<ExportPresenter> &presenterSlot()
{
    static std::shared_ptr<ExportPresenter> presenter;
    return presenter;
}

// Header-safe mailbox for the short EML form: the name in quotes, escaped, line breaks removed.
QString emlMailbox(const EmailContact &c)
{
    const QString address = mime_header_encoder::stripLineBreaks(c.email);
    const QString name = mime_header_encoder::stripLineBreaks(c.name.value_or(QString()));
    if (name.isEmpty())
        return address;
    QString quoted = name;
    // Backslashes are doubled first. The other way round, the backslash just added before each
    // quote would be doubled too, and the quote would end the name early.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + quoted + QStringLiteral("\" <") + address + QLatin1Char('>');
}

QString joined(const QList<EmailContact> &list, QString (*form)(const EmailContact &))
{
    QStringList parts;
    for (const EmailContact &c : list)
        parts << form(c);
    return parts.join(QStringLiteral(", "));
}

// A free function because joined() takes a plain function pointer, which a member function does
// not fit.
QString display(const EmailContact &c)
{
    return c.displayString();
}

} // namespace

std::shared_ptr<ExportPresenter> ExportPresenter::installed()
{
    // The caller gets its own shared pointer, so the presenter stays alive during a call even if
    // another one is installed meanwhile.
    return presenterSlot();
}

void ExportPresenter::install(std::shared_ptr<ExportPresenter> presenter)
{
    presenterSlot() = std::move(presenter);
}

// These strings must stay in step with exportFormatFromRawValue(), which matches them exactly,
// including case, and returns nullopt for anything else.
QString rawValue(ExportFormat f)
{
    return f == ExportFormat::eml ? QStringLiteral("eml") : QStringLiteral("text");
}

std::optional<ExportFormat> exportFormatFromRawValue(const QString &raw)
{
    if (raw == QLatin1String("eml"))
        return ExportFormat::eml;
    if (raw == QLatin1String("text"))
        return ExportFormat::text;
    return std::nullopt;
}

QList<ExportFormat> allExportFormats()
{
    return {ExportFormat::eml, ExportFormat::text};
}

EmailExportService &EmailExportService::shared()
{
    static EmailExportService instance;
    return instance;
}

QString EmailExportService::displayName(ExportFormat f)
{
    return f == ExportFormat::eml ? QStringLiteral("EML") : localized::text(QStringLiteral("export.format.text"));
}

QString EmailExportService::fileExtension(ExportFormat f)
{
    return f == ExportFormat::eml ? QStringLiteral(".eml") : QStringLiteral(".txt");
}

QStringList EmailExportService::nameFilters(ExportFormat f)
{
    return f == ExportFormat::eml ? QStringList{QStringLiteral("EML (*.eml)"), QStringLiteral("* (*)")}
                                  : QStringList{QStringLiteral("Text (*.txt)")};
}

QString EmailExportService::formatDate(const QDateTime &date)
{
    return EmailEMLBuilder::formatDate(date);
}

// Writes at most one body, unlike EmailEMLBuilder::buildEML(): when HTML is present the plain text
// is left out. Names and subject stay unencoded UTF-8 with their line breaks stripped, so a value
// cannot start a header of its own.
QByteArray EmailExportService::emlData(const EmailMessage &m) const
{
    QStringList lines;
    lines << QStringLiteral("From: ") + emlMailbox(m.from);
    lines << QStringLiteral("To: ") + joined(m.to, emlMailbox);
    if (!m.cc.isEmpty())
        lines << QStringLiteral("Cc: ") + joined(m.cc, emlMailbox);
    lines << QStringLiteral("Subject: ") + mime_header_encoder::stripLineBreaks(m.subject);
    lines << QStringLiteral("Date: ") + formatDate(m.date);
    if (m.messageId)
        lines << QStringLiteral("Message-ID: ") + mime_header_encoder::stripLineBreaks(*m.messageId);
    lines << QStringLiteral("MIME-Version: 1.0");
    QString text = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    if (m.htmlBody) {
        // The header block so far ends in a single CR LF; the empty line after these content
        // headers is what separates them from the body.
        text += QStringLiteral("Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n")
            + EmailEMLBuilder::encodeQuotedPrintable(*m.htmlBody);
    } else if (m.textBody) {
        text += QStringLiteral("Content-Type: text/plain; charset=utf-8\r\n\r\n") + *m.textBody;
    }
    return text.toUtf8();
}

QString EmailExportService::plainText(const EmailMessage &m) const
{
    QString out;
    const auto line = [&](const char *key, const QString &value) {
        out += localized::text(QLatin1String(key)) + QStringLiteral(": ") + value + QLatin1Char('\n');
    };
    line("export.from", m.from.displayString());
    line("export.to", joined(m.to, display));
    if (!m.cc.isEmpty())
        line("export.cc", joined(m.cc, display));
    line("export.subject", m.subject);
    const QLocale locale;
    // The date is shown in the machine's time zone and the default locale, unlike the fixed mail
    // format in the EML form.
    line("export.date", locale.toString(m.date.toLocalTime().date(), QLocale::LongFormat) + QLatin1Char(' ')
                            + locale.toString(m.date.toLocalTime().time(), QLocale::ShortFormat));
    out += QStringLiteral("---\n\n");
    // Without a text body the stored preview stands in; an HTML body is not converted here.
    out += m.textBody ? *m.textBody : m.preview;
    return out;
}

QString EmailExportService::suggestedFileName(const EmailMessage &m, ExportFormat format)
{
    QString name = m.subject;
    // The subject "Re: a/b" is offered as "Re_ a_b.txt" for a text export.
    for (const QChar c : {QLatin1Char('/'), QLatin1Char('\\'), QLatin1Char(':')})
        name.replace(c, QLatin1Char('_'));
    // Line breaks and NUL cannot be part of a file name the user is offered.
    name.remove(QLatin1Char('\r')).remove(QLatin1Char('\n')).remove(QChar(0));
    // The extension is added after the cut, so a long subject cannot push it off.
    return text::graphemePrefix(name, 100) + fileExtension(format);
}

bool EmailExportService::writeExport(const EmailMessage &m, ExportFormat format, const QString &path) const
{
    QString error;
    if (format == ExportFormat::text) {
        // QSaveFile writes to a temporary file and puts it in place only in commit(), so a failure
        // before that leaves an existing file as it was.
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly) && file.write(plainText(m).toUtf8()) >= 0 && file.commit())
            return true;
        error = file.errorString();
    } else {
        QFile file(path);
        const QByteArray data = emlData(m);
        // Opening empties an existing file at once, so a later failure does not bring the old
        // content back. A short write counts as a failure.
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size()) {
            // Closing flushes buffered data, and a full disk may show up only then, so the error
            // is checked after it.
            file.close();
            if (file.error() == QFileDevice::NoError)
                return true;
        }
        error = file.errorString();
    }
    log::warning("⚠️", "EmailExportService", QStringLiteral("导出失败: ") + error);
    return false;
}

void EmailExportService::exportMessage(const EmailMessage &message, ExportFormat format)
{
    const auto presenter = ExportPresenter::installed();
    if (!presenter)
        return;
    // The callback owns copies of the message and format, so it stays valid if the user answers
    // after this method has returned. No path, or an empty one, writes nothing. The result of the
    // write is not passed on; a failure shows only in the log.
    presenter->chooseSaveLocation(QString(), suggestedFileName(message, format), nameFilters(format),
                                  [message, format](std::optional<QString> path) {
                                      if (path && !path->isEmpty())
                                          EmailExportService::shared().writeExport(message, format, *path);
                                  });
}

void EmailExportService::print(const EmailMessage &message)
{
    if (const auto presenter = ExportPresenter::installed())
        presenter->printText(plainText(message));
}

} // namespace orvelle
