#pragma once
// The gateway login of the AI service list: one attempt (device code, pair token, login address)
// at a time, watched by polling the gateway every 2 s for up to 600 s (timing seam). A connected
// reply with a key stores it in the gateway profile through the preferences, makes that profile
// the default and selects it. Each attempt has a generation: a watch whose attempt was stopped or
// replaced ends silently and never touches a newer one. Stopping cancels the pause at once and
// aborts the request in flight. The login address goes only to the URL opener. Main thread.
#include "aipanels/nimbrel_browser_login_connector.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <coroutine>
#include <optional>

class QNetworkAccessManager;

namespace orvelle {

class AIServiceListState;
class UserPreferences;

class NimbrelLoginSession : public QObject
{
    Q_OBJECT
public:
    static constexpr int pollIntervalMs = 2000;
    static constexpr int deadlineMs = 600'000;

    struct Dependencies {
        UserPreferences &preferences;
        AIServiceListState &list;
        QNetworkAccessManager *network = nullptr; // null: the AI subsystem's
        RandomSource *random = nullptr;           // null: the system's
        UrlOpener *opener = nullptr;              // null: nothing is opened
    };

    explicit NimbrelLoginSession(Dependencies dependencies, QObject *parent = nullptr);
    ~NimbrelLoginSession() override;

    const std::optional<NimbrelBrowserLoginConnector::LoginRequest> &request() const { return m_request; }
    bool isWatching() const { return m_watching; }
    const QString &message() const { return m_message; }

    // Makes an attempt (or reuses the current one) and makes sure it is watched.
    void start();
    // The panel's button: start, open the login page, watch.
    void openInBrowser();
    void stop();
    void applyCredentials(const QString &apiKey);

Q_SIGNALS:
    void changed();
    // A watch ended (for tests).
    void watchEnded();

private:
    // The 2 s pause between requests; wake() ends it at once. Resumed exactly once.
    struct Pause {
        NimbrelLoginSession *session;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle);
        void await_resume() const noexcept {}
    };
    void wake();
    void watch(NimbrelBrowserLoginConnector::LoginRequest request);
    QCoro::Task<> runWatch(NimbrelBrowserLoginConnector::LoginRequest request, quint64 generation);
    QCoro::Task<> pause(quint64 generation);
    void setMessage(QString message);

    UserPreferences &m_preferences;
    AIServiceListState &m_list;
    QNetworkAccessManager *m_network;
    RandomSource &m_random;
    UrlOpener *m_opener;
    std::optional<NimbrelBrowserLoginConnector::LoginRequest> m_request;
    bool m_watching = false;
    QString m_message;
    quint64 m_generation = 0;
    QPointer<QNetworkReply> m_inFlight;
    std::coroutine_handle<> m_paused;
    quint64 m_pauseTimer = 0;
};

} // namespace orvelle
