// The single-message windows: one per message while on screen, frames per message, the untitled
// title, and no window for a locked private account.
#include "app_test_support.h"
#include "test_registry.h"
#include "ui/app/email_window_manager.h"
#include "ui/app/window_frame_store.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

// Opens messages through a window manager and checks which windows it tracks, how they look and
// where they reappear. Each test makes its own manager over the frame store and the set of locked
// accounts that init resets, then looks windows up by message id. Closing goes through
// closeAndSettle, so that saved frames and the manager's map are up to date before the next check.
class TestEmailWindowManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Managers borrow this store by reference, so it must outlive them. Its file lies in the
    // temporary directory, which is therefore created first.
    std::unique_ptr<WindowFrameStore> m_frames;
    // The manager's lock callback reads this set on each call, so a change here affects a manager
    // that already exists.
    QSet<QUuid> m_locked;

    std::unique_ptr<EmailWindowManager> manager()
    {
        return std::make_unique<EmailWindowManager>(
            *m_frames, [this](const QUuid &account) { return m_locked.contains(account); });
    }
    // Ids and account ids are new on each call, so two messages never share a window, a frame or a
    // lock, even with the same subject.
    static EmailMessage message(const QString &subject = QStringLiteral("Quarterly report"))
    {
        return EmailMessage({.id = QUuid::createUuid(), .accountId = QUuid::createUuid(), .subject = subject});
    }
    // Closes a window and carries out its pending deletion. Running the event loop once can leave
    // deleteLater requests waiting, so they are sent explicitly. The pointer passed in must not be
    // used afterwards.
    static void closeAndSettle(QWidget *window)
    {
        QPointer<QWidget> guard(window);
        window->close();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_frames = std::make_unique<WindowFrameStore>(m_dir->filePath(QStringLiteral("window-frames.json")));
        m_locked.clear();
    }
    // Several tests end with windows still open; they are removed here so that counts of top-level
    // widgets start from zero.
    void cleanup() { deleteTopLevelWidgets(); }

    void sameMessageTwiceGivesOneWindow()
    {
        auto windows = manager();
        const auto mail = message();
        windows->openWindow(mail);
        auto *first = windows->windows().value(mail.id);
        QVERIFY(first);
        QCOMPARE(first->windowTitle(), QStringLiteral("Quarterly report"));
        QCOMPARE(first->size(), QSize(1000, 700));
        QCOMPARE(first->minimumSize(), QSize(700, 450));
        // The name carries the message id in upper case and without braces, so it is unique per
        // message.
        QCOMPARE(first->objectName(),
                 QStringLiteral("EmailWindow-") + mail.id.toString(QUuid::WithoutBraces).toUpper());
        windows->openWindow(mail);
        QCOMPARE(windows->windows().size(), 1);
        QCOMPARE(windows->windows().value(mail.id), first);
        // The map could hold one entry while a second window is on screen, so the real widgets are
        // counted as well.
        int shown = 0;
        for (auto *widget : QApplication::topLevelWidgets())
            shown += qobject_cast<EmailWindow *>(widget) && widget->isVisible() ? 1 : 0;
        QCOMPARE(shown, 1);

        closeAndSettle(first);
        QVERIFY(windows->windows().isEmpty());
    }

    // A minimised window does not count as being on screen, so asking again creates a new one and
    // the map entry moves to it. For a while two windows exist for one id.
    void minimisedWindowIsReplaced()
    {
        auto windows = manager();
        const auto mail = message();
        windows->openWindow(mail);
        // Guarded pointers, because both windows are deleted within this test.
        QPointer<EmailWindow> first = windows->windows().value(mail.id);
        first->showMinimized();
        QVERIFY(first->isMinimized());
        windows->openWindow(mail);
        QPointer<EmailWindow> second = windows->windows().value(mail.id);
        QVERIFY(second && second != first);
        QCOMPARE(windows->windows().size(), 1);

        // The old window closing leaves the on-screen one tracked.
        closeAndSettle(first);
        QCOMPARE(windows->windows().value(mail.id), second.data());
        closeAndSettle(second);
        QVERIFY(windows->windows().isEmpty());
    }

    void framesAreKeptPerMessage()
    {
        auto windows = manager();
        const auto a = message(QStringLiteral("a"));
        const auto b = message(QStringLiteral("b"));
        windows->openWindow(a);
        windows->openWindow(b);
        auto *wa = windows->windows().value(a.id);
        auto *wb = windows->windows().value(b.id);
        wa->setGeometry(QRect(40, 50, 820, 610));
        wb->setGeometry(QRect(300, 200, 760, 500));
        // The geometry is read back because the window system may adjust the requested rectangle;
        // the test expects whatever was really in effect at closing.
        const QRect savedA = wa->geometry();
        const QRect savedB = wb->geometry();
        closeAndSettle(wa);
        closeAndSettle(wb);

        // A second store on the same file proves that the frames reached the disk and not just the
        // first store's memory.
        WindowFrameStore reloaded(m_dir->filePath(QStringLiteral("window-frames.json")));
        QCOMPARE(reloaded.frame(EmailWindowManager::frameName(a.id)), savedA);

        // Reopened in the opposite order, so a store that merely remembered the last frame or the
        // opening order would fail.
        windows->openWindow(b);
        QCOMPARE(windows->windows().value(b.id)->geometry(), savedB);
        windows->openWindow(a);
        QCOMPARE(windows->windows().value(a.id)->geometry(), savedA);
    }

    void titles_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("title");
        QTest::newRow("empty") << QString() << QStringLiteral("(No subject)");
        // Only an empty subject gets the placeholder; blanks are not trimmed, so three spaces stay
        // as the title.
        QTest::newRow("spaces kept") << QStringLiteral("   ") << QStringLiteral("   ");
        QTest::newRow("plain") << QStringLiteral("Hello") << QStringLiteral("Hello");
    }
    void titles()
    {
        QFETCH(QString, subject);
        QFETCH(QString, title);
        auto windows = manager();
        const auto mail = message(subject);
        windows->openWindow(mail);
        QCOMPARE(windows->windows().value(mail.id)->windowTitle(), title);
    }

    // The panel exists in both windows and only its visibility differs. Leaving the argument out
    // shows it.
    void chatPanelFollowsTheArgument()
    {
        auto windows = manager();
        const auto shown = message();
        const auto hidden = message();
        windows->openWindow(shown);
        windows->openWindow(hidden, false);
        QVERIFY(windows->windows().value(shown.id)->findChild<QWidget *>(QStringLiteral("chatPanel"))->isVisible());
        QVERIFY(!windows->windows().value(hidden.id)->findChild<QWidget *>(QStringLiteral("chatPanel"))->isVisible());
    }

    // A refusal leaves no entry in the map and is reported once by signal. After unlocking, the
    // same manager opens the same message, so the lock is asked for on each call and a refusal is
    // not remembered.
    void lockedPrivateAccountGetsNoWindow()
    {
        auto windows = manager();
        const auto mail = message();
        m_locked.insert(mail.accountId);
        QSignalSpy refused(windows.get(), &EmailWindowManager::refusedLocked);
        windows->openWindow(mail);
        QVERIFY(windows->windows().isEmpty());
        QCOMPARE(refused.size(), 1);
        m_locked.clear();
        windows->openWindow(mail);
        QCOMPARE(windows->windows().size(), 1);
    }
};

ORVELLE_TEST(TestEmailWindowManager)
#include "test_email_window_manager.moc"
