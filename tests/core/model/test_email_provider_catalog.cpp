// The provider catalogue: order and ranks, lookups by address (with the more specific domain
// winning) and by preset, and equality over every field.
#include "test_registry.h"

#include "model/email_provider_catalog.h"
#include "model/localized_text.h"

#include <QScopeGuard>

#include <QTest>

using namespace orvelle;

// With Q_OBJECT in a .cpp file, the class depends on the .moc include at the end of the file.
// QtTest runs the private slots in the order declared here and pairs brandForEmail with
// brandForEmail_data by name.
class TestEmailProviderCatalog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void brandsInOrder();
    void brandForEmail_data();
    void brandForEmail();
    void brandForPreset();
    void equalityCoversPriority();
    void textsFollowALanguageSwitch();
};

void TestEmailProviderCatalog::textsFollowALanguageSwitch()
{
    // A live language switch: the next look at the catalogue has the new texts; a list handed out
    // before keeps its own.
    const auto restore = qScopeGuard([] { localized::setLookup({}); });
    // Installs a lookup that knows a single key and answers every other one with nullopt, so only
    // the iCloud summary differs between two calls. The summary is captured by value because the
    // lookup outlives this call.
    const auto speak = [](const QString &summary) {
        localized::setLookup([summary](const QString &key) -> std::optional<QString> {
            if (key == QLatin1String("provider.icloud.summary"))
                return summary;
            return std::nullopt;
        });
    };
    speak(QStringLiteral("first"));
    const auto &before = EmailProviderCatalog::brands();
    QCOMPARE(before.first().summary, QStringLiteral("first"));
    speak(QStringLiteral("second"));
    // The reference taken under "first" is still in use here, so the switch must not rewrite or
    // free the list behind it.
    QCOMPARE(EmailProviderCatalog::brands().first().summary, QStringLiteral("second"));
    QCOMPARE(before.first().summary, QStringLiteral("first"));
    speak(QStringLiteral("first"));
    // Going back to "first" has to return the very same list, compared by address: lists are kept
    // per set of texts, not rebuilt at each switch.
    QCOMPARE(&EmailProviderCatalog::brands(), &before);
}

void TestEmailProviderCatalog::brandsInOrder()
{
    const auto &brands = EmailProviderCatalog::brands();
    QCOMPARE(brands.size(), 10);
    const QList<EmailServiceType> order{
        EmailServiceType::icloud, EmailServiceType::exchange, EmailServiceType::gmail,   EmailServiceType::yahoo,
        EmailServiceType::aol,    EmailServiceType::outlook,  EmailServiceType::mail163, EmailServiceType::qq,
        EmailServiceType::aliyun, EmailServiceType::tencent};
    int domains = 0;
    for (int i = 0; i < brands.size(); ++i) {
        QCOMPARE(brands.at(i).id, order.at(i));
        // The priority equals the position, counted from 0: icloud 0, exchange 1, up to tencent 9.
        QCOMPARE(brands.at(i).priority, qint64(i));
        domains += int(brands.at(i).domains.size());
    }
    // Sum over all brands, so adding or dropping a domain anywhere in the catalogue changes this
    // number too.
    QCOMPARE(domains, 21);
    QCOMPARE(brands.at(2).displayName, QStringLiteral("Google"));
    // Exchange owns no domain, so it can be found by preset but not by address.
    QVERIFY(brands.at(1).domains.isEmpty());
    QVERIFY(!brands.at(8).appPasswordURL && !brands.at(9).appPasswordURL);
    QCOMPARE(&EmailProviderCatalog::brands(), &brands);
}

void TestEmailProviderCatalog::brandForEmail_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<int>("brand"); // -1: none
    QTest::newRow("no @") << "someone.gmail.com" << -1;
    QTest::newRow("trailing @") << "someone@" << -1;
    QTest::newRow("capitals") << "Someone@GMAIL.COM" << int(EmailServiceType::gmail);
    QTest::newRow("subdomain") << "me@mail.eu.outlook.com" << int(EmailServiceType::outlook);
    // Here qq.com stands inside the domain with .cn after it. A match has to reach the end of the
    // address.
    QTest::newRow("no dot before domain") << "me@xexample.qq.com.cn" << -1;
    QTest::newRow("ends without dot") << "me@xqq.com" << -1;
    QTest::newRow("trailing blank") << "me@gmail.com " << -1;
    QTest::newRow("two @") << "me@x@gmail.com" << -1;
    QTest::newRow("tencent") << "boss@exmail.qq.com" << int(EmailServiceType::tencent);
    // This address also ends in .qq.com; the longer exmail.qq.com has to win, for its subdomains
    // as well.
    QTest::newRow("under tencent") << "boss@hk.exmail.qq.com" << int(EmailServiceType::tencent);
    QTest::newRow("qq") << "me@qq.com" << int(EmailServiceType::qq);
    QTest::newRow("unknown") << "me@example.org" << -1;
}

void TestEmailProviderCatalog::brandForEmail()
{
    QFETCH(QString, email);
    QFETCH(int, brand);
    const auto found = EmailProviderCatalog::brandForEmail(email);
    // No brand is mapped to -1, which lets one int column hold both outcomes.
    QCOMPARE(found ? int(found->id) : -1, brand);
}

void TestEmailProviderCatalog::brandForPreset()
{
    QCOMPARE(EmailProviderCatalog::brandFor(EmailServiceType::exchange)->displayName,
             QStringLiteral("Microsoft Exchange"));
    QVERIFY(!EmailProviderCatalog::brandFor(EmailServiceType::custom));
}

void TestEmailProviderCatalog::equalityCoversPriority()
{
    EmailProviderBrand a = EmailProviderCatalog::brands().at(0);
    EmailProviderBrand b = a;
    QCOMPARE(a, b);
    QCOMPARE(qHash(a), qHash(b));
    // The first brand has priority 0, so 5 is a real change, and the only one between the two
    // values.
    b.priority = 5;
    QVERIFY(!(a == b));
}

ORVELLE_TEST(TestEmailProviderCatalog)
#include "test_email_provider_catalog.moc"
