// The receive of one account's inbox and the hand-off of its really new messages.
#include "receive/email_background_receive_service.h"

#include "database/email_database.h"
#include "database/message_queries_for_receive.h"
#include "database/room_wait.h"
#include "platform/log.h"
#include "platform/sqlite_connection.h"
#include "platform/sqlite_statement.h"
#include "platform/timing.h"
#include "platform/uuid.h"
#include "preferences/user_preferences.h"
#include "receive/email_new_mail_hooks.h"
#include "receive/email_notification_service.h"
#include "store/email_store.h"
#include "transport/email_service.h"

#include <QPointer>
#include <algorithm>
#include <cmath>
#include <limits>

namespace orvelle {

namespace {

constexpr const char *kComponent = "EmailBackgroundReceiveService";

std::optional<EmailFolder> firstInbox(const QList<EmailFolder> &folders)
{
    for (const EmailFolder &f : folders)
        if (f.type == EmailFolderType::inbox)
            return f;
    return std::nullopt;
}

QCoro::Task<void> nothingToRead()
{
    co_return;
}

void logFailure(const EmailAccount &account, const QString &error)
{
    log::error("❌", kComponent, QStringLiteral("后台收件失败 ") + account.emailAddress + QStringLiteral(": ") + error);
}

} // namespace

QString EmailBackgroundReceiveService::baselineKey(const std::optional<QString> &messageId, std::optional<qint64> uid,
                                                   const QString &subject, const QString &fromEmail, double dateSeconds)
{
    if (messageId && !messageId->isEmpty())
        return QStringLiteral("mid:") + messageId->toLower();
    if (uid)
        return QStringLiteral("uid:") + QString::number(*uid);
    const double whole = std::trunc(dateSeconds);
    const qint64 seconds = std::isfinite(whole) ? qint64(whole) : 0;
    return QStringLiteral("fallback:") + subject + QLatin1Char('|') + fromEmail.toLower() + QLatin1Char('|') +
        QString::number(seconds);
}

QString EmailBackgroundReceiveService::baselineKey(const EmailMessage &message)
{
    std::optional<qint64> uid;
    if (message.uid)
        uid = qint64(*message.uid);
    const double seconds = message.date.isValid() ? double(message.date.toMSecsSinceEpoch()) / 1000.0 : 0.0;
    return baselineKey(message.messageId, uid, message.subject, message.from.email, seconds);
}

namespace {

bool asciiOnly(QByteArrayView bytes)
{
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return uchar(c) < 0x80; });
}

// "mid:" and the ASCII identifier lowered: what the general path makes of it.
QString midKey(QByteArrayView ascii)
{
    QString key(4 + ascii.size(), Qt::Uninitialized);
    QChar *out = key.data();
    for (const char c : {'m', 'i', 'd', ':'})
        *out++ = QLatin1Char(c);
    for (const char c : ascii)
        *out++ = QLatin1Char(c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c);
    return key;
}

} // namespace

QCoro::Task<QSet<QString>> EmailBackgroundReceiveService::loadBaselineKeys(QUuid accountId, QUuid folderId)
{
    const QString account = uuid::toText(accountId);
    const QString folder = uuid::toText(folderId);
    auto job = [account, folder](SqliteConnection &db) {
        QSet<QString> keys;
        SqliteStatement &st = MessageQueries::receiveBaseline(db, account, folder);
        while (st.step()) {
            // The later columns are read only when the earlier ones give no key. An ASCII
            // Message-ID, nearly every one, is written into its key and lowered in one pass.
            if (st.columnType(0) == SqliteValue::Type::text) {
                const QByteArrayView bytes = st.textBytes(0);
                if (!bytes.isEmpty() && asciiOnly(bytes)) {
                    keys.insert(midKey(bytes));
                    continue;
                }
            }
            const SqliteValue mid = st.value(0);
            if (!mid.isNull()) {
                QString key = QStringLiteral("mid:") % mid.toText();
                if (key.size() > 4) {
                    // "mid:" is lower case already: one pass lowers the identifier in place.
                    keys.insert(std::move(key).toLower());
                    continue;
                }
            }
            const SqliteValue uid = st.value(1);
            if (!uid.isNull()) {
                keys.insert(QStringLiteral("uid:") + QString::number(uid.toInteger()));
                continue;
            }
            keys.insert(baselineKey(std::nullopt, std::nullopt, st.value(2).toText(), st.value(3).toText(),
                                    st.value(4).toReal()));
        }
        st.reset();
        return keys;
    };
    auto reading = m_database.tryReadAsync(std::move(job));
    auto keys = co_await std::move(reading);
    if (!keys) {
        log::warning("⚠️", kComponent, QStringLiteral("读取后台收信基线失败: ") + keys.error().message);
        co_return QSet<QString>();
    }
    co_return std::move(*keys);
}

QCoro::Task<std::optional<quint32>> EmailBackgroundReceiveService::fetchLocalMaxUID(QUuid accountId, QUuid folderId)
{
    const QString account = uuid::toText(accountId);
    const QString folder = uuid::toText(folderId);
    auto job = [account, folder](SqliteConnection &db) -> std::optional<qint64> {
        const SqliteValue v = MessageQueries::highestStoredUid(db, account, folder);
        if (v.isNull())
            return std::nullopt;
        return v.toInteger();
    };
    auto reading = m_database.tryReadAsync(std::move(job));
    const auto highest = co_await std::move(reading);
    if (!highest) {
        log::warning("⚠️", kComponent, QStringLiteral("读取本地最大 UID 失败: ") + highest.error().message);
        co_return std::nullopt;
    }
    if (!*highest || **highest <= 0)
        co_return std::nullopt;
    co_return quint32(qMin<qint64>(**highest, std::numeric_limits<quint32>::max()));
}

QCoro::Task<void> EmailBackgroundReceiveService::prepareBaseline(QUuid accountId, QUuid folderId, QList<quint32> uids,
                                                                 std::optional<quint32> uidValidity, Baseline *baseline)
{
    QPointer<EmailBackgroundReceiveService> self(this);
    // The UIDs name the messages the stored rows are under the UIDVALIDITY an earlier receive of
    // this run saw (the first reads the baseline whole).
    const std::optional<quint32> before = m_inboxUidValidity.contains(folderId)
        ? std::optional<quint32>(m_inboxUidValidity.value(folderId))
        : std::nullopt;
    if (uidValidity)
        m_inboxUidValidity.insert(folderId, *uidValidity);
    else
        m_inboxUidValidity.remove(folderId);
    if (uidValidity && before == uidValidity) {
        auto job = [account = uuid::toText(accountId), folder = uuid::toText(folderId), uids](SqliteConnection &db) {
            return MessageQueries::storesEveryUid(db, account, folder, uids);
        };
        auto reading = m_database.tryReadAsync(std::move(job));
        const auto known = co_await std::move(reading);
        if (!self)
            co_return;
        if (known && *known) {
            baseline->allKnown = true;
            co_return;
        }
    }
    auto reading = self->loadBaselineKeys(accountId, folderId);
    baseline->keys = co_await std::move(reading);
}

QCoro::Task<std::optional<EmailFolder>> EmailBackgroundReceiveService::receiveInbox(EmailAccount account)
{
    QPointer<EmailBackgroundReceiveService> self(this);
    QList<EmailFolder> folders = m_store.folders(account.id);
    if (!folders.isEmpty())
        co_return firstInbox(folders);
    auto listing = m_mailService.fetchFolders(account);
    auto listed = co_await listing;
    if (!self)
        co_return std::nullopt;
    if (!listed) {
        logFailure(account, listed.error().localizedDescription());
        co_return std::nullopt;
    }
    // A full disk refuses a new account's first folder records: they wait for room, as a Sync's
    // do (the window says why meanwhile), rather than until the next poll.
    for (const EmailFolder &f : std::as_const(listed.value())) {
        auto merging = roomWait::untilRoom(self->m_store.database(), self.data(), kComponent,
                                           QStringLiteral("保存文件夹 ") + f.name,
                                           [self, f] { return self->m_store.findOrMergeFolder(f); });
        auto merged = co_await std::move(merging);
        if (!self || !merged)
            co_return std::nullopt;
        if (!*merged) {
            logFailure(account, merged->error().localizedDescription());
            co_return std::nullopt;
        }
    }
    auto sent =
        roomWait::untilRoom(self->m_store.database(), self.data(), kComponent, QStringLiteral("本地已发送文件夹"),
                            [self, id = account.id] { return self->m_store.ensureLocalSentFolder(id); });
    auto sentMade = co_await std::move(sent);
    if (!self || !sentMade)
        co_return std::nullopt;
    if (!*sentMade) {
        logFailure(account, sentMade->error().localizedDescription());
        co_return std::nullopt;
    }
    auto drafts = roomWait::untilRoom(self->m_store.database(), self.data(), kComponent, QStringLiteral("本地草稿箱"),
                                      [self, id = account.id] { return self->m_store.ensureLocalDraftsFolder(id); });
    auto draftsMade = co_await std::move(drafts);
    if (!self || !draftsMade)
        co_return std::nullopt;
    if (!*draftsMade) {
        logFailure(account, draftsMade->error().localizedDescription());
        co_return std::nullopt;
    }
    co_return firstInbox(self->m_store.folders(account.id));
}

QCoro::Task<void> EmailBackgroundReceiveService::receiveAccount(EmailAccount account, QString reason, bool incremental)
{
    QPointer<EmailBackgroundReceiveService> self(this);

    // 1. The inbox; an account received for the first time gets its folder list first.
    auto finding = receiveInbox(account);
    const std::optional<EmailFolder> inbox = co_await finding;
    if (!self || !inbox)
        co_return;

    // 2. What was stored before anything is fetched: read once the server's listing names what
    // will be fetched, before anything is written (a pass that brings nothing reads none of it).
    Baseline baseline;
    EmailStore::BeforeFetch readBaseline = [self, accountId = account.id, folderId = inbox->id,
                                            at = &baseline](QList<quint32> uids, std::optional<quint32> validity) {
        return self ? self->prepareBaseline(accountId, folderId, std::move(uids), validity, at) : nothingToRead();
    };

    // 3-5. Fetch and save: above the highest stored UID, else the newest messages.
    std::optional<quint32> maxUid;
    if (incremental) {
        auto maxRead = self->fetchLocalMaxUID(account.id, inbox->id);
        maxUid = co_await maxRead;
        if (!self)
            co_return;
    }
    QList<EmailMessage> fetched;
    QList<EmailMessage> saved;
    if (maxUid) {
        auto listing =
            self->m_mailService.syncNewMessages(account, *inbox, *maxUid, receiveLimit, std::move(readBaseline));
        auto listed = co_await listing;
        if (!self)
            co_return;
        if (!listed) {
            logFailure(account, listed.error().localizedDescription());
            co_return;
        }
        fetched = std::move(listed).value();
        if (fetched.isEmpty()) {
            self->startInboxCompletion(account, *inbox);
            co_return;
        }
        // A full disk: the new mail waits for room, as a folder's sync does (the window says why
        // meanwhile).
        auto saving = roomWait::untilRoom(
            self->m_store.database(), self.data(), kComponent, QStringLiteral("保存新邮件 ") + inbox->name,
            [self, &fetched, &inbox] { return self->m_store.saveFetchedMessages(fetched, *inbox); });
        auto waited = co_await std::move(saving);
        if (!self || !waited)
            co_return;
        auto &stored = *waited;
        if (!stored) {
            logFailure(account, stored.error().localizedDescription());
            co_return;
        }
        saved = std::move(stored).value();
        // ---- Flags both ways: what the rules changed on the new mail goes to the server now ----
        auto pushing = self->m_mailService.pushUnsentFlags(account);
        co_await std::move(pushing);
        if (!self)
            co_return;
        self->startInboxCompletion(account, *inbox);
    } else {
        auto syncing = self->m_store.syncFolder(account, *inbox, receiveLimit, &self->m_mailService, std::nullopt,
                                                std::move(readBaseline));
        auto synced = co_await syncing;
        if (!self)
            co_return;
        if (!synced) {
            logFailure(account, synced.error().localizedDescription());
            co_return;
        }
        fetched = std::move(synced.value().fetched);
        saved = std::move(synced.value().saved);
        self->startInboxCompletion(account, *inbox);
        if (fetched.isEmpty())
            co_return;
    }

    // 6. The hand-off.
    if (!baseline.allKnown) {
        auto handing = self->handleNewMessages(fetched, saved, std::move(baseline.keys), account, *inbox);
        co_await handing;
        if (!self)
            co_return;
    }

    // 7. The summary counts every fetched message, not only the new ones.
    log::info("📬", kComponent,
              reason + (incremental ? QStringLiteral("(增量)") : QString()) + QStringLiteral(" 收取 ") +
                  account.emailAddress + QStringLiteral(": ") + QString::number(fetched.size()) +
                  QStringLiteral(" 封"));
}

void EmailBackgroundReceiveService::startInboxCompletion(const EmailAccount &account, const EmailFolder &inbox)
{
    // Once per account and run: the rest of a first sync, or what an earlier run left unfinished.
    if (m_inboxCompletionStarted.contains(account.id))
        return;
    m_inboxCompletionStarted.insert(account.id);
    m_completeInbox(account, inbox);
}

QCoro::Task<void> EmailBackgroundReceiveService::handleNewMessages(QList<EmailMessage> fetched,
                                                                   QList<EmailMessage> saved, QSet<QString> baseline,
                                                                   EmailAccount account, EmailFolder inbox)
{
    QPointer<EmailBackgroundReceiveService> self(this);
    // An inbox that held nothing before (a new account, or a baseline that could not be read)
    // announces nothing.
    if (baseline.isEmpty())
        co_return;

    // The store's copies carry the verdicts of its merge (junk, rules, read state); they are
    // matched to the fetched ones by id, else by baseline key.
    QHash<QUuid, qsizetype> byId;
    QHash<QString, qsizetype> byKey;
    for (qsizetype i = 0; i < saved.size(); ++i) {
        byId.insert(saved[i].id, i);
        const QString key = baselineKey(saved[i]);
        if (!byKey.contains(key))
            byKey.insert(key, i);
    }
    QList<EmailMessage> announced;
    QSet<qsizetype> used;
    for (const EmailMessage &m : std::as_const(fetched)) {
        const QString key = baselineKey(m);
        if (baseline.contains(key))
            continue;
        qsizetype at = byId.value(m.id, -1);
        if (at < 0 || used.contains(at))
            at = byKey.value(key, -1);
        if (at < 0 || used.contains(at))
            continue; // not saved as a new message (merged with a stored copy, or failed)
        used.insert(at);
        const EmailMessage &copy = saved[at];
        // Junk and deleted mail is neither announced, answered nor delivered (RFC 3834 §2).
        if (copy.isSpam || copy.isDeleted)
            continue;
        announced.append(copy);
    }
    if (announced.isEmpty())
        co_return;

    for (const EmailMessage &message : std::as_const(announced)) {
        self->m_notificationService.notifyNewMessage(message);
        if (self->m_preferences.boolValue(Setting::emailAutoReplyEnabled) && self->m_hooks.autoReply()) {
            EmailNewMailHooks::AutoReply reply = self->m_hooks.autoReply();
            auto replying = reply(message);
            co_await replying;
            if (!self)
                co_return;
        }
    }
    if (self->m_hooks.webhookDelivery()) {
        EmailNewMailHooks::WebhookDelivery deliver = self->m_hooks.webhookDelivery();
        auto delivering = deliver(announced, account, inbox);
        co_await delivering;
    }
}

} // namespace orvelle
