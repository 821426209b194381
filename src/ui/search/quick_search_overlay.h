#pragma once
// QuickSearchOverlay: the 560 px floating panel of the main window that finds loaded mail and,
// after a leading ">", ranks and runs palette commands. One text field (keyboard focus on open),
// the mode badge, one list of rows (at most 340 px, scrolled to the keyboard selection) and the
// hint bar. Up/Down move the selection without wrapping, Escape closes, Return acts on the
// selection; a click acts on the clicked row. A command runs on a later turn of the event loop,
// after the overlay has closed. The presenter (the main view) places it, draws the backdrop,
// toggles it with Ctrl+K and listens to `closeRequested`. Main thread only.
#include "ui/search/palette_command.h"
#include "ui/search/quick_mail_search.h"

#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;
class QToolButton;

namespace orvelle::ui::search {

class QuickSearchRowModel;

// Where the overlay's mail comes from and goes to (the window's view model in the application).
struct QuickSearchMail {
    std::function<QList<EmailMessage>()> messages;
    std::function<void(const EmailMessage &)> selectMessage;
    std::function<bool(const QUuid &accountId)> isLocked;
    static QuickSearchMail of(EmailViewModel &viewModel, std::function<bool(const QUuid &)> isLocked);
};

class QuickSearchOverlay : public QWidget
{
    Q_OBJECT
public:
    static constexpr int panelWidth = 560;
    static constexpr int maximumListHeight = 340;

    QuickSearchOverlay(QuickSearchMail mail, std::optional<CommandContext> commandContext, QWidget *parent = nullptr);
    ~QuickSearchOverlay() override;

    bool isCommandMode() const;
    QString commandQuery() const;
    int selectedIndex() const { return m_selectedIndex; }
    const QList<QuickSearchResult> &results() const { return m_results; }
    const QList<Command> &commandResults() const { return m_commandResults; }
    QLineEdit *field() const { return m_field; }
    QListView *list() const { return m_list; }

    void updateResults();
    void executeSelection();
    void runCommand(const Command &command);
    void openResult(const QuickSearchResult &result);

Q_SIGNALS:
    // The overlay wants to be closed (Escape, Return, a click on a row).
    void closeRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void moveSelection(int delta);
    void refreshView();
    void retranslate();
    void activateRow(int row);

    QuickSearchMail m_mail;
    std::optional<CommandContext> m_context;
    QuickMailSearch m_search;
    QList<QuickSearchResult> m_results;
    QList<Command> m_commandResults;
    int m_selectedIndex = 0;
    QLabel *m_modeSymbol = nullptr;
    QLineEdit *m_field = nullptr;
    QToolButton *m_clear = nullptr;
    QLabel *m_badge = nullptr;
    QStackedWidget *m_area = nullptr;
    QListView *m_list = nullptr;
    QuickSearchRowModel *m_model = nullptr;
    QLabel *m_emptySymbol = nullptr;
    QLabel *m_emptyText = nullptr;
    QList<QLabel *> m_hintLabels;
    QLabel *m_modeText = nullptr;
};

} // namespace orvelle::ui::search
