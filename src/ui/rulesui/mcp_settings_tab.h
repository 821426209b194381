#pragma once
// MCPSettingsTab: the settings window's MCP page: the command link (state, install, uninstall, its
// path), the exposure level that governs the MCP tools and the D-Bus scripting commands, the
// webhook section, the MCP document and the client configuration snippet with a copy button.
// Every outcome goes into one status line at the top (red, as plain text, for failures).
// The link is tested when the tab is built and after each install or uninstall; uninstall also
// removes a link whose target is gone. The level is read with mcpExposureLevelFromSettingText, so
// an unknown stored value shows readonly (what the server applies) and is not rewritten; raising
// it to full asks first. Main thread only; the preferences (and the webhook service and store of
// the embedded section) must outlive the tab.
#include "preferences/mcp_exposure_level.h"

#include <QHash>
#include <QWidget>
#include <functional>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orvelle {
class EmailStore;
class EmailWebhookService;
class UserPreferences;
} // namespace orvelle

namespace orvelle::ui {

class EmailWebhookSettingsView;

class MCPSettingsTab : public QWidget
{
    Q_OBJECT
public:
    // Over the shared preferences, webhook service and store when none are given.
    explicit MCPSettingsTab(UserPreferences *preferences = nullptr, EmailWebhookService *webhooks = nullptr,
                            EmailStore *store = nullptr, QWidget *parent = nullptr);

    bool isInstalled() const { return m_isInstalled; }
    const QString &statusMessage() const { return m_statusMessage; }
    bool statusIsError() const { return m_statusIsError; }
    QLabel *statusLabel() const { return m_status; }
    QLabel *installStateLabel() const { return m_installState; }
    QLabel *installSymbol() const { return m_installSymbol; }
    QPushButton *installButton() const { return m_install; }
    QPushButton *uninstallButton() const { return m_uninstall; }
    QPushButton *copyButton() const { return m_copy; }
    QLabel *snippetLabel() const { return m_snippet; }
    QLabel *summaryLabel() const { return m_summary; }
    EmailWebhookSettingsView *webhookSettings() const { return m_webhooks; }
    // Room kept left and right of a level segment's text.
    static constexpr int segmentTextPadding = 12;
    // The segment of a level.
    QAbstractButton *levelButton(MCPExposureLevel level) const;
    // The level the picker shows: the setting through mcpExposureLevelFromSettingText.
    MCPExposureLevel shownLevel() const;

    // Asks before a level is raised to full (default: a window-modal message box).
    using ConfirmationHandler = std::function<void(QWidget *parent, QString message, std::function<void(bool)> answer)>;
    void setConfirmationHandler(ConfirmationHandler handler) { m_confirm = std::move(handler); }

    void install();
    void uninstall();
    void copyConfiguration();
    void openDocumentation();
    void pickLevel(MCPExposureLevel level);

private:
    void setStatus(QString message, bool isError);
    QVBoxLayout *buildStatusSection(QWidget *page);
    QVBoxLayout *buildCommandLinkSection(QWidget *page);
    QVBoxLayout *buildExposureSection(QWidget *page);
    QVBoxLayout *buildDocumentationSection(QWidget *page);
    QVBoxLayout *buildConfigurationSection(QWidget *page);
    void refreshInstallState();
    void refreshLevel();

    UserPreferences &m_preferences;
    bool m_isInstalled = false;
    QString m_statusMessage;
    bool m_statusIsError = false;
    QLabel *m_installState = nullptr;
    QLabel *m_installSymbol = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_install = nullptr;
    QPushButton *m_uninstall = nullptr;
    QPushButton *m_copy = nullptr;
    QLabel *m_snippet = nullptr;
    QLabel *m_summary = nullptr;
    QButtonGroup *m_levels = nullptr;
    QHash<int, QAbstractButton *> m_levelButtons;
    EmailWebhookSettingsView *m_webhooks = nullptr;
    ConfirmationHandler m_confirm;
};

} // namespace orvelle::ui
