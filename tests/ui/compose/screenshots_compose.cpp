// Screenshots of the compose window's blocks: attachment rows, the signature menu, the HTML
// signature preview and a focused subject row.
#include "database/contact_store.h"
#include "platform/clock.h"
#include "receive/undo_send_manager.h"
#include "screenshot_registry.h"
#include "store/email_store.h"
#include "ui/common/ui_text.h"
#include "ui/compose/compose_attachment_rows.h"
#include "ui/compose/compose_header_row.h"
#include "ui/compose/compose_layout_metrics.h"
#include "ui/compose/compose_signatures.h"
#include "ui/compose/email_compose_window_view.h"
#include "ui/compose/recipient_token_field.h"
#include "ui/compose/schedule_picker_sheet.h"
#include "ui/compose/undo_send_toast.h"
#include "ui/reader/email_body_web_view.h"
#include "ui_test_fixture.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Puts content on a new page with the compose window's own insets and spacing, so a block is drawn
// with the margins it has in use. The page becomes the parent of content and deletes it. The
// stretch at the end takes the spare height, which keeps the block at the top instead of spreading
// it over the picture.
QWidget *padded(QWidget *content)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    namespace M = ui::ComposeLayoutMetrics;
    layout->setContentsMargins(M::contentHorizontalInset, M::contentVerticalInset, M::contentHorizontalInset,
                               M::contentVerticalInset);
    layout->setSpacing(M::contentSpacing);
    content->setParent(page);
    layout->addWidget(content);
    layout->addStretch(1);
    return page;
}

// Rows of four file types, one with a Chinese name, each with a size of a different magnitude.
QWidget *attachmentRows(ScreenshotContext &)
{
    QList<EmailAttachment> list;
    const QList<std::pair<QString, QString>> files{{QStringLiteral("季度报告.pdf"), QStringLiteral("application/pdf")},
                                                   {QStringLiteral("photo.jpg"), QStringLiteral("image/jpeg")},
                                                   {QStringLiteral("notes.txt"), QStringLiteral("text/plain")},
                                                   {QStringLiteral("archive.zip"), QStringLiteral("application/zip")}};
    qint64 size = 1800;
    for (const auto &[name, mime] : files) {
        EmailAttachment a;
        a.filename = name;
        a.mimeType = mime;
        // Each size is 37 times the one before: 66,600, then 2,464,200, then 91,175,400, then
        // 3,373,489,800 bytes. The rows so run from kilobytes to gigabytes, and the last value no
        // longer fits a signed 32-bit integer, which is why the running size is a qint64.
        a.size = size *= 37;
        list.append(a);
    }
    auto *section = new ui::AttachmentsSection;
    section->setAttachments(list);
    return padded(section);
}

QWidget *signatureMenu(ScreenshotContext &)
{
    ui::ComposeSignatureState state;
    // In a Qt menu text a single ampersand marks a shortcut letter, so the name with an ampersand
    // shows in the picture whether it is drawn as written.
    for (const QString &name : {QStringLiteral("工作签名"), QStringLiteral("R&D team"), QStringLiteral("Personal")}) {
        EmailSignature s;
        s.id = QUuid::createUuid();
        s.name = name;
        state.signatures.append(s);
    }
    // The middle entry is the selected one, so the picture has unselected entries on both sides of
    // it to compare with.
    state.selectedSignatureId = state.signatures.at(1).id;
    auto *menu = new QMenu;
    ui::fillSignatureMenu(*menu, state, {});
    // A QMenu is a popup window by default. As a plain widget it can sit in the page's layout and
    // be grabbed together with it.
    menu->setWindowFlags(Qt::Widget);
    return padded(menu);
}

// Shows an HTML signature in the real web view. Rendering ends some time after this returns, so
// the picture needs the readiness test previewLoaded.
QWidget *signaturePreview(ScreenshotContext &c)
{
    auto *preview = new ui::SignaturePreview(
        QStringLiteral(
            "<table><tr><td style=\"padding-right:12px;border-right:2px solid #4a7bd0\"><b>Ann Lee</b><br>"
            "Product lead</td><td style=\"padding-left:12px\">ann@example.org<br>+49 30 1234 567</td></tr></table>"),
        c.fixture.preferences());
    // The signal is turned into a property on the view, which previewLoaded reads later. It is
    // connected before control returns to the event loop, so a render that finishes there is not
    // missed. With no web view in the preview the property is never set, and previewLoaded stays
    // false.
    if (auto *body = preview->findChild<ui::EmailBodyWebView *>())
        QObject::connect(body, &ui::EmailBodyWebView::renderFinished, body,
                         [body] { body->setProperty("loadedOnce", true); });
    return padded(preview);
}

// Two header rows, the sender above the subject, with the focus on the subject. The order of
// creation matters: the readiness test of this picture takes the second row it finds.
QWidget *focusedHeaderRow(ScreenshotContext &)
{
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ui::ComposeLayoutMetrics::contentSpacing);
    auto *from = new ui::ComposeHeaderRow(ui::text(QStringLiteral("compose.senderAccount"), QStringLiteral("发件账号")), column);
    auto *sender = new QLineEdit(QStringLiteral("Ann Lee <ann@example.org>"), from);
    sender->setFrame(false);
    from->addField(sender);
    auto *subjectRow =
        new ui::ComposeHeaderRow(ui::text(QStringLiteral("compose.subject"), QStringLiteral("主题")), column);
    auto *subject = new QLineEdit(QStringLiteral("Quarterly plan"), subjectRow);
    subject->setFrame(false);
    subjectRow->addField(subject);
    // Ties the row's focus border to the line edit inside it; the readiness test later asks the
    // row, not the edit, whether it shows focus.
    subjectRow->setFocusBorderField(subject);
    layout->addWidget(from);
    layout->addWidget(subjectRow);
    // Without a window manager the window is made active by hand, so the field can take focus.
    QTimer::singleShot(0, subject, [subject] {
        // Runs from the event loop, after the column has been handed over. The window is looked up
        // only here, because the column has no final window while it is being built. With subject
        // as the context object, the timer does nothing if the edit is deleted first.
        QApplication::setActiveWindow(subject->window());
        subject->setFocus(Qt::OtherFocusReason);
    });
    return padded(column);
}

// Recipient rows: valid chips, an invalid one, and the suggestions open under the To row.
QWidget *recipientRows(ScreenshotContext &context)
{
    {
        // This store only writes the contacts and ends with the block, before the page creates the
        // one its fields use.
        ContactStore seeding(context.fixture.database());
        const QList<std::pair<QString, QString>> rows{
            {QStringLiteral("Alice Wong"), QStringLiteral("alice@example.org")},
            {QStringLiteral("Alan Park"), QStringLiteral("alan@example.org")},
            {QString(), QStringLiteral("al.team@example.net")}};
        qint64 frequency = 6;
        // The frequencies fall 6, 5, 4 in list order, so the contacts are not tied. Each row has a
        // name or an address that begins with "al", the text typed below.
        for (const auto &[name, email] : rows) {
            StoredContact c;
            c.id = QUuid::createUuid();
            // The contact without a name keeps its name unset rather than set to an empty string.
            if (!name.isEmpty())
                c.name = name;
            c.email = email;
            c.frequency = frequency--;
            seeding.saveContact(c);
        }
    }
    auto *page = new QWidget;
    // Both recipient fields share this store, and as a child of the page it lives as long as the
    // page does.
    auto *contacts = new ContactStore(context.fixture.database(), page);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(28, 22, 28, 22);
    layout->setSpacing(14);
    auto *to =
        new ui::RecipientTokenField(ui::text(QStringLiteral("compose.to"), QStringLiteral("收件人")), contacts, page);
    EmailContact ann;
    ann.name = QStringLiteral("Ann Lee");
    ann.email = QStringLiteral("ann@example.org");
    EmailContact bob;
    bob.email = QStringLiteral("bob@example.org");
    to->setContacts({ann, bob});
    auto *cc =
        new ui::RecipientTokenField(ui::text(QStringLiteral("compose.cc"), QStringLiteral("抄送")), contacts, page);
    EmailContact broken;
    // The domain has no dot; this is the address meant to give the invalid chip.
    broken.email = QStringLiteral("carol@example");
    cc->setContacts({broken});
    layout->addWidget(to);
    layout->addWidget(cc);
    layout->addStretch(1);
    // Focus comes first and the text second, since the suggestions belong to an input that is
    // being typed in. Both wait for the event loop, when the field has its final window.
    QTimer::singleShot(0, to, [to] {
        QApplication::setActiveWindow(to->window());
        to->input()->setFocus(Qt::OtherFocusReason);
        to->input()->setText(QStringLiteral("al"));
    });
    return page;
}

// Readiness test for the signature preview. A page without a web view, or a view that has not
// finished rendering, gives false: an unset property reads as an invalid QVariant, whose toBool()
// is false.
bool previewLoaded(QWidget *w)
{
    auto *body = w->findChild<ui::EmailBodyWebView *>();
    return body && body->property("loadedOnce").toBool();
}

} // namespace

ORVELLE_SCREENSHOT(composeRecipientRows,
                   {QStringLiteral("compose-recipient-rows"), QSize(640, 360), recipientRows, [](QWidget *w) {
                        // The To field is created before the Cc field, so it is the one this
                        // search is expected to meet first. Exchanging the two would make the test
                        // wait for suggestions on the wrong field.
                        auto *to = w->findChild<ui::RecipientTokenField *>();
                        return to && to->showsSuggestions();
                    }})
ORVELLE_SCREENSHOT(composeAttachmentRows,
                   {QStringLiteral("compose-attachment-rows"), QSize(560, 300), attachmentRows, {}})
ORVELLE_SCREENSHOT(composeSignatureMenu, {QStringLiteral("compose-signature-menu"), QSize(320, 240), signatureMenu, {}})
ORVELLE_SCREENSHOT(composeSignaturePreview,
                   {QStringLiteral("compose-signature-preview"), QSize(560, 260), signaturePreview, previewLoaded})
ORVELLE_SCREENSHOT(composeFocusedHeaderRow,
                   {QStringLiteral("compose-header-row-focused"), QSize(560, 180), focusedHeaderRow, [](QWidget *w) {
                        // Index 1 is the subject row. value() gives a null pointer when there are
                        // fewer than two rows, so the test answers false instead of reading past
                        // the end of the list.
                        auto *row = w->findChildren<ui::ComposeHeaderRow *>().value(1);
                        return row && row->showsFocus();
                    }})

// The compose window of each kind, the schedule sheet, the undo toast and the action bar while
// sending, over the seeded store.
namespace {

// Makes a view model over the fixture's store and preferences, with the seeded account selected.
// The owner deletes it. The accounts are loaded only if the store has none yet, and waitFor blocks
// until they are there, because the next step copies them into the view model. Selecting the
// account comes last, when the list that contains it is set.
EmailViewModel *composeViewModel(ScreenshotContext &context, QObject *owner)
{
    EmailViewModel::Services s;
    s.store = &context.fixture.store();
    s.preferences = &context.fixture.preferences();
    s.testHost = true;
    auto *vm = new EmailViewModel(s, owner);
    if (context.fixture.store().accounts().isEmpty())
        QCoro::waitFor(context.fixture.store().loadAccounts());
    vm->setAccounts(context.fixture.store().accounts());
    vm->setSelectedAccountId(context.seed.account);
    return vm;
}

// Takes a message from the seeded inbox. If the store returns none, a handmade one with account,
// sender, subject and text stands in, so replies and drafts still have something to start from.
EmailMessage seededMessage(ScreenshotContext &context)
{
    QList<EmailMessage> inbox = context.fixture.store().messages(context.seed.inbox, 1);
    if (!inbox.isEmpty())
        return inbox.first();
    EmailMessage m;
    m.accountId = context.seed.account;
    m.subject = QStringLiteral("Quarterly plan");
    m.from.email = QStringLiteral("sam@example.org");
    m.textBody = QStringLiteral("Can you send the figures?");
    return m;
}

// Builds a compose window of the given kind in three steps: the view model is brought into the
// state for that kind, the window is constructed over it, and then the fields or the sending state
// are filled in. The caller owns the returned window; the window takes its view model along when
// it is destroyed.
QWidget *composeWindow(ScreenshotContext &context, ui::ComposeSlot::Kind kind, bool sending = false)
{
    // The window takes the view model by reference and does not own it here, so a plain object
    // holds it until the window is gone.
    auto *holder = new QObject;
    EmailViewModel *vm = composeViewModel(context, holder);
    EmailMessage m = seededMessage(context);
    if (kind == ui::ComposeSlot::Kind::replyAll) {
        // Reply-all answers the other recipients too: the message went to more than the account.
        m.to.append(EmailContact(QStringLiteral("Ann Lee"), QStringLiteral("ann@example.org")));
        m.cc = {EmailContact(QStringLiteral("Ravi Menon"), QStringLiteral("ravi@example.net")),
                EmailContact(std::nullopt, QStringLiteral("team@example.org"))};
    }
    switch (kind) {
    case ui::ComposeSlot::Kind::newMessage:
        vm->startNewMessage();
        break;
    case ui::ComposeSlot::Kind::draft: {
        EmailMessage draft = m;
        draft.isDraft = true;
        draft.subject = QStringLiteral("Notes for Friday");
        vm->editDraft(draft);
        break;
    }
    // Reply, reply-all and forward come here. The result of replyType is dereferenced unchecked,
    // so a kind added later needs a reply type or a case of its own above.
    default:
        vm->makeReplyDraft(m, *ui::ComposeSlot::replyType(kind));
    }
    // A new message has no source message; the other kinds pass the one their draft was made from.
    auto *window = new ui::EmailComposeWindowView(
        *vm, kind, kind == ui::ComposeSlot::Kind::newMessage ? std::nullopt : std::optional<EmailMessage>(m));
    // destroyed is emitted from the base destructor, after the window's own destructor has run,
    // and deleteLater waits for the event loop on top of that. The view model therefore outlives
    // the window that refers to it.
    QObject::connect(window, &QObject::destroyed, holder, &QObject::deleteLater);
    if (kind == ui::ComposeSlot::Kind::newMessage) {
        // The fields are filled through the session, the same way the window itself works on them,
        // and only after the window has created it.
        EmailContact to;
        to.name = QStringLiteral("Ann Lee");
        to.email = QStringLiteral("ann@example.org");
        window->session().setToContacts({to});
        window->session().setSubjectText(QStringLiteral("Quarterly plan"));
        window->session().setBodyText(QStringLiteral("Hello Ann,\n\nthe figures are attached.\n"));
    }
    if (sending) {
        // Only the state of a send is set: the flag, the progress at one half and the status text.
        // No message is sent, so the picture cannot move on while it is taken.
        vm->setIsSendingCompose(true);
        vm->setSendProgress(0.5);
        vm->setSendStatusText(ui::text(QStringLiteral("send.status.sending"), QStringLiteral("正在发送...")));
    }
    // Filling in the fields can leave an autosave pending. It is cancelled so that no draft is
    // written into the fixture's database after the window is built.
    window->session().cancelAutoSave();
    return window;
}

// The sheet opens one hour after the current time of the clock. The fixture fixes that clock, so
// the date and time in the picture do not depend on when it is taken.
QWidget *scheduleSheet(ScreenshotContext &)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *sheet = new ui::SchedulePickerSheet(clock::now().addSecs(3600), {}, page);
    // As a plain widget the sheet is laid out in the page instead of opening as a window of its
    // own.
    sheet->setWindowFlags(Qt::Widget);
    layout->addWidget(sheet, 0, Qt::AlignCenter);
    return page;
}

// Schedules a message with an undo manager so that the toast appears. The page owns both objects,
// and the toast is found again through the page, which is why the local pointer is not used
// further.
QWidget *undoToast(ScreenshotContext &)
{
    auto *page = new QWidget;
    // The page has no layout, so it gets its size by hand, before the toast is created as its
    // child.
    page->resize(720, 200);
    auto *manager = new UndoSendManager(page);
    // The toast must exist before schedule() is called, so that it is there to react when the
    // manager takes the message.
    auto *toast = new ui::UndoSendToast(manager, page);
    Q_UNUSED(toast);
    EmailContact to;
    to.email = QStringLiteral("ann@example.org");
    manager->schedule(EmailAccount(), {to}, {}, {}, QStringLiteral("Quarterly plan"), QStringLiteral("b"), std::nullopt,
                      {}, QUuid::createUuid(), std::nullopt, std::nullopt, 10);
    return page;
}

// The action bar alone, below a window that stays alive (hidden) for it. The bar goes back to its
// window before the page ends, so the window never outlives a bar it still points to.
class BarPage : public QWidget
{
public:
    // Takes the bar out of its window and makes it a child of this page. The window itself is not
    // shown or reparented, only remembered.
    BarPage(QWidget *window, QWidget *bar) : m_window(window), m_bar(bar)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        bar->setParent(this);
        layout->addWidget(bar);
    }
    // This body runs before the QWidget destructor deletes the page's children, so the bar can
    // still be handed back here. Deleting the window then deletes the bar with it. If the window
    // is already gone, the delete acts on null and the bar goes with the page.
    ~BarPage() override
    {
        if (m_bar && m_window)
            m_bar->setParent(m_window);
        delete m_window.data();
    }

private:
    // QPointer turns null when its object is deleted elsewhere, so the destructor can tell what is
    // left to clean up.
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_bar;
};

// The cast holds because composeWindow creates exactly this type on every path. If no bar with
// that name is found, the whole window is returned, so there is still a widget to draw.
QWidget *actionBar(ScreenshotContext &context, bool polishing)
{
    auto *window = static_cast<ui::EmailComposeWindowView *>(composeWindow(context, ui::ComposeSlot::Kind::newMessage));
    // The polishing flag is set on the view model alone; no request goes out, so the busy state
    // stays as it is.
    if (polishing)
        window->session().viewModel().setIsPolishingCompose(true);
    QWidget *bar = window->findChild<QWidget *>(QStringLiteral("composeActionBar"));
    if (!bar)
        return window;
    return new BarPage(window, bar);
}

// One of the bar's menus (schedule, AI polish), drawn in place.
QWidget *actionBarMenu(ScreenshotContext &context, const QString &button)
{
    // The menu is taken from a real compose window, so its entries are those the window built. A
    // missing button or a button without a menu returns the window itself.
    auto *window = static_cast<ui::EmailComposeWindowView *>(composeWindow(context, ui::ComposeSlot::Kind::newMessage));
    auto *tool = window->findChild<QToolButton *>(button);
    QMenu *menu = tool ? tool->menu() : nullptr;
    if (!menu)
        return window;
    // The menu is detached from its old parent and becomes a plain widget, so that padded() can
    // place it on the page like any other block.
    menu->setParent(nullptr);
    menu->setWindowFlags(Qt::Widget);
    QWidget *page = padded(menu);
    // The window was never shown and has no parent, so nothing else would delete it. It stays
    // alive as long as the page, because the menu came from it, and goes when the page is
    // destroyed.
    QObject::connect(page, &QObject::destroyed, window, &QObject::deleteLater);
    return page;
}

} // namespace

// The registry calls a builder with the context alone, so small lambdas add the extra argument of
// the shared builders. Empty braces in the last place mean the picture has no readiness test.
ORVELLE_SCREENSHOT(composeActionBarIdle,
                   {QStringLiteral("compose-action-bar-idle"),
                    QSize(1100, 64),
                    [](ScreenshotContext &c) { return actionBar(c, false); },
                    {}})
ORVELLE_SCREENSHOT(composeActionBarPolishing,
                   {QStringLiteral("compose-action-bar-polishing"),
                    QSize(1100, 64),
                    [](ScreenshotContext &c) { return actionBar(c, true); },
                    {}})
ORVELLE_SCREENSHOT(composeScheduleMenu,
                   {QStringLiteral("compose-schedule-menu"),
                    QSize(320, 260),
                    [](ScreenshotContext &c) { return actionBarMenu(c, QStringLiteral("scheduleMenu")); },
                    {}})
ORVELLE_SCREENSHOT(composeAIMenu,
                   {QStringLiteral("compose-ai-menu"),
                    QSize(320, 240),
                    [](ScreenshotContext &c) { return actionBarMenu(c, QStringLiteral("aiMenu")); },
                    {}})
ORVELLE_SCREENSHOT(composeWindowNew,
                   {QStringLiteral("compose-window-new"),
                    QSize(1100, 720),
                    [](ScreenshotContext &c) { return composeWindow(c, ui::ComposeSlot::Kind::newMessage); },
                    {}})
ORVELLE_SCREENSHOT(composeWindowReply,
                   {QStringLiteral("compose-window-reply"),
                    QSize(1100, 720),
                    [](ScreenshotContext &c) { return composeWindow(c, ui::ComposeSlot::Kind::reply); },
                    {}})
ORVELLE_SCREENSHOT(composeWindowReplyAll,
                   {QStringLiteral("compose-window-reply-all"),
                    QSize(1100, 720),
                    [](ScreenshotContext &c) { return composeWindow(c, ui::ComposeSlot::Kind::replyAll); },
                    {}})
ORVELLE_SCREENSHOT(composeWindowForward,
                   {QStringLiteral("compose-window-forward"),
                    QSize(1100, 720),
                    [](ScreenshotContext &c) { return composeWindow(c, ui::ComposeSlot::Kind::forward); },
                    {}})
ORVELLE_SCREENSHOT(composeWindowDraft,
                   {QStringLiteral("compose-window-draft"),
                    QSize(1100, 720),
                    [](ScreenshotContext &c) { return composeWindow(c, ui::ComposeSlot::Kind::draft); },
                    {}})
ORVELLE_SCREENSHOT(composeWindowSending,
                   {QStringLiteral("compose-action-bar-sending"),
                    QSize(1100, 720),
                    [](ScreenshotContext &c) { return composeWindow(c, ui::ComposeSlot::Kind::newMessage, true); },
                    {}})
ORVELLE_SCREENSHOT(composeScheduleSheet, {QStringLiteral("compose-schedule-sheet"), QSize(420, 480), scheduleSheet, {}})
// The toast fades and slides in: the picture waits until it has arrived.
ORVELLE_SCREENSHOT(composeUndoToast, {QStringLiteral("compose-undo-toast"), QSize(720, 200), undoToast, [](QWidget *w) {
                       // Three things must hold: the toast has an opacity effect, the opacity has
                       // reached 1, and no property animation is left below the toast. The last
                       // one covers a slide that ends after the fade; it relies on finished
                       // animations being deleted, not kept for reuse.
                       auto *toast = w->findChild<ui::UndoSendToast *>();
                       auto *effect = toast ? qobject_cast<QGraphicsOpacityEffect *>(toast->graphicsEffect()) : nullptr;
                       return effect && effect->opacity() >= 1.0 && !toast->findChild<QPropertyAnimation *>();
                   }})
