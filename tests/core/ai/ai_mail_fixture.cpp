/*
 * Builds the mail AI services over a test store and points their profile at the base address of
 * `fake`, so a test can trigger a request and then inspect the body that `fake` recorded. The
 * services are given raw pointers to the network, adapter, chat service and preferences, which is
 * why these are built first. A fixed fence nonce keeps prompt text repeatable; it is installed
 * through a free function, not per fixture, so the destructor resets it. matchesGolden() compares
 * text with stored files.
 */
#include "ai_mail_fixture.h"

#include "../store/store_fixture.h"
#include "ai/ai_network.h"
#include "ai/mail_prompt_text.h"
#include "ai_test_support.h"
#include "platform/memory_secret_store.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace orvelle::test {

AIMailFixture::AIMailFixture(const QString &name) : m_store(std::make_unique<StoreFixture>(name))
{
    ai::configureNetwork(m_network);
    ai::setFenceNonceSource([] { return kTestNonce; });
    m_adapter = std::make_unique<AIServiceAdapter>(&m_network);
    m_chat = std::make_unique<RecordingChatAIService>(m_adapter.get(), &m_network);
    m_preferences = std::make_unique<UserPreferences>(m_store->defaults(), std::make_shared<MemorySecretStore>());
    m_ai = std::make_unique<EmailAIService>(m_chat.get(), m_preferences.get());
    m_qa = std::make_unique<EmailQAService>(m_chat.get(), m_preferences.get(), &m_store->store());
    fake.setKey(kSecretKey);
    useFamily(AIFamily::chatCompletions);
}

AIMailFixture::~AIMailFixture()
{
    ai::setFenceNonceSource(nullptr);
}

void AIMailFixture::useFamily(AIFamily family, double timeout)
{
    m_family = family;
    ai::setFenceNonceSource([] { return kTestNonce; });
    // Only the anthropic family selects the claude protocol; any other value gets openAI.
    AIServiceProfile p = aiProfile(family == AIFamily::anthropic ? AIProtocolType::claude : AIProtocolType::openAI,
                                   fake.base() + QStringLiteral("/v1"), kSecretKey, QStringLiteral("m"), timeout);
    p.id = QUuid::createUuid();
    p.isDefault = true;
    // The new profile has a fresh id, so bindings made for an earlier profile would no longer
    // match it.
    m_preferences->setAIScenarioBindings({});
    m_preferences->setAIServiceProfiles({p});
}

QJsonArray AIMailFixture::lastMessages() const
{
    const QJsonObject body = fake.lastBody();
    QJsonArray messages = body.value(QLatin1String("messages")).toArray();
    // A top-level system prompt is moved to the front as an ordinary message, so tests read both
    // request shapes alike: a system prompt plus one user message gives two entries, system first.
    if (body.contains(QLatin1String("system")))
        messages.prepend(QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                     {QStringLiteral("content"), body.value(QLatin1String("system"))}});
    return messages;
}

QString AIMailFixture::lastUserText() const
{
    const QJsonArray messages = lastMessages();
    // Searched from the end, so in a longer conversation the latest user turn is returned; content
    // that is not a plain string comes back empty.
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        const QJsonObject m = messages.at(i).toObject();
        if (m.value(QLatin1String("role")).toString() == QLatin1String("user"))
            return m.value(QLatin1String("content")).toString();
    }
    return {};
}

bool matchesGolden(const QString &name, const QString &text, QString *why)
{
    const QString path = QStringLiteral(ORVELLE_AI_GOLDEN_DIR "/") + name;
    const QByteArray bytes = text.toUtf8();
    // Update mode overwrites the golden file and reports a match without comparing anything.
    if (qEnvironmentVariableIntValue("ORVELLE_UPDATE_GOLDEN") == 1) {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            *why = QStringLiteral("cannot write ") + path;
            return false;
        }
        out.write(bytes);
        return true;
    }
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("missing golden ") + path;
        return false;
    }
    const QByteArray expected = in.readAll();
    if (expected == bytes)
        return true;
    // Finds the first differing byte, or the shorter length when one text is a prefix of the
    // other. The excerpt starts up to 40 bytes earlier and spans at most 120: a difference at byte
    // 100 shows bytes 60 to 179, one at byte 10 starts from 0.
    qsizetype at = 0;
    while (at < expected.size() && at < bytes.size() && expected.at(at) == bytes.at(at))
        ++at;
    *why = QStringLiteral("%1 differs at byte %2 (expected %3 bytes, got %4): got «%5»")
               .arg(name)
               .arg(at)
               .arg(expected.size())
               .arg(bytes.size())
               .arg(QString::fromUtf8(bytes.mid(std::max<qsizetype>(0, at - 40), 120)));
    return false;
}

} // namespace orvelle::test
