/*
 * Fetches the image at one address whenever the widget is shown, and draws it fitted with rounded
 * corners. showEvent() calls loadImage(), which checks the address and starts a request. Refusals,
 * errors and received data all end in finish(), which decodes, after which refresh() chooses
 * between picture, spinner and failure text from m_image and m_isLoading. The views share one
 * access manager, while each keeps a list of its own open replies.
 */
#include "ui/markdown/image_preview_view.h"

#include "ui/common/ui_text.h"
#include "ui/markdown/markdown_style.h"

#include <QBuffer>
#include <QImageReader>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace orvelle::ui::markdown {

namespace {
// Decoding bigger than this (in MiB of pixels) is refused.
constexpr int allocationLimitMiB = 128;

// Narrows the data scheme to pictures: DATA:Image/png passes, data:text/html does not.
bool isDataImage(const QString &address)
{
    return address.startsWith(QLatin1String("data:image/"), Qt::CaseInsensitive);
}

class RoundedImage : public QWidget
{
public:
    using QWidget::QWidget;
    QImage image;

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (image.isNull())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSize fitted = ImagePreviewView::fittedSize(image.size());
        // refresh() gives the widget the fitted size, which makes both offsets zero; they centre
        // the picture should the widget have another size. The clip follows the picture's
        // rectangle, so its own corners are the rounded ones.
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        QPainterPath clip;
        clip.addRoundedRect(target, 8, 8);
        p.setClipPath(clip);
        p.drawImage(target, image);
    }
};
} // namespace

QNetworkAccessManager *ImagePreviewView::network()
{
    // Made on the first call and kept without an owner. The redirect policy follows http to https
    // but refuses to go from https to http.
    static QNetworkAccessManager *manager = [] {
        auto *m = new QNetworkAccessManager;
        m->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        return m;
    }();
    return manager;
}

QSize ImagePreviewView::fittedSize(const QSize &size)
{
    if (size.isEmpty())
        return QSize();
    // Small pictures are enlarged too: 100×50 and 1000×500 both become 400×200.
    return size.scaled(QSize(maximumSide, maximumSide), Qt::KeepAspectRatio).boundedTo(QSize(maximumSide, maximumSide));
}

ImagePreviewView::ImagePreviewView(const QString &url, const QString &altText, bool isTransparentBackground,
                                   QWidget *parent)
    : QWidget(parent), m_url(url), m_altText(altText), m_transparent(isTransparentBackground)
{
    setObjectName(QStringLiteral("imagePreview"));
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);

    auto *image = new RoundedImage(this);
    image->setObjectName(QStringLiteral("imagePreviewImage"));
    image->setAccessibleName(altText);
    // refresh() casts this pointer back to RoundedImage, so it must keep pointing to one.
    m_imageLabel = image;
    m_stack->addWidget(image);

    m_spinner = new QWidget(this);
    m_spinner->setFixedSize(100, 100);
    auto *spinnerLayout = new QVBoxLayout(m_spinner);
    auto *busy = new QProgressBar(m_spinner);
    busy->setObjectName(QStringLiteral("imagePreviewSpinner"));
    // An empty range turns the bar into a busy indicator without a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setAccessibleName(text(QStringLiteral("加载中")));
    spinnerLayout->addWidget(busy, 0, Qt::AlignCenter);
    m_stack->addWidget(m_spinner);

    // The failure text is not a table key: the alternative text or the fixed text.
    m_failure = plainLabel(failureText(), this);
    m_failure->setObjectName(QStringLiteral("imagePreviewFailure"));
    m_failure->setContentsMargins(8, 8, 8, 8);
    m_failure->setWordWrap(true);
    setTextColor(m_failure, markdownColors(this).secondary);
    m_stack->addWidget(m_failure);
    // m_isLoading starts as true, so this shows the spinner although no fetch runs until the view
    // is shown.
    refresh();
}

ImagePreviewView::~ImagePreviewView()
{
    for (const QPointer<QNetworkReply> &reply : m_replies)
        if (reply)
            reply->abort();
}

QString ImagePreviewView::failureText() const
{
    return m_altText.isEmpty() ? QStringLiteral("图片加载失败") : m_altText;
}

QSize ImagePreviewView::displayedImageSize() const
{
    return fittedSize(m_image.size());
}

void ImagePreviewView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    loadImage();
}

void ImagePreviewView::loadImage()
{
    const QUrl url(m_url, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool remote = scheme == QLatin1String("https") || scheme == QLatin1String("http");
    const bool allowedAddress = url.isValid() && !url.isRelative() && (remote || isDataImage(m_url));
    // A refusal takes the path of a failed fetch, but at once: loadFinished(false) is sent before
    // loadImage() returns.
    if (m_url.isEmpty() || !allowedAddress || (remote && !m_remoteAllowed)) {
        finish(QByteArray(), false);
        return;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    // Each fetch asks the network instead of the cache, and the two settings below keep cookies
    // from being stored or sent.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    QNetworkReply *reply = network()->get(request);
    // Zero means an unlimited buffer, so the whole body gathers in the reply; the progress handler
    // below keeps the size cap.
    reply->setReadBufferSize(0);
    m_replies.append(reply);
    // Shared by both handlers, which outlive this call. It is set before abort(), since that can
    // send finished at once. 10485760 bytes still pass, one more stops the fetch.
    auto tooBig = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::downloadProgress, this, [reply, tooBig](qint64 received, qint64) {
        if (received > maximumBytes && !*tooBig) {
            *tooBig = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, tooBig] {
        m_replies.removeAll(reply);
        reply->deleteLater();
        if (*tooBig || reply->error() != QNetworkReply::NoError) {
            finish(QByteArray(), false);
            return;
        }
        const QByteArray data = reply->readAll();
        // The complete body is measured again, so the cap holds even if no progress signal
        // reported its final size.
        finish(data, data.size() <= maximumBytes);
    });
}

void ImagePreviewView::finish(const QByteArray &data, bool ok)
{
    bool decoded = false;
    if (ok && !data.isEmpty()) {
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        // At 4 bytes a pixel this allows about 33.5 million pixels, for example 5792×5792. A
        // bigger picture comes back null and counts as a failure.
        reader.setAllocationLimit(allocationLimitMiB);
        QImage image = reader.read();
        if (!image.isNull()) {
            m_image = std::move(image);
            decoded = true;
        }
    }
    // Nothing sets this to true again, so during a later fetch the view keeps its picture or
    // failure text instead of the spinner.
    m_isLoading = false;
    refresh();
    Q_EMIT loadFinished(decoded);
}

void ImagePreviewView::refresh()
{
    // The picture is tested first, so once there is one it stays in front whatever the latest
    // fetch gave.
    if (!m_image.isNull()) {
        static_cast<RoundedImage *>(m_imageLabel)->image = m_image;
        const QSize fitted = displayedImageSize();
        m_imageLabel->setFixedSize(fitted);
        setFixedSize(fitted);
        m_stack->setCurrentWidget(m_imageLabel);
        m_imageLabel->update();
    } else if (m_isLoading) {
        setFixedSize(100, 100);
        m_stack->setCurrentWidget(m_spinner);
    } else {
        // Lifts the fixed 100×100 of the spinner, so that the text can wrap in the space the
        // layout gives.
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        m_stack->setCurrentWidget(m_failure);
    }
}

} // namespace orvelle::ui::markdown
