#pragma once
// CleanupDuplicateMessagesView: the data section's panel that removes duplicate copies from the
// whole database (every account) after a confirmation, and shows how many rows went. The store
// keeps one row of each group within one account and folder, so copies in two folders stay. A
// success is shown for 3 s; a failure stays until the next confirmed run, which first drops the
// shown result and stops the 3 s timer of an earlier success. The run is a guarded member task:
// the store finishes the work when the panel is closed meanwhile, and a late result writes
// nothing. Main thread only; the store must outlive the panel.
#include "platform/timing.h"

#include <QCoroTask>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace orvelle {
class EmailStore;
}

namespace orvelle::ui {

class CleanupDuplicateMessagesView : public QWidget
{
    Q_OBJECT
public:
    static constexpr timing::Milliseconds successDisplay{3000};

    struct CleanupResult {
        enum class Kind { success, failure };
        Kind kind = Kind::success;
        int deleted = 0;     // success
        QString description; // failure
    };

    explicit CleanupDuplicateMessagesView(EmailStore &store, QWidget *parent = nullptr);

    bool isCleaning() const { return m_isCleaning; }
    const std::optional<CleanupResult> &cleanupResult() const { return m_result; }
    bool showConfirmation() const { return m_showConfirmation; }
    QPushButton *cleanButton() const { return m_button; }
    // The result row's text ("" while none is shown).
    QString resultText() const;

    // Asks with the title, the message, the destructive choice and cancel; `answer` gets whether
    // the destructive one was chosen. Default: a window-modal warning box.
    using ConfirmationHandler = std::function<void(QWidget *parent, std::function<void(bool)> answer)>;
    void setConfirmationHandler(ConfirmationHandler handler) { m_confirm = std::move(handler); }

    // The button: shows the confirmation, nothing else.
    void requestCleanup();
    void performCleanup();

Q_SIGNALS:
    void cleanupFinished();

private:
    QCoro::Task<> cleanupTask();
    void refresh();

    EmailStore &m_store;
    bool m_isCleaning = false;
    std::optional<CleanupResult> m_result;
    bool m_showConfirmation = false;
    timing::Timer m_clearResult;
    QLabel *m_resultSymbol = nullptr;
    QLabel *m_resultText = nullptr;
    QWidget *m_resultRow = nullptr;
    QPushButton *m_button = nullptr;
    QProgressBar *m_busy = nullptr;
    ConfirmationHandler m_confirm;
};

} // namespace orvelle::ui
