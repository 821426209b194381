/*
 * Decides whether a newly arrived message gets an automatic answer and, if so, writes and sends
 * it. handleNewMessages first runs the local checks of answerableMessage, then asks the reply log
 * whether the sender was answered recently, then fetches the header fields, and only then has the
 * reply written and sent. Two in-flight sets stop overlapping runs for one message or sender, and
 * a processed set remembers messages that are settled. Final outcomes are recorded there; failures
 * are only released, so a later hand-over can try again. The object may be destroyed during an
 * await, so it is reached through a QPointer afterwards.
 */
#include "ai/email_auto_reply_scheduler.h"

#include "ai/email_ai_service.h"
#include "database/auto_reply_log_queries_for_ai.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "preferences/user_preferences.h"
#include "store/email_store.h"
#include "transport/email_header_parser.h"
#include "transport/email_service.h"

#include <QCoreApplication>
#include <QPointer>

namespace orvelle {

namespace {
constexpr const char *kComponent = "EmailAutoReplyScheduler";

QString normalizedAddress(const QString &address)
{
    return address.trimmed().toLower();
}

// Joins account and sender, so the same person writing to two accounts gives two keys and one run
// does not block the other. Case and outer spaces in the address make no difference.
QString senderKey(const QUuid &accountId, const QString &sender)
{
    return uuid::toText(accountId) + QLatin1Char('|') + normalizedAddress(sender);
}

// True when the account's address is in To or Cc. Mail that arrived through a blind copy or a list
// address alone does not match and gets no answer.
bool addressedTo(const EmailMessage &message, const QString &address)
{
    const QString own = normalizedAddress(address);
    // Without this test an account with no address would match any contact whose address is empty.
    if (own.isEmpty())
        return false;
    for (const QList<EmailContact> *list : {&message.to, &message.cc})
        for (const EmailContact &c : *list)
            if (normalizedAddress(c.email) == own)
                return true;
    return false;
}

// The value before any ";" parameter, lower case (Auto-Submitted: auto-replied; owner=...).
QString keyword(const QString &value)
{
    return value.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
}

QString failureLine(const QString &description)
{
    return QStringLiteral("自动回复失败: ") + description;
}
} // namespace

// The fields fetched for headerRefusal, which compares names in lower case. A test added there
// needs its field listed here, or the value is not requested.
const QStringList EmailAutoReplyScheduler::headerFieldNames = {
    QStringLiteral("AUTO-SUBMITTED"),   QStringLiteral("PRECEDENCE"),  QStringLiteral("LIST-ID"),
    QStringLiteral("LIST-UNSUBSCRIBE"), QStringLiteral("RETURN-PATH"), QStringLiteral("X-AUTO-RESPONSE-SUPPRESS"),
};

EmailAutoReplyScheduler::EmailAutoReplyScheduler(QObject *parent) : EmailAutoReplyScheduler(Services(), parent) {}

EmailAutoReplyScheduler::EmailAutoReplyScheduler(Services services, QObject *parent)
    : QObject(parent), m_services(services)
{}

EmailAutoReplyScheduler::~EmailAutoReplyScheduler() = default;

EmailAutoReplyScheduler &EmailAutoReplyScheduler::shared()
{
    // The first caller may be on another thread, so the object is moved to the application's
    // thread; that works because it has no parent and is moved by the thread that created it. A
    // QCoreApplication must exist by then, as instance() is dereferenced. The object is not
    // deleted, so it is not torn down with the other statics at exit.
    static EmailAutoReplyScheduler *scheduler = [] {
        auto *s = new EmailAutoReplyScheduler();
        s->moveToThread(QCoreApplication::instance()->thread());
        return s;
    }();
    return *scheduler;
}

EmailService &EmailAutoReplyScheduler::mail() const
{
    return m_services.mail ? *m_services.mail : EmailService::shared();
}

EmailAIService &EmailAutoReplyScheduler::ai() const
{
    return m_services.ai ? *m_services.ai : EmailAIService::shared();
}

EmailStore &EmailAutoReplyScheduler::store() const
{
    return m_services.store ? *m_services.store : EmailStore::shared();
}

UserPreferences &EmailAutoReplyScheduler::preferences() const
{
    return m_services.preferences ? *m_services.preferences : UserPreferences::shared();
}

// Marks a message as settled: answerableMessage turns it away for as long as its id stays in the
// set.
void EmailAutoReplyScheduler::record(const QUuid &messageId)
{
    m_processedMessageIds.insert(messageId);
}

// Trims the set to processedLimit: with three ids too many, three are erased. Which ones go
// depends on the iteration order and not on age. erase returns the next iterator, so the loop
// header only counts down.
void EmailAutoReplyScheduler::resetProcessed()
{
    qsizetype excess = m_processedMessageIds.size() - processedLimit;
    if (excess <= 0)
        return;
    for (auto it = m_processedMessageIds.begin(); it != m_processedMessageIds.end() && excess > 0; --excess)
        it = m_processedMessageIds.erase(it);
}

bool EmailAutoReplyScheduler::isUnanswerableSender(const QString &senderEmail, const EmailAccount &account)
{
    const QString sender = normalizedAddress(senderEmail);
    // Refusing the account's own address keeps it from answering itself in a loop.
    if (sender.isEmpty() || sender == normalizedAddress(account.emailAddress))
        return true;
    const QString local = sender.section(QLatin1Char('@'), 0, 0);
    if (local == QLatin1String("mailer-daemon") || local == QLatin1String("postmaster"))
        return true;
    return EmailHeaderParser::isNoReplyAddress(sender);
}

// Returns the reason not to answer, or an empty string when no field objects. The first objecting
// field in list order supplies the reason, which is only logged. Names must arrive in lower case,
// or no branch matches.
QString EmailAutoReplyScheduler::headerRefusal(const QList<QPair<QString, QString>> &fields)
{
    for (const auto &[name, value] : fields) {
        if (name == QLatin1String("return-path")) {
            QString path = value;
            // Spaces are dropped so that "< >" counts as the empty path "<>", the sign of a
            // bounce.
            path.remove(QLatin1Char(' '));
            if (path == QLatin1String("<>"))
                return QStringLiteral("Return-Path 为空（退信）");
        } else if (name == QLatin1String("auto-submitted")) {
            // Anything but "no" refuses, even an empty value: "auto-replied; owner=x" is reduced
            // to "auto-replied" and refused, while "No" passes.
            if (keyword(value) != QLatin1String("no"))
                return QStringLiteral("Auto-Submitted: ") + value;
        } else if (name == QLatin1String("precedence")) {
            const QString k = keyword(value);
            if (k == QLatin1String("bulk") || k == QLatin1String("list") || k == QLatin1String("junk"))
                return QStringLiteral("Precedence: ") + k;
        } else if (name == QLatin1String("list-id") || name == QLatin1String("list-unsubscribe")) {
            // The presence of either field is enough; its value is not read.
            return QStringLiteral("邮件列表");
        } else if (name == QLatin1String("x-auto-response-suppress")) {
            // The value is a comma-separated list and one matching part refuses: "DR, OOF" is
            // refused for its second part, "DR" alone is not.
            for (const QString &part : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const QString k = part.trimmed().toLower();
                if (k == QLatin1String("all") || k == QLatin1String("oof") || k == QLatin1String("autoreply"))
                    return QStringLiteral("X-Auto-Response-Suppress: ") + value;
            }
        }
    }
    return {};
}

// Runs the checks that need no waiting and returns the account and folder needed later. Only a
// no-reply mark, a wrong recipient or an unanswerable sender is recorded as final. The other
// refusals depend on settings or on state that may change, so the message is judged afresh at the
// next hand-over.
std::optional<std::pair<EmailAccount, EmailFolder>>
EmailAutoReplyScheduler::answerableMessage(const EmailMessage &message)
{
    UserPreferences &settings = preferences();
    if (!settings.boolValue(Setting::emailAutoReplyEnabled))
        return std::nullopt;
    if (settings.boolValue(Setting::emailSuperPrivacyMode)) {
        log::info("🔒", kComponent, QStringLiteral("超级隐私模式已启用，跳过自动回复"));
        return std::nullopt;
    }
    if (m_processedMessageIds.contains(message.id) || m_inFlightMessages.contains(message.id))
        return std::nullopt;
    if (message.isNoReply) {
        record(message.id);
        return std::nullopt;
    }
    if (message.isRead)
        return std::nullopt;
    const std::optional<EmailAccount> account = store().account(message.accountId);
    if (!account || account->isPrivacyModeEnabled)
        return std::nullopt;

    // RFC 3834: only mail that is really new and really to this account.
    if (message.isSpam || message.isDeleted)
        return std::nullopt;
    const std::optional<EmailFolder> folder = message.folderId ? store().folder(*message.folderId) : std::nullopt;
    if (!folder || folder->type != EmailFolderType::inbox)
        return std::nullopt;
    // The arrival date is preferred to the message's own date. A message exactly maximumAgeSeconds
    // old still passes.
    const QDateTime received = message.receivedDate.value_or(message.date);
    if (!received.isValid() || received.secsTo(clock::now()) > maximumAgeSeconds)
        return std::nullopt;
    if (!addressedTo(message, account->emailAddress) || isUnanswerableSender(message.from.email, *account)) {
        record(message.id);
        return std::nullopt;
    }
    // Not recorded: once the running answer is finished, this message can be offered again and the
    // reply log decides.
    if (m_inFlightSenders.contains(senderKey(account->id, message.from.email)))
        return std::nullopt;
    return std::pair(*account, *folder);
}

QCoro::Task<> EmailAutoReplyScheduler::handleNewMessages(EmailMessage message)
{
    // There is no co_await between this check and the inserts below, so two calls on the same
    // thread cannot both pass for one message.
    const auto answerable = answerableMessage(message);
    if (!answerable)
        co_return;
    const std::optional<EmailAccount> account = answerable->first;
    const std::optional<EmailFolder> folder = answerable->second;
    const QString sender = senderKey(account->id, message.from.email);

    // Held from here on, so that an overlapping hand-over of the message or the sender stops above.
    m_inFlightMessages.insert(message.id);
    // From here each exit must call release(), or this sender stays blocked; only when the
    // scheduler itself is gone is there nothing to release.
    m_inFlightSenders.insert(sender);
    QPointer<EmailAutoReplyScheduler> self(this);
    const QUuid messageId = message.id;
    // Captures by reference are valid here because the locals live in the coroutine frame, which
    // survives each suspension. The test of self makes the call harmless after the scheduler's
    // destruction.
    const auto release = [&] {
        if (self) {
            self->m_inFlightMessages.remove(messageId);
            self->m_inFlightSenders.remove(sender);
        }
    };

    const QString accountText = uuid::toText(account->id);
    const QString senderAddress = normalizedAddress(message.from.email);
    const double quietSince = clock::nowSeconds() - double(senderQuietSeconds);
    // Used again for the write after several awaits, so the store's database must outlive this
    // coroutine.
    EmailDatabase &database = store().database();
    // Captures copies, so the query does not depend on this frame wherever it runs.
    auto lookup = [accountText, senderAddress, quietSince](SqliteConnection &db) {
        return AutoReplyLogQueries::answeredSince(db, accountText, senderAddress, quietSince);
    };
    auto reading = database.tryReadAsync(std::move(lookup));
    const auto found = co_await std::move(reading);
    // If the log cannot be read, no answer is sent, since a recent one cannot be ruled out. This
    // branch may come before the test of self because release() does its own.
    if (!found) {
        log::error("❌", kComponent, failureLine(found.error().message));
        release();
        co_return;
    }
    if (!self)
        co_return;
    if (*found) {
        // The sender was answered within the quiet period, so this message is settled and will not
        // be answered once the period ends.
        self->record(messageId);
        release();
        co_return;
    }

    // The header request comes after the local checks and the log, so it is made only for messages
    // that passed both.
    auto fetching = self->mail().fetchHeaderFields(*account, *folder, message, headerFieldNames);
    auto headers = co_await std::move(fetching);
    if (!self)
        co_return;
    if (!headers) {
        log::error("❌", kComponent, failureLine(headers.error().localizedDescription()));
        release();
        co_return;
    }
    if (const QString refusal = headerRefusal(headers.value()); !refusal.isEmpty()) {
        log::info("⏭️", kComponent, QStringLiteral("不自动回复: ") + refusal);
        self->record(messageId);
        release();
        co_return;
    }

    // No template is passed, so the service takes the one in the preferences.
    auto writing = self->ai().generateAutoReply(message);
    auto body = co_await std::move(writing);
    if (!self)
        co_return;
    if (!body.ok()) {
        log::error("❌", kComponent, failureLine(body.error().description()));
        release();
        co_return;
    }

    EmailSendRequest request;
    request.to = {message.from};
    request.subject = QStringLiteral("Re: ") + message.subject;
    request.body = *body;
    request.autoSubmitted = true;
    // Without a usable message id the answer still goes out, but without the fields that tie it to
    // the thread.
    if (message.messageId && !message.messageId->trimmed().isEmpty()) {
        request.inReplyTo = message.messageId;
        request.references = message.threadReferences();
    }
    auto sending = self->mail().sendMessage(*account, std::move(request));
    auto sent = co_await std::move(sending);
    if (!self)
        co_return;
    if (!sent) {
        log::error("❌", kComponent, failureLine(sent.error().localizedDescription()));
        release();
        co_return;
    }
    // Recorded straight after sending and before the log write, so a failed write cannot lead to a
    // second answer to this message while its id is in the set.
    self->record(messageId);
    log::info("✅", kComponent, QStringLiteral("已自动回复邮件: ") + message.subject);

    // Taken after the send, so the quiet period counts from the answer and not from the start of
    // this run.
    const double now = clock::nowSeconds();
    const QString answered = uuid::toText(messageId);
    auto remember = [accountText, senderAddress, now, answered](SqliteConnection &db) {
        AutoReplyLogQueries::remember(db, accountText, senderAddress, now, answered);
    };
    auto remembering = database.tryWriteAsync(std::move(remember));
    // The answer went out; on failure only this process remembers the sender.
    if (const auto remembered = co_await std::move(remembering); !remembered)
        log::error("❌", kComponent, QStringLiteral("自动回复记录写入失败: ") + remembered.error().message);
    // The sender is released only after the write has ended. Released earlier, a second message
    // from the same sender could read the log before the entry is there and be answered too.
    release();
}

} // namespace orvelle
