/*
 * Shows a signature as its recipient would see it, in a scrolling sheet with one button that
 * closes it. The constructor renders the content for the account and builds either a web view or a
 * label from the result. A language change updates the title and the button but leaves the content
 * alone.
 */
#include "ui/signatures/signature_preview_view.h"

#include "signatures/signature_editor_model.h"
#include "store/email_store.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/reader/email_body_web_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvelle::ui {

SignaturePreviewView::SignaturePreviewView(QString content, bool isHtml, QUuid accountId,
                                           SignatureSheetServices services, QWidget *parent)
    : QDialog(parent), m_content(std::move(content)), m_isHtml(isHtml), m_accountId(accountId), m_services(services)
{
    setObjectName(QStringLiteral("SignaturePreviewView"));
    setMinimumSize(500, 400);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *page = new QWidget(scroll);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    // Rendered once for both branches, so a change to the account does not reach a sheet that is
    // already built.
    const QString rendered = renderedContent();
    if (m_isHtml) {
        // The view keeps the height its page reports; the box around it is at least 200 high.
        auto *box = new QWidget(page);
        box->setMinimumHeight(200);
        auto *boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(0, 0, 0, 0);
        m_web = new EmailBodyWebView(m_services.userPreferences(), box);
        // Designs carry their own colours for a light page, as a recipient mostly sees them.
        m_web->setFixedReadingThemeMode(EmailReadingThemeMode::classic);
        m_web->setObjectName(QStringLiteral("previewWebView"));
        m_web->setContent(rendered, std::nullopt, true);
        boxLayout->addWidget(m_web);
        boxLayout->addStretch(1);
        column->addWidget(box);
    } else {
        m_label = plainLabel(rendered, page);
        m_label->setObjectName(QStringLiteral("previewText"));
        m_label->setFont(textStyleFont(TextStyle::body));
        // Long lines wrap to the sheet's width instead of making it scroll sideways.
        m_label->setWordWrap(true);
        m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(m_label);
    }
    // Takes the spare height, so short content stays at the top of the page.
    column->addStretch(1);
    scroll->setWidget(page);
    root->addWidget(scroll, 1);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(16, 10, 16, 12);
    bar->addStretch(1);
    auto *done = new QPushButton(this);
    done->setObjectName(QStringLiteral("doneButton"));
    // Pressing Enter closes the sheet.
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    bar->addWidget(done);
    root->addLayout(bar);
    // The window title and the button text are first set here, so the button must already exist
    // under its object name.
    retranslate();
}

// Looks the account up by its id on each call instead of keeping a copy, and passes on whatever
// the store returns, including no account.
QString SignaturePreviewView::renderedContent() const
{
    return SignatureEditorModel::renderedPreview(m_content, m_isHtml, m_services.emailStore().account(m_accountId));
}

void SignaturePreviewView::retranslate()
{
    setWindowTitle(text(QStringLiteral("签名预览")));
    if (auto *done = findChild<QPushButton *>(QStringLiteral("doneButton")))
        done->setText(text(QStringLiteral("完成")));
}

// The texts are renewed before the base class handles the event, which it still receives in every
// case.
void SignaturePreviewView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}

} // namespace orvelle::ui
