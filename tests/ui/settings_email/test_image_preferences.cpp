// The image preferences sheet over a real settings file.
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "platform/user_defaults.h"
#include "rules/email_image_display_preferences.h"
#include "ui/settings/email/image_preferences_manager_view.h"

#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

// Checks the sheet that lists stored image choices by address or domain: sorting, searching,
// removing one entry and clearing all. Each test makes its own store over the fixture's settings
// and passes the sheet both that store and a starting map. Removals are made through the sheet and
// then checked in the store as well as in the list.
class TestImagePreferences : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void listsSortedAndSearches();
    void deleteAddressKeepsDomain();
    void clearAllAsksAndEmptiesDuringASearch();
    void emptyState();
};

namespace {
// Returns what the store reports after saving, not the map built here, so the sheet starts from
// the stored form.
QMap<QString, bool> sample(EmailImageDisplayPreferences &store)
{
    const QMap<QString, bool> map{{"zed@example.com", true}, {"example.com", false}, {"a b.org", true}};
    store.setPreferences(map);
    return store.allSettings();
}
} // namespace

void TestImagePreferences::listsSortedAndSearches()
{
    UiTestFixture f;
    EmailImageDisplayPreferences store(f.defaults());
    ImagePreferencesManagerView sheet(store, sample(store));
    sheet.show();
    QCOMPARE(sheet.size(), QSize(600, 500));
    // The search reads as one: its glass first, its text clear of the frame.
    QVERIFY2(sheet.searchField()->inputMethodQuery(Qt::ImCursorRectangle).toRect().left() >= 16,
             qPrintable(QString::number(sheet.searchField()->inputMethodQuery(Qt::ImCursorRectangle).toRect().left())));
    QCOMPARE(sheet.listedKeys(), (QStringList{"a b.org", "example.com", "zed@example.com"}));
    QTest::keyClicks(sheet.searchField(), QStringLiteral("EXAMPLE"));
    QCOMPARE(sheet.listedKeys(), (QStringList{"example.com", "zed@example.com"}));
    // The search text is not trimmed. A single space is a real search and finds only "a b.org".
    sheet.searchField()->setText(QStringLiteral(" "));
    QCOMPARE(sheet.listedKeys(), (QStringList{"a b.org"}));
    sheet.searchField()->setText(QStringLiteral("nothing"));
    QVERIFY(sheet.showsEmptyState());
    // The button depends on whether entries exist, not on whether the search finds any.
    QVERIFY(sheet.clearAllButton()->isVisible());
}

void TestImagePreferences::deleteAddressKeepsDomain()
{
    UiTestFixture f;
    EmailImageDisplayPreferences store(f.defaults());
    ImagePreferencesManagerView sheet(store, sample(store));
    QSignalSpy changed(&sheet, &ImagePreferencesManagerView::preferencesChanged);
    // Only the exact key goes. The domain rule for the same address is an entry of its own and
    // stays.
    sheet.removeEntry(QStringLiteral("zed@example.com"));
    QCOMPARE(changed.count(), 1);
    QVERIFY(!store.allSettings().contains(QStringLiteral("zed@example.com")));
    QVERIFY(store.allSettings().contains(QStringLiteral("example.com")));
    QCOMPARE(sheet.listedKeys(), (QStringList{"a b.org", "example.com"}));
}

void TestImagePreferences::clearAllAsksAndEmptiesDuringASearch()
{
    UiTestFixture f;
    EmailImageDisplayPreferences store(f.defaults());
    ImagePreferencesManagerView sheet(store, sample(store));
    sheet.show();
    int asked = 0;
    bool answer = false;
    // Replies at once in place of the dialog and reads `answer` at the time of the call, so the
    // same handler refuses first and agrees later.
    sheet.setConfirmationHandler([&](QWidget *, QString, std::function<void(bool)> reply) {
        ++asked;
        reply(answer);
    });
    // Narrows the list to two of the three entries. Clearing must still empty the whole store, "a
    // b.org" included.
    sheet.searchField()->setText(QStringLiteral("example"));
    sheet.clearAllButton()->click();
    QCOMPARE(asked, 1);
    QCOMPARE(store.allSettings().size(), 3);
    answer = true;
    sheet.clearAllButton()->click();
    QVERIFY(store.allSettings().isEmpty());
    QVERIFY(store.preferences().isEmpty());
    QVERIFY(sheet.preferences().isEmpty());
    QVERIFY(sheet.showsEmptyState());
    QVERIFY(!sheet.clearAllButton()->isVisible());
}

void TestImagePreferences::emptyState()
{
    UiTestFixture f;
    EmailImageDisplayPreferences store(f.defaults());
    // An empty starting map: the empty state shows without any search, and there is nothing to
    // clear.
    ImagePreferencesManagerView sheet(store, {});
    sheet.show();
    QVERIFY(sheet.showsEmptyState());
    QVERIFY(!sheet.clearAllButton()->isVisible());
    QVERIFY(UiTestFixture::labelsNotPlainText(&sheet).isEmpty());
    QVERIFY(UiTestFixture::buttonsWithoutAccessibleName(&sheet).isEmpty());
}

ORVELLE_TEST(TestImagePreferences)
#include "test_image_preferences.moc"
