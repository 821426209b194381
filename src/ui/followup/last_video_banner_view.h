#pragma once
// LastVideoBannerView: a slim banner offering to reopen the file opened last (its file name under
// a caption), with an open and a close button. Either button first tells the host (openRequested,
// dismissRequested), then the banner hides for good, fading out over 0.3 s. No view presents it;
// a host that keeps a last-opened file makes one. Main thread.
#include <QUrl>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace orvelle::ui {

class LastVideoBannerView : public QWidget
{
    Q_OBJECT
public:
    explicit LastVideoBannerView(QUrl lastVideoURL, QWidget *parent = nullptr);

    const QUrl &lastVideoURL() const { return m_url; }
    // False from the moment either button was used.
    bool isBannerVisible() const { return m_isVisible; }

    QLabel *fileNameLabel() const { return m_fileName; }
    QPushButton *openButton() const { return m_open; }
    QToolButton *closeButton() const { return m_close; }

Q_SIGNALS:
    void openRequested();
    void dismissRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void hideBanner();

    QUrl m_url;
    bool m_isVisible = true;
    QWidget *m_card = nullptr;
    QLabel *m_fileName = nullptr;
    QPushButton *m_open = nullptr;
    QToolButton *m_close = nullptr;
};

} // namespace orvelle::ui
