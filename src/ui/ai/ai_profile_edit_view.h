#pragma once
// AIProfileEditView: the sheet that creates or changes one AI service profile, with its model
// area. Its state is an AIProfileEditorState; the view lays it out and hands the finished profile
// to saved() (or cancelled()). It stores nothing itself. The key field is a password field that
// starts empty; a stored key shows only as its masked hint. Main thread.
#include "aipanels/ai_profile_editor_state.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace orvelle {
class UrlOpener;
}

namespace orvelle::ui {

class AIProfileEditView : public QWidget
{
    Q_OBJECT
public:
    explicit AIProfileEditView(std::optional<AIServiceProfile> profile, OllamaService *ollama = nullptr,
                               AIServiceAdapter *adapter = nullptr, QWidget *parent = nullptr);

    AIProfileEditorState &state() { return m_state; }
    QLineEdit *nameField() const { return m_name; }
    QComboBox *protocolPicker() const { return m_protocol; }
    QLineEdit *endpointField() const { return m_endpoint; }
    QLineEdit *keyField() const { return m_key; }
    QToolButton *eyeButton() const { return m_eye; }
    QLabel *storedKeyLabel() const { return m_storedKey; }
    // The titles beside the name, endpoint, key and model fields.
    QList<QLabel *> fieldTitles() const { return {m_nameTitle, m_endpointTitle, m_keyTitle, m_modelTitle}; }
    QLineEdit *modelField() const { return m_model; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *fetchButton() const { return m_fetch; }
    QLabel *fetchStatus() const { return m_fetchStatus; }
    QList<QToolButton *> modelChips() const { return m_chips; }
    QSize sizeHint() const override { return {600, 640}; }

Q_SIGNALS:
    void saved(const orvelle::AIServiceProfile &profile);
    void cancelled();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void refresh();
    QHBoxLayout *buildToolbar(bool editing);
    QGroupBox *buildBasicSection(QWidget *content);
    QGroupBox *buildConnectionSection(QWidget *content);
    QWidget *buildKeyRow(QWidget *connection);
    void connectEdits();
    void rebuildModelArea();
    void clearModelArea();
    void addScrollingRow(const std::function<void(QWidget *row, QHBoxLayout *layout)> &fill);
    void addChipRow(const QList<QPair<QString, QString>> &entries);
    void addHostedModelArea(AIProtocolType p);
    void addOllamaModelArea();
    QToolButton *chip(const QString &label, const QString &model, QWidget *parent);

    AIProfileEditorState m_state;
    bool m_filled = false;
    QLineEdit *m_name = nullptr;
    QLabel *m_nameTitle = nullptr;
    QLabel *m_protocolTitle = nullptr;
    QLabel *m_endpointTitle = nullptr;
    QLabel *m_keyTitle = nullptr;
    QLabel *m_modelTitle = nullptr;
    QComboBox *m_protocol = nullptr;
    QLabel *m_connectionFooter = nullptr;
    QLineEdit *m_endpoint = nullptr;
    QComboBox *m_gatewayEndpoint = nullptr;
    QLabel *m_gatewayAddress = nullptr;
    QWidget *m_keyRow = nullptr;
    QLineEdit *m_key = nullptr;
    QToolButton *m_eye = nullptr;
    QLabel *m_storedKey = nullptr;
    QPushButton *m_keyPage = nullptr;
    QLineEdit *m_model = nullptr;
    QWidget *m_modelArea = nullptr;
    QVBoxLayout *m_modelAreaLayout = nullptr;
    QPushButton *m_fetch = nullptr;
    QLabel *m_fetchStatus = nullptr;
    QList<QToolButton *> m_chips;
    QLabel *m_timeoutValue = nullptr;
    QSlider *m_timeout = nullptr;
    QLabel *m_timeoutHint = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_cancel = nullptr;
};

} // namespace orvelle::ui
