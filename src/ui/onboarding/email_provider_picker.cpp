/*
 * Paints the provider cards and builds the dialog that arranges them in a grid and reports the
 * chosen one. A click travels from a card's clicked signal to select(), which runs the callback
 * and then accepts the dialog; Cancel goes to reject() and bypasses the callback. A resize turns
 * the sheet's width into a column count, and the existing cards move only when that count changes.
 * Each card draws itself from its own members, with a hover flag that the enter and leave events
 * set and the next paint reads.
 */
#include "ui/onboarding/email_provider_picker.h"

#include "model/email_provider_catalog.h"
#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"

#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {
// Returns a copy of the colour with opacity a, from 0 to 1, in place of the alpha it had.
QColor alpha(QColor c, double a)
{
    c.setAlphaF(float(a));
    return c;
}
} // namespace

// The strings are moved into the members, so the body must read m_name and m_summary; the
// parameters no longer hold the text.
ProviderCard::ProviderCard(EmailServiceType provider, QString name, QString summary, QString symbol, QColor tint,
                           QWidget *parent)
    : QAbstractButton(parent), m_provider(provider), m_name(std::move(name)), m_summary(std::move(summary)),
      m_symbol(std::move(symbol)), m_tint(tint)
{
    setObjectName(QStringLiteral("providerCard_") + rawValue(provider));
    // Name and summary are only painted and never set as button text, so assistive tools get them
    // from here.
    setAccessibleName(m_name);
    setAccessibleDescription(m_summary);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    // The width stretches with the grid column, while the height stays at the 100 px of
    // sizeHint().
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize ProviderCard::sizeHint() const
{
    return {EmailProviderPicker::minimumCellWidth, 100};
}

void ProviderCard::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    m_hovered = true;
    update();
}

void ProviderCard::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    m_hovered = false;
    update();
}

void ProviderCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor primary = palette().color(QPalette::WindowText);
    // Half a pixel in on each side, the 1 px outline lies wholly inside the widget instead of
    // losing its outer half.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(alpha(primary, 0.08), 1));
    // The same two opacities go into the card colour computed below; change them together, or the
    // logo's contrast is worked out against a fill that is not the painted one.
    p.setBrush(alpha(primary, m_hovered ? 0.06 : 0.03));
    p.drawRoundedRect(r, 12, 12);
    const QRectF tile(12, 12, 38, 38);
    p.setPen(Qt::NoPen);
    // Every tile is the brand's tint over the card; a logo whose colour would not stand out on it
    // (a black logo on a dark skin) takes the shade of its tint that does, so the tiles of one skin
    // stay alike.
    const QColor card = composited(alpha(primary, m_hovered ? 0.06 : 0.03), palette().color(QPalette::Window));
    const QColor tileFill = composited(alpha(m_tint, 0.18), card);
    const QColor opaqueTint = composited(m_tint, card);
    const QColor logo = readableTint(opaqueTint, {tileFill});
    p.setBrush(tileFill);
    p.drawRoundedRect(tile, 9, 9);
    QPixmap pm = symbolIcon(m_symbol).pixmap(20, 20);
    {
        // SourceIn keeps the symbol's alpha and replaces its colour. The inner scope ends this
        // painter before the pixmap is drawn on the card.
        QPainter tint(&pm);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(pm.rect(), logo);
    }
    p.drawPixmap(QPointF(tile.center().x() - 10, tile.center().y() - 10), pm);
    QFont nameFont = textStyleFont(TextStyle::body);
    nameFont.setPixelSize(14);
    nameFont.setWeight(QFont::DemiBold);
    const QFontMetricsF nm(nameFont);
    const double nameX = tile.right() + 10;
    const double nameWidth = width() - 12 - nameX;
    p.setFont(nameFont);
    p.setPen(primary);
    // The name starts at x = 60 (tile edge 50 plus 10), so a 160 px card leaves it 88 px. Longer
    // brand names are elided; the custom card's name is passed unshortened.
    p.drawText(QRectF(nameX, tile.top(), nameWidth, tile.height()), Qt::AlignLeft | Qt::AlignVCenter,
               m_provider == EmailServiceType::custom ? m_name : nm.elidedText(m_name, Qt::ElideRight, nameWidth));
    const QFont caption = textStyleFont(TextStyle::caption);
    const QFontMetricsF cm(caption);
    p.setFont(caption);
    p.setPen(alpha(primary, 0.6));
    // The box starts at y = 60 and is two caption lines tall, with one spare pixel for rounding.
    p.drawText(QRectF(12, tile.bottom() + 10, width() - 24, cm.height() * 2 + 1),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_summary);
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 11, 11);
    }
}

EmailProviderPicker::EmailProviderPicker(std::function<void(EmailServiceType)> onSelect, QWidget *parent)
    : QDialog(parent), m_onSelect(std::move(onSelect))
{
    setObjectName(QStringLiteral("EmailProviderPicker"));
    setMinimumSize(560, 460);
    resize(620, 520);
    setWindowTitle(text(QStringLiteral("provider.picker.title")));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(20, 14, 20, 14);
    header->setSpacing(10);
    auto *icon = new QLabel(this);
    icon->setTextFormat(Qt::PlainText);
    setSymbolPixmap(icon, QStringLiteral("envelope.badge.shield.half.filled"), 22);
    header->addWidget(icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel *title = plainLabel(text(QStringLiteral("provider.picker.title")), this);
    title->setFont(textStyleFont(TextStyle::headline));
    QLabel *subtitle = plainLabel(text(QStringLiteral("provider.picker.subtitle")), this);
    subtitle->setFont(textStyleFont(TextStyle::caption));
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(title);
    texts->addWidget(subtitle);
    header->addLayout(texts, 1);
    auto *cancel = new QPushButton(text(QStringLiteral("provider.picker.cancel")), this);
    cancel->setObjectName(QStringLiteral("pickerCancel"));
    // Push buttons in a dialog are auto-default, so without this Enter could trigger Cancel.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(cancel);
    root->addLayout(header);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    root->addWidget(divider);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A permanent bar keeps the space left for the cards from changing when the rows begin to
    // overflow.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *content = new QWidget(scroll);
    m_grid = new QGridLayout(content);
    m_grid->setContentsMargins(inset, inset, inset, inset);
    m_grid->setSpacing(spacing);
    scroll->setWidget(content);
    root->addWidget(scroll, 1);

    // The cards belong to the content widget; m_cards only points to them, in display order.
    for (const EmailProviderBrand &b : EmailProviderCatalog::brands())
        m_cards.append(new ProviderCard(b.id, b.displayName, b.summary, b.symbol,
                                        QColor::fromRgbF(float(b.tint.red), float(b.tint.green), float(b.tint.blue)),
                                        content));
    m_cards.append(new ProviderCard(EmailServiceType::custom, text(QStringLiteral("provider.custom.name")),
                                    text(QStringLiteral("provider.custom.summary")),
                                    QStringLiteral("slider.horizontal.3"), QColor(142, 142, 147), content));
    for (ProviderCard *card : std::as_const(m_cards))
        connect(card, &QAbstractButton::clicked, this, [this, card] { select(card->provider()); });
    // A hidden dialog gets its resize event only when shown, so the first layout is made here and
    // columnCount() is valid at once. At 620 px this gives two columns.
    relayout(columnsForWidth(width()));
}

int EmailProviderPicker::columnsForWidth(int sheetWidth)
{
    // n columns need n * 240 + (n - 1) * 14 px; adding one spacing to the inner width makes this a
    // plain division. For 620: inner 580, 594 / 254 = 2; a third column comes at 788. The minimum
    // of 1 also protects relayout() from dividing by zero.
    const int inner = sheetWidth - 2 * inset;
    return std::max(1, (inner + spacing) / (maximumCellWidth + spacing));
}

void EmailProviderPicker::relayout(int columns)
{
    // m_columns starts at 0 and the count is at least 1, so the first call always lays out; later
    // resizes within the same count stop here.
    if (columns == m_columns)
        return;
    m_columns = columns;
    // Removing a widget from the layout neither deletes nor hides it, so the same cards can be
    // placed again. With 3 columns, card 4 lands in row 1, column 1.
    for (ProviderCard *card : std::as_const(m_cards))
        m_grid->removeWidget(card);
    for (int i = 0; i < m_cards.size(); ++i)
        m_grid->addWidget(m_cards.at(i), i / columns, i % columns);
    // Columns dropped by a narrower sheet return to stretch 0, or they would still claim a share
    // of the width while empty.
    for (int c = 0; c < 12; ++c)
        m_grid->setColumnStretch(c, c < columns ? 1 : 0);
    m_grid->setRowStretch(int((m_cards.size() + columns - 1) / columns), 1);
}

void EmailProviderPicker::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    relayout(columnsForWidth(width()));
}

void EmailProviderPicker::select(EmailServiceType provider)
{
    if (m_selected)
        return;
    // Set before the callback runs, so a second click or a nested call made from inside it cannot
    // report another choice. The flag is not reset: one dialog gives one choice.
    m_selected = true;
    if (m_onSelect)
        m_onSelect(provider);
    accept();
}

} // namespace orvelle::ui
