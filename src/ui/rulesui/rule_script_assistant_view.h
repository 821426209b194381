#pragma once
// RuleScriptAssistantView: the script rules of the rules folder, edited with the AI assistant. The
// user picks a rule file, describes a rule in plain words and lets the assistant write a new rule
// function (appended to the file's text) or a new version of a named function (put in place of
// it); "Test" runs the text on the sample message in the engine's test state, "Save" writes the
// file and reloads the rules. Nothing reaches the installed rules before Save. Main thread only;
// the assistant and the engine must outlive the view.
#include <QCoroTask>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace orvelle {
class EmailRuleAIService;
class EmailRuleEngine;
} // namespace orvelle

namespace orvelle::ui {

class RuleScriptAssistantView : public QWidget
{
    Q_OBJECT
public:
    // Null: the shared assistant and engine.
    explicit RuleScriptAssistantView(EmailRuleAIService *assistant = nullptr, EmailRuleEngine *engine = nullptr,
                                     QWidget *parent = nullptr);

    // The modal sheet over the window of `parent`.
    static void openSheet(QWidget *parent);

    QString fileName() const;
    QPlainTextEdit *codeEditor() const { return m_code; }
    QLineEdit *requestField() const { return m_request; }
    QLineEdit *ruleNameField() const { return m_ruleName; }
    QPushButton *askButton() const { return m_ask; }
    QPushButton *testButton() const { return m_test; }
    QPushButton *saveButton() const { return m_save; }
    QLabel *statusLabel() const { return m_status; }
    bool isWorking() const { return m_working; }

    // The text with the function `name` replaced by `code` (the first function of that name, up
    // to its closing "end" line); the code appended after a blank line when there is none.
    static QString withFunction(const QString &text, const QString &name, const QString &code);

    QCoro::Task<> ask();
    QCoro::Task<> test();
    QCoro::Task<> save();

Q_SIGNALS:
    void dismissRequested();
    // After an operation ended (tests).
    void finished();

private:
    void loadFile();
    void setWorking(bool working);
    void showStatus(const QString &message, bool failed);

    EmailRuleAIService &m_assistant;
    EmailRuleEngine &m_engine;
    QComboBox *m_file;
    QLineEdit *m_ruleName;
    QLineEdit *m_request;
    QPlainTextEdit *m_code;
    QPushButton *m_ask;
    QPushButton *m_test;
    QPushButton *m_save;
    QLabel *m_status;
    bool m_working = false;
};

} // namespace orvelle::ui
