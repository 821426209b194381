#pragma once
// The seams through which other view groups fill the main window: one creator per column, sheet
// and overlay. A creator gets the EmailView (its state, view model and callbacks) and a parent,
// and returns a plain QWidget; a sheet or overlay that can close itself declares a
// `dismissRequested()` signal. Until a creator is registered the window shows a labelled
// placeholder in its place. Creators are process-wide; register them at start-up (composition)
// or in a test before the window is made. Main thread only.
#include <QSize>
#include <QString>
#include <functional>

class QWidget;

namespace orvelle::ui {

class EmailView;

enum class MainViewColumn { sidebar, messageList, detail };

enum class MainViewSheet {
    accountManagement, // SettingsView on the accounts tab
    statsDashboard,
    aiSettings, // SettingsView on the AI model tab
    compose,
    messageHeaders,
    shortcutHelp,
    actionInbox,
    senderProfile,
    followUpInbox,
    notesInbox,
    tagCloud,
    ruleEditor,
    deleteConfirmation,
};
inline constexpr int mainViewSheetCount = 13;

enum class MainViewOverlay { quickSearch, questionAnswer, undoToast };

using MainViewCreator = std::function<QWidget *(EmailView &view, QWidget *parent)>;

void setColumnCreator(MainViewColumn column, MainViewCreator creator);
void setSheetCreator(MainViewSheet sheet, MainViewCreator creator);
void setOverlayCreator(MainViewOverlay overlay, MainViewCreator creator);
// Removes every registered creator (tests).
void resetMainViewCreators();

QWidget *createColumn(MainViewColumn column, EmailView &view, QWidget *parent);
QWidget *createSheet(MainViewSheet sheet, EmailView &view, QWidget *parent);
QWidget *createOverlay(MainViewOverlay overlay, EmailView &view, QWidget *parent);
bool hasSheetCreator(MainViewSheet sheet);
bool hasColumnCreator(MainViewColumn column);
// The bulk action bar under the list in multi-select mode; its delete asks
// EmailView::requestDelete(std::nullopt). None registered: a stand-in bar with that delete.
void setBulkActionBarCreator(MainViewCreator creator);
QWidget *createBulkActionBar(EmailView &view, QWidget *parent);
// The advanced search panel in the list header's popup; none: a placeholder.
void setAdvancedSearchPanelCreator(MainViewCreator creator);
QWidget *createAdvancedSearchPanel(EmailView &view, QWidget *parent);
// The push-state badge at the toolbar's start; none until registered.
void setIdleBadgeCreator(MainViewCreator creator);
QWidget *createIdleBadge(EmailView &view, QWidget *parent);
// The settings view of the one settings dialog, opened on a tab ("quick", "accounts", "aiModel",
// ...). None registered: the placeholder of the sheet that asked.
using SettingsViewCreator = std::function<QWidget *(EmailView &view, const QString &tab, QWidget *parent)>;
void setSettingsViewCreator(SettingsViewCreator creator);
bool hasSettingsViewCreator();
QWidget *createSettingsView(EmailView &view, const QString &tab, QWidget *parent);

// Controls of other view groups in every main window (menu entries, shortcuts, windows of their
// own): each extension runs once for each EmailView, at the end of its construction.
using MainViewExtension = std::function<void(EmailView &view)>;
void addMainViewExtension(MainViewExtension extension);
void extendMainView(EmailView &view);

// A sheet's frame: an invalid size sets no limit on that side.
struct SheetSize {
    QSize minimum;
    QSize ideal;
    QSize maximum;
};
SheetSize sheetSize(MainViewSheet sheet);
// Statistics and tag cloud have no close control of their own: the dialog adds one.
bool sheetNeedsCloseButton(MainViewSheet sheet);
QString sheetObjectName(MainViewSheet sheet);
// The settings tab a sheet opens ("accounts", "aiModel"); empty for the other sheets.
QString settingsTabOf(MainViewSheet sheet);

// A labelled stand-in for a view that is not built yet.
QWidget *makeMainViewPlaceholder(const QString &objectName, const QString &title, QWidget *parent);

} // namespace orvelle::ui
