#pragma once
// EmailView: the main window's content. It owns the window's EmailViewModel for its lifetime and
// the interface state (MainViewState), lays out the three columns in the persistent split (key
// "email.mainWindow"), offers the main toolbar (toolBar(), which the shell adds to its window),
// presents every sheet as a window-modal dialog and every overlay over the columns, shows the
// view model's errors in a plain-text alert, and is the one way into compose (openCompose).
// Columns, sheets and overlays come from main_view_sheets.h; operations of other parts from
// main_view_actions.h. Main thread only; the services must outlive it.
#include "ui/mainwindow/main_view_sheets.h"
#include "viewmodel/email_view_model.h"
#include "viewmodel/main_view_decisions.h"

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

class QAction;
class QDialog;
class QMessageBox;
class QShortcut;
class QToolBar;

namespace orvelle {
struct EmailDeepLink;
class EmailActionStore;
class EmailFollowUpService;
class UserDefaults;
} // namespace orvelle

namespace orvelle::ui {

class AppNotifications;
class MainViewOverlayHost;
class MainViewState;
class PersistentThreeColumnSplitView;

class EmailView : public QWidget
{
    Q_OBJECT
public:
    struct Dependencies {
        EmailViewModel::Services services;         // the view model's; null members are the shared ones
        UserDefaults *defaults = nullptr;          // the split's ratios; null: UserDefaults::standard()
        AppNotifications *notifications = nullptr; // the event hub; null: AppNotifications::shared()
        EmailActionStore *actionStore = nullptr;   // the sidebar's badges; null: no action items
        EmailFollowUpService *followUpService = nullptr; // likewise for the follow-ups
    };

    // The process-wide services.
    explicit EmailView(QWidget *parent = nullptr);
    explicit EmailView(Dependencies dependencies, QWidget *parent = nullptr);
    ~EmailView() override;

    EmailViewModel &viewModel() const { return *m_viewModel; }
    MainViewState &state() const { return *m_state; }
    QToolBar *toolBar() const;
    PersistentThreeColumnSplitView *split() const { return m_split; }
    MainViewOverlayHost *overlayHost() const { return m_overlays; }
    // The open dialog of a sheet, or null.
    QDialog *sheetDialog(MainViewSheet sheet) const;
    QMessageBox *alert() const;

    // The compose opener: prepares the draft for the type, refuses a reply to a no-reply sender,
    // closes the inline panels and presents compose. While compose is open the request waits and
    // runs when it closes. A reply body replaces the prepared body when it is not blank.
    void openCompose(const ComposeType &type, const std::optional<QString> &replyBody = std::nullopt);
    // A new message to one contact (the address trimmed, the name kept; a blank address does
    // nothing), with an optional subject; waits like any compose request while compose is open.
    void writeTo(const EmailContact &contact, const QString &subject = QString());
    // The delete confirmation for one message, or for the multi-selection (none).
    void requestDelete(const std::optional<EmailMessage> &message);
    // What the open delete confirmation deletes, and its count.
    int deleteConfirmationCount() const;
    // Confirms the open delete confirmation.
    void confirmDelete();
    // The settings dialog (one per window) on a tab ("quick", "accounts", "aiModel", or empty: as
    // it is). A dialog that opens takes the given frame, else the one of the sheet that asked.
    void openSettings(const QString &tab = QString(), const std::optional<SheetSize> &size = std::nullopt);
    // The open settings dialog, or null.
    QDialog *settingsDialog() const;
    // The user did something in the window: restarts the private-account relock timer.
    void reportActivity();
    // A message from an inbox, a profile or a link: navigated to first when it is not shown.
    void revealMessage(const EmailMessage &message);
    // A deep link from the application.
    void handleDeepLink(const EmailDeepLink &link);

    // Sheet callbacks.
    void selectFromActionInbox(const QUuid &messageId);
    void selectFromFollowUpInbox(const EmailMessage &message);
    void selectFromNotesInbox(const QUuid &messageId);
    void selectFromSenderProfile(const QUuid &messageId);

Q_SIGNALS:
    // After a deep link, compose request or reveal was handled (tests, the shell).
    void composePresented();

protected:
    void showEvent(QShowEvent *event) override;
    // The drafts whose send was cut off while the server answered, in a box of their own.
    void showMaybeSent();
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void buildToolBar();
    void retranslate();
    void updateToolBar();
    void bindState();
    void bindHub(AppNotifications &hub);
    void syncSheet(MainViewSheet sheet);
    void openSheet(MainViewSheet sheet);
    void closeSheet(MainViewSheet sheet);
    bool isSheetRequested(MainViewSheet sheet) const;
    void resetSheetState(MainViewSheet sheet);
    void syncSettingsSheet();
    void syncAlert();
    void runPendingCompose();
    struct WriteTo {
        EmailContact contact;
        QString subject;
    };
    void compose(const ComposeType &type, const std::optional<QString> &replyBody,
                 const std::optional<WriteTo> &writeTo);
    void selectById(const QUuid &messageId);
    bool handleShortcutKey(QKeyEvent *event);
    bool defaultShortcut(QKeyEvent *event);
    QCoro::Task<> deleteOne(EmailMessage message);
    QCoro::Task<> deleteSelection();
    QCoro::Task<> loadAccountsLater();
    QCoro::Task<> loadAccountsNow();
    QCoro::Task<> syncSelectedAccount();

    std::unique_ptr<EmailViewModel> m_viewModel;
    MainViewState *m_state = nullptr;
    UserDefaults *m_defaults = nullptr;
    PersistentThreeColumnSplitView *m_split = nullptr;
    MainViewOverlayHost *m_overlays = nullptr;
    QPointer<QToolBar> m_toolBar;
    QAction *m_newMessage = nullptr;
    QAction *m_accounts = nullptr;
    QAction *m_sync = nullptr;
    QAction *m_stats = nullptr;
    QAction *m_viewMode = nullptr;
    QShortcut *m_quickSearchKey = nullptr;
    QShortcut *m_questionKey = nullptr;
    QShortcut *m_questionShiftedKey = nullptr;
    QHash<int, QPointer<QDialog>> m_sheets;
    QPointer<QDialog> m_settings;
    QString m_settingsTab;
    QPointer<QMessageBox> m_alert;
    struct PendingCompose {
        ComposeType type;
        std::optional<QString> body;
        std::optional<WriteTo> writeTo;
    };
    std::optional<PendingCompose> m_pendingCompose;
    // The confirmation's request, captured when it opened.
    struct DeleteRequest {
        std::optional<EmailMessage> message;
    };
    std::optional<DeleteRequest> m_deleteRequest;
    QList<QUuid> m_accountIds;
    std::optional<QUuid> m_lastSelectedAccountId;
    bool m_closingSheet = false;
};

} // namespace orvelle::ui
