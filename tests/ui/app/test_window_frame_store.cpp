/*
 * Checks a store that keeps window rectangles by name in a JSON file. Each test works in its own
 * temporary directory and opens a second store on the same path where it needs to see what really
 * reached the disk. Between them they cover saving, the limit on entries and a broken file.
 */
#include "test_registry.h"
#include "ui/app/window_frame_store.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace orvelle;
using namespace orvelle::ui;

class TestWindowFrameStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void framesSurviveAReload()
    {
        QTemporaryDir dir;
        const auto path = dir.filePath(QStringLiteral("window-frames.json"));
        {
            WindowFrameStore store(path);
            QVERIFY(!store.frame(QStringLiteral("EmailWindow-A")));
            QVERIFY(store.setFrame(QStringLiteral("EmailWindow-A"), QRect(10, 20, 800, 600)));
            QVERIFY(store.setFrame(QStringLiteral("EmailWindow-B"), QRect(30, 40, 900, 500)));
        }
        // The file is for its owner alone. Qt reports the rights of the owner and of the current
        // user separately, so both pairs are expected.
        QCOMPARE(QFile::permissions(path),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        WindowFrameStore again(path);
        QCOMPARE(again.frame(QStringLiteral("EmailWindow-A")), QRect(10, 20, 800, 600));
        QCOMPARE(again.frame(QStringLiteral("EmailWindow-B")), QRect(30, 40, 900, 500));
    }

    void leastRecentlyUsedGoesFirst()
    {
        QTemporaryDir dir;
        const auto path = dir.filePath(QStringLiteral("window-frames.json"));
        WindowFrameStore store(path);
        // Fills the store to its limit, with entry 0 as the oldest.
        for (int i = 0; i < WindowFrameStore::capacity; ++i)
            store.setFrame(QStringLiteral("EmailWindow-%1").arg(i), QRect(i, i, 700, 450));
        // Using the oldest keeps it; the next oldest is dropped by the 501st.
        QVERIFY(store.frame(QStringLiteral("EmailWindow-0")));
        store.setFrame(QStringLiteral("EmailWindow-new"), QRect(1, 1, 700, 450));
        QCOMPARE(store.names().size(), WindowFrameStore::capacity);
        QVERIFY(store.frame(QStringLiteral("EmailWindow-0")));
        QVERIFY(!store.frame(QStringLiteral("EmailWindow-1")));
        // The first store is still alive here, so the dropped entry must already be gone from the
        // file.
        WindowFrameStore reloaded(path);
        QCOMPARE(reloaded.names().size(), WindowFrameStore::capacity);
        QVERIFY(!reloaded.frame(QStringLiteral("EmailWindow-1")));
    }

    void damagedFileIsEmpty()
    {
        QTemporaryDir dir;
        const auto path = dir.filePath(QStringLiteral("window-frames.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The JSON breaks off in the middle of an entry.
        file.write("{\"frames\": [ {\"name\": 3");
        file.close();
        WindowFrameStore store(path);
        QVERIFY(store.names().isEmpty());
        // A damaged file must not block later saving.
        QVERIFY(store.setFrame(QStringLiteral("EmailWindow-A"), QRect(0, 0, 700, 450)));
    }
};

ORVELLE_TEST(TestWindowFrameStore)
#include "test_window_frame_store.moc"
