/*
 * Collects the copies of one conversation from the loaded folders, reduces them to one entry per
 * message and renders the result as Markdown for a save panel. exportThreadContext() drives the
 * run: threadMessages() merges and sorts by date, buildMarkdown() relies on that order, and
 * presentSavePanel() hands the text and a suggested name to the installed presenter, whose
 * completion calls writeFile(). The shared state is the pair of installed sources, read during
 * threadMessages(). Without a message source, a seed that has a thread id yields an empty list,
 * and buildMarkdown() then takes title, dates and link from the seed.
 */
#include "content/email_thread_exporter.h"

#include "content/email_content_decoder.h"
#include "content/export_presenter.h"
#include "model/email_deep_link.h"
#include "model/email_message.h"
#include "model/localized_text.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/uuid.h"

#include <QLocale>
#include <QSaveFile>
#include <QSet>
#include <algorithm>

namespace orvelle {

namespace {

QString label(const char *key, const QString &fallback)
{
    return localized::text(QLatin1String(key), fallback);
}

QString dateText(const QDateTime &d)
{
    // Converted to local time first, so messages sent from different zones read on one clock.
    return QLocale().toString(d.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm"));
}

qsizetype bodyLength(const EmailMessage &m)
{
    // Both lengths are added and a missing body counts 0: a copy with 120 and 900 graphemes scores
    // 1020. threadMessages() uses the sum to find the fuller copy and, at 0, to tell that the body
    // is absent.
    return (m.textBody ? text::graphemeCount(*m.textBody) : 0) + (m.htmlBody ? text::graphemeCount(*m.htmlBody) : 0);
}

QString displayList(const QList<EmailContact> &list)
{
    QStringList parts;
    for (const EmailContact &c : list)
        parts << c.displayString();
    return parts.join(QStringLiteral(", "));
}

} // namespace

EmailThreadExporter &EmailThreadExporter::shared()
{
    static EmailThreadExporter instance;
    return instance;
}

QList<EmailMessage> EmailThreadExporter::threadMessages(const EmailMessage &seed) const
{
    // A message outside any thread is exported alone, without asking the source.
    if (!seed.threadId || seed.threadId->isEmpty())
        return {seed};
    const QHash<QUuid, QList<EmailMessage>> loaded = m_source ? m_source() : QHash<QUuid, QList<EmailMessage>>();

    QSet<QUuid> seenIds;
    // Maps a merge key to a position in kept. Entries are replaced in place and not removed while
    // gathering, so the stored positions stay valid.
    QHash<QString, qsizetype> indexByKey;
    QList<EmailMessage> kept;
    for (auto it = loaded.cbegin(); it != loaded.cend(); ++it) {
        for (const EmailMessage &m : it.value()) {
            if (m.threadId != seed.threadId || m.accountId != seed.accountId || seenIds.contains(m.id))
                continue;
            seenIds.insert(m.id);
            // Copies without a Message-ID are keyed by their own id, so they never merge with
            // each other; a present (even empty) Message-ID is the key.
            const QString key = m.messageId ? QStringLiteral("mid:") + *m.messageId
                                            : QStringLiteral("id:") + uuid::toText(m.id);
            const auto found = indexByKey.constFind(key);
            if (found == indexByKey.constEnd()) {
                indexByKey.insert(key, kept.size());
                kept.append(m);
            } else if (bodyLength(m) > bodyLength(kept.at(*found))) {
                // Taking over the slot needs a strictly longer body. On a tie the copy met first
                // stays, and as QHash has no fixed folder order, that can be either one.
                kept[*found] = m;
            }
        }
    }
    // Runs after merging, so a stored body is fetched for the surviving copy alone. A copy
    // qualifies when its bodies are empty but bodyCachedAt is set; its other fields stay those of
    // the loaded copy.
    if (m_storedBody)
        for (EmailMessage &m : kept)
            if (bodyLength(m) == 0 && m.bodyCachedAt)
                if (const std::optional<EmailMessage> stored = m_storedBody(m)) {
                    m.textBody = stored->textBody;
                    m.htmlBody = stored->htmlBody;
                }
    // buildMarkdown() takes the time range and the numbering from this ascending order; equal
    // dates keep the order in which they were gathered.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const EmailMessage &a, const EmailMessage &b) { return a.date < b.date; });
    return kept;
}

QStringList EmailThreadExporter::participants(const QList<EmailMessage> &messages)
{
    QStringList out;
    QSet<QString> seen;
    const auto add = [&](const EmailContact &c) {
        if (c.email.isEmpty())
            return;
        // Addresses are compared in lower case, and the first appearance supplies the form shown.
        const QString key = c.email.toLower();
        if (seen.contains(key))
            return;
        seen.insert(key);
        out << c.displayString();
    };
    for (const EmailMessage &m : messages) {
        add(m.from);
        for (const EmailContact &c : m.to)
            add(c);
        for (const EmailContact &c : m.cc)
            add(c);
    }
    return out;
}

QString EmailThreadExporter::buildMarkdown(const QList<EmailMessage> &messages, const EmailMessage &seed)
{
    // With no messages the seed stands in, so title, range and link still have a source while the
    // count shows 0.
    const EmailMessage &head = messages.isEmpty() ? seed : messages.first();
    const QString title = head.subject.isEmpty() ? localized::text(QStringLiteral("email.no.subject")) : head.subject;
    QString md;
    md += QStringLiteral("# ") + title + QStringLiteral("\n\n");
    md += QStringLiteral("- **") + label("export.field.messages", QStringLiteral("邮件数")) + QStringLiteral(":** ")
        + QString::number(messages.size()) + QLatin1Char('\n');
    // The list must already be ascending by date, as threadMessages() leaves it: both ends are
    // taken by position, not searched for.
    const QDateTime start = messages.isEmpty() ? head.date : messages.first().date;
    const QDateTime end = messages.isEmpty() ? head.date : messages.last().date;
    md += QStringLiteral("- **") + label("export.field.timeRange", QStringLiteral("时间范围")) + QStringLiteral(":** ")
        + dateText(start) + QStringLiteral(" → ") + dateText(end) + QLatin1Char('\n');
    const QStringList people = participants(messages);
    if (!people.isEmpty())
        md += QStringLiteral("- **") + label("export.field.participants", QStringLiteral("参与人"))
            + QStringLiteral(":** ") + people.join(QStringLiteral(", ")) + QLatin1Char('\n');
    md += QStringLiteral("- **") + label("export.field.deepLink", QStringLiteral("深链")) + QStringLiteral(":** `")
        + EmailDeepLink::threadLink(head).url() + QStringLiteral("`\n\n");

    // The last message that carries a summary wins, even when that summary is empty: the section
    // is then left out rather than filled from an earlier message.
    std::optional<QString> summary;
    for (const EmailMessage &m : messages) {
        if (m.aiSummary)
            summary = m.aiSummary;
    }
    if (summary && !summary->isEmpty())
        md += QStringLiteral("## ") + label("export.section.aiSummary", QStringLiteral("AI 摘要"))
            + QStringLiteral("\n\n> ") + *summary + QStringLiteral("\n\n");

    // Repeated items collapse by exact text, in order of first appearance; a difference in case or
    // spacing keeps both.
    QStringList items;
    QSet<QString> seenItems;
    for (const EmailMessage &m : messages) {
        for (const QString &item : m.aiActionItems) {
            if (!seenItems.contains(item)) {
                seenItems.insert(item);
                items << item;
            }
        }
    }
    if (!items.isEmpty()) {
        md += QStringLiteral("## ") + label("export.section.actionItems", QStringLiteral("行动项")) + QStringLiteral("\n\n");
        for (const QString &item : items)
            md += QStringLiteral("- [ ] ") + item + QLatin1Char('\n');
        md += QLatin1Char('\n');
    }

    // Lines are gathered before the heading is written, so blank notes do not leave an empty
    // section.
    QString notes;
    for (const EmailMessage &m : messages) {
        const QString note = m.internalNote ? text::trimmed(*m.internalNote) : QString();
        if (!note.isEmpty())
            notes += QStringLiteral("- **") + dateText(m.date) + QStringLiteral("** — ") + note + QLatin1Char('\n');
    }
    if (!notes.isEmpty())
        md += QStringLiteral("## ") + label("export.section.internalNotes", QStringLiteral("内部备注 (仅本机可见,不要外发)"))
            + QStringLiteral("\n\n") + notes + QLatin1Char('\n');

    md += QStringLiteral("## ") + label("export.section.timeline", QStringLiteral("时间线")) + QStringLiteral("\n\n");
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const EmailMessage &m = messages.at(i);
        md += QStringLiteral("### #") + QString::number(i + 1) + QStringLiteral(" · ")
            + (m.subject.isEmpty() ? title : m.subject) + QStringLiteral("\n\n");
        const auto field = [&md](const char *key, const QString &fallback, const QString &value) {
            md += QStringLiteral("- **") + label(key, fallback) + QStringLiteral(":** ") + value + QLatin1Char('\n');
        };
        field("export.from", QStringLiteral("From"), m.from.displayString());
        if (!m.to.isEmpty())
            field("export.to", QStringLiteral("To"), displayList(m.to));
        if (!m.cc.isEmpty())
            field("export.cc", QStringLiteral("Cc"), displayList(m.cc));
        field("export.date", QStringLiteral("Date"), dateText(m.date));
        if (!m.attachments.isEmpty()) {
            QStringList files;
            for (const EmailAttachment &a : m.attachments)
                files << a.filename + QStringLiteral(" (") + a.formattedSize() + QLatin1Char(')');
            md += QStringLiteral("- **") + label("export.field.attachments", QStringLiteral("附件")) + QStringLiteral(":** ")
                + files.join(QStringLiteral(", ")) + QLatin1Char('\n');
        }
        // An empty body counts as missing: a message with empty text and filled HTML shows the
        // converted HTML, and one with neither shows its preview.
        QString body;
        if (m.textBody && !m.textBody->isEmpty())
            body = *m.textBody;
        else if (m.htmlBody && !m.htmlBody->isEmpty())
            body = EmailContentDecoder::htmlToPlainText(*m.htmlBody);
        else
            body = m.preview;
        md += QStringLiteral("\n```\n") + text::removingEmptyLines(body) + QStringLiteral("\n```\n---\n\n");
    }
    md += QLatin1Char('_') + label("export.footer", QStringLiteral("由 orvelle 导出")) + QStringLiteral("_\n");
    return md;
}

QString EmailThreadExporter::fileName(const EmailMessage &seed)
{
    // Slashes turn into spaces before trimming, so a subject of "//" ends up empty and takes the
    // default name, while "a/b" becomes "a b.md".
    QString name = seed.subject;
    name.replace(QLatin1Char('/'), QLatin1Char(' ')).replace(QLatin1Char('\\'), QLatin1Char(' '));
    name = text::trimmed(name);
    name.remove(QChar(0));
    if (name.isEmpty())
        return QStringLiteral("thread.md");
    return text::graphemePrefix(name, 40) + QStringLiteral(".md");
}

bool EmailThreadExporter::writeFile(const QString &path, const QString &markdown)
{
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failed step
    // leaves an existing file as it was. The chain stops at the first failure, which errorString()
    // then describes.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(markdown.toUtf8()) >= 0 && file.commit())
        return true;
    log::error("❌", "ThreadExporter", QStringLiteral("写文件失败: ") + file.errorString());
    return false;
}

void EmailThreadExporter::presentSavePanel(const QString &fileName, const QString &markdown)
{
    const auto presenter = ExportPresenter::installed();
    if (!presenter)
        return;
    const QString title = label("export.threadContext.panel.title", QStringLiteral("导出线程上下文"));
    // The panel does not block, so the callback owns a copy of the text and holds the presenter
    // weakly. If the presenter is gone by then, the file is still written and just the reveal is
    // skipped.
    std::weak_ptr<ExportPresenter> weak = presenter;
    presenter->chooseSaveLocation(title, fileName, {QStringLiteral("Markdown (*.md)")},
                                  [markdown, weak](std::optional<QString> path) {
                                      if (!path || path->isEmpty() || !writeFile(*path, markdown))
                                          return;
                                      if (const auto p = weak.lock())
                                          p->revealFile(*path);
                                  });
}

void EmailThreadExporter::exportThreadContext(const EmailMessage &seed)
{
    // The text is built before the panel opens, so mail arriving while it is open does not change
    // what is written.
    const QList<EmailMessage> messages = threadMessages(seed);
    presentSavePanel(fileName(seed), buildMarkdown(messages, seed));
}

} // namespace orvelle
