/*
 * Keeps the selected template's id and an editable draft of its fields on top of the template
 * store. A change of selection copies the stored template into the draft, edits touch the draft
 * alone, and save() writes it back. The template itself is looked up by id each time, so the store
 * stays the one source of the list.
 */
#include "signatures/template_management_model.h"

#include "database/template_store.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/uuid.h"

namespace orvelle {

// The store is held by reference and must outlive this model.
TemplateManagementModel::TemplateManagementModel(TemplateStore &store, QObject *parent)
    : QObject(parent), m_store(store)
{}

// Returns a copy, or nothing when the selected id is no longer in the store.
std::optional<EmailTemplate> TemplateManagementModel::selectedTemplate() const
{
    if (!m_selection)
        return std::nullopt;
    for (const EmailTemplate &t : m_store.templates()) {
        if (t.id == *m_selection)
            return t;
    }
    return std::nullopt;
}

bool TemplateManagementModel::canSave() const
{
    return !text::trimmed(m_draft.name).isEmpty();
}

// Selecting the same id again keeps unsaved edits. selectionChanged goes out before the draft is
// loaded, so a directly connected slot still sees the old draft.
void TemplateManagementModel::setSelection(const std::optional<QUuid> &id)
{
    if (m_selection == id)
        return;
    m_selection = id;
    Q_EMIT selectionChanged();
    loadDraft();
}

// An equal draft emits nothing, so a form that writes back what it was just shown causes no signal
// loop.
void TemplateManagementModel::setDraft(const TemplateEditorDraft &draft)
{
    if (m_draft == draft)
        return;
    m_draft = draft;
    Q_EMIT draftChanged();
}

// The field setters edit a copy, because setDraft() compares with m_draft and would see no change
// if that were edited directly.
void TemplateManagementModel::setDraftName(const QString &name)
{
    TemplateEditorDraft d = m_draft;
    d.name = name;
    setDraft(d);
}

void TemplateManagementModel::setDraftSubject(const QString &subject)
{
    TemplateEditorDraft d = m_draft;
    d.subject = subject;
    setDraft(d);
}

void TemplateManagementModel::setDraftBody(const QString &body)
{
    TemplateEditorDraft d = m_draft;
    d.body = body;
    setDraft(d);
}

void TemplateManagementModel::setDraftCategory(EmailTemplate::Category category)
{
    TemplateEditorDraft d = m_draft;
    d.category = category;
    setDraft(d);
}

void TemplateManagementModel::appear()
{
    if (m_selection)
        return;
    const QList<EmailTemplate> &list = m_store.templates();
    m_selection = list.isEmpty() ? std::nullopt : std::optional<QUuid>(list.first().id);
    Q_EMIT selectionChanged();
    if (const auto t = selectedTemplate())
        setDraft(TemplateEditorDraft::from(*t));
}

// When no template is found, the current draft stays as it is.
void TemplateManagementModel::loadDraft()
{
    if (const auto t = selectedTemplate())
        setDraft(TemplateEditorDraft::from(*t));
}

EmailTemplate TemplateManagementModel::createTemplate(const QString &name)
{
    const QDateTime now = clock::now();
    EmailTemplate t;
    t.id = uuid::create();
    t.name = name;
    t.category = EmailTemplate::Category::custom;
    t.usageCount = 0;
    t.createdAt = now;
    t.updatedAt = now;
    // Must come before setSelection(), whose loadDraft() looks the new id up in the store.
    m_store.addTemplate(t);
    setSelection(t.id);
    setDraft(TemplateEditorDraft::from(t));
    return t;
}

void TemplateManagementModel::save(const EmailTemplate &t)
{
    // Starting from t keeps its id, usage count and creation time. The draft goes into whichever
    // template is passed, so callers should pass the selected one.
    EmailTemplate copy = t;
    copy.name = text::trimmed(m_draft.name);
    copy.subject = text::trimmed(m_draft.subject);
    copy.body = m_draft.body;
    copy.category = m_draft.category;
    copy.updatedAt = clock::now();
    m_store.updateTemplate(copy);
}

void TemplateManagementModel::selectFirst()
{
    const QList<EmailTemplate> &list = m_store.templates();
    setSelection(list.isEmpty() ? std::nullopt : std::optional<QUuid>(list.first().id));
}

void TemplateManagementModel::deleteTemplate(const EmailTemplate &t)
{
    m_store.deleteTemplate(t.id);
    // If the first template was already selected and remains, setSelection() returns early and its
    // unsaved edits survive.
    selectFirst();
}

void TemplateManagementModel::deleteTemplates(const QList<int> &rows)
{
    QList<QUuid> ids;
    const QList<EmailTemplate> &list = m_store.templates();
    for (int row : rows) {
        if (row >= 0 && row < list.size())
            ids.append(list.at(row).id);
    }
    // Deleting by row would go wrong as rows shift: with A, B, C and rows 0 and 1, removing A puts
    // C at row 1.
    for (const QUuid &id : std::as_const(ids))
        m_store.deleteTemplate(id);
    selectFirst();
}

} // namespace orvelle
