#pragma once
// TemplateStore: mail templates (email_templates). Loads at creation (usage count, then latest
// update first) and seeds the four default templates only when that read succeeded and the table
// holds no row at all, so a failed read or rows it cannot decode never add defaults again.
// Belongs to the main thread; database work is synchronous; failures are logged, never thrown.
// templatesChanged() is emitted after each change of the list.
#include "database/email_database.h"
#include "model/email_template.h"

#include <QObject>

namespace orvelle {

class TemplateStore : public QObject
{
    Q_OBJECT
public:
    static TemplateStore &shared();
    explicit TemplateStore(EmailDatabase &database, QObject *parent = nullptr);

    const QList<EmailTemplate> &templates() const { return m_templates; }

    void addTemplate(const EmailTemplate &t);
    void updateTemplate(const EmailTemplate &t);
    void deleteTemplate(const QUuid &id);
    void incrementUsage(const EmailTemplate &t);
    QList<EmailTemplate> searchTemplates(const QString &query) const;
    QList<EmailTemplate> templatesInCategory(EmailTemplate::Category category) const;

    static std::optional<EmailTemplate> decodeTemplateRow(const SqliteRow &row);

Q_SIGNALS:
    void templatesChanged();

private:
    void seedDefaultTemplates();
    void insertTemplateRow(const EmailTemplate &t);
    void updateTemplateRow(const EmailTemplate &t);
    void deleteTemplateRow(const QUuid &id);

    EmailDatabase &m_database;
    QList<EmailTemplate> m_templates;
};

} // namespace orvelle
