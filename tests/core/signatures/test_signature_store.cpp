// The signature store over a real database file.
#include "database_test_support.h"
#include "signature_test_support.h"
#include "signatures/email_signature_service.h"
#include "test_registry.h"

#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Counts flagged rows straight from the table. Through defaultSignature() an account with two
// defaults would look the same as one with a single default, because that call returns only one
// record.
qint64 defaults(EmailDatabase &db, const QUuid &account)
{
    return count(db, QStringLiteral("SELECT COUNT(*) FROM email_signatures WHERE account_id = ? AND is_default = 1"),
                 {uuid::toText(account)});
}

} // namespace

// Tests share no rows: each opens its own database under its own name and builds a service on it.
// The class sits in a .cpp file, so the .moc include at the end is needed for Q_OBJECT to link.
class TestSignatureStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after each test function, also after one that failed halfway. The pinned clock is
    // process-wide state, so without this reset a fixed time would leak into later tests.
    void cleanup() { clock::reset(); }

    void listOrderAndDefault()
    {
        auto db = openFreshDatabase(QStringLiteral("sig-list"));
        EmailSignatureService service(*db);
        const QUuid account = insertAccount(*db);
        // An account without signatures is a normal state: the list is empty and the default is an
        // empty optional, with no exception.
        QVERIFY(await(service.signatures(account)).isEmpty());
        QVERIFY(!await(service.defaultSignature(account)));

        // The clock is moved before each save so that the three rows get distinct save times,
        // 2000, 3000 and 4000. With equal times the order checked below would not be determined.
        clock::setFixed(clock::fromSeconds(2000));
        const EmailSignature older = makeSignature(account, QStringLiteral("a"));
        await(service.saveSignature(older));
        clock::setFixed(clock::fromSeconds(3000));
        const EmailSignature def = makeSignature(account, QStringLiteral("b"), false, true);
        await(service.saveSignature(def));
        clock::setFixed(clock::fromSeconds(4000));
        const EmailSignature newer = makeSignature(account, QStringLiteral("c"));
        await(service.saveSignature(newer));

        const auto list = await(service.signatures(account));
        QCOMPARE(list.size(), 3);
        // The default leads although its time, 3000, lies between the others; the rest follow
        // newest first, 4000 before 2000. Sorting by time alone would give c, b, a.
        QCOMPARE(list[0].id, def.id);
        QCOMPARE(list[1].id, newer.id);
        QCOMPARE(list[2].id, older.id);
        QCOMPARE(await(service.defaultSignature(account))->id, def.id);
        // Saved time replaces a past updatedAt; createdAt stays the record's.
        QCOMPARE(list[1].updatedAt, clock::fromSeconds(4000));
        QCOMPARE(list[1].createdAt, clock::fromSeconds(1000));
        QCOMPARE(newer.updatedAt, clock::fromSeconds(1000)); // the caller's record is untouched
        const auto one = await(service.signature(newer.id));
        QVERIFY(one);
        QCOMPARE(one->content, QStringLiteral("c"));
        // A lookup by an id that was never saved answers with an empty optional, not an error.
        QVERIFY(!await(service.signature(uuid::create())));
    }

    void saveKeepsOneDefaultPerAccount()
    {
        auto db = openFreshDatabase(QStringLiteral("sig-default"));
        EmailSignatureService service(*db);
        const QUuid a = insertAccount(*db);
        const QUuid b = insertAccount(*db);
        // The last argument marks the record as default. Both accounts start with one, so a change
        // that leaks across accounts becomes visible.
        EmailSignature a1 = makeSignature(a, QStringLiteral("1"), false, true);
        const EmailSignature b1 = makeSignature(b, QStringLiteral("x"), false, true);
        await(service.saveSignature(a1));
        await(service.saveSignature(b1));
        // A non-default leaves the default alone; a new default takes over within its account only.
        await(service.saveSignature(makeSignature(a, QStringLiteral("2"))));
        QCOMPARE(await(service.defaultSignature(a))->id, a1.id);
        const EmailSignature a3 = makeSignature(a, QStringLiteral("3"), false, true);
        await(service.saveSignature(a3));
        QCOMPARE(defaults(*db, a), 1);
        QCOMPARE(await(service.defaultSignature(a))->id, a3.id);
        QCOMPARE(await(service.defaultSignature(b))->id, b1.id);

        // Saving an existing id replaces that row.
        a1.content = QStringLiteral("changed");
        // The in-memory a1 still has its default flag set, because the takeover by a3 changed only
        // the stored row. This save therefore asks for the default again as well as for the new
        // content.
        await(service.saveSignature(a1));
        QCOMPARE(
            count(*db, QStringLiteral("SELECT COUNT(*) FROM email_signatures WHERE id = ?"), {uuid::toText(a1.id)}), 1);
        QCOMPARE(await(service.signature(a1.id))->content, QStringLiteral("changed"));
        // Four rows remain: 1, 2 and 3 of account a and x of account b. The second save of a1
        // added none.
        QCOMPARE(count(*db, QStringLiteral("SELECT COUNT(*) FROM email_signatures")), 4);
    }

    // In the unknown-id row the first flag has no effect, because the target is chosen by the
    // second flag first.
    void setDefault_data()
    {
        QTest::addColumn<bool>("ownAccount");
        QTest::addColumn<bool>("known");
        QTest::newRow("own signature") << true << true;
        QTest::newRow("another account's signature") << false << true;
        QTest::newRow("unknown id") << true << false;
    }
    void setDefault()
    {
        QFETCH(bool, ownAccount);
        QFETCH(bool, known);
        auto db = openFreshDatabase(QStringLiteral("sig-setdefault"));
        EmailSignatureService service(*db);
        const QUuid a = insertAccount(*db);
        const QUuid b = insertAccount(*db);
        const EmailSignature aDefault = makeSignature(a, QStringLiteral("a"), false, true);
        const EmailSignature aOther = makeSignature(a, QStringLiteral("a2"));
        const EmailSignature bDefault = makeSignature(b, QStringLiteral("b"), false, true);
        for (const auto &s : {aDefault, aOther, bDefault})
            await(service.saveSignature(s));

        // Read in order: an unknown id is a fresh UUID with no row; a known one is either a's
        // non-default signature or b's current default. The account passed next is a in all three
        // cases.
        const QUuid target = !known ? uuid::create() : ownAccount ? aOther.id : bDefault.id;
        await(service.setDefaultSignature(target, a));
        // B keeps its own default whatever id is passed with account A.
        QCOMPARE(await(service.defaultSignature(b))->id, bDefault.id);
        QCOMPARE(defaults(*db, b), 1);
        // Only a signature that belongs to the passed account ends up marked. In the other two
        // cases the call still returns normally, so a caller gets no sign that the account was
        // left without a default.
        if (known && ownAccount) {
            QCOMPARE(await(service.defaultSignature(a))->id, aOther.id);
            QCOMPARE(defaults(*db, a), 1);
        } else {
            QCOMPARE(defaults(*db, a), 0); // the account's defaults are cleared, nothing marked
        }
    }

    // The account id is freshly generated, so no account row can match it. The service must turn
    // that into its own error type with a stable domain, code and user-visible text.
    void accountMissingWritesNothing()
    {
        auto db = openFreshDatabase(QStringLiteral("sig-missing"));
        EmailSignatureService service(*db);
        try {
            await(service.saveSignature(makeSignature(uuid::create(), QStringLiteral("x"))));
            // Reached only when nothing was thrown; without it a save that wrongly succeeded would
            // skip the catch block and its checks.
            QFAIL("saving for a missing account succeeded");
        } catch (const EmailSignatureServiceError &e) {
            QCOMPARE(e.domain(), QStringLiteral("EmailSignatureService"));
            QCOMPARE(e.code(), 1);
            QCOMPARE(e.description(), QStringLiteral("账号不存在，无法保存签名。请先添加邮箱账号。"));
        }
        QCOMPARE(count(*db, QStringLiteral("SELECT COUNT(*) FROM email_signatures")), 0);
    }

    void deleteAndCascade()
    {
        auto db = openFreshDatabase(QStringLiteral("sig-delete"));
        EmailSignatureService service(*db);
        const QUuid a = insertAccount(*db);
        const EmailSignature def = makeSignature(a, QStringLiteral("a"), false, true);
        const EmailSignature other = makeSignature(a, QStringLiteral("b"));
        await(service.saveSignature(def));
        await(service.saveSignature(other));
        await(service.deleteSignature(def.id));
        QVERIFY(!await(service.defaultSignature(a))); // nothing promoted
        // Deleting an id that has no row is not an error and must leave the remaining signature
        // alone: two saved, one deleted, one left.
        await(service.deleteSignature(uuid::create()));
        QCOMPARE(await(service.signatures(a)).size(), 1);
        // The account is removed by plain SQL, without any call to the service. The remaining
        // signature must go with it through the database's own rules.
        db->write([&](SqliteConnection &c) {
            c.execute(QStringLiteral("DELETE FROM email_accounts WHERE id = ?"), {uuid::toText(a)});
        });
        QCOMPARE(count(*db, QStringLiteral("SELECT COUNT(*) FROM email_signatures")), 0);
    }

    // One unreadable row makes the whole listing fail instead of being skipped, so a caller never
    // receives a silently shortened list.
    void badRowFailsTheListing()
    {
        auto db = openFreshDatabase(QStringLiteral("sig-bad"));
        EmailSignatureService service(*db);
        const QUuid a = insertAccount(*db);
        await(service.saveSignature(makeSignature(a, QStringLiteral("good"))));
        // Written by raw SQL because the service takes ids as QUuid and so could not store this
        // text. The good row saved before shows that one valid record does not rescue the listing.
        db->write([&](SqliteConnection &c) {
            c.execute(QStringLiteral("INSERT INTO email_signatures (id, account_id, name, content, created_at, "
                                     "updated_at) VALUES ('not-a-uuid', ?, 'n', 'c', 0, 0)"),
                      {uuid::toText(a)});
        });
        try {
            await(service.signatures(a));
            QFAIL("a listing with a bad row succeeded");
        } catch (const EmailDatabaseError &e) {
            QCOMPARE(e.code(), EmailDatabaseError::Code::invalidData);
        }
    }
};

ORVELLE_TEST(TestSignatureStore)
#include "test_signature_store.moc"
