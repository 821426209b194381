/*
 * Drives one gateway login from the request to the stored profile. start() makes the request and
 * watch() begins a polling loop, runWatch, which alternates a status request with a pause until
 * the gateway connects or expires the login, the deadline passes or stop() is called. The loop
 * runs detached, so m_generation is what ties it to the session: watch() and stop() raise it, and
 * a loop holding an older number returns at its next check. A usable key goes to applyCredentials,
 * which writes the profile and reports through the service list.
 */
#include "aipanels/nimbrel_login_session.h"

#include "ai/ai_network.h"
#include "aipanels/ai_service_list_state.h"
#include "model/localized_text.h"
#include "platform/timing.h"
#include "preferences/user_preferences.h"

#include <QNetworkReply>

namespace orvelle {

namespace {
QString t(const char *key)
{
    return localized::text(QString::fromLatin1(key));
}
QString failed(const QString &description)
{
    return localized::format(t("ai.nimbrel.connect.failed"), {description});
}
} // namespace

NimbrelLoginSession::NimbrelLoginSession(Dependencies d, QObject *parent)
    : QObject(parent), m_preferences(d.preferences), m_list(d.list), m_network(d.network),
      m_random(d.random ? *d.random : RandomSource::system()), m_opener(d.opener)
{}

NimbrelLoginSession::~NimbrelLoginSession()
{
    stop();
}

void NimbrelLoginSession::setMessage(QString message)
{
    m_message = std::move(message);
    Q_EMIT changed();
}

void NimbrelLoginSession::start()
{
    // The current attempt is kept, so pressing the button again opens the same address with the
    // same code and does not cut short a running watch.
    if (m_request) {
        if (!m_watching)
            watch(*m_request);
        return;
    }
    auto made = NimbrelBrowserLoginConnector::makeRequest(m_random);
    if (!made) {
        setMessage(failed(made.error().description()));
        return;
    }
    m_request = made.value();
    setMessage(t("ai.nimbrel.connect.ready"));
    watch(*m_request);
}

void NimbrelLoginSession::openInBrowser()
{
    start();
    // start() failed to make a request and has already set the message, so there is no address to
    // open.
    if (!m_request)
        return;
    if (m_opener)
        m_opener->open(m_request->url);
    if (!m_watching)
        watch(*m_request);
}

void NimbrelLoginSession::watch(NimbrelBrowserLoginConnector::LoginRequest request)
{
    // A new generation: the previous watch sees it is no longer current and ends silently.
    const quint64 generation = ++m_generation;
    // The generation must be raised before these two calls, as either may resume the old loop. It
    // then finds its number out of date and returns; with the old number still valid it would take
    // the abort for an ordinary failure and poll on.
    wake();
    if (m_inFlight)
        m_inFlight->abort();
    m_watching = true;
    setMessage(t("ai.nimbrel.connect.waiting_detail"));
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    runWatch(std::move(request), generation);
}

// Clears the request, so the next start() makes a new code and token, but keeps m_message. Callers
// therefore set their final message first and then stop.
void NimbrelLoginSession::stop()
{
    ++m_generation;
    wake();
    if (m_inFlight)
        m_inFlight->abort();
    m_watching = false;
    m_request.reset();
    Q_EMIT changed();
}

void NimbrelLoginSession::Pause::await_suspend(std::coroutine_handle<> handle)
{
    session->m_paused = handle;
    QPointer<NimbrelLoginSession> guard(session);
    session->m_pauseTimer = timing::scheduler().schedule(timing::Milliseconds(pollIntervalMs), [guard] {
        if (guard) {
            // The timer has just fired, so its number is cleared first and wake() does not try to
            // cancel it.
            guard->m_pauseTimer = 0;
            guard->wake();
        }
    });
}

void NimbrelLoginSession::wake()
{
    if (m_pauseTimer) {
        timing::scheduler().cancel(m_pauseTimer);
        m_pauseTimer = 0;
    }
    // The handle is taken out before resuming, because the resumed loop may run as far as its next
    // pause and store a new handle here. With nothing paused this does nothing.
    if (auto handle = std::exchange(m_paused, {}))
        handle.resume();
}

QCoro::Task<> NimbrelLoginSession::pause(quint64 generation)
{
    // The message set just before the pause emits changed(), and a listener may have stopped or
    // replaced the watch by then. Its wake() has already passed, so an outdated loop must not
    // pause; it returns to the check at the top of runWatch.
    if (generation != m_generation)
        co_return;
    co_await Pause{this};
}

QCoro::Task<> NimbrelLoginSession::runWatch(NimbrelBrowserLoginConnector::LoginRequest request, quint64 generation)
{
    QPointer<NimbrelLoginSession> self(this);
    // Monotonic time, so setting the system clock does not move the limit: a watch begun at 5,000
    // ms ends at the first check from 605,000 ms on. A request already in flight is not cut off by
    // it.
    const qint64 deadline = timing::scheduler().monotonicMs() + deadlineMs;
    QNetworkAccessManager &network = m_network ? *m_network : ai::sharedNetwork();
    while (true) {
        if (!self || generation != m_generation)
            co_return;
        if (timing::scheduler().monotonicMs() >= deadline) {
            setMessage(t("ai.nimbrel.connect.expired"));
            stop();
            Q_EMIT watchEnded();
            co_return;
        }
        auto started = [self](QNetworkReply *reply) {
            if (self)
                self->m_inFlight = reply;
        };
        auto fetching = NimbrelBrowserLoginConnector::fetchStatus(request, network, started);
        const auto reply = co_await fetching;
        // Both checks are needed after the wait: the session may be destroyed, or alive with a
        // newer attempt. The generation is a member, so self has to be tested first.
        if (!self || generation != m_generation)
            co_return;
        if (reply) {
            using NimbrelBrowserLoginConnector::LoginState;
            const auto &r = reply.value();
            if (r.state == LoginState::connected && r.apiKey && !r.apiKey->isEmpty()) {
                // Ends the attempt itself by calling stop(), so this branch does not.
                applyCredentials(*r.apiKey);
                Q_EMIT watchEnded();
                co_return;
            }
            if (r.state == LoginState::connected) {
                setMessage(t("ai.nimbrel.connect.missing_credentials"));
                stop();
                Q_EMIT watchEnded();
                co_return;
            }
            if (r.state == LoginState::expired) {
                setMessage(t("ai.nimbrel.connect.expired"));
                stop();
                Q_EMIT watchEnded();
                co_return;
            }
        } else {
            // A failed request does not end the watch; the text is shown and the next request
            // follows after the pause, as it does for a pending or unknown state.
            setMessage(failed(reply.error()));
        }
        auto pausing = pause(generation);
        co_await pausing;
    }
}

void NimbrelLoginSession::applyCredentials(const QString &apiKey)
{
    const QString endpoint = defaultBaseURL(AIProtocolType::nimbrel).value_or(QString());
    std::optional<AIServiceProfile> existing;
    // The first stored profile of this protocol is updated, so a repeated login does not pile up
    // entries; fields not set below keep their stored values.
    for (const AIServiceProfile &p : m_preferences.aiServiceProfiles())
        if (p.protocolType == AIProtocolType::nimbrel) {
            existing = p;
            break;
        }
    AIServiceProfile profile = existing.value_or(AIServiceProfile::makeDefault(AIProtocolType::nimbrel));
    profile.name = QStringLiteral("Nimbrel");
    profile.endpoint = endpoint;
    profile.apiKey = apiKey.trimmed();
    profile.defaultModel = QStringLiteral("nimbrel-auto-flash");
    profile.timeout = defaultTimeout(AIProtocolType::nimbrel);
    profile.isDefault = true;
    m_preferences.saveProfile(profile);
    // A key the Secret Service refused is no connection: say so, and change nothing else.
    if (m_preferences.didAPIKeyWriteFail(profile.id)) {
        const QString refused = failed(t("ai.nimbrel.connect.key_not_saved"));
        setMessage(refused);
        m_list.setOutcome(refused, false);
        stop();
        return;
    }
    // The default and the selection are taken from the list as it stands after the save, matched
    // by protocol and endpoint, and not from the local copy.
    for (const AIServiceProfile &p : m_preferences.aiServiceProfiles())
        if (p.protocolType == AIProtocolType::nimbrel && p.endpoint == endpoint) {
            m_preferences.setDefaultProfile(p);
            m_list.select(p.id);
            break;
        }
    const QString connected = t("ai.nimbrel.connect.connected");
    setMessage(connected);
    m_list.setOutcome(connected, true);
    stop();
}

} // namespace orvelle
