// Screenshots of the main window's blocks: message and conversation lists (hover, multi-select),
// the category strip, and the window itself at three widths (its three-column split).
#include "main_view_environment.h"
#include "screenshot_registry.h"
#include "ui_test_fixture.h"

#include "preferences/user_preferences.h"
#include "ui/common/ui_text.h"
#include "ui/mainwindow/category_tab_button.h"
#include "ui/mainwindow/conversation_row_delegate.h"
#include "ui/mainwindow/message_row_delegate.h"
#include "ui/mainwindow/persistent_three_column_split_view.h"
#include "viewmodel/email_message_list_model.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QVBoxLayout>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// The environment over the scene's fixture.
MainViewEnvironment &environment(UiTestFixture &fixture)
{
    return sceneEnvironment(fixture);
}

// A message or conversation list without the window around it. The constructor wires view, model
// and delegate and starts the load; ready() then sets up the mode's selection or hover once enough
// rows have arrived.
class ListScene : public QWidget
{
public:
    enum class Mode { list, multiSelect, hover, conversations };
    ListScene(ScreenshotContext &c, Mode mode) : m_mode(mode)
    {
        setAutoFillBackground(true);
        m_vm = environment(c.fixture).makeViewModel();
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        m_view = new QListView(this);
        m_view->setObjectName(QStringLiteral("messageList"));
        m_view->setFrameShape(QFrame::NoFrame);
        m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        m_view->setResizeMode(QListView::Adjust);
        layout->addWidget(m_view);
        // Conversation mode needs its own model and delegate and the view model's thread mode; the
        // other three modes share the message list and differ only in what ready() stages.
        if (mode == Mode::conversations) {
            m_vm->setViewMode(EmailViewModel::ViewMode::thread);
            m_conversations = new ConversationListModel(m_vm.get(), this);
            m_view->setModel(m_conversations);
            m_view->setItemDelegate(new ui::ConversationRowDelegate(*m_vm, this));
        } else {
            m_messages = new EmailMessageListModel(m_vm.get(), this);
            m_view->setModel(m_messages);
            m_delegate = new ui::MessageRowDelegate(*m_vm, c.fixture.preferences(), this);
            m_delegate->attach(m_view);
            m_view->setItemDelegate(m_delegate);
        }
        m_vm->setShowAttachments(true);
        c.fixture.preferences().set<Setting::featureTagSystemEnabled>(true);
        // The load starts last, so the model is already attached when rows arrive. The task is
        // kept because ready() asks it whether the load has ended.
        m_loading = environment(c.fixture).loadInbox(m_vm.get(), c.seed);
    }

    // Returns false until the load is over, so the caller has to ask again while events are
    // handled in between. Staging happens once, on the first call that gets past the check.
    bool ready()
    {
        // The load ends before the scene does: its fixture goes with the scene.
        const int rows = m_view->model()->rowCount();
        if (rows < 8 || !m_loading.isReady())
            return false;
        if (!m_staged) {
            m_staged = true;
            if (m_mode == Mode::multiSelect) {
                m_vm->setIsMultiSelectMode(true);
                const auto &shown = m_vm->displayedMessages();
                m_vm->setSelectedMessageIds({shown.at(1).id, shown.at(2).id, shown.at(5).id});
            } else if (m_mode == Mode::list) {
                m_vm->setSelectedMessageIds({m_vm->displayedMessages().at(2).id});
            } else if (m_mode == Mode::conversations) {
                m_vm->setSelectedMessageId(m_vm->conversationGroups().at(1).latestMessage.id);
            } else if (m_mode == Mode::hover) {
                // Hover is produced by a mouse move sent to the viewport, where item views receive
                // their mouse events, in viewport coordinates at the centre of row 1. No button is
                // set, so it does not count as a drag, and the real cursor stays where it is.
                const QPoint at = m_view->visualRect(m_view->model()->index(1, 0)).center();
                QMouseEvent move(QEvent::MouseMove, at, m_view->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                                 Qt::NoModifier);
                QCoreApplication::sendEvent(m_view->viewport(), &move);
            }
            m_view->viewport()->update();
        }
        return true;
    }

private:
    Mode m_mode;
    std::unique_ptr<EmailViewModel> m_vm;
    QListView *m_view = nullptr;
    EmailMessageListModel *m_messages = nullptr;
    ConversationListModel *m_conversations = nullptr;
    ui::MessageRowDelegate *m_delegate = nullptr;
    QCoro::Task<> m_loading;
    bool m_staged = false;
};

// The cast holds because listEntry pairs this check only with a factory that returns a ListScene.
bool listReady(QWidget *w)
{
    return static_cast<ListScene *>(w)->ready();
}

QWidget *tabs(ScreenshotContext &)
{
    auto *frame = new QWidget;
    frame->setAutoFillBackground(true);
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(6);
    // The keys and symbols are plain ASCII and read as Latin-1; the fallback texts are not and
    // have to go through fromUtf8.
    const struct {
        const char *key;
        const char *fallback;
        const char *symbol;
    } entries[] = {{"category.all", "全部", "tray"},
                   {"category.primary", "重要", "tray.full"},
                   {"category.social", "社交", "person.2"},
                   {"category.promotions", "推广", "tag"},
                   {"category.updates", "通知", "bell"}};
    bool first = true;
    for (const auto &e : entries) {
        row->addWidget(new ui::CategoryTabButton(ui::text(QString::fromLatin1(e.key), QString::fromUtf8(e.fallback)),
                                                 QString::fromLatin1(e.symbol), first, frame));
        first = false;
    }
    row->addStretch(1);
    return frame;
}

ScreenshotEntry listEntry(const char *name, ListScene::Mode mode)
{
    return {QString::fromLatin1(name), QSize(440, 760),
            [mode](ScreenshotContext &c) -> QWidget * { return new ListScene(c, mode); }, listReady};
}

} // namespace

ORVELLE_SCREENSHOT(messageList, listEntry("message-list", ListScene::Mode::list))
ORVELLE_SCREENSHOT(messageListMulti, listEntry("message-list-multiselect", ListScene::Mode::multiSelect))
ORVELLE_SCREENSHOT(messageListHover, listEntry("message-list-hover", ListScene::Mode::hover))
ORVELLE_SCREENSHOT(conversationList, listEntry("conversation-list", ListScene::Mode::conversations))
ORVELLE_SCREENSHOT(categoryTabs, {QStringLiteral("category-tabs"), QSize(520, 44), tabs, {}})

// ---- The main window ----

#include "ui/mainwindow/email_view.h"
#include "ui/mainwindow/main_view_sheets.h"
#include "ui/mainwindow/main_view_state.h"
#include "ui/reader/email_body_web_view.h"

#include <QDialog>
#include <QPainter>

namespace {

// A picture of an open sheet over the window, dimming it, as the desktop shows a window-modal
// dialog. A child above the view: what the scene itself paints lies under its children.
class SheetPicture : public QWidget
{
public:
    // A child created after its parent became visible stays hidden until show() is called, and
    // raise() puts it above the view. Mouse events pass through to what lies beneath.
    SheetPicture(const QPixmap &sheet, QWidget *parent) : QWidget(parent), m_sheet(sheet)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(parent->rect());
        raise();
        show();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // Alpha 40 of 255 darkens the window by about 16 percent. The sheet is centred across and
        // starts 40 pixels from the top: 480 wide in a 1280 wide window, it begins at x = 400.
        p.fillRect(rect(), QColor(0, 0, 0, 40));
        p.drawPixmap((width() - m_sheet.width()) / 2, 40, m_sheet);
    }

private:
    QPixmap m_sheet;
};

// The window with, on request, its open sheet drawn over it (a dialog is a window of its own and
// not part of the view's picture).
class MainScene : public QWidget
{
public:
    enum class Mode { empty, inbox, deleteConfirmation, quickSearch };
    MainScene(ScreenshotContext &c, Mode mode) : m_mode(mode)
    {
        setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        ui::EmailView::Dependencies d;
        d.services = environment(c.fixture).services();
        d.defaults = &c.fixture.defaults();
        m_view = new ui::EmailView(d, this);
        layout->addWidget(m_view);
        // An empty window starts no load, and ready() leaves m_loading alone in that mode.
        if (mode != Mode::empty)
            m_loading = environment(c.fixture).loadInbox(&m_view->viewModel(), c.seed);
    }

    // Works through the scene in steps over repeated calls: wait for the inbox, stage the mode
    // once, wait for the message body, then capture the dialog. Staging and capture each return
    // false after they act, so the event loop can run before the next step is judged. In empty
    // mode the first call only stages and the second returns true.
    bool ready()
    {
        if (m_mode != Mode::empty && (m_view->viewModel().displayedMessages().size() < 8 || !m_loading.isReady()))
            return false;
        if (!m_staged) {
            // The render signal is connected before a message is selected below, so a quick render
            // is not missed. With no body view there is no signal to wait for, and m_rendered is
            // set at once.
            m_staged = true;
            // The selected message's body is drawn by the web engine some time after it is set.
            if (auto *body = m_view->findChild<ui::EmailBodyWebView *>())
                QObject::connect(body, &ui::EmailBodyWebView::renderFinished, this, [this] { m_rendered = true; });
            else
                m_rendered = true;
            if (m_mode == Mode::deleteConfirmation) {
                m_view->viewModel().selectMessage(m_view->viewModel().displayedMessages().at(1));
                m_view->requestDelete(m_view->viewModel().selectedMessage());
            } else if (m_mode == Mode::quickSearch) {
                m_view->state().setShowQuickSearch(true);
            } else if (m_mode == Mode::inbox) {
                m_view->viewModel().selectMessage(m_view->viewModel().displayedMessages().at(0));
            }
            return false;
        }
        // The other modes select no message while staging, so they do not wait for a body.
        if ((m_mode == Mode::inbox || m_mode == Mode::deleteConfirmation) && !m_rendered)
            return false;
        // The dialog may not exist yet, in which case the next call looks again. Once it does, its
        // picture is taken before it is hidden, and the overlay takes its place. m_sheet doubles
        // as the sign that this is done, so the call after that returns true.
        if (m_mode == Mode::deleteConfirmation && !m_sheet) {
            if (QDialog *d = m_view->sheetDialog(ui::MainViewSheet::deleteConfirmation)) {
                d->adjustSize();
                const QPixmap sheet = d->grab();
                d->hide();
                m_sheet = new SheetPicture(sheet, this);
            }
            return false;
        }
        return true;
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // The overlay is in no layout and has to be resized with the window by hand; until the
        // dialog is captured there is none.
        if (m_sheet)
            m_sheet->setGeometry(rect());
    }

private:
    Mode m_mode;
    ui::EmailView *m_view = nullptr;
    QCoro::Task<> m_loading;
    bool m_staged = false;
    bool m_rendered = false;
    SheetPicture *m_sheet = nullptr;
};

ScreenshotEntry mainEntry(const char *name, MainScene::Mode mode, QSize size = QSize(1280, 800))
{
    return {QString::fromLatin1(name), size,
            [mode](ScreenshotContext &c) -> QWidget * { return new MainScene(c, mode); },
            [](QWidget *w) { return static_cast<MainScene *>(w)->ready(); }};
}

} // namespace

ORVELLE_SCREENSHOT(mainEmpty, mainEntry("main-empty", MainScene::Mode::empty))
ORVELLE_SCREENSHOT(mainInbox, mainEntry("main-inbox", MainScene::Mode::inbox))
ORVELLE_SCREENSHOT(mainDelete, mainEntry("main-delete-confirmation", MainScene::Mode::deleteConfirmation))
ORVELLE_SCREENSHOT(mainQuickSearch, mainEntry("main-quick-search", MainScene::Mode::quickSearch))
// The three-column split at three window widths, as the window lays out its real columns.
ORVELLE_SCREENSHOT(split800, mainEntry("three-column-800", MainScene::Mode::inbox, QSize(800, 600)))
ORVELLE_SCREENSHOT(split1200, mainEntry("three-column-1200", MainScene::Mode::inbox, QSize(1200, 700)))
ORVELLE_SCREENSHOT(split1440, mainEntry("three-column-1440", MainScene::Mode::inbox, QSize(1440, 800)))

// ---- The window over a database found damaged while it runs ----

#include "database/email_database.h"
#include "platform/sqlite_connection.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <sqlite3.h>

namespace {

// One leaf page of the messages' rows overwritten in the file itself (after its WAL is copied in).
bool breakMessagePage(const QString &path)
{
    // A separate connection, opened without the create flag, so a wrong path fails instead of
    // leaving a new empty database.
    sqlite3 *other = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &other, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return false;
    sqlite3_busy_timeout(other, 5000);
    // A new connection opens the file and its WAL only when it first reads. Without this read the
    // checkpoint could find no WAL to copy and still report success.
    sqlite3_exec(other, "PRAGMA schema_version", nullptr, nullptr, nullptr);
    int rc = SQLITE_BUSY;
    // The truncating checkpoint reports busy while another connection is in its way, so it is
    // tried up to 200 times with 50 ms pauses, 10 s of pauses in all besides the busy timeout.
    // Another error ends the loop early. Without success the page lookup below is skipped.
    for (int i = 0; i < 200 && rc == SQLITE_BUSY; ++i) {
        rc = sqlite3_wal_checkpoint_v2(other, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        if (rc == SQLITE_BUSY)
            QThread::msleep(50);
    }
    qint64 page = 0;
    sqlite3_stmt *statement = nullptr;
    // dbstat lists the pages of each table. OFFSET 1 takes the second leaf in page order; a table
    // with one leaf, or an SQLite built without dbstat, gives no row and leaves page at 0.
    if (rc == SQLITE_OK &&
        sqlite3_prepare_v2(other,
                           "SELECT pageno FROM dbstat WHERE name = 'email_messages' AND pagetype = 'leaf' "
                           "ORDER BY pageno LIMIT 1 OFFSET 1",
                           -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        page = sqlite3_column_int64(statement, 0);
    // The statement goes before the connection, since sqlite3_close refuses while one is open;
    // finalizing a null statement does nothing.
    sqlite3_finalize(statement);
    sqlite3_close(other);
    QFile f(path);
    // Pages count from 1, so with the 4096-byte pages taken here page 7 begins at byte 6 * 4096 =
    // 24576. Values below 2 are refused: 0 means no page was found, and page 1 holds the database
    // header.
    if (page < 2 || !f.open(QIODevice::ReadWrite) || !f.seek((page - 1) * 4096))
        return false;
    return f.write(QByteArray(4096, '\x5a')) == 4096;
}

// The window showing a message; then a page of the file breaks, a read meets it, and the window
// shows what it shows for a damaged database.
class DamagedScene : public QWidget
{
public:
    // The scene breaks its database file, so it has a fixture and environment of its own and
    // leaves the context's fixture untouched.
    explicit DamagedScene(ScreenshotContext &) : m_fixture(std::make_unique<UiTestFixture>())
    {
        setAutoFillBackground(true);
        m_seed = m_fixture->seed(60);
        m_env = std::make_unique<MainViewEnvironment>(*m_fixture);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        ui::EmailView::Dependencies d;
        d.services = m_env->services();
        d.defaults = &m_fixture->defaults();
        m_view = new ui::EmailView(d, this);
        layout->addWidget(m_view);
        m_loading = m_env->loadInbox(&m_view->viewModel(), m_seed);
    }

    // Three phases, told apart by m_broken and m_read: load the inbox and break the page, wait and
    // read the table, then wait for the view model to report the damage.
    bool ready()
    {
        EmailViewModel &vm = m_view->viewModel();
        if (!m_broken) {
            if (vm.displayedMessages().size() < 8 || !m_loading.isReady())
                return false;
            vm.selectMessage(vm.displayedMessages().at(0));
            // A failed attempt leaves m_broken false, so the next call selects the message and
            // tries again. The clock starts anew with each attempt.
            m_broken = breakMessagePage(m_fixture->database().path());
            m_since.start();
            return false;
        }
        // The database gives its page cache back once idle, so the read then goes to the file.
        if (!m_read) {
            if (m_since.elapsed() < 1600)
                return false;
            // Set before the read, which is expected to throw, so the read is made once. Selecting
            // every row without a condition walks the table's leaf pages and so reaches the broken
            // one; the exception is dropped because the scene looks at the view model's reaction.
            m_read = true;
            try {
                m_fixture->database().read(
                    [](SqliteConnection &c) { c.query(QStringLiteral("SELECT * FROM email_messages")); });
            } catch (const std::exception &) {
            }
            return false;
        }
        // Once 15 s have passed since the break, the scene counts as ready even if no damage was
        // reported, so this last phase cannot wait forever.
        return vm.isStoreDamaged() || m_since.elapsed() > 15000;
    }

private:
    // Declared before m_env, which refers to it: members are destroyed in reverse order, so the
    // environment goes first.
    std::unique_ptr<UiTestFixture> m_fixture;
    MailSeedResult m_seed;
    std::unique_ptr<MainViewEnvironment> m_env;
    ui::EmailView *m_view = nullptr;
    QCoro::Task<> m_loading;
    QElapsedTimer m_since;
    bool m_broken = false;
    bool m_read = false;
};

} // namespace

ORVELLE_SCREENSHOT(mainDamaged,
                   (ScreenshotEntry{QStringLiteral("main-damaged"), QSize(1280, 800),
                                    [](ScreenshotContext &c) -> QWidget * { return new DamagedScene(c); },
                                    [](QWidget *w) { return static_cast<DamagedScene *>(w)->ready(); }}))

// ---- The sidebar ----

#include "store/email_store.h"
#include "ui/mainwindow/main_view_sidebar_widget.h"
#include "ui/mainwindow/persistent_three_column_split_view.h"

namespace {

// A third account, so the tree shows three (one of them private and locked).
QCoro::Task<> addThirdAccount(EmailStore &store)
{
    // The id is derived from a fixed name, so a second call over the same store finds the account
    // and adds nothing.
    const QUuid id = MailSeed::stableId(QStringLiteral("account:third"));
    if (store.account(id))
        co_return;
    EmailAccount a({.id = id,
                    .emailAddress = QStringLiteral("team@example.org"),
                    .displayName = QStringLiteral("Team"),
                    .imapHost = QStringLiteral("imap.example.org"),
                    .smtpHost = QStringLiteral("smtp.example.org"),
                    .applyPreset = false});
    auto adding = store.addAccount(a);
    co_await adding;
}

// The window's sidebar column as the window draws it.
class SidebarScene : public QLabel
{
public:
    enum class Mode { accounts, emptyFolders, noAccount };
    // The window is a separate top-level object, shown so that it gets its real layout; this label
    // only displays a picture of its sidebar. For the mode without accounts the scene uses a
    // fixture of its own that it never seeds.
    SidebarScene(ScreenshotContext &c, Mode mode) : m_mode(mode)
    {
        setAlignment(Qt::AlignTop | Qt::AlignLeft);
        setAutoFillBackground(true);
        UiTestFixture *fixture = &c.fixture;
        if (mode == Mode::noAccount) {
            m_ownFixture = std::make_unique<UiTestFixture>();
            m_ownEnvironment = std::make_unique<MainViewEnvironment>(*m_ownFixture);
            fixture = m_ownFixture.get();
        }
        ui::EmailView::Dependencies d;
        d.services = mode == Mode::noAccount ? m_ownEnvironment->services() : environment(c.fixture).services();
        d.defaults = &fixture->defaults();
        m_view = std::make_unique<ui::EmailView>(d);
        m_view->resize(1280, 800);
        m_view->show();
        if (mode != Mode::noAccount)
            m_loading = load(c);
    }

    // The view model may take up the third account later than the store does, so the count is
    // checked besides m_loaded. After staging one more call is needed, which gives the sidebar a
    // chance to update before it is grabbed.
    bool ready()
    {
        if (m_mode != Mode::noAccount && (!m_loaded || m_view->viewModel().accounts().size() < 3))
            return false;
        if (!m_staged) {
            m_staged = true;
            if (m_mode == Mode::emptyFolders)
                m_view->viewModel().setShowEmptyFolders(true);
            return false;
        }
        QWidget *sidebar = m_view->split()->sidebar();
        setPixmap(sidebar->grab());
        return true;
    }

private:
    // The third account is added before loadInbox, which then makes the view model load its
    // accounts. The coroutine keeps references to the context and this scene, so both must last
    // until m_loaded is set.
    QCoro::Task<> load(ScreenshotContext &c)
    {
        EmailStore &store = c.fixture.store();
        co_await addThirdAccount(store);
        co_await environment(c.fixture).loadInbox(&m_view->viewModel(), c.seed);
        m_loaded = true;
    }

    Mode m_mode;
    // The view is declared after the fixture and environment it may use, so it is destroyed before
    // them.
    std::unique_ptr<UiTestFixture> m_ownFixture;
    std::unique_ptr<MainViewEnvironment> m_ownEnvironment;
    std::unique_ptr<ui::EmailView> m_view;
    QCoro::Task<> m_loading;
    bool m_loaded = false;
    bool m_staged = false;
};

ScreenshotEntry sidebarEntry(const char *name, SidebarScene::Mode mode)
{
    return {QString::fromLatin1(name), QSize(300, 800),
            [mode](ScreenshotContext &c) -> QWidget * { return new SidebarScene(c, mode); },
            [](QWidget *w) { return static_cast<SidebarScene *>(w)->ready(); }};
}

} // namespace

ORVELLE_SCREENSHOT(mainSidebar, sidebarEntry("main-sidebar", SidebarScene::Mode::accounts))
ORVELLE_SCREENSHOT(mainSidebarEmpty, sidebarEntry("main-sidebar-empty-folders", SidebarScene::Mode::emptyFolders))
ORVELLE_SCREENSHOT(mainSidebarNoAccount, sidebarEntry("main-sidebar-no-account", SidebarScene::Mode::noAccount))

// ---- The list pane ----

#include "ui/mainwindow/message_list_pane.h"

namespace {

// The window's middle column as the window draws it.
class ListPaneScene : public QLabel
{
public:
    enum class Mode { inbox, conversations, multiSelect, emptyVirtual, locked };
    // As in the sidebar scene, a window of its own is laid out and a picture of one column is
    // shown. m_env and m_fixture point to either the shared pair or the scene's own, so load()
    // works the same for both.
    ListPaneScene(ScreenshotContext &c, Mode mode) : m_mode(mode), m_context(c), m_seed(c.seed)
    {
        setAlignment(Qt::AlignTop | Qt::AlignLeft);
        setAutoFillBackground(true);
        UiTestFixture *fixture = &c.fixture;
        MainViewEnvironment *env = &environment(c.fixture);
        if (mode == Mode::emptyVirtual) {
            // A mailbox with no attachment mail, so the virtual folder is empty as the program lists it.
            m_ownFixture = std::make_unique<UiTestFixture>();
            // m_seed now names this fixture's accounts and folders, which load() uses instead of
            // the context's.
            m_seed = m_ownFixture->seed(0);
            m_ownEnvironment = std::make_unique<MainViewEnvironment>(*m_ownFixture);
            fixture = m_ownFixture.get();
            env = m_ownEnvironment.get();
        }
        ui::EmailView::Dependencies d;
        d.services = env->services();
        d.defaults = &fixture->defaults();
        m_env = env;
        m_fixture = fixture;
        m_view = std::make_unique<ui::EmailView>(d);
        m_view->resize(1280, 800);
        m_view->show();
        m_loading = load();
    }

    bool ready()
    {
        if (!m_loaded)
            return false;
        EmailViewModel &vm = m_view->viewModel();
        if (!m_staged) {
            m_staged = true;
            switch (m_mode) {
            case Mode::inbox:
                vm.selectMessage(vm.displayedMessages().at(1));
                break;
            case Mode::conversations:
                vm.setViewMode(EmailViewModel::ViewMode::thread);
                break;
            case Mode::multiSelect: {
                vm.setIsMultiSelectMode(true);
                const auto &shown = vm.displayedMessages();
                vm.setSelectedMessageIds({shown.at(0).id, shown.at(2).id, shown.at(3).id});
                break;
            }
            case Mode::emptyVirtual:
                vm.selectVirtualFolder(EmailVirtualFolderKind::attachments);
                break;
            case Mode::locked:
                vm.setSelectedAccountId(m_context.seed.privateAccount);
                break;
            }
            return false;
        }
        // Calls made while loading do not count, because || stops at the first test. After
        // staging, the first two idle calls bring m_frames to 1 and 2 and return false; the third
        // goes on to the picture.
        if (vm.isLoading() || ++m_frames < 3)
            return false;
        // The picture is the column at the width the window gives it, with nothing of the scene beside it.
        QWidget *column = m_view->split()->messageList();
        setPixmap(column->grab());
        resize(column->size());
        return true;
    }

private:
    QCoro::Task<> load()
    {
        co_await m_env->loadInbox(&m_view->viewModel(), m_seed);
        // selectFolder takes the folder's full record, so it is looked up by id. m_loaded is set
        // only after that, so staging starts from the inbox.
        for (const EmailFolder &f : m_fixture->store().folders(m_seed.account))
            if (f.id == m_seed.inbox)
                m_view->viewModel().selectFolder(f);
        m_loaded = true;
    }

    Mode m_mode;
    ScreenshotContext &m_context;
    MailSeedResult m_seed;
    std::unique_ptr<UiTestFixture> m_ownFixture;
    std::unique_ptr<MainViewEnvironment> m_ownEnvironment;
    UiTestFixture *m_fixture = nullptr;
    MainViewEnvironment *m_env = nullptr;
    std::unique_ptr<ui::EmailView> m_view;
    QCoro::Task<> m_loading;
    bool m_loaded = false;
    bool m_staged = false;
    int m_frames = 0;
};

ScreenshotEntry listPaneEntry(const char *name, ListPaneScene::Mode mode)
{
    return {QString::fromLatin1(name), QSize(400, 800),
            [mode](ScreenshotContext &c) -> QWidget * { return new ListPaneScene(c, mode); },
            [](QWidget *w) { return static_cast<ListPaneScene *>(w)->ready(); }};
}

} // namespace

ORVELLE_SCREENSHOT(mainListInbox, listPaneEntry("main-list-inbox", ListPaneScene::Mode::inbox))
ORVELLE_SCREENSHOT(mainListConversations, listPaneEntry("main-list-conversations", ListPaneScene::Mode::conversations))
ORVELLE_SCREENSHOT(mainListMulti, listPaneEntry("main-list-multiselect", ListPaneScene::Mode::multiSelect))
ORVELLE_SCREENSHOT(mainListEmptyVirtual, listPaneEntry("main-list-empty-virtual", ListPaneScene::Mode::emptyVirtual))
ORVELLE_SCREENSHOT(mainListLocked, listPaneEntry("main-list-locked", ListPaneScene::Mode::locked))
