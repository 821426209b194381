#pragma once
// AIServiceManagementView: the list of AI service profiles (the default one starred), with Add,
// Edit, Test and Duplicate below and a star, pencil and trash on each row; the connection test's
// outcome shows as one line. Deleting asks first (DeleteConfirmSheet). The state lives in
// AIServiceListState; this view lays it out. The gateway login's panel sits under the header: an
// attempt starts when the list comes on screen and stops when it is hidden (not when the window
// is minimised). Main thread.
#include "aipanels/ai_service_list_state.h"
#include "aipanels/nimbrel_login_session.h"

#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QStackedWidget;

namespace orvelle {
class AiConnectionTester;
class UserPreferences;
} // namespace orvelle

namespace orvelle::ui {

class ProfileRowView : public QFrame
{
    Q_OBJECT
public:
    ProfileRowView(const AIServiceProfile &profile, bool isSelected, QWidget *parent = nullptr);
    const AIServiceProfile &profile() const { return m_profile; }
    bool isSelected() const { return m_isSelected; }
    QToolButton *defaultButton() const { return m_star; }
    QToolButton *editButton() const { return m_edit; }
    QToolButton *deleteButton() const { return m_delete; }

Q_SIGNALS:
    void selectRequested();
    void editRequested();
    void deleteRequested();
    void setDefaultRequested();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    AIServiceProfile m_profile;
    bool m_isSelected = false;
    QToolButton *m_star = nullptr;
    QToolButton *m_edit = nullptr;
    QToolButton *m_delete = nullptr;
};

class DeleteConfirmSheet : public QDialog
{
    Q_OBJECT
public:
    explicit DeleteConfirmSheet(const QString &profileName, QWidget *parent = nullptr);
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *deleteButton() const { return m_delete; }
    QLabel *messageLabel() const { return m_message; }

private:
    QPushButton *m_cancel = nullptr;
    QPushButton *m_delete = nullptr;
    QLabel *m_message = nullptr;
};

class AIServiceManagementView : public QWidget
{
    Q_OBJECT
public:
    // The profile editor: none for a new profile; it calls onSave with the finished profile or
    // onCancel. AIProfileEditView unless another is installed; an empty factory opens nothing.
    using EditorFactory =
        std::function<QWidget *(std::optional<AIServiceProfile> profile, std::function<void(AIServiceProfile)> onSave,
                                std::function<void()> onCancel, QWidget *parent)>;
    static void setEditorFactory(EditorFactory factory);

    // The gateway login opens its page through `opener` (null: the desktop's).
    AIServiceManagementView(UserPreferences &preferences, AiConnectionTester &tester, UrlOpener *opener = nullptr,
                            QWidget *parent = nullptr);

    AIServiceListState &state() { return m_state; }
    NimbrelLoginSession &login() { return m_login; }
    // The gateway login's connect panel, shown between the header and the list.
    void setConnectPanel(QWidget *panel);

    // For tests and screenshots.
    QList<ProfileRowView *> rows() const { return m_rows; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *editButton() const { return m_editButton; }
    QPushButton *testButton() const { return m_test; }
    QPushButton *duplicateButton() const { return m_duplicate; }
    QLabel *outcomeLabel() const { return m_outcome; }
    bool showsEmptyState() const;
    DeleteConfirmSheet *deleteSheet() const { return m_deleteSheet; }

Q_SIGNALS:
    // Shown and hidden by the host (not a minimise): the gateway login starts and stops with it.
    void cameOnScreen();
    void wentOffScreen();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void rebuild();
    QVBoxLayout *buildHeader();
    QWidget *buildEmptyPage();
    QVBoxLayout *buildBottom();
    void syncSheets();

    AIServiceListState m_state;
    NimbrelLoginSession m_login;
    AiConnectionTester &m_tester;
    QVBoxLayout *m_panelSlot = nullptr;
    QStackedWidget *m_stack = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QList<ProfileRowView *> m_rows;
    QWidget *m_outcomeRow = nullptr;
    QLabel *m_outcomeIcon = nullptr;
    QLabel *m_outcome = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_editButton = nullptr;
    QPushButton *m_test = nullptr;
    QPushButton *m_duplicate = nullptr;
    DeleteConfirmSheet *m_deleteSheet = nullptr;
    QPointer<QDialog> m_editor;
    QString m_editorFor;
};

} // namespace orvelle::ui
