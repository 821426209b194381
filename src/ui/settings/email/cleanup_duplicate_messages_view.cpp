/*
 * Runs a duplicate cleanup from one button. A click goes to requestCleanup(), which asks for
 * confirmation through a replaceable handler; a yes leads to performCleanup(), which sets the
 * running state and starts the coroutine cleanupTask(). When the store answers, the coroutine
 * records a success or failure in m_result and emits cleanupFinished(). The widgets hold no state
 * of their own: refresh() derives them from m_isCleaning and m_result and has to be called after
 * either changes.
 */
#include "ui/settings/email/cleanup_duplicate_messages_view.h"

#include "store/email_store.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {

// Returns at once, because open() does not block; the answer arrives later from the finished
// signal. Cancel is both the default and the escape button, so Enter or Escape on the fresh box
// deletes nothing.
void defaultConfirm(QWidget *parent, std::function<void(bool)> answer)
{
    auto *box =
        new QMessageBox(QMessageBox::Warning, text(QStringLiteral("确认清理重复邮件")),
                        text(QStringLiteral("此操作将扫描数据库并删除重复的邮件。系统会自动保留最完整、最新的版本。")),
                        QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);
    QPushButton *clean = box->addButton(text(QStringLiteral("清理所有账号")), QMessageBox::DestructiveRole);
    QPushButton *cancel =
        box->addButton(text(QStringLiteral("cancel"), QStringLiteral("取消")), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // The result code is ignored and the clicked button compared instead, so any way out other
    // than the destructive button answers false.
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, clean, answer = std::move(answer)](int) { answer(box->clickedButton() == clean); });
    box->open();
}

QLabel *symbolLabel(const QString &symbol, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    setSymbolPixmap(l, symbol, 14);
    return l;
}

} // namespace

CleanupDuplicateMessagesView::CleanupDuplicateMessagesView(EmailStore &store, QWidget *parent)
    : QWidget(parent), m_store(store), m_confirm(defaultConfirm)
{
    setObjectName(QStringLiteral("cleanupDuplicateMessagesView"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 4, 0, 4);
    v->setSpacing(12);
    auto *title = new QHBoxLayout;
    title->addWidget(symbolLabel(QStringLiteral("trash"), this));
    QLabel *titleText = plainLabel(text(QStringLiteral("清理重复邮件")), this);
    titleText->setFont(textStyleFont(TextStyle::subheadline));
    title->addWidget(titleText);
    title->addStretch();
    v->addLayout(title);

    m_resultRow = new QWidget(this);
    m_resultRow->setObjectName(QStringLiteral("cleanupResult"));
    auto *resultRow = new QHBoxLayout(m_resultRow);
    resultRow->setContentsMargins(0, 0, 0, 0);
    m_resultSymbol = symbolLabel(QStringLiteral("checkmark.circle.fill"), m_resultRow);
    m_resultText = plainLabel(QString(), m_resultRow);
    m_resultText->setFont(textStyleFont(TextStyle::caption));
    m_resultText->setForegroundRole(QPalette::PlaceholderText);
    m_resultText->setWordWrap(true);
    resultRow->addWidget(m_resultSymbol);
    resultRow->addWidget(m_resultText, 1);
    v->addWidget(m_resultRow);

    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("startCleanup"));
    m_button->setAutoDefault(false);
    m_button->setToolTip(text(QStringLiteral("扫描并删除数据库中的重复邮件")));
    m_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The busy indicator sits inside the button, before its text, while a run lasts.
    auto *inside = new QHBoxLayout(m_button);
    inside->setContentsMargins(10, 0, 10, 0);
    m_busy = new QProgressBar(m_button);
    m_busy->setObjectName(QStringLiteral("cleanupBusy"));
    // An equal minimum and maximum of 0 turns the bar into a moving busy indicator, which suits a
    // run that reports no progress.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedSize(32, 8);
    m_busy->setAccessibleName(text(QStringLiteral("正在清理...")));
    inside->addWidget(m_busy);
    inside->addStretch();
    v->addWidget(m_button);

    m_clearResult.setSingleShot(true);
    m_clearResult.setInterval(successDisplay);
    // Fires once after a success and empties the result, which makes refresh() hide the row.
    connect(&m_clearResult, &timing::Timer::timeout, this, [this] {
        m_result.reset();
        refresh();
    });
    connect(m_button, &QPushButton::clicked, this, &CleanupDuplicateMessagesView::requestCleanup);
    refresh();
}

// Checks m_result because the label keeps its last text after refresh() has hidden the row.
QString CleanupDuplicateMessagesView::resultText() const
{
    return m_result ? m_resultText->text() : QString();
}

// Ignores clicks while a run lasts or a question is open, so two boxes cannot be stacked. The flag
// is cleared in the answer, so a handler must call it even on cancel, or later clicks are ignored.
void CleanupDuplicateMessagesView::requestCleanup()
{
    if (m_isCleaning || m_showConfirmation)
        return;
    // Set before calling the handler, which may answer immediately; set afterwards, the flag would
    // stay true with no answer left to clear it.
    m_showConfirmation = true;
    // The answer can arrive after the panel is gone, so the lambda holds a guarded pointer instead
    // of this.
    QPointer<CleanupDuplicateMessagesView> self(this);
    m_confirm(this, [self](bool clean) {
        if (!self)
            return;
        self->m_showConfirmation = false;
        if (clean)
            self->performCleanup();
    });
}

// Can be called directly, without the confirmation, and so has its own check against a second run.
void CleanupDuplicateMessagesView::performCleanup()
{
    if (m_isCleaning)
        return;
    // The earlier success's timer would otherwise clear the result of this run.
    m_clearResult.stop();
    // The running state must be in place before the call to cleanupTask(): a QCoro task starts at
    // once and could finish before returning. Dropping the returned task does not cancel it.
    m_isCleaning = true;
    m_result.reset();
    refresh();
    cleanupTask();
}

QCoro::Task<> CleanupDuplicateMessagesView::cleanupTask()
{
    QPointer<CleanupDuplicateMessagesView> self(this);
    // Passes no value for either filter. The task is kept in a local, which lives in the coroutine
    // frame across the wait.
    auto cleaning = m_store.deduplicateFolderMessages(std::nullopt, std::nullopt);
    const Result<int, EmailStoreError> outcome = co_await cleaning;
    // The panel may have been destroyed during the wait, so no member may be touched before this
    // check.
    if (!self)
        co_return;
    m_isCleaning = false;
    if (outcome) {
        m_result = CleanupResult{CleanupResult::Kind::success, *outcome, {}};
        // A failure starts no timer, so its message stays until the next run.
        m_clearResult.start();
    } else {
        m_result = CleanupResult{CleanupResult::Kind::failure, 0, outcome.error().localizedDescription()};
    }
    refresh();
    // Emitted last, so a listener already sees the final result and an enabled button.
    Q_EMIT cleanupFinished();
}

void CleanupDuplicateMessagesView::refresh()
{
    m_resultRow->setVisible(m_result.has_value());
    if (m_result) {
        const bool ok = m_result->kind == CleanupResult::Kind::success;
        setSymbolPixmap(m_resultSymbol,
                        ok ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.triangle.fill"),
                        14);
        // A success with deleted = 12 puts 12 into the message; a failure shows the store's
        // localized description instead.
        m_resultText->setText(
            ok ? format(text(QStringLiteral("清理完成，已删除 %lld 封重复邮件")), qlonglong(m_result->deleted))
               : format(text(QStringLiteral("清理失败: %@")), m_result->description));
    }
    // The icon is removed during a run because the busy bar takes the space at the left of the
    // button.
    m_button->setIcon(m_isCleaning ? QIcon() : symbolIcon(QStringLiteral("sparkles")));
    m_button->setText(m_isCleaning ? text(QStringLiteral("正在清理...")) : text(QStringLiteral("开始清理")));
    m_busy->setVisible(m_isCleaning);
    m_button->setEnabled(!m_isCleaning);
}

} // namespace orvelle::ui
