/*
 * Builds an editor for rule scripts and runs its three slow operations as coroutines. The
 * constructor lays out the widgets, fills the file list and loads the first file; ask(), test()
 * and save() then work on the text in m_code, and only save() passes it to the engine for writing.
 * They share m_working as a lock: each returns at once while it is set, sets it through
 * setWorking(), awaits, and clears it before showing the outcome. The view may be deleted during a
 * wait, so each checks a QPointer to itself before touching a member again.
 */
#include "ui/rulesui/rule_script_assistant_view.h"

#include "rules/email_rule_ai_service.h"
#include "rules/email_rule_engine.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"

#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvelle::ui {

RuleScriptAssistantView::RuleScriptAssistantView(EmailRuleAIService *assistant, EmailRuleEngine *engine,
                                                 QWidget *parent)
    : QWidget(parent), m_assistant(assistant ? *assistant : EmailRuleAIService::shared()),
      m_engine(engine ? *engine : EmailRuleEngine::shared())
{
    setObjectName(QStringLiteral("RuleScriptAssistantView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);

    auto *header = new QHBoxLayout;
    QLabel *title = plainLabel(text(QStringLiteral("rules.script.title"), QStringLiteral("脚本规则")), this);
    title->setFont(textStyleFont(TextStyle::headline));
    header->addWidget(title);
    header->addStretch();
    m_file = new QComboBox(this);
    m_file->setObjectName(QStringLiteral("ruleScriptFile"));
    m_file->setAccessibleName(text(QStringLiteral("rules.script.file"), QStringLiteral("规则文件")));
    header->addWidget(m_file);
    auto *done = new QPushButton(text(QStringLiteral("settings.done"), QStringLiteral("完成")), this);
    done->setObjectName(QStringLiteral("ruleScriptDone"));
    // Push buttons inside a QDialog are auto-default, so Enter in a line edit could press one of
    // them. With this off on all four buttons, Enter in the request field neither closes the sheet
    // nor starts an operation.
    done->setAutoDefault(false);
    connect(done, &QPushButton::clicked, this, &RuleScriptAssistantView::dismissRequested);
    header->addWidget(done);
    layout->addLayout(header);

    m_request = new QLineEdit(this);
    m_request->setObjectName(QStringLiteral("ruleScriptRequest"));
    m_request->setPlaceholderText(text(QStringLiteral("rules.script.request.placeholder"),
                                       QStringLiteral("用一句话描述规则，例如：把含有“发票”的邮件标为重要")));
    m_request->setAccessibleName(text(QStringLiteral("rules.script.request"), QStringLiteral("规则描述")));
    layout->addWidget(m_request);

    auto *askRow = new QHBoxLayout;
    m_ruleName = new QLineEdit(this);
    m_ruleName->setObjectName(QStringLiteral("ruleScriptRuleName"));
    m_ruleName->setPlaceholderText(
        text(QStringLiteral("rules.script.rule.placeholder"), QStringLiteral("要修改的规则函数（留空则新建）")));
    m_ruleName->setAccessibleName(text(QStringLiteral("rules.script.rule"), QStringLiteral("规则函数")));
    askRow->addWidget(m_ruleName, 1);
    m_ask = new QPushButton(symbolIcon(QStringLiteral("sparkles")),
                            text(QStringLiteral("rules.script.ask"), QStringLiteral("AI 生成")), this);
    m_ask->setObjectName(QStringLiteral("ruleScriptAsk"));
    m_ask->setAutoDefault(false);
    askRow->addWidget(m_ask);
    layout->addLayout(askRow);

    m_code = new QPlainTextEdit(this);
    m_code->setObjectName(QStringLiteral("ruleScriptCode"));
    m_code->setAccessibleName(text(QStringLiteral("rules.script.code"), QStringLiteral("规则代码")));
    m_code->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_code->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(m_code, 1);

    auto *bottom = new QHBoxLayout;
    m_status = plainLabel(QString(), this);
    m_status->setObjectName(QStringLiteral("ruleScriptStatus"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bottom->addWidget(m_status, 1);
    m_test = new QPushButton(symbolIcon(QStringLiteral("play.circle")),
                             text(QStringLiteral("rules.script.test"), QStringLiteral("测试")), this);
    m_test->setObjectName(QStringLiteral("ruleScriptTest"));
    m_test->setAutoDefault(false);
    bottom->addWidget(m_test);
    m_save = new QPushButton(text(QStringLiteral("rules.script.save"), QStringLiteral("保存")), this);
    m_save->setObjectName(QStringLiteral("ruleScriptSave"));
    m_save->setAutoDefault(false);
    bottom->addWidget(m_save);
    layout->addLayout(bottom);

    // The default file is taken out before sorting and put in front, so it appears exactly once
    // whether or not listRuleFiles() names it: b, default, a becomes default, a, b. The combo box
    // is therefore never empty.
    QStringList files = m_engine.listRuleFiles();
    files.removeAll(QString::fromLatin1(EmailRuleEngine::defaultRulesFileName));
    files.sort();
    files.prepend(QString::fromLatin1(EmailRuleEngine::defaultRulesFileName));
    m_file->addItems(files);
    // Called directly, before currentIndexChanged is connected, so that filling the combo box does
    // not load the file a second time. It writes to m_code and m_status, which must exist by now.
    loadFile();
    connect(m_file, &QComboBox::currentIndexChanged, this, [this] { loadFile(); });
    // The Ask button depends on the request text as well as on m_working, so each change
    // re-applies the current state. Typing during an operation leaves the button disabled.
    connect(m_request, &QLineEdit::textChanged, this, [this] { setWorking(m_working); });
    connect(m_ask, &QPushButton::clicked, this, [this] { ask(); });
    connect(m_test, &QPushButton::clicked, this, [this] { test(); });
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    setWorking(false);
    setMinimumSize(640, 480);
}

void RuleScriptAssistantView::openSheet(QWidget *parent)
{
    auto *dialog = new QDialog(parent ? parent->window() : nullptr);
    dialog->setObjectName(QStringLiteral("ruleScriptSheet"));
    dialog->setWindowTitle(text(QStringLiteral("rules.script.title"), QStringLiteral("脚本规则")));
    dialog->setWindowModality(Qt::WindowModal);
    // The dialog deletes itself and the view in it when it closes, also through reject(). Done
    // stays enabled during an operation, so this can happen while a coroutine is waiting.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new RuleScriptAssistantView(nullptr, nullptr, dialog);
    layout->addWidget(view);
    connect(view, &RuleScriptAssistantView::dismissRequested, dialog, &QDialog::reject);
    dialog->resize(760, 600);
    dialog->open();
}

QString RuleScriptAssistantView::fileName() const
{
    return m_file->currentText();
}

QString RuleScriptAssistantView::withFunction(const QString &text, const QString &name, const QString &code)
{
    // An empty name means a new function: head stays -1, close follows it, and the code is
    // appended.
    const qsizetype head = name.isEmpty() ? -1 : text.indexOf(QStringLiteral("function ") + name);
    // The line break directly before "end" makes only an unindented "end" match, so the indented
    // one of an inner block does not cut the function short.
    const qsizetype close = head < 0 ? -1 : text.indexOf(QStringLiteral("\nend\n"), head);
    if (close < 0) {
        QString result = text;
        // The text "x" becomes "x", a blank line, the code and a line break; an empty text gives
        // just the code and its line break.
        if (!result.isEmpty() && !result.endsWith(u'\n'))
            result += u'\n';
        if (!result.isEmpty())
            result += u'\n';
        return result + code + u'\n';
    }
    // Five is the length of "\nend\n". For "function a()\nend\n", head is 0 and close is 12, so
    // the kept tail starts at 17; the line break added after the code replaces the one skipped
    // here.
    const qsizetype end = close + 5;
    return text.left(head) + code + u'\n' + text.mid(end);
}

void RuleScriptAssistantView::loadFile()
{
    QFile file(m_engine.rulesDirectoryURL() + u'/' + fileName());
    QString content;
    if (file.open(QIODevice::ReadOnly))
        content = QString::fromUtf8(file.readAll());
    else if (fileName() == QLatin1String(EmailRuleEngine::defaultRulesFileName))
        // Not created yet: it starts as the shipped template, as the engine would write it.
        content = EmailRuleEngine::ruleTemplate().value_or(QString());
    // Replaces the whole text and resets the undo history, so undo cannot bring back the text of
    // the file shown before. A file other than the default one that cannot be opened gives an
    // empty editor.
    m_code->setPlainText(content);
    showStatus(QString(), false);
}

void RuleScriptAssistantView::setWorking(bool working)
{
    m_working = working;
    // A request of blanks only counts as empty, matching the check at the start of ask().
    m_ask->setEnabled(!working && !m_request->text().trimmed().isEmpty());
    m_test->setEnabled(!working);
    m_save->setEnabled(!working);
    m_file->setEnabled(!working);
    m_code->setReadOnly(working);
}

void RuleScriptAssistantView::showStatus(const QString &message, bool failed)
{
    m_status->setText(message);
    // Starts from the view's own palette each time, so the red of an earlier failure does not stay
    // on the next message.
    QPalette p = palette();
    if (failed)
        p.setColor(QPalette::WindowText, QColor(0xd0, 0x30, 0x30));
    m_status->setPalette(p);
}

QCoro::Task<> RuleScriptAssistantView::ask()
{
    const QString request = m_request->text().trimmed();
    // An early return emits no finished(), so a caller waiting for that signal must start from an
    // idle view with a request.
    if (m_working || request.isEmpty())
        co_return;
    QPointer<RuleScriptAssistantView> self(this);
    // Copied before the wait because setWorking() leaves the name field editable; the reply must
    // replace the function that was asked about, not one typed in meanwhile.
    const QString name = m_ruleName->text().trimmed();
    setWorking(true);
    showStatus(text(QStringLiteral("rules.script.asking"), QStringLiteral("正在请 AI 编写规则…")), false);
    auto asking = name.isEmpty() ? m_assistant.generateRule(request) : m_assistant.updateRule(name, request);
    const auto reply = co_await asking;
    if (!self)
        co_return;
    setWorking(false);
    if (!reply) {
        showStatus(reply.error().description, true);
    } else {
        // The editor was read-only during the wait, so the reply is merged into the same text the
        // user had when asking. On an error the text is left as it was.
        m_code->setPlainText(withFunction(m_code->toPlainText(), name, reply.value()));
        showStatus(text(QStringLiteral("rules.script.asked"), QStringLiteral("AI 已写好规则，测试并保存后生效。")),
                   false);
    }
    Q_EMIT finished();
}

QCoro::Task<> RuleScriptAssistantView::test()
{
    if (m_working)
        co_return;
    QPointer<RuleScriptAssistantView> self(this);
    setWorking(true);
    // Takes the text from the editor, not from the file, so unsaved changes are tested too.
    auto testing = m_assistant.testRule(m_code->toPlainText());
    const auto [passed, error] = co_await testing;
    if (!self)
        co_return;
    setWorking(false);
    if (passed)
        showStatus(text(QStringLiteral("rules.script.test.passed"), QStringLiteral("测试通过")), false);
    else
        showStatus(text(QStringLiteral("rules.script.test.failed"), QStringLiteral("测试失败：")) +
                       error.value_or(QString()),
                   true);
    Q_EMIT finished();
}

QCoro::Task<> RuleScriptAssistantView::save()
{
    if (m_working)
        co_return;
    QPointer<RuleScriptAssistantView> self(this);
    setWorking(true);
    // An optional rather than a plain string, so that an error with an empty description still
    // counts as a failure.
    std::optional<QString> failure;
    try {
        co_await m_engine.saveRulesFile(fileName(), m_code->toPlainText());
    } catch (const RuleFileError &e) {
        failure = e.description();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // Checked after the try block, so it covers both a finished save and a caught exception; in
    // either case the view may be gone.
    if (!self)
        co_return;
    setWorking(false);
    if (failure)
        showStatus(text(QStringLiteral("rules.script.save.failed"), QStringLiteral("保存失败：")) + *failure, true);
    else
        showStatus(text(QStringLiteral("rules.script.saved"), QStringLiteral("已保存，规则已重新载入。")), false);
    Q_EMIT finished();
}

} // namespace orvelle::ui
