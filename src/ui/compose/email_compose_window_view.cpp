/*
 * Builds the window in which one mail is written and keeps it in step with a ComposeSession, which
 * holds the recipients, subject, body and sender. User input goes from a widget into the session,
 * and the session's signals bring the result back through syncFromSession and the refresh methods,
 * which write to a widget when it differs. Sending, saving, polishing and importing run as
 * coroutines whose continuations refresh the controls. A process-wide table maps draft ids to open
 * windows, so openComposeWindow can raise a window instead of opening a second one for the same
 * draft. The view model's draft slot has to be filled before a window is constructed, because the
 * constructor reads it.
 */
#include "ui/compose/email_compose_window_view.h"

#include "platform/clock.h"
#include "platform/log.h"
#include "ui/common/skin_colors.h"
#include "ui/common/skin_style.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/ui_text.h"
#include "ui/compose/compose_attachment_rows.h"
#include "ui/compose/compose_attachments.h"
#include "ui/compose/compose_header_row.h"
#include "ui/compose/compose_layout_metrics.h"
#include "ui/compose/recipient_token_field.h"
#include "ui/compose/schedule_picker_sheet.h"
#include "ui/compose/selectable_text_editor.h"
#include "ui/compose/template_picker_menu.h"
#include "ui/signatures/template_management_view.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <tuple>

namespace orvelle::ui {

namespace M = ComposeLayoutMetrics;

namespace {

constexpr char component[] = "EmailComposeWindow";

// The table lives in a function-local static, so it is created on first use. It holds QPointers
// and owns nothing: a window that is gone reads as null even if its entry were still there. The
// constructor adds the entry and the destructor takes it out.
QHash<QUuid, QPointer<EmailComposeWindowView>> &openWindows()
{
    static QHash<QUuid, QPointer<EmailComposeWindowView>> windows;
    return windows;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

QToolButton *formatButton(const QString &symbol, const QString &key, const QString &fallback, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setIcon(symbolIcon(symbol));
    b->setFixedSize(M::formatButtonWidth, 26);
    b->setAutoRaise(true);
    // Without a focus policy a click leaves the keyboard focus in the editor, so the user can go
    // on typing right after formatting.
    b->setFocusPolicy(Qt::NoFocus);
    const QString tip = ui::text(key, fallback);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    return b;
}

// A small spinning arc: the indeterminate indicator a button shows in place of its label while its
// work runs (a flat bar of a few pixels reads as a dash).
class BusySpinner : public QProgressBar
{
public:
    // The timer advances the arc by 30 degrees every 80 ms, so twelve steps make a full turn in
    // just under a second. It runs only between show and hide, and a hidden spinner costs no
    // wake-ups.
    explicit BusySpinner(QWidget *parent) : QProgressBar(parent)
    {
        // A range of 0 to 0 is how QProgressBar marks work of unknown length. The drawing below
        // ignores it, but the widget still counts as a busy indicator for whoever queries it as a
        // progress bar.
        setRange(0, 0);
        setTextVisible(false);
        setFixedSize(16, 16);
        m_timer.setInterval(80);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // The angle stays within 0 to 330: from 330 the next step gives 360 % 360 = 0.
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        QProgressBar::showEvent(event);
        m_timer.start();
    }
    void hideEvent(QHideEvent *event) override
    {
        QProgressBar::hideEvent(event);
        m_timer.stop();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor track = palette().color(QPalette::ButtonText);
        track.setAlphaF(0.2f);
        // The inset of 2 pixels keeps the 2 pixel wide pen, which is centred on the outline,
        // inside the widget; otherwise its outer half would be clipped.
        const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
        p.setPen(QPen(track, 2));
        p.drawEllipse(ring);
        p.setPen(QPen(palette().color(QPalette::Highlight), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // The minus sign makes the arc turn clockwise: at m_angle 30 it starts at -480 and spans
        // 1600, which is 100 degrees.
        p.drawArc(ring, -m_angle * 16, 100 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

// The spinner inside a button, standing in for its label while the button's work runs.
QProgressBar *busyIndicator(QAbstractButton *button, const QString &name)
{
    auto *busy = new BusySpinner(button);
    busy->setObjectName(name);
    busy->setAccessibleName(button->text());
    auto *inside = new QHBoxLayout(button);
    inside->setContentsMargins(0, 0, 0, 0);
    inside->addWidget(busy, 0, Qt::AlignCenter);
    busy->hide();
    button->setMinimumWidth(button->sizeHint().width()); // the same width with the indicator
    return busy;
}

// Swaps label and icon for the spinner, or back. The caller passes the label in because the
// button's own text is empty while it is busy and could not be read back.
void showBusy(QAbstractButton *button, QProgressBar *busy, bool on, const QString &label, const QString &symbol)
{
    // isVisibleTo asks whether the spinner would show if the button did, so the test also holds
    // before the window is shown, when isVisible would be false. An unchanged state returns early,
    // which matters because refreshEnabled calls this on every refresh.
    if (busy->isVisibleTo(button) == on)
        return;
    button->setText(on ? QString() : label);
    button->setIcon(on ? QIcon() : symbolIcon(symbol));
    busy->setVisible(on);
}

} // namespace

// A new message leaves the switch and takes the last return, as would a value outside the enum.
// With no default label, the compiler can warn when a new kind has no title.
QString EmailComposeWindowView::title(ComposeSlot::Kind kind)
{
    // The Chinese titles are the keys of their entries.
    switch (kind) {
    case ComposeSlot::Kind::draft:
        return text(QStringLiteral("草稿"));
    case ComposeSlot::Kind::reply:
        return text(QStringLiteral("回复"));
    case ComposeSlot::Kind::replyAll:
        return text(QStringLiteral("回复全部"));
    case ComposeSlot::Kind::forward:
        return text(QStringLiteral("转发"));
    case ComposeSlot::Kind::newMessage:
        break;
    }
    return text(QStringLiteral("新邮件"));
}

// Returns null for an id without a window, because the lookup then yields an empty QPointer. The
// pointer is not owned by the caller and dangles once the window closes, so it should be used at
// once.
EmailComposeWindowView *EmailComposeWindowView::windowForDraft(const QUuid &draftId)
{
    return openWindows().value(draftId).data();
}

// The order matters: the session comes first because the build methods read its kind and services
// and hand it the editor's document; then the widgets, then the connections that touch them, and
// last the opening of the session.
EmailComposeWindowView::EmailComposeWindowView(EmailViewModel &viewModel, ComposeSlot::Kind kind,
                                               std::optional<EmailMessage> message, ComposeSession::Services services,
                                               QWidget *parent)
    : QWidget(parent, Qt::Window), m_viewModel(&viewModel)
{
    setObjectName(QStringLiteral("composeWindow"));
    // Closing destroys the window, and the destructor then removes it from the table. Code that
    // runs later, such as a timer, has to check that the window still exists.
    setAttribute(Qt::WA_DeleteOnClose);
    setAcceptDrops(true);
    setMinimumSize(minimumWindowWidth, minimumWindowHeight);
    m_session = std::make_unique<ComposeSession>(viewModel, kind, std::move(message), services);
    openWindows().insert(m_session->draftId(), this);
    setWindowTitle(title(kind));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildTitleBar());
    column->addWidget(divider(this));
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(buildForm());
    column->addWidget(scroll, 1);
    column->addWidget(divider(this));
    column->addWidget(buildActionBar());
    // Measured after the column is filled, so the action bar's full labels count. If they need 900
    // pixels and the constant is smaller, the window cannot be made narrower than 900.
    setMinimumWidth(std::max(minimumWindowWidth, column->minimumSize().width()));

    auto *sendShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    connect(sendShortcut, &QShortcut::activated, this, [this] { send(false); });
    // Qt treats the Return key and the keypad's Enter as two keys, so each needs its own shortcut.
    auto *sendShortcutEnter = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), this);
    connect(sendShortcutEnter, &QShortcut::activated, this, [this] { send(false); });

    connect(m_session.get(), &ComposeSession::changed, this, &EmailComposeWindowView::syncFromSession);
    connect(m_session.get(), &ComposeSession::signaturesChanged, this, [this] {
        refreshSignatureMenu();
        syncFromSession();
    });
    connect(m_session.get(), &ComposeSession::senderChanged, this, &EmailComposeWindowView::refreshSenderMenu);
    connect(m_session.get(), &ComposeSession::closeRequested, this, &QWidget::close);
    connect(&viewModel, &EmailViewModel::sendSucceeded, this, [this](EmailViewModel::SendChannel channel) {
        // The signal comes from a view model that other windows may share, so a success on another
        // channel must not close this one.
        if (channel != m_session->channel())
            return;
        // The window closes on a timer; the send's answer may come later than that, and a close
        // that saved the draft again would bring back the one the send removed.
        m_session->noteSendSucceeded();
        QPointer<EmailComposeWindowView> self(this);
        timing::Timer::singleShot(closeAfterSuccess, this, [self] {
            if (self)
                self->close();
        });
    });
    // The list compiles only while these signals share one signature, because the loop variable
    // has a single type. A signal with other parameters needs its own connect. The attachments are
    // read again as well, since a changed draft may carry different ones.
    for (auto signal : {&EmailViewModel::isSendingComposeChanged, &EmailViewModel::isSendingReplyChanged,
                        &EmailViewModel::sendProgressChanged, &EmailViewModel::sendStatusTextChanged,
                        &EmailViewModel::composeDraftChanged, &EmailViewModel::replyDraftChanged,
                        &EmailViewModel::isPolishingComposeChanged, &EmailViewModel::isPolishingReplyChanged})
        connect(&viewModel, signal, this, [this] {
            refreshAttachments();
            refreshEnabled();
        });
    connect(&viewModel, &EmailViewModel::accountsChanged, this, [this] {
        // The sender is checked before the menu is rebuilt, so that the menu ticks the account
        // that is valid after the change rather than one that was removed.
        m_session->ensureValidSenderAccount();
        refreshSenderMenu();
    });
    // A body the view model rewrote (AI polish) comes back into the editor; other changes of the
    // slot (attachments, our own saves) leave the body alone.
    if (const auto draft = ComposeSlot::draft(viewModel, kind))
        m_lastSlotBody = draft->body;
    // Replies and new mails live in separate slots with separate signals, so the window listens to
    // the one for its kind. Example: with "Hi" remembered, an added attachment signals a change
    // with body "Hi" and is ignored, while a polished "Hello" differs and goes to the session.
    connect(&viewModel,
            ComposeSlot::isReplyKind(kind) ? &EmailViewModel::replyDraftChanged : &EmailViewModel::composeDraftChanged,
            this, [this] {
                const auto draft = ComposeSlot::ownDraft(*m_viewModel, m_session->kind(), m_session->draftId());
                if (!draft || draft->body == m_lastSlotBody)
                    return;
                // Remembered before the check for a running send, so that a body written during
                // the send counts as seen. Otherwise a later, unrelated change of the slot would
                // carry it into the editor as if it were a rewrite.
                m_lastSlotBody = draft->body;
                // The view model's own writes during a send are not a rewrite of the text.
                if (!m_session->didFinishSendingOrQueueing() && !m_session->isHandingOver())
                    m_session->setBodyText(draft->body);
            });

    // The continuation is tied to this window and is dropped if the window is destroyed first. The
    // calls after it fill the form at once with what the session already holds; the continuation
    // repeats them when opening is done.
    auto opening = m_session->open();
    QCoro::connect(std::move(opening), this, [this] {
        syncFromSession();
        refreshSenderMenu();
        refreshSignatureMenu();
    });
    syncFromSession();
    refreshSenderMenu();
    refreshSignatureMenu();
    refreshAttachments();
}

// The table is searched by value, so removal does not depend on the session's current draft id.
// Entries that have become null are swept out in the same pass. erase returns the next iterator,
// which is why the loop advances only in the other branch.
EmailComposeWindowView::~EmailComposeWindowView()
{
    auto &windows = openWindows();
    for (auto it = windows.begin(); it != windows.end();) {
        if (!it.value() || it.value() == this)
            it = windows.erase(it);
        else
            ++it;
    }
}

QWidget *EmailComposeWindowView::buildTitleBar()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("composeTitleBar"));
    bar->setFixedHeight(titleBarHeight);
    // A plain QWidget does not paint its palette's Window colour unless this is set, so without it
    // the translucent fill below would have no effect.
    bar->setAutoFillBackground(true);
    QPalette p = bar->palette();
    QColor fill = SkinColors::current().panelFill;
    fill.setAlphaF(0.72f);
    p.setColor(QPalette::Window, fill);
    bar->setPalette(p);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(28, 0, 20, 0);
    row->setSpacing(12);
    m_title = new QLabel(title(m_session->kind()), bar);
    m_title->setObjectName(QStringLiteral("composeTitle"));
    m_title->setTextFormat(Qt::PlainText);
    QFont f = m_title->font();
    f.setPixelSize(18);
    f.setWeight(QFont::DemiBold);
    m_title->setFont(f);
    row->addWidget(m_title);
    row->addStretch(1);
    auto *close = new QToolButton(bar);
    close->setObjectName(QStringLiteral("composeClose"));
    close->setIcon(symbolIcon(QStringLiteral("xmark")));
    close->setFixedSize(30, 30);
    close->setAutoRaise(true);
    close->setFocusPolicy(Qt::NoFocus);
    const QString tip = ui::text(QStringLiteral("compose.close"), QStringLiteral("关闭写邮件窗口"));
    close->setToolTip(tip);
    close->setAccessibleName(tip);
    connect(close, &QToolButton::clicked, this, &QWidget::close);
    row->addWidget(close);
    return bar;
}

// The form has no parent here; the scroll area takes ownership of it in the constructor. The order
// of the calls is the order on screen, and the stretch at the end keeps the fields together at the
// top in a tall window.
QWidget *EmailComposeWindowView::buildForm()
{
    auto *form = new QWidget;
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(M::contentHorizontalInset, M::contentVerticalInset, M::contentHorizontalInset,
                               M::contentVerticalInset);
    column->setSpacing(M::contentSpacing);

    column->addWidget(buildSenderRow(form));

    addRecipientFields(form, column);

    addSubjectRow(form, column);

    m_attachments = new AttachmentsSection(form);
    column->addWidget(m_attachments);
    // A removal goes to the view model, not to the section. The section is refilled from the
    // session in refreshAttachments, so the list on screen follows the draft and not the click.
    connect(m_attachments, &AttachmentsSection::removeRequested, this, [this](const QUuid &id) {
        if (m_viewModel)
            ComposeSlot::removeAttachment(*m_viewModel, m_session->kind(), m_session->draftId(), id);
    });

    addBodyBlock(form, column);

    // An empty layout that holds the preview's place between body and progress bar. refreshPreview
    // can then add and replace the preview without having to work out an index in the column.
    m_previewSlot = new QVBoxLayout;
    column->addLayout(m_previewSlot);
    m_progress = new QProgressBar(form);
    // A thousand steps give the bar finer movement than whole percent. refreshEnabled scales to
    // match: a sendProgress of 0.25 becomes 250. Both places must use the same factor.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_status = new QLabel(form);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(m_progress);
    column->addWidget(m_status);
    column->addStretch(1);
    return form;
}

ComposeHeaderRow *EmailComposeWindowView::buildSenderRow(QWidget *form)
{
    auto *senderRow =
        new ComposeHeaderRow(ui::text(QStringLiteral("compose.senderAccount"), QStringLiteral("发件账号")), form);
    m_sender = new QToolButton(senderRow);
    m_sender->setObjectName(QStringLiteral("senderMenu"));
    m_sender->setPopupMode(QToolButton::InstantPopup);
    m_sender->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_sender->setIcon(symbolIcon(QStringLiteral("envelope")));
    m_sender->setAutoRaise(true);
    m_sender->setFocusPolicy(Qt::NoFocus);
    m_sender->setAccessibleName(ui::text(QStringLiteral("compose.senderAccount"), QStringLiteral("发件账号")));
    // The menu starts empty and is filled by refreshSenderMenu, which expects it to exist. It must
    // therefore be set before the constructor's first refresh.
    m_sender->setMenu(new QMenu(m_sender));
    m_sender->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    senderRow->addField(m_sender);
    return senderRow;
}

// Each field reports its contacts to the session, and syncFromSession compares before it writes
// back. That comparison keeps a change from circling between field and session.
void EmailComposeWindowView::addRecipientFields(QWidget *form, QVBoxLayout *column)
{
    m_to = new RecipientTokenField(ui::text(QStringLiteral("compose.to"), QStringLiteral("收件人")),
                                   m_session->services().contacts, form);
    column->addWidget(m_to);
    m_reveal = new QWidget(form);
    auto *revealRow = new QHBoxLayout(m_reveal);
    // The left margin equals the label column plus its gap, so the button lines up with the input
    // of the rows around it, which have a label.
    revealRow->setContentsMargins(M::labelWidth + M::labelSpacing, 0, 0, 0);
    auto *reveal =
        new QPushButton(ui::text(QStringLiteral("compose.addCcBcc"), QStringLiteral("添加抄送/密送")), m_reveal);
    reveal->setObjectName(QStringLiteral("revealCcBcc"));
    reveal->setFlat(true);
    reveal->setFocusPolicy(Qt::NoFocus);
    revealRow->addWidget(reveal);
    revealRow->addStretch(1);
    column->addWidget(m_reveal);
    m_cc = new RecipientTokenField(ui::text(QStringLiteral("compose.cc"), QStringLiteral("抄送")),
                                   m_session->services().contacts, form);
    m_bcc = new RecipientTokenField(ui::text(QStringLiteral("compose.bcc"), QStringLiteral("密送")),
                                    m_session->services().contacts, form);
    m_cc->hide();
    m_bcc->hide();
    column->addWidget(m_cc);
    column->addWidget(m_bcc);
    // The click only changes the session. The two fields appear and the button goes away in
    // syncFromSession, so a session that turns Cc and Bcc on by itself leads to the same result.
    connect(reveal, &QPushButton::clicked, this, [this] { m_session->setShowCcBcc(true); });
    connect(m_to, &RecipientTokenField::contactsChanged, this, [this](const auto &c) { m_session->setToContacts(c); });
    connect(m_cc, &RecipientTokenField::contactsChanged, this, [this](const auto &c) { m_session->setCcContacts(c); });
    connect(m_bcc, &RecipientTokenField::contactsChanged, this,
            [this](const auto &c) { m_session->setBccContacts(c); });
}

void EmailComposeWindowView::addSubjectRow(QWidget *form, QVBoxLayout *column)
{
    m_subjectRow = new ComposeHeaderRow(ui::text(QStringLiteral("compose.subject"), QStringLiteral("主题")), form);
    m_subject = new QLineEdit(m_subjectRow);
    m_subject->setObjectName(QStringLiteral("subjectField"));
    m_subject->setFrame(false);
    m_subject->setPlaceholderText(
        ui::text(QStringLiteral("compose.subject.placeholder"), QStringLiteral("请输入邮件主题")));
    m_subject->setAccessibleName(ui::text(QStringLiteral("compose.subject"), QStringLiteral("主题")));
    m_subjectRow->addField(m_subject);
    m_subjectRow->setFocusBorderField(m_subject);
    column->addWidget(m_subjectRow);
    // textEdited reports the user's typing but not setText, so the subject that syncFromSession
    // writes is not sent back to the session as an edit.
    connect(m_subject, &QLineEdit::textEdited, this, [this](const QString &s) { m_session->setSubjectText(s); });
    column->addWidget(divider(form));
}

void EmailComposeWindowView::addBodyBlock(QWidget *form, QVBoxLayout *column)
{
    auto *body = new QFrame(form);
    body->setObjectName(QStringLiteral("bodyBlock"));
    auto *bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(0);
    auto *toolbar = new QWidget(body);
    auto *tools = new QHBoxLayout(toolbar);
    tools->setContentsMargins(10, 6, 10, 6);
    tools->setSpacing(4);
    auto *bold =
        formatButton(QStringLiteral("bold"), QStringLiteral("compose.format.bold"), QStringLiteral("加粗"), toolbar);
    bold->setObjectName(QStringLiteral("boldButton"));
    auto *italic = formatButton(QStringLiteral("italic"), QStringLiteral("compose.format.italic"),
                                QStringLiteral("斜体"), toolbar);
    italic->setObjectName(QStringLiteral("italicButton"));
    tools->addWidget(bold);
    tools->addWidget(italic);
    tools->addStretch(1);
    bodyColumn->addWidget(toolbar);
    bodyColumn->addWidget(divider(body));
    m_editor = new SelectableTextEditor(M::editorMinHeight, M::editorMaxHeight, body);
    m_editor->setAccessibleName(ui::text(QStringLiteral("compose.body"), QStringLiteral("正文")));
    bodyColumn->addWidget(m_editor);
    column->addWidget(body);
    // The session works on the same document the editor shows, so this has to happen before the
    // session is opened at the end of the constructor.
    m_session->setEditorDocument(m_editor->document());
    // The request carries a new id on every click, so pressing bold twice gives two requests that
    // differ although the style is the same.
    connect(bold, &QToolButton::clicked, this, [this] {
        m_editor->setFormattingRequest(
            ComposeTextFormattingRequest{QUuid::createUuid(), ComposeTextFormattingStyle::bold});
    });
    connect(italic, &QToolButton::clicked, this, [this] {
        m_editor->setFormattingRequest(
            ComposeTextFormattingRequest{QUuid::createUuid(), ComposeTextFormattingStyle::italic});
    });
    m_editor->onTextChange = [this](const QString &text) { m_session->setBodyText(text); };
    m_editor->onSelectionChange = [this](const QString &text, std::optional<SelectableTextEditor::Range> range) {
        // Stored on the next turn, never during the editor's own update.
        QPointer<EmailComposeWindowView> self(this);
        // The editor and the view model have their own range types, so location and length are
        // copied across. No selection stays nullopt and is not turned into a range of length 0.
        const std::optional<EmailViewModel::TextRange> r =
            range ? std::optional(EmailViewModel::TextRange{range->location, range->length}) : std::nullopt;
        // Text and range are captured by value because the callback's arguments no longer exist
        // when the timer fires. The pointer check covers a window destroyed in between.
        timing::Timer::singleShot(timing::Milliseconds(0), this, [self, text, r] {
            if (self)
                self->m_session->setSelection(text, r);
        });
    };
    m_editor->onFormattedHTMLChange = [this](std::optional<QString> html) {
        m_session->handleFormattedHTMLChange(html);
    };
    // Files dropped on the editor arrive through this callback, those dropped elsewhere on the
    // window through dropEvent. Both end in importFiles and are treated alike.
    m_editor->onFilesDropped = [this](const QStringList &paths) { importFiles(paths); };
}

QWidget *EmailComposeWindowView::buildActionBar()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("composeActionBar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(M::actionBarHorizontalInset, M::actionBarVerticalInset, M::actionBarHorizontalInset,
                            M::actionBarVerticalInset);
    row->setSpacing(M::actionBarSpacing);
    auto tool = [bar](const QString &symbol, const QString &key, const QString &fallback) {
        auto *b = new QToolButton(bar);
        b->setIcon(symbolIcon(symbol));
        b->setText(ui::text(key, fallback));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setFocusPolicy(Qt::NoFocus);
        b->setAccessibleName(b->text());
        return b;
    };
    auto *attach = tool(QStringLiteral("paperclip"), QStringLiteral("compose.attachment"), QStringLiteral("添加附件"));
    attach->setObjectName(QStringLiteral("attachButton"));
    connect(attach, &QToolButton::clicked, this, &EmailComposeWindowView::chooseFiles);
    row->addWidget(attach);
    m_signatureButton = tool(QStringLiteral("signature"), QStringLiteral("签名"), QStringLiteral("签名"));
    m_signatureButton->setObjectName(QStringLiteral("signatureMenu"));
    m_signatureButton->setPopupMode(QToolButton::InstantPopup);
    m_signatureButton->setMenu(new QMenu(m_signatureButton));
    row->addWidget(m_signatureButton);
    m_ai = tool(QStringLiteral("sparkles"), QStringLiteral("compose.ai.polish"), QStringLiteral("AI 美化"));
    m_ai->setObjectName(QStringLiteral("aiMenu"));
    m_ai->setPopupMode(QToolButton::InstantPopup);
    // buildPolishMenu makes m_ai the parent of its menu, so the button must be assigned first. The
    // same holds for m_schedule and buildScheduleMenu further down.
    m_ai->setMenu(buildPolishMenu());
    // Kept because showBusy blanks the button and needs the label to restore it. It must be read
    // before the first switch to busy.
    m_aiLabel = m_ai->text();
    m_aiBusy = busyIndicator(m_ai, QStringLiteral("polishBusyIndicator"));
    row->addWidget(m_ai);
    m_templates =
        new TemplatePickerMenu([this](const EmailTemplate &t) { m_session->insertTemplate(t); },
                               [this] { TemplateManagementView::openSheet(this, m_session->services().templates); },
                               m_session->services().templates, bar);
    row->addWidget(m_templates);
    row->addSpacing(M::actionBarGroupGap);
    row->addStretch(1);

    auto button = [bar](const QString &key, const QString &fallback, const QString &name) {
        auto *b = new QPushButton(ui::text(key, fallback), bar);
        b->setObjectName(name);
        b->setFocusPolicy(Qt::NoFocus);
        b->setAccessibleName(b->text());
        return b;
    };
    auto help = [](QAbstractButton *b, const QString &key, const QString &fallback) {
        b->setToolTip(ui::text(key, fallback));
        b->setAccessibleDescription(b->toolTip());
    };
    m_cancel = button(QStringLiteral("common.cancel"), QStringLiteral("取消"), QStringLiteral("cancelButton"));
    // Cancel does not discard anything by itself: like the title bar's cross and Escape it closes
    // the window, and closeEvent then asks the session to save the draft.
    connect(m_cancel, &QPushButton::clicked, this, &QWidget::close);
    row->addWidget(m_cancel);
    m_save = button(QStringLiteral("compose.saveDraft"), QStringLiteral("保存草稿"), QStringLiteral("saveButton"));
    m_save->setIcon(symbolIcon(QStringLiteral("tray.and.arrow.down")));
    help(m_save, QStringLiteral("compose.saveDraft.help"), QStringLiteral("立即保存到草稿箱并关闭窗口"));
    m_saveLabel = m_save->text();
    connect(m_save, &QPushButton::clicked, this, &EmailComposeWindowView::saveDraftAndClose);
    m_saveBusy = busyIndicator(m_save, QStringLiteral("saveBusyIndicator"));
    row->addWidget(m_save);
    m_schedule = tool(QStringLiteral("clock.arrow.circlepath"), QStringLiteral("compose.schedule.send"),
                      QStringLiteral("compose.schedule.send"));
    m_schedule->setObjectName(QStringLiteral("scheduleMenu"));
    m_schedule->setPopupMode(QToolButton::InstantPopup);
    m_schedule->setMenu(buildScheduleMenu());
    row->addWidget(m_schedule);
    m_sendNow = button(QStringLiteral("compose.sendNow"), QStringLiteral("立即发送"), QStringLiteral("sendNowButton"));
    m_sendNow->setIcon(symbolIcon(QStringLiteral("paperplane")));
    help(m_sendNow, QStringLiteral("compose.sendNow.help"), QStringLiteral("跳过撤回等待，立即投递"));
    connect(m_sendNow, &QPushButton::clicked, this, [this] { send(true); });
    row->addWidget(m_sendNow);
    m_send = button(QStringLiteral("compose.send"), QStringLiteral("compose.send"), QStringLiteral("sendButton"));
    m_send->setIcon(symbolIcon(QStringLiteral("paperplane.fill")));
    help(m_send, QStringLiteral("compose.send.help"), QStringLiteral("发送邮件，可在倒计时内撤回 (Ctrl+↩)"));
    QFont semibold = m_send->font();
    semibold.setWeight(QFont::DemiBold);
    m_send->setFont(semibold);
    makeProminent(m_send); // the skin's accent
    connect(m_send, &QPushButton::clicked, this, [this] { send(false); });
    row->addWidget(m_send);
    // A control keeps room for its whole label: the window widens instead ("Insert Template" in
    // the longer languages).
    for (QAbstractButton *control : bar->findChildren<QAbstractButton *>(Qt::FindDirectChildrenOnly)) {
        control->ensurePolished();
        control->setMinimumWidth(std::max(control->minimumWidth(), control->sizeHint().width()));
    }
    return bar;
}

QMenu *EmailComposeWindowView::buildPolishMenu()
{
    auto *ai = new QMenu(m_ai);
    using Mode = EmailViewModel::PolishMode;
    const QList<std::tuple<QString, QString, QString, Mode>> modes{
        {QStringLiteral("compose.ai.polishChinese"), QStringLiteral("AI 中文润色"), QStringLiteral("wand.and.stars"),
         Mode::chineseFormal},
        {QStringLiteral("compose.ai.polishEnglish"), QStringLiteral("AI 英文邮件"), QStringLiteral("globe"),
         Mode::englishEmail},
        {QStringLiteral("compose.ai.translateChinese"), QStringLiteral("翻译成中文并美化"),
         QStringLiteral("character.bubble"), Mode::translateToChinese},
        {QStringLiteral("compose.ai.translateEnglish"), QStringLiteral("翻译成英文并美化"),
         QStringLiteral("character.bubble.fill"), Mode::translateToEnglish}};
    for (qsizetype i = 0; i < modes.size(); ++i) {
        // Index 2 is the first translation entry, so the line falls between the two polishing
        // modes and the two translations. Reordering the list means moving this number too.
        if (i == 2)
            ai->addSeparator();
        const auto &[key, fallback, symbol, mode] = modes.at(i);
        QAction *item = ai->addAction(symbolIcon(symbol), ui::text(key, fallback));
        // A plain copy for the lambda: the list is gone by the time the item is chosen, and
        // structured bindings cannot be captured before C++20.
        const Mode chosen = mode;
        connect(item, &QAction::triggered, this, [this, chosen] {
            auto polishing = m_session->polishWithAI(chosen);
            QCoro::connect(std::move(polishing), this, [this](const std::optional<QString> &) {
                // The editor must receive the new text before the caret is placed, because the
                // offset counts in that text. In the old, perhaps shorter, text it could lie past
                // the end.
                syncFromSession();
                // The polished passage replaced the selection: the old range is no text of it.
                if (const std::optional<qsizetype> end = m_session->takePolishedSelectionEnd())
                    m_editor->placeCaret(*end);
            });
        });
    }
    return ai;
}

QMenu *EmailComposeWindowView::buildScheduleMenu()
{
    auto *later = new QMenu(m_schedule);
    // The delays are in seconds and must match their labels: 1800 is half an hour, 7200 two hours.
    // Each is counted from the moment of the click, not from when the menu was built.
    for (const auto &[key, seconds] : {std::pair{QStringLiteral("schedule.30min"), qint64(1800)},
                                       std::pair{QStringLiteral("schedule.1hour"), qint64(3600)},
                                       std::pair{QStringLiteral("schedule.2hours"), qint64(7200)}}) {
        QAction *item = later->addAction(symbolIcon(QStringLiteral("clock")), ui::text(key));
        const qint64 after = seconds;
        connect(item, &QAction::triggered, this, [this, after] { m_session->scheduleAfter(after); });
    }
    QAction *tomorrow =
        later->addAction(symbolIcon(QStringLiteral("sunrise")), ui::text(QStringLiteral("schedule.tomorrow")));
    connect(tomorrow, &QAction::triggered, this, [this] { m_session->scheduleTomorrowMorning(); });
    later->addSeparator();
    QAction *custom = later->addAction(symbolIcon(QStringLiteral("calendar.badge.clock")),
                                       ui::text(QStringLiteral("schedule.custom")));
    connect(custom, &QAction::triggered, this, &EmailComposeWindowView::openSchedulePicker);
    return later;
}

// Every write is guarded by a comparison. Typing changes the session, which signals back here, and
// an unconditional setText would throw the caret to the end of the subject after a letter typed in
// its middle. With equal values the round trip ends here.
void EmailComposeWindowView::syncFromSession()
{
    if (m_to->contacts() != m_session->toContacts())
        m_to->setContacts(m_session->toContacts());
    if (m_cc->contacts() != m_session->ccContacts())
        m_cc->setContacts(m_session->ccContacts());
    if (m_bcc->contacts() != m_session->bccContacts())
        m_bcc->setContacts(m_session->bccContacts());
    if (m_subject->text() != m_session->subjectText())
        m_subject->setText(m_session->subjectText());
    if (m_editor->bodyText() != m_session->bodyText())
        m_editor->setBodyText(m_session->bodyText());
    m_cc->setVisible(m_session->showCcBcc());
    m_bcc->setVisible(m_session->showCcBcc());
    m_reveal->setVisible(!m_session->showCcBcc());
    refreshPreview();
    refreshEnabled();
}

// Rebuilds the whole menu instead of patching it, so ticks and names come from one reading of the
// session. Without a selected account the button shows a dash, and without any account it is
// disabled, as its menu would be empty.
void EmailComposeWindowView::refreshSenderMenu()
{
    QMenu *menu = m_sender->menu();
    menu->clear();
    const QList<EmailAccount> accounts = m_session->availableSenderAccounts();
    for (const EmailAccount &a : accounts) {
        QAction *item = menu->addAction(menuText(ComposeSession::senderDisplayName(a)));
        item->setCheckable(true);
        item->setChecked(m_session->selectedSenderAccountId() == a.id);
        // The account is captured by value, since the list it comes from ends with this method
        // while the menu item lives on.
        connect(item, &QAction::triggered, this, [this, a] { m_session->selectSenderAccount(a); });
    }
    const std::optional<EmailAccount> selected = m_session->selectedSenderAccount();
    m_sender->setText(selected ? menuText(ComposeSession::senderDisplayName(*selected)) : QStringLiteral("—"));
    m_sender->setEnabled(!accounts.isEmpty());
}

void EmailComposeWindowView::refreshSignatureMenu()
{
    ComposeSignatureState state = m_session->signatureState();
    fillSignatureMenu(*m_signatureButton->menu(), state,
                      {[this] { m_session->selectNoSignature(); },
                       [this](const EmailSignature &s) { m_session->selectSignature(s); }, [] {}});
}

void EmailComposeWindowView::refreshAttachments()
{
    m_attachments->setAttachments(m_session->currentAttachments());
}

void EmailComposeWindowView::refreshPreview()
{
    const std::optional<QString> html = m_session->signaturePreviewHTML();
    // syncFromSession calls this on each change of the session, typing included, so an unchanged
    // signature must keep its widget instead of being built anew.
    if (html && m_preview && *html == m_previewHTML)
        return;
    if (m_preview) {
        // deleteLater lets events already under way for the old preview finish. Clearing the
        // pointer at once makes the rest of the class see no preview, which is also the final
        // state when the session returns no HTML.
        m_preview->deleteLater();
        m_preview = nullptr;
    }
    m_previewHTML.clear();
    if (!html)
        return;
    m_previewHTML = *html;
    m_preview = new SignaturePreview(*html, m_session->preferences(), this);
    m_previewSlot->addWidget(m_preview);
}

// Derives all enabled states from the session and the view model in one place, so callers need not
// know which control a change affects. While a draft is being saved, for example, the send
// buttons, Cancel and Save are all off and Save shows its spinner.
void EmailComposeWindowView::refreshEnabled()
{
    const bool sending = m_viewModel && ComposeSlot::isSending(*m_viewModel, m_session->kind());
    const bool finished = m_session->didFinishSendingOrQueueing();
    const bool saving = m_session->isSavingDraft();
    const bool busy = sending || saving;
    // The finished flag keeps the send buttons off between a successful send and the delayed
    // close, when sending is already false again but a second click would send the mail twice.
    const bool ready = m_session->canSend() && !busy && !finished;
    m_send->setEnabled(ready);
    m_sendNow->setEnabled(ready);
    m_schedule->setEnabled(ready);
    m_cancel->setEnabled(!busy);
    m_save->setEnabled(m_session->hasContent() && !busy && !finished);
    showBusy(m_save, m_saveBusy, saving, m_saveLabel, QStringLiteral("tray.and.arrow.down"));
    const bool polishing = m_viewModel && ComposeSlot::isPolishing(*m_viewModel, m_session->kind());
    // Trimmed, so a body of blanks and line breaks counts as empty and offers nothing to polish.
    m_ai->setEnabled(!m_session->bodyText().trimmed().isEmpty() && !polishing);
    showBusy(m_ai, m_aiBusy, polishing, m_aiLabel, QStringLiteral("sparkles"));
    m_progress->setVisible(sending);
    m_status->setVisible(sending && m_viewModel && !m_viewModel->sendStatusText().isEmpty());
    if (m_viewModel) {
        m_progress->setValue(int(m_viewModel->sendProgress() * 1000));
        m_status->setText(m_viewModel->sendStatusText());
    }
}

void EmailComposeWindowView::send(bool immediately)
{
    // The keyboard shortcuts come here without passing a button, so a disabled button does not
    // stop them and the session has to be asked again.
    if (!m_session->canSend())
        return;
    auto sending = m_session->send(immediately);
    // The status itself is not used; the refresh is what matters, because after a failed send it
    // makes the buttons available for another try.
    QCoro::connect(std::move(sending), this, [this](const Status<EmailServiceError> &) { refreshEnabled(); });
}

// Does not close the window here. The constructor wires the session's closeRequested to close(),
// so the session decides when the window may go.
void EmailComposeWindowView::saveDraftAndClose()
{
    auto saving = m_session->saveDraftAndClose();
    QCoro::connect(std::move(saving), this, [](const Status<QString> &) {});
}

// The chosen time is stored before scheduling, and the sheet starts from the stored time when it
// is opened again. open() returns at once, so the work happens in the callback and not after the
// call.
void EmailComposeWindowView::openSchedulePicker()
{
    auto *sheet = new SchedulePickerSheet(
        m_session->scheduledDate(),
        [this](const QDateTime &at) {
            m_session->setScheduledDate(at);
            m_session->scheduleSend(at);
        },
        this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

void EmailComposeWindowView::chooseFiles()
{
    auto *dialog = new QFileDialog(this);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Read the selection on accept: Qt's own dialog reports files (filesSelected) and a desktop's
    // dialog URLs (urlsSelected), and selectedUrls() answers for both.
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        QStringList paths;
        for (const QUrl &url : dialog->selectedUrls())
            if (url.isLocalFile())
                paths << url.toLocalFile();
        importFiles(paths);
    });
    dialog->open();
}

// Starts one import per path and waits for none of them, so several can be under way together.
// Each refreshes the window when it ends, with or without an attachment, so a slow file does not
// hold back the display of the others.
void EmailComposeWindowView::importFiles(const QStringList &paths)
{
    for (const QString &path : paths) {
        // Only the last part of the path names the attachment: /home/a/report.pdf is imported as
        // report.pdf.
        const QString name = QFileInfo(path).fileName();
        auto importing =
            importAttachment(m_viewModel, m_session->kind(), m_session->draftId(), path, name, composeMimeType(path));
        QCoro::connect(std::move(importing), this, [this](const std::optional<EmailAttachment> &) {
            refreshAttachments();
            refreshEnabled();
        });
    }
}

void EmailComposeWindowView::closeEvent(QCloseEvent *event)
{
    // close() can be called more than once, for example by the user and then by the timer after a
    // send. The flag makes the session save on the first call only.
    if (!m_closing) {
        m_closing = true;
        m_session->saveDraftOnClose();
    }
    QWidget::closeEvent(event);
    // Listeners are told only when the close really goes ahead. The window still exists at this
    // point, as WA_DeleteOnClose defers the deletion.
    if (event->isAccepted())
        Q_EMIT dismissRequested();
}

void EmailComposeWindowView::keyPressEvent(QKeyEvent *event)
{
    // A key reaches the window only if the focused child left it unhandled, so a child that uses
    // Escape itself keeps the window open.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void EmailComposeWindowView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        m_title->setText(title(m_session->kind()));
}

// Accepts by the presence of URLs alone; which of them are local files is sorted out on the drop.
// A dragged web link is therefore accepted here but imports nothing.
void EmailComposeWindowView::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void EmailComposeWindowView::dropEvent(QDropEvent *event)
{
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    importFiles(paths);
    event->acceptProposedAction();
}

// The returned window belongs to itself and is destroyed when closed, so callers must not delete
// it or keep the bare pointer. An already open draft is looked up before the slot is touched, so
// raising its window does not load the stored message over the text being edited.
EmailComposeWindowView *openComposeWindow(EmailViewModel &viewModel, ComposeSlot::Kind kind,
                                          std::optional<EmailMessage> message, QWidget *parent)
{
    if (kind == ComposeSlot::Kind::draft && message) {
        if (EmailComposeWindowView *open = EmailComposeWindowView::windowForDraft(message->id)) {
            open->raise();
            open->activateWindow();
            return open;
        }
    }
    // Fills the slot the new window will read, so it has to come before the construction. The
    // message is moved only afterwards, as the branches here still read it.
    switch (kind) {
    case ComposeSlot::Kind::draft:
        if (message)
            viewModel.editDraft(*message);
        break;
    case ComposeSlot::Kind::newMessage:
        viewModel.startNewMessage();
        break;
    // Takes reply, reply all and forward. The reply type is dereferenced without a test, so any
    // kind added to the enum that lands here must have one. Without a message the slot stays as it
    // is.
    default:
        if (message)
            viewModel.makeReplyDraft(*message, *ComposeSlot::replyType(kind));
        break;
    }
    auto *window = new EmailComposeWindowView(viewModel, kind, std::move(message), {}, parent);
    if (EmailComposeWindowView *open = EmailComposeWindowView::windowForDraft(window->session().draftId());
        open && open != window) {
        window->deleteLater();
        open->raise();
        return open;
    }
    window->show();
    return window;
}

} // namespace orvelle::ui
