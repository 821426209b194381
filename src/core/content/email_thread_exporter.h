#pragma once
// Writes one conversation as a Markdown document: title, facts (count, time range, participants,
// a link back into the client), stored AI results, local notes and a timeline of every message.
// Reads the messages the store has loaded through an installed source; nothing is sent anywhere.
// Main thread; no state between exports.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <optional>

namespace orvelle {

struct EmailMessage;

class EmailThreadExporter
{
public:
    // The loaded messages of every folder, keyed by folder id (the store installs this).
    using MessageSource = std::function<QHash<QUuid, QList<EmailMessage>>()>;

    // The stored body of a message whose loaded copy came without it (a long one, held in memory
    // only while read).
    using StoredBodySource = std::function<std::optional<EmailMessage>(const EmailMessage &)>;

    static EmailThreadExporter &shared();
    void setMessageSource(MessageSource source) { m_source = std::move(source); }
    void setStoredBodySource(StoredBodySource source) { m_storedBody = std::move(source); }

    // Gathers, builds, names and offers the save panel; the file is written on confirmation.
    void exportThreadContext(const EmailMessage &seed);
    QList<EmailMessage> threadMessages(const EmailMessage &seed) const;
    static QStringList participants(const QList<EmailMessage> &messages);
    static QString buildMarkdown(const QList<EmailMessage> &messages, const EmailMessage &seed);
    // Seed subject with "/" and "\" as spaces, trimmed, "thread" when empty, cut to 40 characters, ".md".
    static QString fileName(const EmailMessage &seed);
    void presentSavePanel(const QString &fileName, const QString &markdown);
    // The confirmed write: atomic, UTF-8. False (and a log line) on failure.
    static bool writeFile(const QString &path, const QString &markdown);

private:
    MessageSource m_source;
    StoredBodySource m_storedBody;
};

} // namespace orvelle
