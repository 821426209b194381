/*
 * Tests the remembered choices about remote images, kept as one dictionary in the user defaults
 * with lower-case addresses and domains as keys. A lookup tries the address first, then its
 * domain, and gives nullopt when neither is stored. Allowing writes the address alone, while
 * denying writes the address and its domain. Some tests write the dictionary straight into the
 * defaults after the preferences object is built, so lookups must see data stored later.
 */
#include "platform/user_defaults.h"
#include "rules/email_image_display_preferences.h"
#include "test_registry.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace orvelle;

namespace {
EmailContact contactOf(const char *address)
{
    return EmailContact(std::nullopt, QString::fromLatin1(address));
}
} // namespace

class TestImageDisplayPreferences : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls this before each test function, so each one starts with an empty directory and
    // no stored entries.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(QStringLiteral("defaults.json")));
        m_prefs = std::make_unique<EmailImageDisplayPreferences>(*m_defaults);
    }
    // Tears down in the reverse of the order in init(): the preferences are built on the defaults,
    // whose file lives in the temporary directory, and that directory is deleted with its object.
    void cleanup()
    {
        m_prefs.reset();
        m_defaults.reset();
        m_dir.reset();
    }

    void nothingStored()
    {
        QCOMPARE(m_prefs->allowsRemoteImages(contactOf("a@x.example")), std::nullopt);
        QVERIFY(m_prefs->allSettings().isEmpty());
    }

    void allowIsForTheAddressOnly()
    {
        m_prefs->setRemoteImages(true, contactOf("a@x.example"), true);
        QCOMPARE(m_prefs->allowsRemoteImages(contactOf("a@x.example")), true);
        QCOMPARE(m_prefs->allowsRemoteImages(contactOf("b@x.example")), std::nullopt);
        QCOMPARE(m_prefs->allSettings(), (QMap<QString, bool>{{QStringLiteral("a@x.example"), true}}));
    }

    void denySetsTheDomain()
    {
        m_prefs->setRemoteImages(true, contactOf("a@x.example"), true);
        m_prefs->setRemoteImages(false, contactOf("b@x.example"), true);
        QCOMPARE(m_prefs->allowsRemoteImages(contactOf("c@x.example")), false);
        QCOMPARE(m_prefs->allowsRemoteImages(contactOf("a@x.example")), true); // the address entry wins
        // The fallback passed to value() is true, so a missing domain entry would fail here
        // instead of passing as a denial.
        QCOMPARE(m_prefs->allSettings().value(QStringLiteral("x.example"), true), false);
    }

    void storedDomainEntriesAreHonoured()
    {
        // Allowing an address never adds a domain entry, so an allowed domain has to be put into
        // the defaults directly.
        QJsonObject stored{{QStringLiteral("x.example"), true}};
        m_defaults->setDictionary(QStringLiteral("emailImageDisplayPreferences"), stored);
        QCOMPARE(m_prefs->allowsRemoteImages(contactOf("z@x.example")), true);
    }

    void mixedCaseHitsOneEntry()
    {
        m_prefs->setRemoteImages(true, contactOf("Alice@X.Example"), true);
        QCOMPARE(m_prefs->allowsRemoteImages(contactOf("alice@x.example")), true);
        QCOMPARE(m_prefs->allowsRemoteImages(contactOf("ALICE@X.EXAMPLE")), true);
        QCOMPARE(m_prefs->allSettings().size(), 1);
    }

    void rememberFalseStoresNothing()
    {
        m_prefs->setRemoteImages(false, contactOf("a@x.example"), false);
        // Checks the raw key as well, because allSettings() is also empty when the stored value is
        // damaged. A denial is used since it would otherwise write two entries.
        QVERIFY(!m_defaults->contains(QStringLiteral("emailImageDisplayPreferences")));
        QVERIFY(m_prefs->allSettings().isEmpty());
    }

    void removeSettingTakesTheDomainToo()
    {
        m_prefs->setRemoteImages(false, contactOf("a@x.example"), true);
        m_prefs->setRemoteImages(false, contactOf("b@y.example"), true);
        m_prefs->removeSetting(contactOf("A@x.example"));
        QCOMPARE(m_prefs->allowsRemoteImages(contactOf("c@x.example")), std::nullopt);
        // Two denials made four entries, and removing the first address took its domain along,
        // which leaves the address and domain of the second.
        QCOMPARE(m_prefs->allSettings().size(), 2);
        m_prefs->removeEntry(QStringLiteral("Y.example"));
        // removeEntry() drops just the named key, so the denial for the address itself still
        // answers.
        QCOMPARE(m_prefs->allowsRemoteImages(contactOf("b@y.example")), false);
        m_prefs->removeAll();
        QVERIFY(m_prefs->allSettings().isEmpty());
    }

    void addressWithoutAtSign()
    {
        m_prefs->setRemoteImages(false, contactOf("Postmaster"), true);
        QCOMPARE(m_prefs->allSettings(), (QMap<QString, bool>{{QStringLiteral("postmaster"), false}}));
        QCOMPARE(m_prefs->allowsRemoteImages(contactOf("postmaster")), false);
        QCOMPARE(EmailImageDisplayPreferences::domain(QStringLiteral("a@")), std::nullopt);
        // The domain is everything after the first "@", in lower case, and an empty rest gives
        // nullopt. The junk filter's block list differs: it takes the last piece that is not
        // empty.
        QCOMPARE(EmailImageDisplayPreferences::domain(QStringLiteral("a@B.c@d")), QStringLiteral("b.c@d"));
    }

    void damagedValueReadsEmptyAndIsReplaced()
    {
        // The string "yes" is not a bool, so the dictionary reads as empty. The next write then
        // replaces it, and the bad entry does not survive beside the new one.
        m_defaults->setDictionary(QStringLiteral("emailImageDisplayPreferences"),
                                  QJsonObject{{QStringLiteral("a@x.example"), QStringLiteral("yes")}});
        QCOMPARE(m_prefs->allowsRemoteImages(contactOf("a@x.example")), std::nullopt);
        m_prefs->setRemoteImages(true, contactOf("b@x.example"), true);
        QCOMPARE(m_prefs->allSettings(), (QMap<QString, bool>{{QStringLiteral("b@x.example"), true}}));
    }

    void encodedDataFormIsRead()
    {
        const QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("q.example"), false}}).toJson();
        // The same key may hold the dictionary as JSON bytes instead of an object, and lookups
        // must accept both forms.
        m_defaults->setData(QStringLiteral("emailImageDisplayPreferences"), json);
        QCOMPARE(m_prefs->allowsRemoteImages(contactOf("r@q.example")), false);
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<EmailImageDisplayPreferences> m_prefs;
};

ORVELLE_TEST(TestImageDisplayPreferences)
#include "test_image_display_preferences.moc"
