#pragma once
// EmailWebhookSettingsView: the webhook section of the MCP tab: the webhooks with their state,
// add and edit (EmailWebhookEditor as a sheet), delete, a test delivery per row and the webhook
// document. Every reading, check, signature and delivery is EmailWebhookService's. The list
// reloads when shown and after every save, test and delete; a failed read shows the empty list.
// A row's test button is disabled, with a busy indicator, while its delivery runs (the service
// retries for up to about 50 s). Rows show the URL without user-info, query or fragment.
// Main thread only; the service and the store must outlive the view.
#include "model/email_webhook.h"

#include <QCoroTask>
#include <QSet>
#include <QUuid>
#include <QWidget>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace orvelle {
class EmailStore;
class EmailWebhookService;
} // namespace orvelle

namespace orvelle::ui {

class EmailWebhookEditor;

class EmailWebhookSettingsView : public QWidget
{
    Q_OBJECT
public:
    // Over the shared service and store when none are given.
    explicit EmailWebhookSettingsView(EmailWebhookService *service = nullptr, EmailStore *store = nullptr,
                                      QWidget *parent = nullptr);

    const QList<EmailWebhook> &webhooks() const { return m_webhooks; }
    std::optional<QString> status() const { return m_status; }
    QLabel *statusLabel() const { return m_statusLabel; }
    bool isTesting(const QUuid &id) const { return m_testing.contains(id); }

    // Scheme, host, port and path: no user-info, query or fragment; "…" marks what was cut.
    static QString displayURL(const QString &url);

    QCoro::Task<> reloadWebhooks();
    void runTest(EmailWebhook webhook);
    void removeWebhook(EmailWebhook webhook);
    EmailWebhookEditor *openCreateSheet();
    EmailWebhookEditor *openEditSheet(const EmailWebhook &webhook);
    void openWebhookDocumentation();

Q_SIGNALS:
    // After each reload (the rows are rebuilt).
    void webhooksReloaded();
    void testFinished(QUuid id);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> testTask(EmailWebhook webhook);
    QCoro::Task<> removeTask(EmailWebhook webhook);
    EmailWebhookEditor *openEditor(std::optional<EmailWebhook> webhook);
    void rebuildRows();
    QWidget *row(const EmailWebhook &webhook);
    void setStatus(QString text);

    EmailWebhookService &m_service;
    EmailStore &m_store;
    QList<EmailWebhook> m_webhooks;
    std::optional<QString> m_status;
    QSet<QUuid> m_testing;
    QVBoxLayout *m_rows = nullptr;
    QLabel *m_empty = nullptr;
    QLabel *m_statusLabel = nullptr;
};

} // namespace orvelle::ui
