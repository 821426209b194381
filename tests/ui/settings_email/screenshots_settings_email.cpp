// Screenshot of the image preferences sheet with a few remembered choices.
#include "screenshot_registry.h"
#include "ui_test_fixture.h"

#include "rules/email_image_display_preferences.h"
#include "ui/settings/email/image_preferences_manager_view.h"

#include <QVBoxLayout>

using namespace orvelle;
using namespace orvelle::test;

// The builder stores the choices before it reads allSettings, because the sheet is given that list
// when it is built. The four entries mix whole addresses with bare domains and allowed with
// refused images, so both kinds and both states appear in the picture.
ORVELLE_SCREENSHOT(imagePreferences,
                   {QStringLiteral("image-preferences"), QSize(600, 500),
                    [](ScreenshotContext &c) -> QWidget * {
                        auto *store = new EmailImageDisplayPreferences(c.fixture.defaults());
                        store->setPreferences({{"newsletter@shop.example", true},
                                               {"shop.example", false},
                                               {"friend@mail.example.org", true},
                                               {"tracker.example.net", false}});
                        auto *sheet = new ui::ImagePreferencesManagerView(*store, store->allSettings());
                        // Plain widget flags take away the window or dialog type the sheet may
                        // have set for itself, so it can be placed and captured like any other
                        // widget.
                        sheet->setWindowFlags(Qt::Widget);
                        // The sheet works on the store by reference and the store is created
                        // without a parent, so its lifetime is tied to the sheet's: it is deleted
                        // when the sheet reports its destruction.
                        QObject::connect(sheet, &QObject::destroyed, [store] { delete store; });
                        return sheet;
                    },
                    nullptr})

// The built sections of the mail settings tab.
#include "database/label_store.h"
#include "receive/email_notification_service.h"
#include "receive/freedesktop_notification_center.h"
#include "rules/email_junk_filter_service.h"
#include "store/email_store.h"
#include "test_await.h"
#include "ui/settings/email/email_settings_tab.h"

#include <QDBusConnection>

namespace {

// The labels the mailbox uses (the label picker's), a few of them on messages.
void seedLabels(ScreenshotContext &c, LabelStore &labels)
{
    await(labels.loadLabels());
    const QList<QPair<QString, QString>> wanted = {{QStringLiteral("Work"), QStringLiteral("#FF3B30")},
                                                   {QStringLiteral("Family"), QStringLiteral("#34C759")},
                                                   {QStringLiteral("R&D"), QStringLiteral("#007AFF")},
                                                   {QStringLiteral("Later"), QStringLiteral("#AF52DE")}};
    // The count falls by one with each label created. With at least four inbox messages Work goes
    // on messages 0 to 3, Family on 0 to 2, R&D on 0 and 1, and Later on 0, so the usage numbers
    // differ. A label that could not be created is skipped and leaves the count as it is.
    int uses = int(wanted.size());
    for (const auto &[name, color] : wanted) {
        const std::optional<EmailLabel> label = await(labels.createLabel(name, color, QStringLiteral("tag.fill")));
        if (!label)
            continue;
        for (int i = 0; i < uses && i < c.seed.inboxCount; ++i)
            await(labels.addLabel(*label, MailSeed::stableId(QStringLiteral("inbox:%1").arg(i))));
        --uses;
    }
    // The list is loaded again after the writes, so the tab built next starts from the finished
    // labels.
    await(labels.loadLabels());
}

// Builds the mail settings tab with its services around one holder widget and opens the wanted
// section. The holder is the parent of the notification center, the services, the label store and
// the tab, so deleting the returned widget frees them together.
QWidget *emailTab(ScreenshotContext &c, orvelle::ui::EmailSettingsTab::Section section)
{
    auto *holder = new QWidget;
    auto *center = new FreedesktopNotificationCenter(QDBusConnection::sessionBus(), holder);
    EmailNotificationService::Dependencies d;
    d.center = center;
    d.preferences = &c.fixture.preferences();
    d.store = &c.fixture.store();
    auto *service = new EmailNotificationService(d, holder);
    auto *images = new EmailImageDisplayPreferences(c.fixture.defaults());
    // This object is created without a parent, so it is tied to the holder through the destroyed
    // signal instead.
    QObject::connect(holder, &QObject::destroyed, [images] { delete images; });
    auto *junk = new EmailJunkFilterService(c.fixture.database(), c.fixture.defaults(), holder);
    // One entry is a full address and the other starts with @ and names a whole domain, so the
    // list shows both forms.
    junk->blockSender(c.seed.account, QStringLiteral("promo@shop.example"), std::nullopt);
    junk->blockSender(c.seed.account, QStringLiteral("@tracker.example.net"), std::nullopt);
    auto *labels = new LabelStore(c.fixture.database(), holder);
    // Labels are seeded for the filtering section alone; the other pictures are spared these
    // database writes.
    if (section == orvelle::ui::EmailSettingsTab::Section::filtering)
        seedLabels(c, *labels);
    auto *tab =
        new ui::EmailSettingsTab(&c.fixture.preferences(), service, images, junk, &c.fixture.store(), labels, holder);
    tab->selectSection(section);
    auto *layout = new QVBoxLayout(holder);
    // Without margins the tab fills the whole picture, so the sizes in the registrations are the
    // sizes of the tab itself.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tab);
    return holder;
}

} // namespace

// The registrations from here on share emailTab and differ in the section they open. The width
// stays at 760 while the height is set per section, from 420 for ai to 1300 for reading.
ORVELLE_SCREENSHOT(settingsEmailReading,
                   {QStringLiteral("settings-email-reading"), QSize(760, 1300),
                    [](ScreenshotContext &c) { return emailTab(c, ui::EmailSettingsTab::Section::reading); }, nullptr})
ORVELLE_SCREENSHOT(settingsEmailSending,
                   {QStringLiteral("settings-email-sending"), QSize(760, 640),
                    [](ScreenshotContext &c) { return emailTab(c, ui::EmailSettingsTab::Section::sending); }, nullptr})
ORVELLE_SCREENSHOT(settingsEmailPrivacy,
                   {QStringLiteral("settings-email-privacy"), QSize(760, 640),
                    [](ScreenshotContext &c) { return emailTab(c, ui::EmailSettingsTab::Section::privacy); }, nullptr})
ORVELLE_SCREENSHOT(settingsEmailFiltering,
                   {QStringLiteral("settings-email-filtering"), QSize(760, 760),
                    [](ScreenshotContext &c) { return emailTab(c, ui::EmailSettingsTab::Section::filtering); },
                    nullptr})
ORVELLE_SCREENSHOT(settingsEmailAI,
                   {QStringLiteral("settings-email-ai"), QSize(760, 420),
                    [](ScreenshotContext &c) { return emailTab(c, ui::EmailSettingsTab::Section::ai); }, nullptr})
ORVELLE_SCREENSHOT(settingsEmailData,
                   {QStringLiteral("settings-email-data"), QSize(760, 560),
                    [](ScreenshotContext &c) { return emailTab(c, ui::EmailSettingsTab::Section::data); }, nullptr})
