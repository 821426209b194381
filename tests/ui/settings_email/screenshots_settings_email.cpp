// Screenshot of the image preferences sheet with a few remembered choices.
#include "screenshot_registry.h"
#include "ui_test_fixture.h"

#include "rules/email_image_display_preferences.h"
#include "ui/settings/email/image_preferences_manager_view.h"

using namespace orvelle;
using namespace orvelle::test;

ORVELLE_SCREENSHOT(imagePreferences,
                   {QStringLiteral("image-preferences"), QSize(600, 500),
                    [](ScreenshotContext &c) -> QWidget * {
                        auto *store = new EmailImageDisplayPreferences(c.fixture.defaults());
                        store->setPreferences({{"newsletter@shop.example", true},
                                               {"shop.example", false},
                                               {"friend@mail.example.org", true},
                                               {"tracker.example.net", false}});
                        auto *sheet = new ui::ImagePreferencesManagerView(*store, store->allSettings());
                        sheet->setWindowFlags(Qt::Widget);
                        QObject::connect(sheet, &QObject::destroyed, [store] { delete store; });
                        return sheet;
                    },
                    nullptr})
