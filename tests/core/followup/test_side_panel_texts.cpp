/*
 * Checks the wording, ordering and numbers that side panels show for follow-ups, notes, dates,
 * sender profiles, VIP lists and tags. Nearly all checks call free functions with fixed inputs and
 * compare exact strings or values, so a change of punctuation or spacing fails them. Where a slot
 * has a partner ending in _data, that partner builds the table and the slot runs once per row. The
 * last test instead saves messages through a store fixture and reads totals back from the profile
 * service. Clock-dependent cases pass their own "now", so results do not depend on the day of the
 * run.
 */
#include "../store/store_fixture.h"
#include "database/contact_store.h"
#include "followup/follow_up_presenters.h"
#include "followup/sender_profile_presenters.h"
#include "followup/tag_cloud_presenters.h"
#include "model/localized_text.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "rules/sender_profile_service.h"
#include "test_registry.h"

#include <QTest>
#include <QTimeZone>

using namespace orvelle;
using namespace orvelle::test;

namespace {
QDateTime local(const char *text)
{
    // The text carries no offset, so Qt reads it as local time and the same literal names a
    // different instant in each zone. Text that does not parse gives an invalid QDateTime rather
    // than an error.
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

// The three arguments share one type and go by position: reply later, waiting since, snoozed
// until. A swapped pair would still compile and would mark the message for another segment.
EmailMessage marked(std::optional<QDateTime> replyLater, std::optional<QDateTime> waiting,
                    std::optional<QDateTime> snoozed)
{
    EmailMessage m;
    m.replyLaterUntil = replyLater;
    m.waitingSince = waiting;
    m.snoozedUntil = snoozed;
    return m;
}
} // namespace

// QTest finds the private slots through the meta-object, so a test method moved out of that
// section would silently stop running.
class TestSidePanelTexts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QTest calls init() before each test function and again before each data row, so the lookup
    // that statusLine() installs cannot leak into later tests that expect the built-in wording.
    void init() { localized::setLookup({}); }

    void segments()
    {
        QCOMPARE(allFollowUpInboxSegments().size(), 3);
        // Round trip: each segment's raw value must parse back to the same segment. Parsing is
        // case-sensitive, so the capitalised spelling below yields no segment.
        for (FollowUpInboxSegment s : allFollowUpInboxSegments())
            QCOMPARE(followUpInboxSegmentFromRawValue(rawValue(s)), std::optional<FollowUpInboxSegment>(s));
        QVERIFY(!followUpInboxSegmentFromRawValue(QStringLiteral("ReplyLater")));
        QCOMPARE(followUpSegmentTitle(FollowUpInboxSegment::snoozed), QStringLiteral("稍后提醒"));
        QCOMPARE(followUpSegmentSymbol(FollowUpInboxSegment::waitingOn), QStringLiteral("hourglass"));
        QCOMPARE(followUpUnmarkText(FollowUpInboxSegment::replyLater), QStringLiteral("取消「稍后回复」"));
        QCOMPARE(followUpEmptyTitle(FollowUpInboxSegment::snoozed), QStringLiteral("暂无稍后提醒"));
    }

    void statusLine_data()
    {
        QTest::addColumn<int>("segment");
        QTest::addColumn<EmailMessage>("message");
        QTest::addColumn<int>("waitingDays");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("red");
        const QDateTime now = local("2025-06-11T12:00:00");
        // Segments travel through the table as int and are cast back in statusLine().
        const int reply = int(FollowUpInboxSegment::replyLater), waiting = int(FollowUpInboxSegment::waitingOn),
                  snoozed = int(FollowUpInboxSegment::snoozed);
        // A message without the date its segment needs gives an empty text and is not overdue.
        QTest::newRow("reply none") << reply << marked({}, {}, {}) << 5 << QString() << false;
        QTest::newRow("reply later today")
            << reply << marked(now.addSecs(3600), {}, {}) << 5 << QStringLiteral("今天 13:00 提醒回复") << false;
        // Today and tomorrow are named in words, while a date further off is printed as month/day
        // without a year: two days after 11 June becomes 6/13.
        QTest::newRow("reply two days ahead")
            << reply << marked(now.addDays(2), {}, {}) << 5 << QStringLiteral("6/13 12:00 提醒回复") << false;
        QTest::newRow("reply passed") << reply << marked(now.addSecs(-1), {}, {}) << 5 << QStringLiteral("已到时间")
                                      << true;
        QTest::newRow("waiting 3 of 5") << waiting << marked({}, now.addDays(-3), {}) << 5
                                        << QStringLiteral("已等 3 天") << false;
        // The limit is inclusive: 3 days waited against a setting of 3 is already over, while 3
        // against 5 in the row above is not.
        QTest::newRow("waiting 3 of 3") << waiting << marked({}, now.addDays(-3), {}) << 3
                                        << QStringLiteral("已等 3 天,超过设定") << true;
        // With a setting of 0 the limit is reached at once: 60 seconds is 0 whole days, and 0 is
        // not below 0.
        QTest::newRow("waiting setting 0, first day")
            << waiting << marked({}, now.addSecs(-60), {}) << 0 << QStringLiteral("已等 0 天,超过设定") << true;
        // Text and colour are decided separately. A start 600 seconds ahead still counts as 0
        // days, so the text carries the over-limit suffix, but the row does not turn red before
        // the start has been reached.
        QTest::newRow("waiting in the future")
            << waiting << marked({}, now.addSecs(600), {}) << 0 << QStringLiteral("已等 0 天,超过设定") << false;
        QTest::newRow("snoozed ahead") << snoozed << marked({}, {}, now.addDays(1)) << 5
                                       << QStringLiteral("稍后提醒于 明天 12:00") << false;
        QTest::newRow("snooze expired") << snoozed << marked({}, {}, now.addSecs(-60)) << 5
                                        << QStringLiteral("稍后提醒于 今天 11:59") << true;
    }
    void statusLine()
    {
        QFETCH(int, segment);
        QFETCH(EmailMessage, message);
        QFETCH(int, waitingDays);
        QFETCH(QString, text);
        QFETCH(bool, red);
        // Only the word for tomorrow gets a translation here. Every other key returns nullopt, and
        // the expected texts show that the built-in wording is then used.
        localized::setLookup([](const QString &key) -> std::optional<QString> {
            if (key == QStringLiteral("date.tomorrow"))
                return QStringLiteral("明天");
            return std::nullopt;
        });
        // Must equal the "now" in statusLine_data(), because the row dates are offsets from that
        // moment.
        const QDateTime now = local("2025-06-11T12:00:00");
        QCOMPARE(followUpStatusText(message, FollowUpInboxSegment(segment), waitingDays, now), text);
        QCOMPARE(isFollowUpRowOverdue(message, FollowUpInboxSegment(segment), waitingDays, now), red);
    }

    void notesSearch_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QList<int>>("rows");
        // An empty query skips the lock check as well as the search, so row 3 of the locked
        // account stays in the list.
        QTest::newRow("empty keeps all, locked included") << QString() << QList<int>{0, 1, 2, 3};
        QTest::newRow("mixed case finds note and name") << QStringLiteral("MoNday") << QList<int>{0, 1};
        // The query is not trimmed. A space matches the note of row 0 and the name "MONDAY Club"
        // of row 1, while row 2 has no space in its texts and row 3 is locked.
        QTest::newRow("a single space") << QStringLiteral(" ") << QList<int>{0, 1};
        QTest::newRow("address") << QStringLiteral("@example.ORG") << QList<int>{0, 1, 2};
        QTest::newRow("nothing") << QStringLiteral("zebra") << QList<int>{};
        // Row 3 holds the word in both its first text and its note, so only the lock keeps it out.
        QTest::newRow("locked rows are not searched") << QStringLiteral("secret") << QList<int>{};
    }
    void notesSearch()
    {
        QFETCH(QString, query);
        QFETCH(QList<int>, rows);
        const QUuid open = QUuid::createUuid(), locked = QUuid::createUuid();
        const QList<NotedMessageSummary> all{
            {QUuid::createUuid(),
             QStringLiteral("Plan"),
             QStringLiteral("Ann"),
             QStringLiteral("ann@example.org"),
             {},
             QStringLiteral("call back on monday"),
             {},
             open},
            {QUuid::createUuid(),
             QStringLiteral("Hi"),
             QStringLiteral("MONDAY Club"),
             QStringLiteral("c@example.org"),
             {},
             QStringLiteral("x"),
             {},
             open},
            {QUuid::createUuid(),
             QStringLiteral("Solo"),
             QString(),
             QStringLiteral("solo@example.org"),
             {},
             QStringLiteral("n"),
             {},
             open},
            {QUuid::createUuid(),
             QStringLiteral("secret plan"),
             QString(),
             QStringLiteral("p@private.test"),
             {},
             QStringLiteral("secret"),
             {},
             locked},
        };
        // The predicate is given an account id, which is the last value in each entry above.
        const auto isLocked = [locked](const QUuid &account) { return account == locked; };
        QList<int> got;
        // Results are mapped back to their positions in the full list through the message id.
        // Since the positions are collected in result order, the comparison also checks that
        // filtering keeps the original order.
        for (const NotedMessageSummary &s : filteredNoteSummaries(all, query, isLocked))
            for (int i = 0; i < all.size(); ++i)
                if (all[i].messageId == s.messageId)
                    got.append(i);
        QCOMPARE(got, rows);
    }

    // Run under TZ=Europe/Berlin (and the default zone) by ctest.
    void relativeDates_data()
    {
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("text");
        const QDateTime noon = local("2025-06-11T12:00:00");
        QTest::newRow("today") << local("2025-06-11T09:05:00") << noon << QStringLiteral("今天 09:05");
        // Yesterday goes by calendar date: these moments are only 12 hours and 1 minute apart.
        QTest::newRow("yesterday") << local("2025-06-10T23:59:00") << noon << QStringLiteral("昨天");
        QTest::newRow("two days") << local("2025-06-09T11:00:00") << noon << QStringLiteral("2 天前");
        // Beyond yesterday the count is whole elapsed days, not calendar days. From 23:30 on the
        // 9th to 06:00 on the 11th is 30.5 hours, hence 1 day, although the dates differ by two.
        QTest::newRow("late evening two days back, early morning")
            << local("2025-06-09T23:30:00") << local("2025-06-11T06:00:00") << QStringLiteral("1 天前");
        // In Berlin the clocks go forward on 29 March 2026, so the gap is 29.5 hours instead of
        // 30.5. It must still read as 1 day and not as yesterday.
        QTest::newRow("across the March change")
            << local("2026-03-28T23:30:00") << local("2026-03-30T06:00:00") << QStringLiteral("1 天前");
        QTest::newRow("29 days") << noon.addDays(-29) << noon << QStringLiteral("29 天前");
        // Day counts stop at 29; from 30 days on the full date appears, without leading zeros.
        // Later days, as in the next row, also get the full date instead of a negative count.
        QTest::newRow("30 days") << noon.addDays(-30) << noon << QStringLiteral("2025/5/12");
        QTest::newRow("a later day") << noon.addDays(3) << noon << QStringLiteral("2025/6/14");
    }
    void relativeDates()
    {
        QFETCH(QDateTime, date);
        QFETCH(QDateTime, now);
        QFETCH(QString, text);
        QCOMPARE(relativeDateText(date, now), text);
    }

    void displayName_data()
    {
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("shown");
        QTest::newRow("name") << std::optional<QString>(QStringLiteral("Ann")) << QStringLiteral("a@x.org")
                              << QStringLiteral("Ann");
        // An empty name is treated like a missing one, and the part before the @ is shown.
        QTest::newRow("empty name") << std::optional<QString>(QString()) << QStringLiteral("bob@x.org")
                                    << QStringLiteral("bob");
        QTest::newRow("no @") << std::optional<QString>() << QStringLiteral("postmaster")
                              << QStringLiteral("postmaster");
        // An empty part before the @ is skipped and the next non-empty part is used. When no part
        // is left, as in the next row, the whole address is shown.
        QTest::newRow("leading @") << std::optional<QString>() << QStringLiteral("@x.org") << QStringLiteral("x.org");
        QTest::newRow("only @") << std::optional<QString>() << QStringLiteral("@") << QStringLiteral("@");
    }
    void displayName()
    {
        QFETCH(std::optional<QString>, name);
        QFETCH(QString, email);
        QFETCH(QString, shown);
        QCOMPARE(senderProfileDisplayName(EmailContact(name, email)), shown);
    }

    void consequences_data()
    {
        // std::nullopt is carried as -1, which consequences() turns back into an empty optional
        // before the call.
        QTest::addColumn<int>("category"); // -1: none
        QTest::addColumn<bool>("vip");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << -1 << false << QString();
        QTest::newRow("only VIP") << -1 << true << QStringLiteral("VIP-only 通知模式下也会推送");
        QTest::newRow("newsletter") << int(SenderCategory::newsletter) << false
                                    << QStringLiteral("今后来自此发件人的邮件会自动标已读并打 Newsletter 标签");
        // The category sentence comes first and the push sentence second, joined by a full stop;
        // neither ends with one. The vip flag is separate from the vip category, which has its own
        // text in the next row.
        QTest::newRow("paper trail and VIP")
            << int(SenderCategory::paperTrail) << true
            << QStringLiteral("今后来自此发件人的邮件会自动标已读并打 Paper Trail 标签。VIP-only 通知模式下也会推送");
        QTest::newRow("vip") << int(SenderCategory::vip) << false << QStringLiteral("今后该发件人的邮件会被标记为重要");
        QTest::newRow("low priority") << int(SenderCategory::lowPriority) << false
                                      << QStringLiteral("今后该发件人的邮件会自动标已读,但不归档");
    }
    void consequences()
    {
        QFETCH(int, category);
        QFETCH(bool, vip);
        QFETCH(QString, text);
        const std::optional<SenderCategory> c =
            category < 0 ? std::nullopt : std::optional<SenderCategory>(SenderCategory(category));
        QCOMPARE(senderProfileConsequencesText(c, vip), text);
    }

    void vipList()
    {
        // The first and last entries are one address in different case, so the checks below also
        // cover a list that already holds duplicates.
        const QStringList list{QStringLiteral("Boss@Example.com"), QStringLiteral("other@x.org"),
                               QStringLiteral("BOSS@example.com")};
        QVERIFY(isVIPSender(list, QStringLiteral("boss@EXAMPLE.com")));
        // The test does not trim; adding does.
        QVERIFY(!isVIPSender(list, QStringLiteral(" boss@example.com")));
        // An empty result means there is nothing to add, because the trimmed address is already in
        // the list under another case.
        QVERIFY(!vipListAdding(list, QStringLiteral(" boss@example.com\n")));
        // A new address is trimmed, lower-cased and appended, while existing entries keep their
        // spelling and order.
        QCOMPARE(*vipListAdding(list, QStringLiteral(" New@X.org ")), list + QStringList{QStringLiteral("new@x.org")});
        // Removal ignores case and drops every match, so both spellings go.
        QCOMPARE(vipListRemoving(list, QStringLiteral("boss@example.com")), QStringList{QStringLiteral("other@x.org")});
    }

    void fileSizes()
    {
        QCOMPARE(fileSizeText(512), QStringLiteral("512 bytes"));
        QCOMPARE(fileSizeText(12'345), QStringLiteral("12 KB"));
        // Units are decimal. This value tells the two bases apart: dividing by 1024 twice would
        // give 3.2, whereas 12,345 bytes rounds to 12 either way.
        QCOMPARE(fileSizeText(3'400'000), QStringLiteral("3.4 MB"));
    }

    void tagChips()
    {
        const QList<TagStatistic> stats{
            {QStringLiteral("work"), 10}, {QStringLiteral("Travel"), 5}, {QStringLiteral("misc"), 1}};
        const qint64 reference = tagChipReferenceCount(stats);
        QCOMPARE(reference, 10);
        // The size grows linearly with the ratio: 11 + 8 × ratio fits all three, as 1.0 gives 19,
        // 0.5 gives 15 and 0.1 gives 11.8.
        const QList<double> sizes{tagChipFontSize(tagChipRatio(10, reference)),
                                  tagChipFontSize(tagChipRatio(5, reference)),
                                  tagChipFontSize(tagChipRatio(1, reference))};
        QCOMPARE(sizes, (QList<double>{19, 15, 11.8}));
        QVERIFY(tagChipIsSemibold(1.0));
        QVERIFY(!tagChipIsSemibold(0.5));
        // A capital search finds lower-case tags; the narrowed list rescales from its first entry.
        const QList<TagStatistic> narrowed = filteredTagStatistics(stats, QStringLiteral("I"));
        QCOMPARE(narrowed, (QList<TagStatistic>{{QStringLiteral("misc"), 1}}));
        const QList<TagStatistic> two = filteredTagStatistics(stats, QStringLiteral("T"));
        QCOMPARE(two.size(), 1);
        const QList<TagStatistic> fiveAndOne{{QStringLiteral("Travel"), 5}, {QStringLiteral("misc"), 1}};
        // A count of 5 rendered at 15 in the full list reaches 19 here, because the reference is
        // now 5 instead of 10.
        QCOMPARE(tagChipFontSize(tagChipRatio(5, tagChipReferenceCount(fiveAndOne))), 19.0);
        QCOMPARE(tagChipReferenceCount({{QStringLiteral("one"), 1}}), 1);
        // An empty list gives 1 rather than 0, so the reference can still be used as a divisor.
        QCOMPARE(tagChipReferenceCount({}), 1);
        QCOMPARE(tagFilterQuery(QStringLiteral("A b")), QStringLiteral("tag:A b"));
    }

    void flowArrangement_data()
    {
        QTest::addColumn<QList<QSizeF>>("sizes");
        QTest::addColumn<QList<QPointF>>("offsets");
        QTest::addColumn<QSizeF>("size");
        // With width 100 and spacing 8, the second item starts at 48 and ends at 88; a third would
        // start at 96 and overflow, so it wraps to y = 30 + 8 = 38, below the tallest item of the
        // row. The reported width of 96 includes the spacing after the last item, while the height
        // of 58 has none below the last row.
        QTest::newRow("three of 40") << QList<QSizeF>{{40, 20}, {40, 30}, {40, 20}}
                                     << QList<QPointF>{{0, 0}, {48, 0}, {0, 38}} << QSizeF(96, 58);
        // An item wider than the limit is neither shrunk nor dropped. It takes a row of its own,
        // and the reported width grows past the limit to 150 + 8 = 158.
        QTest::newRow("wide first stands alone")
            << QList<QSizeF>{{150, 20}, {40, 20}} << QList<QPointF>{{0, 0}, {0, 28}} << QSizeF(158, 48);
        QTest::newRow("wide after others") << QList<QSizeF>{{40, 20}, {150, 20}, {40, 20}}
                                           << QList<QPointF>{{0, 0}, {0, 28}, {0, 56}} << QSizeF(158, 76);
        QTest::newRow("none") << QList<QSizeF>{} << QList<QPointF>{} << QSizeF(0, 0);
    }
    void flowArrangement()
    {
        QFETCH(QList<QSizeF>, sizes);
        QFETCH(QList<QPointF>, offsets);
        QFETCH(QSizeF, size);
        const FlowArrangement a = arrangeFlow(sizes, 100, 8);
        QCOMPARE(a.offsets, offsets);
        QCOMPARE(a.size, size);
        // Without a proposed width, 300 is used. These two checks do not depend on the row data.
        QCOMPARE(flowArrangementWidth(std::nullopt), 300.0);
        QCOMPARE(flowArrangementWidth(120.0), 120.0);
    }

    void senderProfileCountsOnlyItsOwnAddress()
    {
        StoreFixture f(QStringLiteral("profile"));
        const QUuid account = f.addAccount();
        const QUuid hidden = f.addAccount();
        const EmailFolder inbox = f.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
        const EmailFolder hiddenInbox = f.addFolder(hidden, QStringLiteral("INBOX"), EmailFolderType::inbox);
        QList<EmailMessage> rows;
        // Appends to rows by reference, so nothing reaches the store until saveMany() runs below.
        const auto from = [&](const QUuid &acc, const EmailFolder &folder, const QString &address, int n) {
            EmailMessage m = StoreFixture::message(acc, folder.id, n);
            m.from = EmailContact(QStringLiteral("X"), address);
            rows.append(m);
        };
        // The address contains _ and %, which are wildcards in an SQL LIKE pattern. Messages 3 and
        // 4 would match it as a pattern but are different addresses, so they must not be counted.
        from(account, inbox, QStringLiteral("a_b%c@example.com"), 1);
        from(account, inbox, QStringLiteral("a_b%c@example.com"), 2);
        from(account, inbox, QStringLiteral("axbyc@example.com"), 3);
        from(account, inbox, QStringLiteral("aXb%c@example.com"), 4);
        from(hidden, hiddenInbox, QStringLiteral("a_b%c@example.com"), 5);
        EmailMessage sent = StoreFixture::message(account, inbox.id, 6);
        // Differs from the queried address only where the _ stands, so a wildcard match would
        // wrongly raise totalSent to 1.
        sent.to = {EmailContact(std::nullopt, QStringLiteral("axb%c@example.com"))};
        rows.append(sent);
        f.saveMany(rows);
        SenderProfileService service(f.db(), nullptr, {});
        const SenderProfile all = await(service.loadProfile(QStringLiteral("A_B%C@example.com")));
        // Messages 1, 2 and 5: case is ignored, and with no account restriction the second account
        // counts too.
        QCOMPARE(all.totalReceived, 3);
        QCOMPARE(all.totalSent, 0);
        // The last argument lists accounts to leave out, which removes message 5 from both the
        // total and the recent messages.
        const SenderProfile unlocked =
            await(service.loadProfile(QStringLiteral("a_b%c@example.com"), std::nullopt, std::nullopt, {hidden}));
        QCOMPARE(unlocked.totalReceived, 2);
        QCOMPARE(unlocked.recentMessages.size(), 2);
        // The third argument limits the profile to one account, leaving only message 5.
        const SenderProfile scoped =
            await(service.loadProfile(QStringLiteral("a_b%c@example.com"), std::nullopt, hidden, {}));
        QCOMPARE(scoped.totalReceived, 1);
    }
};

// A Q_OBJECT class defined in a .cpp needs its moc output included after the class, as below;
// without it the meta-object is undefined and linking fails.
ORVELLE_TEST(TestSidePanelTexts)

#include "test_side_panel_texts.moc"
