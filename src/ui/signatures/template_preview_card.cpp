/*
 * Draws one gallery card and fills its preview on demand. The constructor builds the frame, the
 * labels and the button but no web view; ensurePreview adds that once, and refreshPreview then
 * loads the HTML made from the design and the preferred account. Account changes arrive at
 * refreshPreview as well and have no effect until the web view exists. Names and descriptions are
 * looked up from the stored design at construction and again on a language change.
 */
#include "ui/signatures/template_preview_card.h"
#include "ui/signatures/signature_texts.h"

#include "signatures/signature_picker_model.h"
#include "store/email_store.h"
#include "ui/common/skin_style.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/reader/email_body_web_view.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvelle::ui {
namespace {

// The preview's frame: text background, 1-pixel separator outline, radius 8.
class PreviewFrame : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    // A 1-pixel pen is centred on its path, so the rectangle is moved in by half a pixel to keep
    // the outline sharp and unclipped. At 300 by 140 the path runs from 0.5 to 299.5 across and
    // from 0.5 to 139.5 down.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::Mid), 1));
        p.setBrush(palette().color(QPalette::Base));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

} // namespace

// The design and the callback are moved into members, so the body must read m_design; the
// parameter no longer holds usable values.
TemplatePreviewCard::TemplatePreviewCard(EmailSignatureTemplate design, std::function<void()> onSelect,
                                         SignatureSheetServices services, QWidget *parent)
    : QFrame(parent), m_design(std::move(design)), m_onSelect(std::move(onSelect)), m_services(services)
{
    setObjectName(QStringLiteral("TemplatePreviewCard"));
    setProperty("designId", m_design.id);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    m_previewFrame = new PreviewFrame(this);
    m_previewFrame->setObjectName(QStringLiteral("previewFrame"));
    m_previewFrame->setFixedHeight(previewHeight);
    auto *frameLayout = new QVBoxLayout(m_previewFrame);
    // The margin leaves the outline uncovered: a 140-pixel frame has 138 pixels inside, the same
    // height that ensurePreview gives the web view.
    frameLayout->setContentsMargins(1, 1, 1, 1);
    column->addWidget(m_previewFrame);
    column->addSpacing(12);
    QLabel *name = plainLabel(designName(m_design), this);
    name->setObjectName(QStringLiteral("designName"));
    name->setFont(textStyleFont(TextStyle::headline));
    column->addWidget(name);
    column->addSpacing(6);
    QLabel *description = plainLabel(designDescription(m_design), this);
    description->setObjectName(QStringLiteral("designDescription"));
    description->setFont(textStyleFont(TextStyle::subheadline));
    description->setForegroundRole(QPalette::PlaceholderText);
    description->setWordWrap(true);
    // Caps the description at two lines plus 2 pixels, so long texts do not make cards uneven.
    // With a line spacing of 18 the limit is 38.
    description->setMaximumHeight(QFontMetrics(description->font()).lineSpacing() * 2 + 2);
    description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(description);
    column->addSpacing(12);
    m_select = new QPushButton(symbolIcon(QStringLiteral("checkmark.circle.fill")), QString(), this);
    m_select->setObjectName(QStringLiteral("useTemplateButton"));
    m_select->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    makeProminent(m_select);
    // An empty callback is allowed; calling an empty std::function would throw, hence the test.
    connect(m_select, &QPushButton::clicked, this, [this] {
        if (m_onSelect)
            m_onSelect();
    });
    column->addWidget(m_select);
    m_select->setText(text(QStringLiteral("使用此模板")));
    m_select->setAccessibleName(text(QStringLiteral("使用此模板")) + QStringLiteral(": ") + designName(m_design));
    connect(&m_services.emailStore(), &EmailStore::accountsChanged, this, &TemplatePreviewCard::refreshPreview);
}

// Asks for the preferred account on each call, so the result reflects the account at that moment.
QString TemplatePreviewCard::previewHTML() const
{
    return SignaturePickerModel::previewHTML(m_design, m_services.emailStore().preferredAccount());
}

// Can be called repeatedly, for instance while scrolling; after the first call it returns at once
// and does not reload the page.
void TemplatePreviewCard::ensurePreview()
{
    if (m_web)
        return;
    m_web = new EmailBodyWebView(m_services.userPreferences(), m_previewFrame);
    // Designs carry their own colours for a light page, as a recipient mostly sees them.
    m_web->setFixedReadingThemeMode(EmailReadingThemeMode::classic);
    m_web->setObjectName(QStringLiteral("designPreview"));
    m_web->setFixedHeight(previewHeight - 2);
    m_previewFrame->layout()->addWidget(m_web);
    // Connected before the first refreshPreview, so the first finished render cannot be missed.
    // The flag is not reset by later reloads.
    connect(m_web, &EmailBodyWebView::renderFinished, this, [this] { m_rendered = true; });
    refreshPreview();
}

void TemplatePreviewCard::refreshPreview()
{
    if (m_web)
        m_web->setContent(previewHTML(), std::nullopt, true);
}

// Replaces QFrame's painting without calling it, so a frame style set on the card would not show.
// The fill covers the whole card with a radius of 12.
void TemplatePreviewCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::AlternateBase));
    p.drawRoundedRect(QRectF(rect()), 12, 12);
}

void TemplatePreviewCard::changeEvent(QEvent *event)
{
    // The accessible name contains the design's name, so it has to be rebuilt along with the
    // labels. The preview is not reloaded here.
    if (event->type() == QEvent::LanguageChange) {
        m_select->setText(text(QStringLiteral("使用此模板")));
        if (auto *name = findChild<QLabel *>(QStringLiteral("designName")))
            name->setText(designName(m_design));
        if (auto *description = findChild<QLabel *>(QStringLiteral("designDescription")))
            description->setText(designDescription(m_design));
        m_select->setAccessibleName(text(QStringLiteral("使用此模板")) + QStringLiteral(": ") + designName(m_design));
    }
    QFrame::changeEvent(event);
}

} // namespace orvelle::ui
