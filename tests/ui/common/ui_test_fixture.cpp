/*
 * Builds the ground of a widget test inside one temporary folder and takes it down again. The
 * constructor copies in a database file if it was given one, fixes the clock, and then stacks
 * settings, preferences, database, count cache and store on one another; the destructor drops them
 * in reverse and releases the clock. Seeding and clock steps act on that shared ground. The static
 * helpers use none of it: one saves a picture, the other two walk a widget tree and return
 * offenders, so an empty list means the audit passed.
 */
#include "ui_test_fixture.h"

#include "database/email_database.h"
#include "platform/clock.h"
#include "platform/memory_secret_store.h"
#include "platform/user_defaults.h"
#include "preferences/user_preferences.h"
#include "store/email_store.h"
#include "store/folder_message_count_cache.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QWidget>

namespace orvelle::test {

// A null path means no copy is made, so the database starts at a path where no file exists yet.
UiTestFixture::UiTestFixture() : UiTestFixture(QString()) {}

UiTestFixture::UiTestFixture(const QString &databaseToCopy)
{
    // Without its folder every path below would name the root folder.
    if (!m_dir.isValid())
        qFatal("UiTestFixture: cannot create a temporary folder: %s", qPrintable(m_dir.errorString()));
    const QString databasePath = m_dir.path() + QStringLiteral("/email.db");
    if (!databaseToCopy.isEmpty() && !QFile::copy(databaseToCopy, databasePath))
        qFatal("UiTestFixture: cannot copy %s", qPrintable(databaseToCopy));
    // The clock is fixed before the objects below are built, so a time read during their
    // construction is already the fixed one.
    clock::setFixed(clock::fromSeconds(MailSeed::baseSeconds));
    m_defaults = std::make_unique<UserDefaults>(m_dir.path() + QStringLiteral("/defaults.json"));
    m_preferences = std::make_unique<UserPreferences>(*m_defaults, std::make_shared<MemorySecretStore>());
    m_database = std::make_unique<EmailDatabase>(databasePath);
    m_countCache = std::make_unique<FolderMessageCountCache>(*m_defaults);
    m_store = std::make_unique<EmailStore>(*m_database, *m_countCache);
}

UiTestFixture::~UiTestFixture()
{
    // Reverse of the construction order: the store was built from references to the database and
    // the count cache, and the cache and preferences from the settings.
    m_store.reset();
    m_countCache.reset();
    m_database.reset();
    m_preferences.reset();
    m_defaults.reset();
    clock::reset();
}

MailSeedResult UiTestFixture::seed(int messageCount, const QString &remoteImageBase)
{
    return MailSeed(remoteImageBase).seed(*m_database, messageCount);
}

void UiTestFixture::advanceClock(qint64 milliseconds)
{
    clock::advance(milliseconds);
}

QString UiTestFixture::grabToArtifact(QWidget *widget, const QString &name)
{
    QString base = qEnvironmentVariable("ORVELLE_BINARY_DIR");
    // An unset and an empty variable are treated alike: the pictures then go below the current
    // folder.
    if (base.isEmpty())
        base = QDir::currentPath();
    const QString dir = base + QStringLiteral("/test-artifacts");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    return widget->grab().save(path) ? path : QString();
}

QStringList UiTestFixture::buttonsWithoutAccessibleName(QWidget *root)
{
    QStringList missing;
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
        // Visibility is asked relative to root, so the audit also works when root itself was never
        // shown.
        if (!button->isVisibleTo(root))
            continue;
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(button);
        const QString name = a ? a->text(QAccessible::Name) : button->accessibleName();
        if (name.trimmed().isEmpty())
            missing << (button->objectName().isEmpty() ? QString::fromLatin1(button->metaObject()->className())
                                                       : button->objectName());
    }
    return missing;
}

QStringList UiTestFixture::labelsNotPlainText(QWidget *root)
{
    QStringList rich;
    // A label left at Qt's default, AutoText, is reported too, because it switches to rich text
    // when its text looks like markup.
    for (QLabel *label : root->findChildren<QLabel *>())
        if (label->textFormat() != Qt::PlainText)
            rich << (label->objectName().isEmpty() ? label->text() : label->objectName());
    return rich;
}

} // namespace orvelle::test
