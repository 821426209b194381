#pragma once
// The mail-template manager without its widgets: the selection and an unsaved draft over
// TemplateStore. Editing changes only the draft; add stores at once; save writes the trimmed name
// and subject and keeps every field the form does not show; delete selects the first template
// left. A failed store write is the store's to log: the list stays as changed and no error is
// shown here. Main thread; signals follow each change of a value.
#include "model/email_template.h"

#include <QObject>
#include <optional>

namespace orvelle {

class TemplateStore;

struct TemplateEditorDraft {
    QString name;
    QString subject;
    QString body;
    EmailTemplate::Category category = EmailTemplate::Category::custom;

    static TemplateEditorDraft from(const EmailTemplate &t) { return {t.name, t.subject, t.body, t.category}; }
    bool operator==(const TemplateEditorDraft &) const = default;
};

class TemplateManagementModel : public QObject
{
    Q_OBJECT
public:
    explicit TemplateManagementModel(TemplateStore &store, QObject *parent = nullptr);

    TemplateStore &store() const { return m_store; }
    const std::optional<QUuid> &selection() const { return m_selection; }
    const TemplateEditorDraft &draft() const { return m_draft; }
    std::optional<EmailTemplate> selectedTemplate() const;
    // The save button: the draft's name is not blank.
    bool canSave() const;

    // Selecting another template replaces the draft from the store (unsaved edits go).
    void setSelection(const std::optional<QUuid> &id);
    void setDraft(const TemplateEditorDraft &draft);
    void setDraftName(const QString &name);
    void setDraftSubject(const QString &subject);
    void setDraftBody(const QString &body);
    void setDraftCategory(EmailTemplate::Category category);

    // The sheet appears: selects the first template when nothing is selected.
    void appear();
    void loadDraft();
    // Adds an empty template named `name` (stored at once) and selects it.
    EmailTemplate createTemplate(const QString &name);
    // Writes the draft into a copy of `t` (name and subject trimmed, body as typed).
    void save(const EmailTemplate &t);
    void deleteTemplate(const EmailTemplate &t);
    // Rows of the list as displayed (the store's order); ids are taken before anything goes.
    void deleteTemplates(const QList<int> &rows);

Q_SIGNALS:
    void selectionChanged();
    void draftChanged();

private:
    void selectFirst();

    TemplateStore &m_store;
    std::optional<QUuid> m_selection;
    TemplateEditorDraft m_draft;
};

} // namespace orvelle
