// Body, raw source and attachment fetches of EmailService.
#include "transport/email_service.h"

#include "content/email_content_decoder.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/uuid.h"

#include <libetpan/libetpan.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <utility>

namespace orvelle {

namespace {
constexpr const char *kComponent = "EmailService";
constexpr qint64 kAttachmentMaxAgeSeconds = 24 * 3600;
// How much later than its time the body timer may fire before the delay counts as this
// program's own (its event loop was held) rather than the server's.
constexpr qint64 lateTimerMs = 2000;

// Gives the limit as shown in the timeout message: 30000 ms becomes "30", while 1500 ms takes the
// second path and becomes "1.5".
QString secondsText(std::chrono::milliseconds ms)
{
    if (ms.count() % 1000 == 0)
        return QString::number(ms.count() / 1000);
    // The precision of 3 counts significant digits, not decimals, so 12345 ms reads "12.3".
    return QString::number(double(ms.count()) / 1000.0, 'g', 3);
}

// The private folder of downloaded attachments; files older than a day are removed on first use.
paths::PathResult attachmentDir()
{
    // Both path results carry their own error, so a failure of either step is handed to the caller
    // as it came.
    const paths::PathResult tmp = paths::privateTempDir();
    if (!tmp.ok())
        return tmp;
    const paths::PathResult dir = paths::ensurePrivateDir(tmp.path + QStringLiteral("/attachments"));
    // The flag is static and used through call_once because writeAttachment gets here from a
    // background worker while temporaryAttachmentURL gets here on its caller's thread. A failed
    // directory leaves the flag unused, so the sweep still happens on the first later call that
    // succeeds.
    static std::once_flag swept;
    if (dir.ok())
        std::call_once(swept, [&] { paths::removeOldFiles(dir.path, kAttachmentMaxAgeSeconds); });
    return dir;
}

// A message whose source or decoding took more memory than this computer had.
EmailServiceError outOfMemory(const QString &operation)
{
    log::error("❌", kComponent, operation + QStringLiteral(": 内存不足"));
    return EmailServiceError::local(EmailServiceError::LocalCause::memory, QStringLiteral("内存不足"));
}

// What downloadAttachment needs to fetch, decode and name one part. It is filled either from the
// stored attachment or from a part found by matchAttachment, so the later steps need not know
// which path was taken.
struct PickedPart {
    QString partPath;
    QString filename;
    QString mimeType;
    std::optional<QString> encoding;
};

// The stored attachment among the parts of the source: by name (then by size, then by its position
// among attachments of that name), else the one part of that MIME type and size, else the only part
// of that MIME type. Ambiguity is an error, never a guess.
std::optional<PickedPart> matchAttachment(const QList<EmailAttachmentMeta> &metas, const EmailAttachment &wanted,
                                          const QList<EmailAttachment> &stored)
{
    auto pick = [](const EmailAttachmentMeta &m) { return PickedPart{m.partPath, m.filename, m.mimeType, m.encoding}; };
    QList<EmailAttachmentMeta> named;
    for (const EmailAttachmentMeta &m : metas)
        if (m.filename == wanted.filename)
            named.append(m);
    // A single part of that name wins at once, even when its size or MIME type differs from the
    // stored values.
    if (named.size() == 1)
        return pick(named.first());
    if (named.size() > 1) {
        QList<EmailAttachmentMeta> sized;
        for (const EmailAttachmentMeta &m : named)
            if (m.size == wanted.size)
                sized.append(m);
        if (sized.size() == 1)
            return pick(sized.first());
        // Same name and size: the same position among the stored attachments of that name.
        int position = -1, sameName = 0;
        // Counts the stored attachments of the wanted name and notes where the wanted id stands
        // among them. With stored names a.png, b.pdf, a.png and the third one wanted, position is
        // 1 and sameName is 2, so the second a.png of the source is meant.
        for (const EmailAttachment &a : stored) {
            if (a.filename != wanted.filename)
                continue;
            if (a.id == wanted.id)
                position = sameName;
            ++sameName;
        }
        // The position only carries over when both lists hold equally many attachments of that
        // name; with 2 stored and 3 in the source, index 1 could point at another file. A position
        // of -1 means the wanted id was not among the stored ones.
        if (position >= 0 && sameName == named.size())
            return pick(named.at(position));
        // Several parts share the name and nothing tells them apart. The MIME type search below is
        // not tried, since it is meant only for a name that matched no part.
        return std::nullopt;
    }
    QList<EmailAttachmentMeta> typed;
    for (const EmailAttachmentMeta &m : metas)
        if (m.mimeType == wanted.mimeType)
            typed.append(m);
    // The type alone decides when just one part has it, and size is not looked at. Size is
    // compared only to choose between two or more parts of the same type.
    if (typed.size() == 1)
        return pick(typed.first());
    QList<EmailAttachmentMeta> typedSized;
    for (const EmailAttachmentMeta &m : typed)
        if (m.size == wanted.size)
            typedSized.append(m);
    if (typedSized.size() == 1)
        return pick(typedSized.first());
    return std::nullopt;
}
} // namespace

// Borrows a session, reads the whole message on it and gives the session back before returning.
// The operation text only labels log lines. A null deadline means the caller sets no time limit of
// its own; fetchMessageBody is the one caller here that passes a real one.
EmailService::Reply<QByteArray> EmailService::fetchSource(EmailAccount account, EmailFolder folder, quint32 uid,
                                                          QString operation, std::shared_ptr<OperationDeadline> deadline)
{
    auto leased = co_await leaseSession(account, deadline, folder.name);
    if (!leased)
        co_return leased.error();
    SessionLease lease = leased.value();
    const QString folderName = folder.name;
    // The closure owns copies of the folder name, UID and label, so it does not depend on this
    // coroutine's locals while it runs on the session.
    auto fetchBody = [folderName, uid, operation](LibEtPanIMAPSession &s) -> Result<QByteArray, EmailServiceError> {
        // A UID has meaning only within its folder, so the folder must be selected on this session
        // before the fetch.
        if (auto selected = s.ensureSelected(folderName); !selected) {
            log::error("❌", kComponent,
                       operation + QStringLiteral(": 选择文件夹失败: ") + selected.error().description);
            return EmailServiceError::connectionFailed(QStringLiteral("选择文件夹失败: ") + selected.error().description)
                .withSessionError(selected.error());
        }
        log::info("📧", kComponent, operation + QStringLiteral(": 文件夹选择成功"));
        try {
            auto bytes = s.fetchMessageBodyWithUID(uid);
            if (!bytes) {
                // Memory can run out in two ways: libetpan reports it as an error code, while Qt
                // and the standard library throw bad_alloc. Both end as the same local error, so
                // neither is taken for a server failure.
                if (bytes.error().code == MAILIMAP_ERROR_MEMORY)
                    return outOfMemory(operation);
                return EmailServiceError::passedOn(bytes.error());
            }
            return bytes.value();
        } catch (const std::bad_alloc &) {
            return outOfMemory(operation);
        }
    };
    auto fetched = co_await runOnSession(lease.session, std::move(fetchBody));
    // The lease is ended on success and failure alike, and fetched.ok() tells endLease which it
    // was. The lease is moved away here, so it must not be used after this line.
    co_await endLease(std::move(lease), fetched.ok(), operation);
    co_return fetched;
}

// Fetches the source under a time limit, then decodes it. The limit covers waiting for a session
// and the transfer, but not the decoding, since the timer is stopped before that starts.
EmailService::Reply<EmailBodyContent> EmailService::fetchMessageBody(EmailAccount account, EmailFolder folder,
                                                                     EmailMessage message)
{
    if (co_await isLocal(folder))
        co_return EmailServiceError::invalidConfiguration(QStringLiteral("本地文件夹的邮件没有服务端正文可拉取"));
    if (!message.uid) {
        log::error("❌", kComponent, QStringLiteral("fetchMessageBody: 邮件 UID 不存在"));
        co_return EmailServiceError::invalidConfiguration(QStringLiteral("邮件 UID 不存在"));
    }
    const quint32 uid = *message.uid;
    log::info("📧", kComponent,
              QStringLiteral("fetchMessageBody: 开始获取正文, folder=%1, uid=%2").arg(folder.name).arg(uid));

    // The timer really ends the wait: it aborts the session in use, whatever step it is in.
    auto deadline = std::make_shared<OperationDeadline>();
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    // A timer that fires well after its time fired when this thread's event loop was free again:
    // the wait ran out here (the program was busy), not at the server.
    auto late = std::make_shared<bool>(false);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    const qint64 limitMs = qint64(m_options.bodyFetchTimeout.count());
    // The callback holds the shared state by value and no references to locals. With a limit of
    // 30000 ms, firing at 30050 ms is a normal timeout, while firing at 32001 ms or later marks
    // the delay as local.
    QObject::connect(&timer, &QTimer::timeout, [deadline, late, started, limitMs] {
        *late = started->elapsed() > limitMs + lateTimerMs;
        deadline->expire();
    });
    timer.start(m_options.bodyFetchTimeout);
    const QString timeoutText =
        QStringLiteral("拉取邮件正文超过 ") + secondsText(m_options.bodyFetchTimeout) + QStringLiteral(" 秒");

    auto fetching = fetchSource(account, folder, uid, QStringLiteral("fetchMessageBody"), deadline);
    auto source = co_await std::move(fetching);
    timer.stop();
    // A body that arrived is shown, whenever the timer ran out.
    if (!source && deadline->expired.load()) {
        if (*late)
            co_return EmailServiceError::local(
                EmailServiceError::LocalCause::cancelled,
                QStringLiteral("正文加载在本机被中止: 程序忙了 %1 秒").arg(started->elapsed() / 1000));
        co_return EmailServiceError::timedOut(timeoutText);
    }
    if (!source)
        co_return source.error();
    auto awaited = co_await decodeFetchedBody(std::move(source).value());
    co_return awaited;
}

// Does the same fetch and decoding for a caller that already has a UID. Unlike fetchMessageBody it
// sets no timer and does not check for a local folder, so the folder has to be one on the server.
EmailService::Reply<EmailBodyContent> EmailService::fetchMessageBodyFromServer(EmailAccount account, EmailFolder folder,
                                                                               quint32 uid)
{
    auto source = co_await fetchSource(account, folder, uid, QStringLiteral("fetchMessageBody"), nullptr);
    if (!source)
        co_return source.error();
    auto awaited = co_await decodeFetchedBody(std::move(source).value());
    co_return awaited;
}

// Common end of both body fetches: refuses an empty source, then runs decodedBody in the
// background so that parsing a large message does not hold up the calling thread.
EmailService::Reply<EmailBodyContent> EmailService::decodeFetchedBody(QByteArray bytes)
{
    log::info("📧", kComponent, QStringLiteral("fetchMessageBody: 获取到数据 %1 字节").arg(bytes.size()));
    if (bytes.isEmpty()) {
        log::error("❌", kComponent, QStringLiteral("fetchMessageBody: 邮件正文为空"));
        co_return EmailServiceError::parseError(QStringLiteral("未获取到邮件正文"));
    }
    // The worker holds the only reference to the source and lets it go there: a source of hundreds
    // of megabytes takes tens of milliseconds to hand back to the system, which would otherwise
    // be spent on this thread when the coroutine ends.
    auto decodeBody = [bytes = std::move(bytes)]() mutable -> Result<EmailBodyContent, EmailServiceError> {
        // The exchange empties the closure's own copy, so the buffer belongs to this local and is
        // released when the lambda returns, on the worker. The lambda has to be mutable for this.
        const QByteArray source = std::exchange(bytes, QByteArray());
        try {
            return decodedBody(source);
        } catch (const std::bad_alloc &) {
            return outOfMemory(QStringLiteral("fetchMessageBody"));
        }
    };
    auto awaited = co_await runInBackground(std::move(decodeBody));
    co_return awaited;
}

// Turns a raw source into the displayed body and the attachment list. It runs on a background
// worker, so it should touch no state of the service that other threads change.
EmailBodyContent EmailService::decodedBody(const QByteArray &bytes)
{
    {
        const qint64 n = bytes.size();
        // A source of exactly maximumBodySize bytes is still decoded whole; one byte more and it
        // is cut.
        const bool cut = n > maximumBodySize;
        if (cut)
            log::warning("⚠️", kComponent,
                         QStringLiteral("fetchMessageBody: 正文大小 %1 字节超过阈值 %2，将截断后解析").arg(n).arg(maximumBodySize));
        EmailBodyContent decoded = EmailContentDecoder::decodeBody(cut ? bytes.left(maximumBodySize) : bytes);
        EmailBodyContent result;
        result.textBody = decoded.textBody;
        result.htmlBody = decoded.htmlBody;
        result.containsRemoteResources = decoded.containsRemoteResources;
        // Keeps the length before cutting, so together with wasTruncated a reader can tell how
        // much was left out.
        result.originalSize = n;
        result.wasTruncated = cut;
        // Attachments are read from the full bytes, not the cut ones. Parts that lie beyond the
        // limit are therefore still listed when the text was truncated.
        result.attachments = EmailContentDecoder::attachmentMetas(bytes);
        log::info("📧", kComponent,
                  QStringLiteral("fetchMessageBody: 解析完成, textBody=%1字符, htmlBody=%2字符, hasRemote=%3, truncated=%4, attachments=%5")
                      .arg(result.textBody ? result.textBody->size() : 0)
                      .arg(result.htmlBody ? result.htmlBody->size() : 0)
                      .arg(result.containsRemoteResources ? QStringLiteral("true") : QStringLiteral("false"),
                           result.wasTruncated ? QStringLiteral("true") : QStringLiteral("false"))
                      .arg(result.attachments.size()));
        return result;
    }
}

// Returns the source bytes undecoded, through the same fetchSource as the body but without a
// deadline. An empty source is reported as an error, so a successful result has at least one byte.
EmailService::Reply<QByteArray> EmailService::fetchRawMessage(EmailAccount account, EmailFolder folder,
                                                              EmailMessage message)
{
    if (co_await isLocal(folder))
        co_return EmailServiceError::invalidConfiguration(QStringLiteral("本地文件夹的邮件没有服务端原始数据可拉取"));
    if (!message.uid) {
        log::error("❌", kComponent, QStringLiteral("fetchRawMessage: 邮件 UID 不存在"));
        co_return EmailServiceError::invalidConfiguration(QStringLiteral("邮件 UID 不存在"));
    }
    log::info("📧", kComponent,
              QStringLiteral("fetchRawMessage: 开始获取原始邮件, folder=%1, uid=%2").arg(folder.name).arg(*message.uid));
    auto source = co_await fetchSource(account, folder, *message.uid, QStringLiteral("fetchRawMessage"), nullptr);
    if (!source)
        co_return source.error();
    log::info("📧", kComponent, QStringLiteral("fetchRawMessage: 获取到原始邮件数据 %1 字节").arg(source.value().size()));
    if (source.value().isEmpty()) {
        log::error("❌", kComponent, QStringLiteral("fetchRawMessage: 原始邮件数据为空"));
        co_return EmailServiceError::parseError(QStringLiteral("未获取到原始邮件数据"));
    }
    co_return source.value();
}

// Turns raw header lines into name and value pairs in their original order, keeping repeated names
// as separate entries. For example "Subject: Hello", CRLF, tab, "world" gives one pair, "subject"
// and "Hello world".
EmailService::HeaderFields EmailService::parseHeaderFields(const QByteArray &lines)
{
    HeaderFields out;
    for (QByteArray line : lines.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        // A line that starts with a blank or tab continues the field before it, and is joined to
        // it with a single space. With no field yet to continue, it is dropped. The empty check
        // above must come first, as at(0) needs a character.
        if ((line.at(0) == ' ' || line.at(0) == '\t')) {
            if (!out.isEmpty())
                out.last().second += QLatin1Char(' ') + QString::fromUtf8(line).trimmed();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // Skips lines without a colon (-1) and lines with nothing before it (0).
        if (colon <= 0)
            continue;
        // Names are lowercased so that lookups need not care how the sender wrote them. Only the
        // first colon separates, so "Subject: Re: plan" keeps "Re: plan" as its value.
        out.append({QString::fromLatin1(line.left(colon)).trimmed().toLower(),
                    QString::fromUtf8(line.mid(colon + 1)).trimmed()});
    }
    return out;
}

// Reads just the named header fields, with no deadline. It follows the same order as fetchSource:
// lease, select the folder, fetch, end the lease.
EmailService::Reply<EmailService::HeaderFields>
EmailService::fetchHeaderFields(EmailAccount account, EmailFolder folder, EmailMessage message, QStringList names)
{
    if (co_await isLocal(folder))
        co_return EmailServiceError::invalidConfiguration(QStringLiteral("本地文件夹的邮件没有服务端邮件头可拉取"));
    if (!message.uid)
        co_return EmailServiceError::invalidConfiguration(QStringLiteral("邮件 UID 不存在"));
    auto leased = co_await leaseSession(account, nullptr, folder.name);
    if (!leased)
        co_return leased.error();
    SessionLease lease = leased.value();
    const QString folderName = folder.name;
    const quint32 uid = *message.uid;
    auto fetch = [folderName, uid, names](LibEtPanIMAPSession &s) -> Result<HeaderFields, EmailServiceError> {
        if (auto selected = s.ensureSelected(folderName); !selected)
            return EmailServiceError::connectionFailed(QStringLiteral("选择文件夹失败: ") +
                                                       selected.error().description)
                .withSessionError(selected.error());
        auto lines = s.fetchHeaderFieldsWithUID(uid, names);
        if (!lines)
            return EmailServiceError::passedOn(lines.error());
        // No value at all means the server gave nothing for this UID, which is an error. An empty
        // block of lines is different: it parses to an empty list and counts as success.
        if (!lines.value())
            return EmailServiceError::parseError(QStringLiteral("服务器未返回该邮件（UID %1）的邮件头").arg(uid));
        return parseHeaderFields(*lines.value());
    };
    auto fetched = co_await runOnSession(lease.session, std::move(fetch));
    co_await endLease(std::move(lease), fetched.ok(), QString());
    co_return fetched;
}

// Makes a name from a message usable as one file name. Path parts go first, then unwanted
// characters become underscores, then leading dots are removed, and only then are length and
// emptiness checked, since the earlier steps can shorten the name.
QString EmailService::sanitizedFileName(const QString &name)
{
    QString s = name;
    // Both separators are cut whatever the platform, because the name was chosen on the sender's
    // system: "a/b\c.txt" becomes "c.txt".
    if (const qsizetype slash = s.lastIndexOf(QLatin1Char('/')); slash >= 0)
        s = s.mid(slash + 1);
    if (const qsizetype backslash = s.lastIndexOf(QLatin1Char('\\')); backslash >= 0)
        s = s.mid(backslash + 1);
    static const QString forbidden = QStringLiteral(":\"?*<>|/\\");
    QString replaced;
    replaced.reserve(s.size());
    // Works on whole code points, so a character outside the 16-bit range is not split into two
    // surrogates and judged by halves.
    for (const uint code : s.toUcs4()) {
        const char32_t c = code;
        const QChar::Category category = QChar::category(c);
        // Format characters are replaced as well as control characters; they include U+202E, which
        // can make a name display in a different order. The range test guards the 16-bit cast:
        // without it U+1003A would shrink to 0x3A and be taken for a colon.
        if (category == QChar::Other_Control || category == QChar::Other_Format
            || (c < 0x10000 && forbidden.contains(QChar(char16_t(c)))))
            replaced += QLatin1Char('_');
        else
            replaced += QString::fromUcs4(&c, 1);
    }
    s = text::trimmed(replaced);
    // Leading dots (and blanks between them) go, so "." and ".." or a hidden name never pass.
    while (s.startsWith(QLatin1Char('.')))
        s = text::trimmed(s.mid(1));
    if (s.toUtf8().size() > 240)
        s = text::graphemePrefix(s, 120);
    // Reached by an empty name, by names made only of dots, and by names that end in a separator,
    // such as "dir/".
    if (s.isEmpty())
        s = QStringLiteral("attachment.bin");
    return s;
}

// Only builds a path and creates no file there, though the folder is made if needed. The random
// prefix keeps two attachments of the same name apart.
Result<QString, EmailServiceError> EmailService::temporaryAttachmentURL(const QString &name)
{
    const paths::PathResult dir = attachmentDir();
    if (!dir.ok())
        return EmailServiceError::passedOn(dir.error);
    return QString(dir.path + QLatin1Char('/') + uuid::toText(uuid::create()).left(8) + QLatin1Char('-')
                   + sanitizedFileName(name));
}

EmailService::Reply<QString> EmailService::writeAttachment(QString filename, QByteArray bytes)
{
    auto writeAttachmentFile = [filename, bytes]() -> Result<QString, EmailServiceError> {
        const paths::PathResult dir = attachmentDir();
        if (!dir.ok())
            return EmailServiceError::passedOn(dir.error);
        QString lastError;
        // Each attempt draws a new prefix, so a name that is already taken does not block the next
        // try. Only failure to create the file is retried.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const QString leaf = uuid::toText(uuid::create()).left(8) + QLatin1Char('-') + sanitizedFileName(filename);
            paths::PrivateFile file = paths::createPrivateFile(dir.path, leaf);
            if (!file.ok()) {
                lastError = file.error;
                continue;
            }
            // QFile buffers writes, so the flush is needed for an error such as a full disk to
            // show up here, while the file can still be removed.
            if (file.file->write(bytes) != bytes.size() || !file.file->flush()) {
                // The text is read before closing, which can reset the file's error. Closing then
                // comes before removal, because some platforms refuse to delete an open file.
                lastError = file.file->errorString();
                file.file->close();
                QFile::remove(file.path);
                return EmailServiceError::passedOn(lastError);
            }
            file.file->close();
            return QString(file.path);
        }
        return EmailServiceError::passedOn(lastError);
    };
    auto awaited = co_await runInBackground(std::move(writeAttachmentFile));
    co_return awaited;
}

// Tries the stored part path first. Failing that, it reads the whole message to find the part,
// then fetches that part by its path. One lease serves all fetches and is held until the file is
// written, so each return after leasing has to end it first.
EmailService::Reply<QString> EmailService::downloadAttachment(EmailAccount account, EmailFolder folder,
                                                              EmailMessage message, EmailAttachment attachment)
{
    if (co_await isLocal(folder))
        co_return EmailServiceError::invalidConfiguration(QStringLiteral("本地文件夹的邮件没有服务端附件可下载"));
    if (!message.uid)
        co_return EmailServiceError::invalidConfiguration(QStringLiteral("邮件 UID 不存在"));
    const quint32 uid = *message.uid;
    auto leased = co_await leaseSession(account, nullptr, folder.name);
    if (!leased)
        co_return leased.error();
    SessionLease lease = leased.value();
    // A separate handle to the session, so that fetchPart does not depend on the lease object,
    // which is moved away when the lease ends.
    ImapSession session = lease.session;
    const QString folderName = folder.name;
    const QString operation = QStringLiteral("downloadAttachment");

    // The result has two levels: an error when the selection or fetch failed, and an empty
    // optional when the fetch went through without yielding that part. The first stops the
    // download, while the second leads to the search below.
    auto fetchPart = [this, session, folderName, uid](QString partPath) {
        return runOnSession(session,
                            [folderName, uid,
                             partPath](LibEtPanIMAPSession &s) -> Result<std::optional<QByteArray>, EmailServiceError> {
                                if (auto selected = s.ensureSelected(folderName); !selected)
                                    return EmailServiceError::passedOn(selected.error());
                                auto part = s.fetchMessagePartWithUID(uid, partPath);
                                if (!part)
                                    return EmailServiceError::passedOn(part.error());
                                return part.value();
                            });
    };

    std::optional<PickedPart> target;
    QByteArray encoded;
    if (attachment.partPath && !attachment.partPath->isEmpty()) {
        auto part = co_await fetchPart(*attachment.partPath);
        if (!part) {
            co_await endLease(std::move(lease), false, operation);
            co_return part.error();
        }
        // Without a value the target stays unset, which is what sends control into the
        // whole-message search.
        if (part.value()) {
            target = PickedPart{*attachment.partPath, attachment.filename, attachment.mimeType, attachment.encoding};
            encoded = *part.value();
        }
    }
    if (!target) {
        log::info("ℹ️", kComponent, QStringLiteral("downloadAttachment: 没有 partPath，回退到整封邮件解析模式"));
        auto fetchWholeMessage = [folderName, uid](LibEtPanIMAPSession &s) -> Result<QByteArray, EmailServiceError> {
            if (auto selected = s.ensureSelected(folderName); !selected)
                return EmailServiceError::passedOn(selected.error());
            auto bytes = s.fetchMessageBodyWithUID(uid);
            if (!bytes)
                return EmailServiceError::passedOn(bytes.error());
            return bytes.value();
        };
        // The whole source serves only to find the part's path. The attachment's bytes still come
        // from a second fetch, so both paths reach the decoding step with a part in the same form.
        auto whole = co_await runOnSession(session, std::move(fetchWholeMessage));
        if (!whole) {
            co_await endLease(std::move(lease), false, operation);
            co_return whole.error();
        }
        const QList<EmailAttachment> stored = message.attachments;
        // Parsing a whole message can be slow, so it runs in the background on copies of the
        // source, the wanted attachment and the stored list.
        auto findAttachment = [raw = whole.value(), attachment, stored] {
            return matchAttachment(EmailContentDecoder::attachmentMetas(raw), attachment, stored);
        };
        target = co_await runInBackground(std::move(findAttachment));
        if (!target) {
            co_await endLease(std::move(lease), false, operation);
            co_return EmailServiceError::parseError(QStringLiteral("未在邮件中找到附件：") + attachment.filename);
        }
        auto part = co_await fetchPart(target->partPath);
        // There is no further fallback: a path taken from the message itself that yields no part
        // ends the download as not found.
        if (!part || !part.value()) {
            co_await endLease(std::move(lease), false, operation);
            if (!part)
                co_return part.error();
            co_return EmailServiceError::parseError(QStringLiteral("未在邮件中找到附件：") + attachment.filename);
        }
        encoded = *part.value();
    }

    // The part is still in its transfer encoding, such as base64. The encoding comes from the same
    // target as the path, so after a search the value found in the message is used rather than the
    // stored one.
    const QByteArray decoded = EmailContentDecoder::decodeTransferEncoding(encoded, target->encoding);
    auto written = co_await writeAttachment(target->filename, decoded);
    co_await endLease(std::move(lease), written.ok(), operation);
    if (!written)
        co_return written.error();
    log::info("📎", kComponent,
              QStringLiteral("附件下载完成: mime=%1, partPath=%2, bytes=%3").arg(target->mimeType, target->partPath).arg(decoded.size()));
    co_return written.value();
}

} // namespace orvelle
