#pragma once
// UiTestFixture: the ground of a widget test. The test main (ui_test_main.cpp) runs offscreen (or
// under Xvfb) with TZ=UTC and LANG=C.UTF-8, isolated XDG folders and the window mode prepared.
// A fixture owns its own settings file, preferences (in-memory secrets), database and central
// store, fixes the clock at MailSeed::baseSeconds, and removes all of it when it ends.
#include "mail_seed.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

class QWidget;

namespace orvelle {
class EmailDatabase;
class EmailStore;
class FolderMessageCountCache;
class UserDefaults;
class UserPreferences;
} // namespace orvelle

namespace orvelle::test {

class UiTestFixture
{
public:
    UiTestFixture();
    // Starts from a copy of a closed database file (a seeded ground that each user changes alone).
    explicit UiTestFixture(const QString &databaseToCopy);
    ~UiTestFixture();

    UserDefaults &defaults() { return *m_defaults; }
    UserPreferences &preferences() { return *m_preferences; }
    EmailDatabase &database() { return *m_database; }
    EmailStore &store() { return *m_store; }
    // Seeds the database (MailSeed); remote images point at remoteImageBase.
    MailSeedResult seed(int messageCount, const QString &remoteImageBase = QStringLiteral("http://127.0.0.1:9/img"));

    // The manual clock.
    void advanceClock(qint64 milliseconds);

    // Renders the widget into <build>/test-artifacts/<name>.png; returns the path ("" on failure).
    static QString grabToArtifact(QWidget *widget, const QString &name);
    // Audits: buttons under root whose accessible name is empty, and labels that would read markup.
    static QStringList buttonsWithoutAccessibleName(QWidget *root);
    static QStringList labelsNotPlainText(QWidget *root);

private:
    QTemporaryDir m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<UserPreferences> m_preferences;
    std::unique_ptr<EmailDatabase> m_database;
    std::unique_ptr<FolderMessageCountCache> m_countCache;
    std::unique_ptr<EmailStore> m_store;
};

} // namespace orvelle::test
