/*
 * Shows one message's fields and raw source in a widget with a busy page and a data page. The
 * constructor builds both and starts load(), a coroutine that fetches the source if it can, lets
 * buildSections() fill the data page once and then emits loadFinished. Two members carry the
 * result: m_raw holds the server's bytes, while m_rawHeaders holds the text to show, which is a
 * sentence about the failure when the fetch failed. The copy and save slots and the visibility of
 * their buttons follow from these two.
 */
#include "ui/reader/message_headers_view.h"

#include "platform/log.h"
#include "store/email_store.h"
#include "transport/email_service.h"
#include "ui/common/ui_text.h"
#include "ui/reader/detail_contacts.h"
#include "ui/reader/message_headers_text.h"
#include "viewmodel/email_view_model.h"
#include "viewmodel/error_sentence.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStringDecoder>
#include <QTextLayout>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {
constexpr const char *component = "MessageHeadersView";

QString joined(const QList<EmailContact> &contacts)
{
    return joinedAddresses(contacts);
}

QString yesNo(bool b)
{
    return b ? text(QStringLiteral("是")) : text(QStringLiteral("否"));
}

// Height above the baseline of a text's first line as laid out, fallback faces included: a CJK
// value is set higher than a Latin label of the same font size.
qreal firstLineAscent(const QString &text, const QFont &font)
{
    // Only the part before the first line break is measured. No width is set on the line, so
    // endLayout is what lays it out, and the ascent has to be read after it.
    QTextLayout layout(text.section(u'\n', 0, 0), font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    return line.isValid() ? line.ascent() : 0;
}

// Returns a titled box for the caller to place and hands back, through content, the layout of the
// panel inside it. That layout's parentWidget is the panel, which the row code uses as parent for
// its labels.
QWidget *section(const QString &title, QWidget *parent, QVBoxLayout **content)
{
    auto *box = new QWidget(parent);
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    QLabel *t = plainLabel(title, box);
    QFont f = t->font();
    f.setBold(true);
    t->setFont(f);
    v->addWidget(t);
    auto *inner = new QWidget(box);
    inner->setAutoFillBackground(true);
    *content = new QVBoxLayout(inner);
    (*content)->setContentsMargins(12, 12, 12, 12);
    (*content)->setSpacing(6);
    v->addWidget(inner);
    return box;
}
} // namespace

MessageHeadersView::MessageHeadersView(EmailMessage message, EmailViewModel &viewModel, EmailService *mailService,
                                       QWidget *parent)
    : QWidget(parent), m_message(std::move(message)), m_viewModel(viewModel),
      m_mail(mailService ? mailService : &EmailService::shared())
{
    setMinimumSize(600, 500);
    setWindowTitle(text(QStringLiteral("邮件头信息")));
    auto *outer = new QVBoxLayout(this);
    m_stack = new QStackedLayout;
    outer->addLayout(m_stack, 1);
    auto *loading = new QWidget(this);
    auto *lv = new QVBoxLayout(loading);
    lv->addStretch(1);
    auto *bar = new QProgressBar(loading);
    bar->setRange(0, 0);
    lv->addWidget(bar, 0, Qt::AlignHCenter);
    lv->addWidget(plainLabel(text(QStringLiteral("正在加载邮件头信息...")), loading), 0, Qt::AlignHCenter);
    lv->addStretch(1);
    // This becomes page 0; load() switches pages by index, so the busy page has to be added before
    // the scroll area.
    m_stack->addWidget(loading);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto *content = new QWidget;
    m_sections = new QVBoxLayout(content);
    m_sections->setSpacing(16);
    scroll->setWidget(content);
    m_stack->addWidget(scroll);
    auto *buttons = new QHBoxLayout;
    m_copy = new QPushButton(text(QStringLiteral("复制")), this);
    m_save = new QPushButton(text(QStringLiteral("保存")), this);
    auto *done = new QPushButton(text(QStringLiteral("完成")), this);
    buttons->addWidget(m_copy);
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    buttons->addWidget(done);
    outer->addLayout(buttons);
    m_copy->hide();
    m_save->hide();
    connect(m_copy, &QPushButton::clicked, this, &MessageHeadersView::copyHeaders);
    connect(m_save, &QPushButton::clicked, this, &MessageHeadersView::saveAsEML);
    connect(done, &QPushButton::clicked, this, &MessageHeadersView::dismissRequested);
    m_chooser = [](QWidget *parent, const QString &suggested) {
        QFileDialog dialog(parent, text(QStringLiteral("保存邮件")));
        dialog.setWindowModality(Qt::WindowModal);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilter(QStringLiteral("*.eml"));
        dialog.setDefaultSuffix(QStringLiteral("eml"));
        dialog.selectFile(suggested);
        dialog.setLabelText(QFileDialog::Accept, text(QStringLiteral("保存")));
        // Cancel and an empty selection both give an empty path, which saveAsEML takes as no save.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().constFirst();
    };
    // Comes last because a QCoro task runs at once up to its first suspension: with nothing to
    // fetch, buildSections already runs inside this call and needs the layouts and buttons made
    // above. loadFinished is then emitted before a caller can connect, and isLoading() tells that
    // case.
    load();
}

QString MessageHeadersView::saveError() const
{
    return m_error ? m_error->text() : QString();
}

void MessageHeadersView::load()
{
    m_loading = true;
    m_stack->setCurrentIndex(0);
    // The lambda captures nothing and takes the guard as a parameter, because parameters are kept
    // in the coroutine's frame while captures would end with the lambda object.
    auto run = [](QPointer<MessageHeadersView> self) -> QCoro::Task<> {
        const std::optional<EmailAccount> account = self->m_viewModel.selectedAccount();
        // A locked account's mail stays hidden until it is unlocked.
        const bool locked = account && self->m_viewModel.isAccountLocked(account);
        // Without an account, without a folder id or with a locked account nothing is fetched:
        // m_raw and m_rawHeaders stay empty, so buildSections leaves out the raw section and hides
        // the two lower buttons.
        if (account && !locked && self->m_message.folderId) {
            std::optional<EmailFolder> folder;
            for (const EmailFolder &f : self->m_viewModel.folders())
                if (f.id == *self->m_message.folderId) {
                    folder = f;
                    break;
                }
            if (!folder) {
                self->m_rawHeaders = text(QStringLiteral("无法找到邮件所在文件夹"));
            } else {
                EmailService *mail = self->m_mail;
                auto fetching = mail->fetchRawMessage(*account, *folder, self->m_message);
                const auto fetched = co_await std::move(fetching);
                // The sheet can be destroyed while the fetch runs, so the guard is tested before
                // any member is touched again.
                if (!self)
                    co_return;
                if (!fetched) {
                    // The sentence takes the place of the header text and m_raw stays empty, so a
                    // later save goes through the view model.
                    self->m_rawHeaders = ErrorSentence::of(ErrorSentence::Action::loadBody, fetched.error(), *account);
                } else {
                    self->m_raw = *fetched;
                    const std::optional<QString> block = MessageHeadersText::headerBlock(*fetched);
                    self->m_rawHeaders = block ? *block : text(QStringLiteral("无法解析原始邮件头（编码问题）"));
                }
            }
        }
        self->m_loading = false;
        // The page is filled before it is shown, and loadFinished comes last so that its receivers
        // find rows, texts and isLoading() settled.
        self->buildSections();
        self->m_stack->setCurrentIndex(1);
        Q_EMIT self->loadFinished();
    };
    // The returned task is dropped; the coroutine keeps running without it.
    run(QPointer<MessageHeadersView>(this));
}

// Appends to m_sections and m_rows without clearing them, so it fits the single call in load(); a
// second call would double the sections and rows.
void MessageHeadersView::buildSections()
{
    const EmailMessage &m = m_message;
    const auto rows = [this](QVBoxLayout *into, const QList<std::pair<QString, QString>> &list) {
        for (const auto &[label, value] : list) {
            auto *row = new QHBoxLayout;
            row->setSpacing(12);
            QLabel *l = plainLabel(label + u':', into->parentWidget());
            l->setFixedWidth(100);
            l->setAlignment(Qt::AlignRight | Qt::AlignTop);
            QLabel *v = plainLabel(value, into->parentWidget());
            v->setWordWrap(true);
            v->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            // Label and value share the first line's baseline.
            const int shift = qRound(firstLineAscent(value, v->font()) - firstLineAscent(l->text(), l->font()));
            // The side with the smaller ascent is pushed down by the difference: a value at 18
            // beside a label at 14 gives shift 4 and a top margin of 4 for the label; 14 beside 18
            // gives -4 and moves the value instead.
            if (shift > 0)
                l->setContentsMargins(0, shift, 0, 0);
            else if (shift < 0)
                v->setContentsMargins(0, -shift, 0, 0);
            row->addWidget(l);
            row->addWidget(v, 1);
            into->addLayout(row);
            m_rows << label + QStringLiteral(": ") + value;
        }
    };
    QVBoxLayout *c = nullptr;
    QWidget *parent = m_sections->parentWidget();
    m_sections->addWidget(section(text(QStringLiteral("基本信息")), parent, &c));
    rows(c,
         {{QStringLiteral("Message-ID"), m.messageId.value_or(text(QStringLiteral("无")))},
          {QStringLiteral("UID"), m.uid ? QString::number(*m.uid) : text(QStringLiteral("无"))},
          {QStringLiteral("Thread-ID"), m.threadId.value_or(text(QStringLiteral("无")))}});
    m_sections->addWidget(section(text(QStringLiteral("发件人和收件人")), parent, &c));
    QList<std::pair<QString, QString>> people{{QStringLiteral("From"), m.from.displayString()}};
    // Recipient rows appear only when their list has entries, unlike the identifiers above, which
    // show a word for none.
    if (!m.to.isEmpty())
        people.append({QStringLiteral("To"), joined(m.to)});
    if (!m.cc.isEmpty())
        people.append({QStringLiteral("Cc"), joined(m.cc)});
    if (!m.bcc.isEmpty())
        people.append({QStringLiteral("Bcc"), joined(m.bcc)});
    if (!m.replyTo.isEmpty())
        people.append({QStringLiteral("Reply-To"), joined(m.replyTo)});
    rows(c, people);
    m_sections->addWidget(section(text(QStringLiteral("邮件信息")), parent, &c));
    QList<std::pair<QString, QString>> info{{QStringLiteral("Subject"), m.subject},
                                            {QStringLiteral("Date"), MessageHeadersText::formattedDate(m.date)}};
    if (m.receivedDate)
        info.append({QStringLiteral("Received"), MessageHeadersText::formattedDate(*m.receivedDate)});
    rows(c, info);
    m_sections->addWidget(section(text(QStringLiteral("状态信息")), parent, &c));
    rows(c,
         {{text(QStringLiteral("已读")), yesNo(m.isRead)},
          {text(QStringLiteral("星标")), yesNo(m.isStarred)},
          {text(QStringLiteral("重要")), yesNo(m.isImportant)},
          {text(QStringLiteral("垃圾邮件")), yesNo(m.isSpam)},
          {text(QStringLiteral("已回复")), yesNo(m.hasBeenReplied)}});
    if (!m_rawHeaders.isEmpty()) {
        m_rawSection = section(text(QStringLiteral("原始邮件头")), parent, &c);
        m_rawText = plainLabel(m_rawHeaders, m_rawSection);
        m_rawText->setObjectName(QStringLiteral("rawHeaders"));
        m_rawText->setFont(QFont(QStringLiteral("monospace")));
        m_rawText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_rawText->setWordWrap(true);
        c->addWidget(m_rawText);
        auto *buttons = new QHBoxLayout;
        auto *copy = new QPushButton(text(QStringLiteral("复制邮件头")), m_rawSection);
        auto *save = new QPushButton(text(QStringLiteral("保存为 .eml")), m_rawSection);
        connect(copy, &QPushButton::clicked, this, &MessageHeadersView::copyHeaders);
        connect(save, &QPushButton::clicked, this, &MessageHeadersView::saveAsEML);
        buttons->addWidget(copy);
        buttons->addWidget(save);
        // This button needs the source itself; the two before it are also there when m_rawHeaders
        // holds only a failure sentence.
        if (m_raw) {
            m_copyAll = new QPushButton(text(QStringLiteral("复制完整邮件")), m_rawSection);
            connect(m_copyAll, &QPushButton::clicked, this, &MessageHeadersView::copyFullMessage);
            buttons->addWidget(m_copyAll);
        }
        buttons->addStretch(1);
        c->addLayout(buttons);
        // The label exists only with this section, so saveAsEML and saveError test the pointer
        // first.
        m_error = plainLabel(QString(), m_rawSection);
        m_error->setObjectName(QStringLiteral("saveError"));
        m_error->setWordWrap(true);
        m_error->hide();
        c->addWidget(m_error);
        m_sections->addWidget(m_rawSection);
    }
    m_sections->addStretch(1);
    // Copy follows the text shown and save follows the fetched bytes, so after a failed fetch only
    // copy is visible in the lower row.
    m_copy->setVisible(!m_rawHeaders.isEmpty());
    m_save->setVisible(m_raw.has_value());
}

void MessageHeadersView::copyHeaders()
{
    QGuiApplication::clipboard()->setText(m_rawHeaders);
}

void MessageHeadersView::copyFullMessage()
{
    if (!m_raw)
        return;
    // Stateless makes a sequence cut off at the end count as an error. One invalid sequence sends
    // the whole source through Latin-1, where each byte becomes one character. Line ends stay as
    // received, unlike in headerBlock.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(*m_raw);
    if (utf8.hasError())
        text = QString::fromLatin1(*m_raw);
    QGuiApplication::clipboard()->setText(text);
}

void MessageHeadersView::saveAsEML()
{
    if (!m_raw) {
        // No source from the server: the view model asks for the place and builds the file itself.
        auto saving = m_viewModel.saveMessageAsEML(m_message);
        QCoro::connect(std::move(saving), this, [] {});
        return;
    }
    const QString subject = m_message.subject.isEmpty() ? text(QStringLiteral("邮件")) : m_message.subject;
    // Without a chooser the path stays empty, which ends the save like a cancel.
    const QString path = m_chooser
        ? m_chooser(window(), MessageHeadersText::sanitizedFileName(subject) + QStringLiteral(".eml"))
        : QString();
    if (path.isEmpty())
        return;
    QSaveFile file(path);
    const auto fail = [&](const QString &why) {
        log::error("❌", component, QStringLiteral("保存失败: ") + why);
        // m_error can be null although m_raw is set: a source that begins with CR LF CR LF gives
        // an empty header block, and then buildSections makes no raw section.
        if (m_error) {
            m_error->setText(ErrorSentence::of(ErrorSentence::Action::saveMessage, why));
            m_error->show();
        }
    };
    if (!file.open(QIODevice::WriteOnly)) {
        fail(file.errorString());
        return;
    }
    // The result is not checked here because QSaveFile remembers a failed write: commit then
    // returns false and leaves a file already at the path as it was.
    file.write(*m_raw);
    if (!file.commit()) {
        fail(file.errorString());
        return;
    }
    // Never executable.
    QFile::setPermissions(
        path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    if (m_error)
        m_error->hide();
    log::info("✅", component, QStringLiteral("邮件已保存为 .eml 文件: ") + path);
}

} // namespace orvelle::ui
