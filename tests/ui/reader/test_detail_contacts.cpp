// The correspondents of the detail header offscreen: the contact menu's eight entries and its
// training submenu over a real contact table, the VIP list, the clipboard, blocking through the
// junk filter, write-to from chips and keys, the subject's rule entries, and the header avatar.
#include "database/email_account_row.h"
#include "test_await.h"
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "database/contact_store.h"
#include "database/email_database.h"
#include "model/email_account.h"
#include "platform/sqlite_connection.h"
#include "preferences/user_preferences.h"
#include "rules/email_junk_filter_service.h"
#include "store/email_store.h"
#include "ui/common/ui_text.h"
#include "ui/reader/detail_contacts.h"
#include "ui/reader/email_avatar_view.h"
#include "ui/reader/email_detail_pane.h"
#include "viewmodel/email_view_model.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::ui;
using namespace orvelle::test;

namespace {
// The view model gets the addresses of the fixture's own store and preferences, so what a test
// writes through the fixture is what the pane reads. Both pointers are borrowed: the fixture has
// to outlive the view model returned here.
std::unique_ptr<EmailViewModel> viewModel(UiTestFixture &f)
{
    EmailViewModel::Services s;
    s.store = &f.store();
    s.preferences = &f.preferences();
    s.testHost = true;
    return std::make_unique<EmailViewModel>(s);
}

// Every call makes a new message id and a new account id, so two letters are two messages although
// their texts are equal. The account id belongs to no stored account; a test that needs one
// overwrites it with the id of an account it has written. The second recipient's name is absent,
// which is not the same as an empty name.
EmailMessage letter()
{
    EmailMessage m;
    m.id = QUuid::createUuid();
    m.accountId = QUuid::createUuid();
    m.subject = QStringLiteral("Quarterly report");
    m.from = EmailContact(QStringLiteral("Lin"), QStringLiteral("Lin@Example.org"));
    m.to = {EmailContact(QStringLiteral("Ann"), QStringLiteral("ann@example.org")),
            EmailContact(std::nullopt, QStringLiteral("bob@example.org"))};
    m.isRead = true;
    m.isBodyLoaded = true;
    m.textBody = QStringLiteral("Hello");
    return m;
}

// The entries of a menu that are not separators, as their texts.
QStringList entries(const QMenu *menu)
{
    // A position in this list is not a position in menu->actions(), which counts the separators as
    // well. Use the list for texts and entry() to reach the action behind one.
    QStringList out;
    for (const QAction *a : menu->actions())
        if (!a->isSeparator())
            out << a->text();
    return out;
}

// The match is on the beginning of the text, so a training category is found with or without the
// tick that is appended to it. The result is null when nothing matches, and the callers use it
// directly, so they pass texts the menu has.
QAction *entry(const QMenu *menu, const QString &startsWith)
{
    for (QAction *a : menu->actions())
        if (!a->isSeparator() && a->text().startsWith(startsWith))
            return a;
    return nullptr;
}

// The order of the members matters. They are built from top to bottom and destroyed from bottom to
// top: the fixture comes first because every other member takes something from it, and the pane
// comes last so that the view model, the contact table and the junk filter it refers to are still
// there when it goes.
struct Rig {
    UiTestFixture f;
    std::unique_ptr<EmailViewModel> vm = viewModel(f);
    ContactStore contacts{f.database()};
    EmailJunkFilterService junk{f.database(), f.defaults()};
    EmailDetailPane pane{*vm, f.preferences()};
    Rig()
    {
        pane.setContactServices(&contacts, &junk);
        pane.resize(700, 900);
    }
};
// The capsule as a chip drew it before it shared one: both shapes traced in full.
QImage wholeCapsule(const QSize &size, qreal ratio, const QColor &fill, const QPen &pen)
{
    // The picture is sized in device pixels and then told its ratio, so the painting goes on in
    // logical units. A chip of 61 x 22 at a ratio of 1.5 would be 91.5 x 33 and is rounded to 92 x
    // 33. chipCapsule() sizes its picture the same way, or the two could not be compared.
    QPixmap picture(size * ratio);
    picture.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content. Without the fill, the corners outside the capsule would
    // hold leftovers and two equal capsules could compare as different.
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset is a quarter of a unit on each side, and the radius is half of what is left, which
    // makes the ends half circles: a height of 22 gives 21.5 and a radius of 10.75.
    const QRectF r = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.25, 0.25, -0.25, -0.25);
    const double radius = r.height() / 2.0;
    // Fill first with no pen, then outline with no brush. Both colours can be translucent, so the
    // outline has to blend over the finished fill; the other order gives other pixels along the
    // edge.
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
    p.setBrush(Qt::NoBrush);
    p.setPen(pen);
    p.drawRoundedRect(r, radius, radius);
    // The painter is ended before the picture is read, as drawing may still be pending while it is
    // active.
    p.end();
    return picture.toImage();
}

// The same canvas as in wholeCapsule(), painted by the function the chips use, so a difference
// between the two images comes from paintChipCapsule() alone. No render hint is set here: the
// smoothing is left to that function.
QImage chipCapsule(const QSize &size, qreal ratio, const QColor &fill, const QPen &pen)
{
    QPixmap picture(size * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    paintChipCapsule(p, size, ratio, fill, pen);
    p.end();
    return picture.toImage();
}

// An avatar as it paints on a clear background.
QImage drawn(EmailAvatarView &avatar)
{
    // The image takes the widget's present size, so a view has to be resized to its size hint
    // before it is drawn; the tests do that after each change of the avatar's size too.
    QImage image(avatar.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The flags name only DrawChildren. The default would add DrawWindowBackground, which paints
    // the window colour behind the disc and hides what the avatar itself leaves clear.
    avatar.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}
} // namespace

// A slot ending in _data supplies the rows of the test it is named after and is not a test itself.
// Each test that needs a pane builds its own Rig; the clipboard belongs to the whole process, so
// the test that reads it first puts a known text there.
class TestDetailContacts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void menuHasEightEntriesInOrder();
    void trainingMarksTheTrainedCategory_data();
    void trainingMarksTheTrainedCategory();
    void choosingTheTrainedCategoryRemovesIt();
    void vipIsAddedOnceLowerCased_data();
    void vipIsAddedOnceLowerCased();
    void clipboardHoldsTheText_data();
    void clipboardHoldsTheText();
    void blockGoesTrimmedToTheAccount();
    void writeToTrimsAndKeepsTheName();
    void chipsAndSenderTakeKeys();
    void ruleEntriesCarryTheStoredText_data();
    void ruleEntriesCarryTheStoredText();
    void headerAvatarFollowsTheSenderAndPrivacy();
    void chipCapsuleIsTheWholeCapsulePixelForPixel_data();
    void chipCapsuleIsTheWholeCapsulePixelForPixel();
    void avatarPictureFollowsItsLook();
    void avatarDrawnInBandsIsTheWholeAvatar_data();
    void avatarDrawnInBandsIsTheWholeAvatar();
};

void TestDetailContacts::menuHasEightEntriesInOrder()
{
    Rig r;
    const EmailMessage m = letter();
    r.pane.setMessage(m);
    // The menu is made on demand and belongs to the caller, here through the unique_ptr. It
    // describes the contact as stored at this moment and does not follow later changes.
    std::unique_ptr<QMenu> menu(r.pane.contactMenu(m.to.first(), nullptr));
    const QStringList texts = entries(menu.get());
    // The count is compared first because a failed QCOMPARE leaves the test, so the at() calls
    // below never reach past the end of a shorter list.
    QCOMPARE(texts.size(), 8);
    QCOMPARE(texts.at(0), text(QStringLiteral("email.contact.compose")));
    QCOMPARE(texts.at(1), text(QStringLiteral("email.contact.copyEmail")));
    QCOMPARE(texts.at(2), text(QStringLiteral("email.contact.copyDisplayName")));
    QCOMPARE(texts.at(3), text(QStringLiteral("sender.profile.menu.show"), QStringLiteral("查看发件人画像")));
    QCOMPARE(texts.at(4), text(QStringLiteral("sender.menu.train"), QStringLiteral("以后这类邮件…")));
    QCOMPARE(texts.at(5), text(QStringLiteral("rules.create.fromSender"), QStringLiteral("按此发件人创建规则…")));
    QCOMPARE(texts.at(6), text(QStringLiteral("email.contact.addVIP")));
    QCOMPARE(texts.at(7), text(QStringLiteral("email.contact.addBlacklist")));
    // Separators after the copies and after the rule entry.
    const QList<QAction *> all = menu->actions();
    // These positions count the separators: entries 0 to 2 come first, so the first separator is
    // at 3; entries 3 to 5 take 4 to 6, which puts the second one at 7.
    QVERIFY(all.at(3)->isSeparator());
    QVERIFY(all.at(7)->isSeparator());

    // The profile entry asks for the row's account and the contact.
    QSignalSpy profile(&r.pane, &EmailDetailPane::senderProfileRequested);
    entry(menu.get(), texts.at(3))->trigger();
    QCOMPARE(profile.size(), 1);
    // The contact handed to the menu names no account, so the pane adds the account of the message
    // it shows. The contact comes through whole, with its name as well as its address.
    QCOMPARE(profile.at(0).at(0).toUuid(), m.accountId);
    QCOMPARE(profile.at(0).at(1).value<EmailContact>(), m.to.first());
}

void TestDetailContacts::trainingMarksTheTrainedCategory_data()
{
    QTest::addColumn<int>("trained"); // -1: none
    QTest::newRow("untrained") << -1;
    QTest::newRow("newsletter") << int(SenderCategory::newsletter);
    QTest::newRow("vip") << int(SenderCategory::vip);
    QTest::newRow("low priority") << int(SenderCategory::lowPriority);
}

// The row's number is compared with each category as an int, and -1 equals none of them. For
// "newsletter" the submenu has five entries: the first ends in a tick, the next three are plain,
// and the last one clears the training. For "untrained" there are four plain ones and nothing to
// clear.
void TestDetailContacts::trainingMarksTheTrainedCategory()
{
    QFETCH(int, trained);
    Rig r;
    const EmailMessage m = letter();
    // The training is stored before the menu is built, because the tick and the clearing entry are
    // decided while building it.
    if (trained >= 0)
        r.contacts.setCategory(SenderCategory(trained), m.from.email, m.from.name);
    r.pane.setMessage(m);
    std::unique_ptr<QMenu> menu(r.pane.contactMenu(m.from, nullptr));
    const QMenu *train = menu->findChild<QMenu *>(QStringLiteral("trainingMenu"));
    QVERIFY(train);
    const QList<SenderCategory> order = {SenderCategory::newsletter, SenderCategory::paperTrail, SenderCategory::vip,
                                         SenderCategory::lowPriority};
    const QStringList texts = entries(train);
    QCOMPARE(texts.size(), trained >= 0 ? 5 : 4);
    for (int i = 0; i < 4; ++i) {
        const bool marked = trained == int(order.at(i));
        QCOMPARE(texts.at(i), displayName(order.at(i)) + (marked ? QStringLiteral("  ✓") : QString()));
    }
    QCOMPARE(train->findChild<QAction *>(QStringLiteral("trainingClear")) != nullptr, trained >= 0);
}

// Goes through three menus in turn: the first trains the sender, the second removes the training
// by choosing the same category again, and the third removes one that was stored directly, through
// the clearing entry. After each step the contact table is read, not the menu.
void TestDetailContacts::choosingTheTrainedCategoryRemovesIt()
{
    Rig r;
    const EmailMessage m = letter();
    r.pane.setMessage(m);
    {
        std::unique_ptr<QMenu> menu(r.pane.contactMenu(m.from, nullptr));
        const QMenu *train = menu->findChild<QMenu *>(QStringLiteral("trainingMenu"));
        entry(train, displayName(SenderCategory::paperTrail))->trigger();
    }
    QCOMPARE(r.contacts.categoryForEmail(m.from.email), std::optional(SenderCategory::paperTrail));
    {
        // Read again when the menu is built: the mark follows the stored training.
        std::unique_ptr<QMenu> menu(r.pane.contactMenu(m.from, nullptr));
        const QMenu *train = menu->findChild<QMenu *>(QStringLiteral("trainingMenu"));
        // The text now ends in a tick, and the lookup still finds the entry by its beginning.
        QAction *again = entry(train, displayName(SenderCategory::paperTrail));
        QVERIFY(again->text().endsWith(QStringLiteral("  ✓")));
        again->trigger();
    }
    QCOMPARE(r.contacts.categoryForEmail(m.from.email), std::nullopt);
    // Stored without a name and not through the menu: the clearing entry works for training from
    // any source, as it depends on the address only.
    r.contacts.setCategory(SenderCategory::vip, m.from.email);
    std::unique_ptr<QMenu> menu(r.pane.contactMenu(m.from, nullptr));
    menu->findChild<QMenu *>(QStringLiteral("trainingMenu"))
        ->findChild<QAction *>(QStringLiteral("trainingClear"))
        ->trigger();
    QCOMPARE(r.contacts.categoryForEmail(m.from.email), std::nullopt);
}

void TestDetailContacts::vipIsAddedOnceLowerCased_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("new, lower-cased at the end")
        << QStringList{QStringLiteral("x@y.z")} << QStringLiteral("  Boss@Example.ORG\n")
        << QStringList{QStringLiteral("x@y.z"), QStringLiteral("boss@example.org")};
    // Case is ignored when the list is searched, so this address counts as listed. The stored
    // spelling stays as it was and is not lowered afterwards.
    QTest::newRow("listed in other case, unchanged")
        << QStringList{QStringLiteral("Boss@Example.org")} << QStringLiteral("boss@example.ORG")
        << QStringList{QStringLiteral("Boss@Example.org")};
    QTest::newRow("blank, nothing") << QStringList{} << QStringLiteral("  ") << QStringList{};
}

void TestDetailContacts::vipIsAddedOnceLowerCased()
{
    QFETCH(QStringList, before);
    QFETCH(QString, address);
    QFETCH(QStringList, after);
    Rig r;
    r.f.preferences().setTextList(Setting::emailVIPSenders, before);
    const EmailContact contact(QStringLiteral("Boss"), address);
    r.pane.contactActions().addToVIP(contact);
    r.pane.contactActions().addToVIP(contact);
    QCOMPARE(r.f.preferences().textListValue(Setting::emailVIPSenders), after);
}

void TestDetailContacts::clipboardHoldsTheText_data()
{
    QTest::addColumn<std::optional<QString>>("name");
    QTest::addColumn<bool>("withName");
    QTest::addColumn<QString>("expected");
    QTest::newRow("address, untrimmed") << std::optional<QString>(QStringLiteral("Ann")) << false
                                        << QStringLiteral(" ann@example.org ");
    QTest::newRow("name and address") << std::optional<QString>(QStringLiteral("Ann")) << true
                                      << QStringLiteral("Ann < ann@example.org >");
    QTest::newRow("no name: the bare address")
        << std::optional<QString>() << true << QStringLiteral(" ann@example.org ");
    QTest::newRow("empty name: the bare address")
        << std::optional<QString>(QString()) << true << QStringLiteral(" ann@example.org ");
}

void TestDetailContacts::clipboardHoldsTheText()
{
    QFETCH(std::optional<QString>, name);
    QFETCH(bool, withName);
    QFETCH(QString, expected);
    Rig r;
    const EmailMessage m = letter();
    r.pane.setMessage(m);
    // Three of the four rows expect the same text, so without this an entry that copies nothing
    // could pass on what an earlier row left behind.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    const EmailContact contact(name, QStringLiteral(" ann@example.org "));
    std::unique_ptr<QMenu> menu(r.pane.contactMenu(contact, nullptr));
    // Both copy entries stand before the first separator, so here the positions in actions() are
    // those of the texts: 1 copies the address, 2 the name with the address.
    menu->actions().at(withName ? 2 : 1)->trigger();
    QCOMPARE(QApplication::clipboard()->text(), expected);
}

void TestDetailContacts::blockGoesTrimmedToTheAccount()
{
    Rig r;
    // The block list belongs to a stored account.
    const EmailAccount account({.emailAddress = QStringLiteral("me@example.org"),
                                .imapHost = QStringLiteral("imap.example.org"),
                                .smtpHost = QStringLiteral("smtp.example.org"),
                                .applyPreset = false});
    r.f.database().write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, account); });
    EmailMessage m = letter();
    // The menu blocks for the account of the shown message, so the letter's random account is
    // replaced by the stored one before the message is set.
    m.accountId = account.id;
    r.pane.setMessage(m);
    const EmailContact blank(std::nullopt, QStringLiteral("  \n"));
    // Only whitespace is left nothing after trimming, and then no block may be stored: an empty
    // address is not a sender.
    r.pane.contactActions().blockSender(blank, m.accountId);
    QVERIFY(r.junk.blockedSenders().isEmpty());
    std::unique_ptr<QMenu> menu(
        r.pane.contactMenu(EmailContact(std::nullopt, QStringLiteral(" Spam@Bad.example\n")), nullptr));
    entry(menu.get(), text(QStringLiteral("email.contact.addBlacklist")))->trigger();
    QCOMPARE(r.junk.blockedSenders().size(), 1);
    QVERIFY(r.junk.isBlocked(QStringLiteral("spam@bad.example"), m.accountId));
    QVERIFY(!r.junk.isBlocked(QStringLiteral("spam@bad.example"), QUuid::createUuid()));
}

void TestDetailContacts::writeToTrimsAndKeepsTheName()
{
    Rig r;
    EmailMessage m = letter();
    m.cc = {EmailContact(QStringLiteral("Cleo"), QStringLiteral("  cleo@example.org\n")),
            EmailContact(QStringLiteral("Cleo"), QStringLiteral("  cleo@example.org\n"))};
    r.pane.setMessage(m);
    QSignalSpy writes(&r.pane, &EmailDetailPane::writeToRequested);
    // findChildren gives the chips in the order they were added: positions 0 and 1 are the To
    // chips, 2 and 3 the Cc ones. The two Cc contacts are equal in every field, so a pane that
    // looked chips up by contact would lose one of them.
    const QList<ContactChip *> chips = r.pane.findChildren<ContactChip *>();
    // Two To chips and the same Cc contact twice: two chips, both working.
    QCOMPARE(chips.size(), 4);
    chips.at(3)->click();
    chips.at(2)->click();
    QCOMPARE(writes.size(), 2);
    for (const QList<QVariant> &call : std::as_const(writes)) {
        const auto contact = call.at(0).value<EmailContact>();
        QCOMPARE(contact.email, QStringLiteral("cleo@example.org"));
        QCOMPARE(contact.name, std::optional<QString>(QStringLiteral("Cleo")));
    }
    // A blank address writes to nobody.
    r.pane.contactActions().writeTo(EmailContact(QStringLiteral("X"), QStringLiteral(" \t")));
    QCOMPARE(writes.size(), 2);
}

void TestDetailContacts::chipsAndSenderTakeKeys()
{
    Rig r;
    const EmailMessage m = letter();
    r.pane.setMessage(m);
    r.pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&r.pane));
    QSignalSpy writes(&r.pane, &EmailDetailPane::writeToRequested);
    ContactChip *chip = r.pane.findChildren<ContactChip *>().first();
    QCOMPARE(chip->focusPolicy(), Qt::StrongFocus);
    QCOMPARE(chip->toolTip(), text(QStringLiteral("email.contact.compose.help")));
    QSignalSpy menus(chip, &ContactChip::menuRequested);
    QTest::keyClick(chip, Qt::Key_Return);
    QTest::keyClick(chip, Qt::Key_Menu);
    // Checked after both keys: Return asked for a message to the contact, and the Menu key asked
    // for the menu without writing as well.
    QCOMPARE(writes.size(), 1);
    QCOMPARE(writes.at(0).at(0).value<EmailContact>(), m.to.first());
    QCOMPARE(menus.size(), 1);
    QWidget *sender = r.pane.senderButton();
    QCOMPARE(sender->focusPolicy(), Qt::StrongFocus);
    // Enter is the keypad's key and Return the main one; the chip was tried with one and the
    // sender with the other.
    QTest::keyClick(sender, Qt::Key_Enter);
    QCOMPARE(writes.size(), 2);
    QCOMPARE(writes.at(1).at(0).value<EmailContact>(), m.from);
    // The Menu key on the sender opens the contact menu.
    QSignalSpy asked(sender, &QWidget::customContextMenuRequested);
    QTest::keyClick(sender, Qt::Key_Menu);
    QCOMPARE(asked.size(), 1);
    // The pane answers the request by opening a menu that is its own child. It is closed here
    // because an open popup takes over mouse and keyboard.
    for (QMenu *open : r.pane.findChildren<QMenu *>(QStringLiteral("contactMenu")))
        open->close();
}

void TestDetailContacts::ruleEntriesCarryTheStoredText_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<int>("entryCount");
    QTest::newRow("subject as stored") << QStringLiteral("  Re: Report ") << 2;
    QTest::newRow("empty subject: sender only") << QString() << 1;
}

void TestDetailContacts::ruleEntriesCarryTheStoredText()
{
    QFETCH(QString, subject);
    QFETCH(int, entryCount);
    Rig r;
    EmailMessage m = letter();
    m.subject = subject;
    // The leading blank has to reach the rule unchanged, whereas the same address would be trimmed
    // for write-to.
    m.from.email = QStringLiteral(" Lin@Example.org");
    r.pane.setMessage(m);
    QSignalSpy rules(&r.pane, &EmailDetailPane::ruleRequested);
    std::unique_ptr<QMenu> menu(r.pane.subjectMenu(nullptr));
    const QStringList texts = entries(menu.get());
    QCOMPARE(texts.size(), entryCount);
    // Everything in the menu is triggered, so the number of requests also shows that no entry
    // sends two and none sends nothing.
    for (QAction *a : menu->actions())
        a->trigger();
    QCOMPARE(rules.size(), entryCount);
    if (entryCount == 2) {
        // The request carries account, sender and subject in that order, and a rule is made from
        // one of the last two: the subject entry leaves the sender empty and the sender entry
        // leaves the subject empty.
        QCOMPARE(rules.at(0).at(2).toString(), subject);
        QCOMPARE(rules.at(0).at(1).toString(), QString());
    }
    // The sender entry is last in both rows: second of two with a subject, the only one without.
    const QList<QVariant> fromSender = rules.constLast();
    QCOMPARE(fromSender.at(0).toUuid(), m.accountId);
    QCOMPARE(fromSender.at(1).toString(), m.from.email);
    QCOMPARE(fromSender.at(2).toString(), QString());
    // The contact menu's rule entry carries the address as stored too.
    std::unique_ptr<QMenu> contact(r.pane.contactMenu(m.from, nullptr));
    entry(contact.get(), text(QStringLiteral("rules.create.fromSender"), QStringLiteral("按此发件人创建规则…")))
        ->trigger();
    QCOMPARE(rules.constLast().at(1).toString(), m.from.email);
}

void TestDetailContacts::headerAvatarFollowsTheSenderAndPrivacy()
{
    Rig r;
    EmailAccount open({.emailAddress = QStringLiteral("me@example.org"),
                       .imapHost = QStringLiteral("imap.example.org"),
                       .smtpHost = QStringLiteral("smtp.example.org"),
                       .applyPreset = false});
    EmailAccount secret({.emailAddress = QStringLiteral("private@example.org"),
                         .imapHost = QStringLiteral("imap.example.org"),
                         .smtpHost = QStringLiteral("smtp.example.org"),
                         .applyPreset = false});
    secret.isPrivacyModeEnabled = true;
    r.f.database().write([&](SqliteConnection &c) {
        EmailAccountRow::upsert(c, open);
        EmailAccountRow::upsert(c, secret);
    });
    // The accounts were written straight into the database, so the store has to load them before a
    // message is set: the message holds only an account id, and the privacy setting is found
    // through it.
    await(r.f.store().loadAccounts());
    EmailMessage m = letter();
    m.accountId = open.id;
    r.pane.setMessage(m);
    QCOMPARE(r.pane.avatar()->email(), m.from.email);
    QCOMPARE(r.pane.avatar()->avatarSize(), 38.0);
    QVERIFY(r.pane.avatar()->isNetworkAllowed());
    EmailMessage hidden = letter();
    hidden.accountId = secret.id;
    hidden.from.email = QStringLiteral("other@example.org");
    // The same pane goes from an open account to a private one, so the avatar has to take both the
    // new address and the ban on network use; keeping either from the message before would fail
    // here.
    r.pane.setMessage(hidden);
    QCOMPARE(r.pane.avatar()->email(), hidden.from.email);
    QVERIFY(!r.pane.avatar()->isNetworkAllowed());
}

void TestDetailContacts::chipCapsuleIsTheWholeCapsulePixelForPixel_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<qreal>("penWidth");
    QTest::newRow("a chip") << 22 << 1.0 << 0.5;
    QTest::newRow("focused, a wider outline") << 22 << 1.0 << 1.5;
    QTest::newRow("twice the pixels") << 22 << 2.0 << 0.5;
    QTest::newRow("one and a half times, drawn whole") << 22 << 1.5 << 0.5;
    QTest::newRow("a taller font") << 31 << 1.0 << 0.5;
}

void TestDetailContacts::chipCapsuleIsTheWholeCapsulePixelForPixel()
{
    QFETCH(int, height);
    QFETCH(qreal, ratio);
    QFETCH(qreal, penWidth);
    // Widths from shorter than the shared capsule to long, and looks that change between chips.
    const QList<QColor> fills{QColor(255, 255, 255, 150), QColor(40, 40, 40, 120)};
    // Width 61 comes back after 180, and the whole list runs again with the second fill, so a
    // capsule kept from an earlier chip must be matched by its look. Width 12 is less than the
    // height of 22, so there the two round ends do not fit side by side.
    for (const QColor &fill : fills)
        for (const int width : {12, height + 9, 61, 180, 61, 417}) {
            const QSize size(width, height);
            const QPen pen(QColor(0, 0, 0, 60), penWidth);
            QVERIFY2(chipCapsule(size, ratio, fill, pen) == wholeCapsule(size, ratio, fill, pen),
                     qPrintable(QStringLiteral("width %1").arg(width)));
        }
}

void TestDetailContacts::avatarPictureFollowsItsLook()
{
    // One view taken through other addresses, decorations and sizes draws what a new view of each
    // draws.
    const QColor ring(255, 255, 255, 115);
    EmailAvatarView reused(QStringLiteral("ann@example.org"), 38, false);
    reused.resize(reused.sizeHint());
    const QImage first = drawn(reused);
    // Draws a new view with the given look and compares it with the reused one. The reused view is
    // resized each time because a new avatar size changes its size hint. An invalid colour means
    // no decoration.
    const auto matchesNew = [&](const QString &email, double size, const QColor &shadow) {
        EmailAvatarView fresh(email, size, false);
        fresh.resize(fresh.sizeHint());
        if (shadow.isValid())
            fresh.setDecoration(ring, shadow);
        reused.resize(reused.sizeHint());
        return drawn(reused) == drawn(fresh);
    };
    reused.setEmail(QStringLiteral("zoe@example.net"));
    // Shows that the address changes the picture at all; otherwise the comparisons below could
    // pass with a view that never redraws.
    QVERIFY(drawn(reused) != first);
    QVERIFY(matchesNew(QStringLiteral("zoe@example.net"), 38, QColor()));
    reused.setDecoration(ring, QColor(200, 40, 40, 60));
    QVERIFY(matchesNew(QStringLiteral("zoe@example.net"), 38, QColor(200, 40, 40, 60)));
    // Only the shadow's colour changes, with the same ring, address and size: the kept picture has
    // to be renewed for that too.
    reused.setDecoration(ring, QColor(40, 40, 200, 60));
    QVERIFY(matchesNew(QStringLiteral("zoe@example.net"), 38, QColor(40, 40, 200, 60)));
    reused.setAvatarSize(44);
    QVERIFY(matchesNew(QStringLiteral("zoe@example.net"), 44, QColor(40, 40, 200, 60)));
}

void TestDetailContacts::avatarDrawnInBandsIsTheWholeAvatar_data()
{
    QTest::addColumn<double>("size");
    QTest::addColumn<bool>("decorated");
    QTest::newRow("the header's, ring and shadow") << 38.0 << true;
    QTest::newRow("a plain disc") << 38.0 << false;
    QTest::newRow("a larger one") << 44.0 << true;
}

void TestDetailContacts::avatarDrawnInBandsIsTheWholeAvatar()
{
    // The avatar's picture is drawn a few pixel rows at a time; each pixel is what drawing its
    // rings and disc over the whole picture gives.
    QFETCH(double, size);
    QFETCH(bool, decorated);
    const QColor ring(255, 255, 255, 115), shadow(200, 40, 40, 60);
    const QString email = QStringLiteral("zoe@example.net");
    EmailAvatarView view(email, size, false);
    if (decorated)
        view.setDecoration(ring, shadow);
    view.resize(view.sizeHint());
    const QImage banded = drawn(view);

    QImage whole(view.size(), QImage::Format_ARGB32_Premultiplied);
    whole.fill(Qt::transparent);
    {
        QImage picture(view.size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        QPainter p(&picture);
        p.setFont(view.font());
        // The disc starts one pixel in from the top left, which leaves room for the soft edge
        // around it.
        const QRectF disc(1, 1, size, size);
        if (decorated) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            // Three ellipses from the widest and faintest inward, each two pixels lower than the
            // disc: i = 3 grows it by 1.5 on each side at 1/6 of the shadow's alpha, i = 2 by 1 at
            // 2/6, i = 1 by 0.5 at 3/6. They overlap, so the order and the fractions both decide
            // the result.
            for (int i = 3; i >= 1; --i) {
                QColor c = shadow;
                c.setAlphaF(float(shadow.alphaF() * (4 - i) / 6.0));
                p.setBrush(c);
                p.drawEllipse(disc.translated(0, 2).adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0));
            }
        }
        EmailAvatarView::paintAvatar(p, disc, email, QImage());
        if (decorated) {
            // Hint, brush and pen are all set again after paintAvatar(), so the ring does not
            // depend on the state that call leaves in the painter.
            p.setRenderHint(QPainter::Antialiasing);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(ring, 1));
            p.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
        }
        p.end();
        QPainter onto(&whole);
        onto.drawImage(0, 0, picture);
    }
    // The largest difference in any channel is gathered over the whole image, so that a failure
    // tells how far apart the two are: 1 points to rounding, a large number to a missing shape.
    int most = 0;
    for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x) {
            const QRgb a = banded.pixel(x, y), b = whole.pixel(x, y);
            most = std::max({most, std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                             std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        }
    QVERIFY2(most == 0, qPrintable(QString::number(most)));
    // It is a disc: coloured in its middle, clear in its corners.
    QVERIFY(qAlpha(banded.pixel(int(size / 2), int(size / 2))) == 255);
    QCOMPARE(qAlpha(banded.pixel(0, 0)), 0);
}

// The moc file is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
ORVELLE_TEST(TestDetailContacts)
#include "test_detail_contacts.moc"
