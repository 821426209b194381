#pragma once
// ImagePreviewView: the image of a Markdown image element, fetched by the view each time it is
// shown. Only https, http and data:image addresses are fetched (never file: or relative ones),
// remote ones only while the embedder's policy allows (allowed unless told otherwise; a view of
// mail content passes that message's remote-content decision). A fetch gives up after 15 s or
// 10 MiB and decodes with an allocation limit. The image is drawn to fit inside 400×400; a
// 100×100 busy indicator shows while the first fetch runs; a failure shows the alternative text
// or "图片加载失败". A later failed fetch keeps the last good image. Main thread only.
#include <QImage>
#include <QPointer>
#include <QWidget>

class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QStackedLayout;

namespace orvelle::ui::markdown {

class ImagePreviewView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int maximumSide = 400;
    static constexpr qint64 maximumBytes = 10 * 1024 * 1024;
    static constexpr int timeoutMs = 15000;

    ImagePreviewView(const QString &url, const QString &altText, bool isTransparentBackground,
                     QWidget *parent = nullptr);
    ~ImagePreviewView() override;

    void setRemoteImagesAllowed(bool allowed) { m_remoteAllowed = allowed; }
    bool isLoading() const { return m_isLoading; }
    const QImage &image() const { return m_image; }
    // The size the image is drawn at (empty without an image).
    QSize displayedImageSize() const;
    QString failureText() const;

    // Starts one fetch (the view does this whenever it is shown).
    void loadImage();
    // The access manager of every image view; tests point it at a recorder.
    static QNetworkAccessManager *network();

    // The fitted size of an image of `size` inside 400×400, aspect ratio kept.
    static QSize fittedSize(const QSize &size);

Q_SIGNALS:
    // A fetch ended (success or not).
    void loadFinished(bool ok);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void finish(const QByteArray &data, bool ok);
    void refresh();

    QString m_url;
    QString m_altText;
    bool m_transparent;
    bool m_remoteAllowed = true;
    bool m_isLoading = true;
    QImage m_image;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_imageLabel = nullptr;
    QWidget *m_spinner = nullptr;
    QLabel *m_failure = nullptr;
    QList<QPointer<QNetworkReply>> m_replies;
};

} // namespace orvelle::ui::markdown
