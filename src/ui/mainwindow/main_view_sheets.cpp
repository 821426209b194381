#include "ui/mainwindow/main_view_sheets.h"

#include "ui/common/placeholder_view.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/ui_text.h"
#include "ui/mainwindow/email_view.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {
// The hashes are keyed by the enum's integer value. The single function members start empty, which
// the create functions test before calling.
struct Creators {
    QHash<int, MainViewCreator> columns;
    QHash<int, MainViewCreator> sheets;
    QHash<int, MainViewCreator> overlays;
    MainViewCreator idleBadge;
    MainViewCreator bulkBar;
    MainViewCreator advancedSearch;
    SettingsViewCreator settings;
    QList<MainViewExtension> extensions;
};

Creators &creators()
{
    // Built on first use, so registering from another file's static initialiser works whatever the
    // start-up order.
    static Creators c;
    return c;
}

QString columnName(MainViewColumn column)
{
    switch (column) {
    case MainViewColumn::sidebar:
        return QStringLiteral("sidebar");
    case MainViewColumn::messageList:
        return QStringLiteral("messageListPane");
    case MainViewColumn::detail:
        return QStringLiteral("detailColumn");
    }
    return {};
}

QString overlayName(MainViewOverlay overlay)
{
    switch (overlay) {
    case MainViewOverlay::quickSearch:
        return QStringLiteral("QuickSearchOverlay");
    case MainViewOverlay::questionAnswer:
        return QStringLiteral("EmailQAOverlayView");
    case MainViewOverlay::undoToast:
        return QStringLiteral("UndoSendToastView");
    }
    return {};
}
} // namespace

void setColumnCreator(MainViewColumn column, MainViewCreator creator)
{
    // Inserting under an existing key replaces the earlier creator, so the last registration wins.
    creators().columns.insert(int(column), std::move(creator));
}

void setSheetCreator(MainViewSheet sheet, MainViewCreator creator)
{
    creators().sheets.insert(int(sheet), std::move(creator));
}

void setOverlayCreator(MainViewOverlay overlay, MainViewCreator creator)
{
    creators().overlays.insert(int(overlay), std::move(creator));
}

void resetMainViewCreators()
{
    // Assigning a fresh struct also drops the extensions and the settings creator; widgets already
    // made are untouched.
    creators() = Creators{};
}

void addMainViewExtension(MainViewExtension extension)
{
    // Extensions add up instead of replacing each other: one added twice runs twice, in order of
    // registration.
    creators().extensions.append(std::move(extension));
}

void extendMainView(EmailView &view)
{
    // The loop walks the live list, so an extension must not add another one while it runs.
    for (const MainViewExtension &extension : std::as_const(creators().extensions))
        extension(view);
}

void setBulkActionBarCreator(MainViewCreator creator)
{
    creators().bulkBar = std::move(creator);
}

QWidget *createBulkActionBar(EmailView &view, QWidget *parent)
{
    if (creators().bulkBar)
        if (QWidget *w = creators().bulkBar(view, parent))
            return w;
    auto *bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("EmailBulkActionBar"));
    auto *row = new QHBoxLayout(bar);
    row->addStretch(1);
    auto *remove = new QPushButton(symbolIcon(QStringLiteral("trash")),
                                   text(QStringLiteral("common.delete"), QStringLiteral("删除")), bar);
    remove->setObjectName(QStringLiteral("bulkDelete"));
    // The handler holds a QPointer and not the reference, so a click after the view is gone does
    // nothing.
    QPointer<EmailView> guard(&view);
    QObject::connect(remove, &QPushButton::clicked, bar, [guard] {
        if (guard)
            guard->requestDelete(std::nullopt);
    });
    row->addWidget(remove);
    return markPlaceholderView(bar);
}

void setAdvancedSearchPanelCreator(MainViewCreator creator)
{
    creators().advancedSearch = std::move(creator);
}

QWidget *createAdvancedSearchPanel(EmailView &view, QWidget *parent)
{
    if (creators().advancedSearch)
        if (QWidget *w = creators().advancedSearch(view, parent))
            return w;
    QWidget *p =
        makeMainViewPlaceholder(QStringLiteral("AdvancedSearchPanel"), QStringLiteral("AdvancedSearchPanel"), parent);
    p->setMinimumHeight(240);
    return p;
}

void setIdleBadgeCreator(MainViewCreator creator)
{
    creators().idleBadge = std::move(creator);
}

QWidget *createIdleBadge(EmailView &view, QWidget *parent)
{
    return creators().idleBadge ? creators().idleBadge(view, parent) : nullptr;
}

void setSettingsViewCreator(SettingsViewCreator creator)
{
    creators().settings = std::move(creator);
}

bool hasSettingsViewCreator()
{
    return bool(creators().settings);
}

QWidget *createSettingsView(EmailView &view, const QString &tab, QWidget *parent)
{
    if (creators().settings)
        if (QWidget *w = creators().settings(view, tab, parent))
            return w;
    // Without a settings widget the tab picks one of two sheets, whose own creator still gets its
    // chance. "aiModel" goes to aiSettings; any other tab, such as "quick", goes to
    // accountManagement, whose placeholder then carries "accounts" as its tab.
    return createSheet(tab == QLatin1String("aiModel") ? MainViewSheet::aiSettings : MainViewSheet::accountManagement,
                       view, parent);
}

bool hasColumnCreator(MainViewColumn column)
{
    // True as soon as something was registered, even if that creator returns null and
    // createColumn() uses the placeholder.
    return creators().columns.contains(int(column));
}

bool hasSheetCreator(MainViewSheet sheet)
{
    return creators().sheets.contains(int(sheet));
}

QWidget *createColumn(MainViewColumn column, EmailView &view, QWidget *parent)
{
    // value() returns a copy, empty for an unknown key, so the function being run survives a
    // registration made during its own call.
    if (const auto c = creators().columns.value(int(column)))
        if (QWidget *w = c(view, parent))
            return w;
    return makeMainViewPlaceholder(columnName(column), columnName(column), parent);
}

QWidget *createSheet(MainViewSheet sheet, EmailView &view, QWidget *parent)
{
    if (const auto c = creators().sheets.value(int(sheet)))
        if (QWidget *w = c(view, parent))
            return w;
    QWidget *placeholder = makeMainViewPlaceholder(sheetObjectName(sheet), sheetObjectName(sheet), parent);
    // Both settings sheets share one object name; this property is what tells their placeholders
    // apart.
    const QString tab = settingsTabOf(sheet);
    if (!tab.isEmpty())
        placeholder->setProperty("selectedTab", tab);
    return placeholder;
}

QWidget *createOverlay(MainViewOverlay overlay, EmailView &view, QWidget *parent)
{
    if (const auto c = creators().overlays.value(int(overlay)))
        if (QWidget *w = c(view, parent))
            return w;
    if (overlay == MainViewOverlay::undoToast)
        return nullptr; // the toast shows itself only while a send waits: nothing to stand in for
    QWidget *placeholder = makeMainViewPlaceholder(overlayName(overlay), overlayName(overlay), parent);
    // Filled, or the dimmed layer would show through. The overlay host reads the fixed size when
    // it centres the panel.
    placeholder->setAutoFillBackground(true);
    placeholder->setFixedSize(560, overlay == MainViewOverlay::quickSearch ? 360 : 420);
    return placeholder;
}

SheetSize sheetSize(MainViewSheet sheet)
{
    // The order is minimum, ideal, maximum. Statistics, for example, has a minimum of 500x400 and
    // neither an ideal size nor a maximum; sheets not listed get three invalid sizes.
    switch (sheet) {
    case MainViewSheet::accountManagement:
    case MainViewSheet::aiSettings:
        return {{800, 600}, {900, 700}, {1000, 800}};
    case MainViewSheet::statsDashboard:
        return {{500, 400}, {}, {}};
    case MainViewSheet::actionInbox:
        return {{520, 480}, {600, 600}, {}};
    case MainViewSheet::followUpInbox:
    case MainViewSheet::notesInbox:
        return {{540, 500}, {620, 640}, {}};
    case MainViewSheet::tagCloud:
        return {{540, 400}, {620, 500}, {}};
    default:
        return {};
    }
}

bool sheetNeedsCloseButton(MainViewSheet sheet)
{
    return sheet == MainViewSheet::statsDashboard || sheet == MainViewSheet::tagCloud;
}

QString sheetObjectName(MainViewSheet sheet)
{
    // There is no default branch, so a compiler with switch warnings points out a sheet added to
    // the enum but not named here.
    switch (sheet) {
    case MainViewSheet::accountManagement:
        return QStringLiteral("SettingsView");
    case MainViewSheet::statsDashboard:
        return QStringLiteral("EmailStatsDashboard");
    case MainViewSheet::aiSettings:
        return QStringLiteral("SettingsView");
    case MainViewSheet::compose:
        return QStringLiteral("EmailComposeWindowView");
    case MainViewSheet::messageHeaders:
        return QStringLiteral("MessageHeadersView");
    case MainViewSheet::shortcutHelp:
        return QStringLiteral("ShortcutHelpView");
    case MainViewSheet::actionInbox:
        return QStringLiteral("ActionInboxView");
    case MainViewSheet::senderProfile:
        return QStringLiteral("SenderProfileView");
    case MainViewSheet::followUpInbox:
        return QStringLiteral("FollowUpInboxView");
    case MainViewSheet::notesInbox:
        return QStringLiteral("NotesInboxView");
    case MainViewSheet::tagCloud:
        return QStringLiteral("TagCloudView");
    case MainViewSheet::ruleEditor:
        return QStringLiteral("EmailRuleManagementView");
    case MainViewSheet::deleteConfirmation:
        return QStringLiteral("DeleteConfirmationView");
    }
    return {};
}

QString settingsTabOf(MainViewSheet sheet)
{
    if (sheet == MainViewSheet::accountManagement)
        return QStringLiteral("accounts");
    if (sheet == MainViewSheet::aiSettings)
        return QStringLiteral("aiModel");
    return {};
}

QWidget *makeMainViewPlaceholder(const QString &objectName, const QString &title, QWidget *parent)
{
    auto *w = new QWidget(parent);
    w->setObjectName(objectName);
    auto *layout = new QVBoxLayout(w);
    QLabel *label = plainLabel(title, w);
    label->setAlignment(Qt::AlignCenter);
    // A disabled label draws its text greyed, which sets it off from real content.
    label->setEnabled(false);
    layout->addWidget(label, 1);
    return markPlaceholderView(w);
}

} // namespace orvelle::ui
