#pragma once
// The state of the AI service list: the selection (held as a profile id and read from the stored
// list at use, so an edited profile is never acted on as an old copy), the open editor and delete
// confirmation, and the connection test with its outcome line. Add appends a new profile even when
// its name, protocol and endpoint equal a stored one; Duplicate saves through the preferences'
// matching save (a second copy replaces the first). The editor's save is stored 0.1 s after the
// sheet closed, on a timer owned by the preferences object. Main thread.
#include "aipanels/ai_connection_tester.h"
#include "model/ai_service_profile.h"

#include <QCoroTask>
#include <QObject>
#include <optional>

namespace orvelle {

class UserPreferences;

class AIServiceListState : public QObject
{
    Q_OBJECT
public:
    static constexpr int saveDelayMs = 100;
    // What the editor is open for: a stored profile, or a new one (no id).
    struct EditTarget {
        std::optional<QUuid> profileId;
        QString id() const;
    };

    explicit AIServiceListState(UserPreferences &preferences, QObject *parent = nullptr);

    QList<AIServiceProfile> profiles() const;
    std::optional<QUuid> selectedId() const { return m_selectedId; }
    // The selected profile as stored now; none when nothing is selected or it is gone.
    std::optional<AIServiceProfile> selectedProfile() const;

    // Coming on screen: select the default profile when nothing is selected.
    void shown();
    void select(const QUuid &id);

    void addNew();
    void edit(const QUuid &id);
    void editSelected();
    const std::optional<EditTarget> &editTarget() const { return m_editTarget; }
    void cancelEditor();
    // The editor's finished profile: the sheet closes now, the profile is stored 0.1 s later.
    void saveFromEditor(AIServiceProfile profile);

    void duplicateSelected();
    void setDefault(const QUuid &id);

    void requestDelete(const QUuid &id);
    const std::optional<AIServiceProfile> &profileToDelete() const { return m_profileToDelete; }
    void cancelDelete();
    void confirmDelete();

    // The connection test of the selected profile.
    QCoro::Task<> testSelected(AiConnectionTester &tester);
    bool isTesting() const { return m_isTesting; }
    const std::optional<QString> &testResult() const { return m_testResult; }
    bool testSucceeded() const { return m_testSucceeded; }
    // An outcome written by another part (the gateway login).
    void setOutcome(QString text, bool succeeded);

Q_SIGNALS:
    void changed();

private:
    std::optional<AIServiceProfile> stored(const QUuid &id) const;

    UserPreferences &m_preferences;
    std::optional<QUuid> m_selectedId;
    std::optional<EditTarget> m_editTarget;
    std::optional<AIServiceProfile> m_profileToDelete;
    std::optional<QString> m_testResult;
    bool m_testSucceeded = false;
    bool m_isTesting = false;
};

} // namespace orvelle
