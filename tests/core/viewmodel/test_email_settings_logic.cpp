// The mail settings tab's display-free rules.
#include "test_registry.h"

#include "platform/uuid.h"
#include "viewmodel/email_settings_logic.h"

#include <QTest>

using namespace orvelle;

// Exercises the display-free functions in settings: adding and removing VIP senders, searching
// image preferences, picking blocked senders and labelling hours. A slot ending in _data fills a
// table, and Qt Test then runs the slot of the same name once per row, so the columns fetched
// there must match in name and type. Each slot builds its own input and shares no state with the
// others.
class TestEmailSettingsLogic : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void addVIP_data();
    void addVIP();
    void removeVIPKeepsOrder();
    void imageSearch_data();
    void imageSearch();
    void blockedSendersOfThePreferredAccount();
    void hours();
};

void TestEmailSettingsLogic::addVIP_data()
{
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QString>("typed");
    // False stands for an empty optional from the call; the after column then repeats the input
    // list.
    QTest::addColumn<bool>("added");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("padding trimmed") << QStringList{"a@x.com"} << " \tboss@x.com  " << true
                                     << QStringList{"a@x.com", "boss@x.com"};
    QTest::newRow("duplicate ignored") << QStringList{"a@x.com"} << "a@x.com" << false << QStringList{"a@x.com"};
    // Duplicates are matched by exact case, so this address becomes a second entry.
    QTest::newRow("other case added") << QStringList{"a@x.com"} << "A@x.com" << true
                                      << QStringList{"a@x.com", "A@x.com"};
    QTest::newRow("spaces only") << QStringList{} << "   " << false << QStringList{};
    QTest::newRow("line breaks are not trimmed") << QStringList{} << "b@x.com\n" << true << QStringList{"b@x.com\n"};
}

void TestEmailSettingsLogic::addVIP()
{
    QFETCH(QStringList, list);
    QFETCH(QString, typed);
    QFETCH(bool, added);
    QFETCH(QStringList, after);
    const auto result = settings::addingVIPSender(list, typed);
    QCOMPARE(result.has_value(), added);
    // With nothing added, value_or falls back to the input, so one comparison covers both
    // outcomes.
    QCOMPARE(result.value_or(list), after);
}

void TestEmailSettingsLogic::removeVIPKeepsOrder()
{
    // Both copies of "a" go, not just the first.
    QCOMPARE(settings::removingVIPSender({"a", "b", "a", "c"}, "a"), (QStringList{"b", "c"}));
}

void TestEmailSettingsLogic::imageSearch_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("all, sorted") << QString() << QStringList{"a b.com", "example.com", "zed@example.com"};
    QTest::newRow("other case") << "EXAMPLE" << QStringList{"example.com", "zed@example.com"};
    // The space is searched for as typed; trimmed to nothing, it would list all three keys as in
    // the first row.
    QTest::newRow("a space") << " " << QStringList{"a b.com"};
    QTest::newRow("no match") << "nothing" << QStringList{};
}

void TestEmailSettingsLogic::imageSearch()
{
    QFETCH(QString, search);
    QFETCH(QStringList, keys);
    // Written out of order on purpose for the check: QMap iterates by key, so "a b.com" comes
    // first.
    const QMap<QString, bool> prefs{{"zed@example.com", true}, {"example.com", false}, {"a b.com", true}};
    QStringList got;
    for (const auto &pair : settings::filteredImagePreferences(prefs, search))
        got << pair.first;
    QCOMPARE(got, keys);
}

void TestEmailSettingsLogic::blockedSendersOfThePreferredAccount()
{
    const QUuid a = uuid::create();
    const QUuid b = uuid::create();
    QList<BlockedSender> all;
    for (const auto &[account, email] : QList<QPair<QUuid, QString>>{{a, "x@a.com"}, {b, "@b.com"}, {a, "@spam.com"}}) {
        BlockedSender s;
        s.id = uuid::create();
        s.accountId = account;
        s.email = email;
        all.append(s);
    }
    const auto ofA = settings::blockedSendersFor(all, a);
    // The first and third senders belong to a; "@b.com" belongs to b.
    QCOMPARE(ofA.size(), 2);
    QCOMPARE(ofA.first().email, QStringLiteral("x@a.com"));
    // No account means no filter, so all three remain.
    QCOMPARE(settings::blockedSendersFor(all, std::nullopt).size(), 3);
}

void TestEmailSettingsLogic::hours()
{
    const QStringList labels = settings::hourLabels();
    QCOMPARE(labels.size(), 24);
    QCOMPARE(labels.first(), QStringLiteral("00:00"));
    // The index in the list is the hour itself.
    QCOMPARE(labels.at(22), QStringLiteral("22:00"));
    QCOMPARE(labels.at(7), QStringLiteral("07:00"));
    QCOMPARE(labels.last(), QStringLiteral("23:00"));
}

ORVELLE_TEST(TestEmailSettingsLogic)
#include "test_email_settings_logic.moc"
