#include "ui/reader/email_avatar_view.h"

#include "platform/text.h"
#include "ui/reader/avatar_service.h"

#include <QHashFunctions>
#include <QPainter>
#include <QPainterPath>

namespace orvelle::ui {

EmailAvatarView::EmailAvatarView(const QString &email, double size, bool networkAllowed, QWidget *parent,
                                 AvatarService *service)
    : QWidget(parent), m_email(email), m_size(size), m_networkAllowed(networkAllowed),
      m_service(service ? service : &AvatarService::shared())
{
    setFixedSize(int(std::ceil(size)) + 2, int(std::ceil(size)) + 3);
    setAttribute(Qt::WA_TranslucentBackground);
}

QSize EmailAvatarView::sizeHint() const
{
    return {int(std::ceil(m_size)) + 2, int(std::ceil(m_size)) + 3};
}

QString EmailAvatarView::initials(const QString &email)
{
    const QString local = email.section(u'@', 0, 0);
    if (local.isEmpty())
        return QStringLiteral("??");
    return text::graphemePrefix(local, 2).toUpper();
}

QColor EmailAvatarView::discColor(const QString &email)
{
    static const QColor table[] = {QColor::fromRgbF(0, 0.48f, 1),         QColor::fromRgbF(0.58f, 0.40f, 0.86f),
                                   QColor::fromRgbF(1, 0.18f, 0.33f),     QColor::fromRgbF(0, 0.78f, 0.78f),
                                   QColor::fromRgbF(0.35f, 0.34f, 0.84f), QColor::fromRgbF(1, 0.58f, 0),
                                   QColor::fromRgbF(0, 0.78f, 0.33f),     QColor::fromRgbF(0.99f, 0.24f, 0.37f)};
    return table[qHash(email, QHashSeed::globalSeed()) % 8];
}

void EmailAvatarView::paintAvatar(QPainter &p, const QRectF &rect, const QString &email, const QImage &image)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The shadow, by hand: a soft dark ring one pixel down.
    for (int i = 2; i >= 1; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 12 * (3 - i)));
        p.drawEllipse(rect.translated(0, 1).adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0));
    }
    QPainterPath circle;
    circle.addEllipse(rect);
    // Within the caller's clip: a picture drawn in bands clips each band.
    p.setClipPath(circle, Qt::IntersectClip);
    if (!image.isNull()) {
        QSizeF s = image.size();
        s.scale(rect.size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(rect.center() - QPointF(s.width() / 2, s.height() / 2), s), image);
    } else {
        p.fillPath(circle, discColor(email));
        QFont f = p.font();
        f.setPixelSize(std::max(1, int(rect.height() * 0.4)));
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(rect, Qt::AlignCenter, initials(email));
    }
    p.restore();
}

void EmailAvatarView::setEmail(const QString &email)
{
    if (email == m_email)
        return;
    m_email = email;
    m_image = QImage();
    ++m_serial;
    update();
    if (isVisible())
        load();
}

void EmailAvatarView::setAvatarSize(double size)
{
    if (size == m_size)
        return;
    m_size = size;
    m_image = QImage();
    ++m_serial;
    setFixedSize(sizeHint());
    update();
    if (isVisible())
        load();
}

void EmailAvatarView::setNetworkAllowed(bool allowed)
{
    if (allowed == m_networkAllowed)
        return;
    m_networkAllowed = allowed;
    // Asks again under the new permission; the answer of an earlier lookup is dropped.
    if (m_image.isNull() && isVisible())
        load();
}

void EmailAvatarView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_image.isNull())
        load();
}

void EmailAvatarView::load()
{
    const quint64 serial = ++m_serial;
    if (std::optional<QImage> hit = m_service->cached(m_email, requestedSize())) {
        m_image = *hit;
        update();
        Q_EMIT imageChanged();
        return;
    }
    m_service->loadAvatar(m_email, requestedSize(), m_networkAllowed, this, [this, serial](const QImage &img) {
        // A newer address or size owns the view now.
        if (serial != m_serial)
            return;
        m_image = img;
        update();
        Q_EMIT imageChanged();
    });
}

void EmailAvatarView::setDecoration(const QColor &ring, const QColor &shadow)
{
    m_ring = ring;
    m_shadow = shadow;
    update();
}

void EmailAvatarView::paintEvent(QPaintEvent *)
{
    // Its discs are antialiased fills that Qt's raster engine hands to the thread pool and waits
    // for: drawn once per look into a picture, which every later paint (each repaint of the header
    // behind it) copies.
    const qreal ratio = devicePixelRatioF();
    const quint64 key = qHashMulti(0, m_email, m_image.cacheKey(), m_size, ratio, m_ring.rgba(), m_ring.isValid(),
                                   m_shadow.rgba(), m_shadow.isValid(), font().key());
    if (m_picture.isNull() || key != m_pictureKey || m_picture.devicePixelRatio() != ratio) {
        m_pictureKey = key;
        m_picture = QPixmap(size() * ratio);
        m_picture.setDevicePixelRatio(ratio);
        m_picture.fill(Qt::transparent);
        QPainter p(&m_picture);
        p.setFont(font());
        // Each disc's rows at the top and bottom hold a span per pixel, and a whole disc is enough
        // for the engine to hand it to the pool: drawn a few pixel rows at a time, each exactly as
        // the whole picture draws them, the discs stay under that size.
        const double rows = bandPixelRows / ratio;
        for (double top = 0; top < height(); top += rows) {
            p.save();
            p.setClipRect(QRectF(0, top, width(), rows));
            paintDecorated(p);
            p.restore();
        }
    }
    QPainter(this).drawPixmap(0, 0, m_picture);
}

void EmailAvatarView::paintDecorated(QPainter &p) const
{
    const QRectF disc(1, 1, m_size, m_size);
    if (m_shadow.isValid()) {
        // A soft coloured shadow two pixels down, painted by hand in widening, fading rings.
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        for (int i = 3; i >= 1; --i) {
            QColor c = m_shadow;
            c.setAlphaF(float(m_shadow.alphaF() * (4 - i) / 6.0));
            p.setBrush(c);
            p.drawEllipse(disc.translated(0, 2).adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0));
        }
    }
    paintAvatar(p, disc, m_email, m_image);
    if (m_ring.isValid()) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(m_ring, 1));
        p.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

} // namespace orvelle::ui
