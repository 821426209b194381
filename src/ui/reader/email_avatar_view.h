#pragma once
// EmailAvatarView: the round picture of a mail address. Until the avatar service answers it shows
// a coloured disc with the address's first two characters (graphemes, upper-cased; "??" without
// a local part). A change of address or size goes back to the initials and drops late answers.
// paintAvatar draws the same for list delegates. Main thread only.
#include <QImage>
#include <QPixmap>
#include <QWidget>

class QPainter;

namespace orvelle::ui {

class AvatarService;

class EmailAvatarView : public QWidget
{
    Q_OBJECT
public:
    EmailAvatarView(const QString &email, double size = 40, bool networkAllowed = true, QWidget *parent = nullptr,
                    AvatarService *service = nullptr);

    void setEmail(const QString &email);
    void setAvatarSize(double size);
    // Whether the service may ask the network for this address (off for private accounts).
    void setNetworkAllowed(bool allowed);
    // A ring inside the edge and the shadow's colour (the detail header's sender colours).
    void setDecoration(const QColor &ring, const QColor &shadow);
    const QString &email() const { return m_email; }
    double avatarSize() const { return m_size; }
    bool isNetworkAllowed() const { return m_networkAllowed; }
    const QImage &image() const { return m_image; }
    // The size asked of the service: the fraction dropped.
    int requestedSize() const { return int(m_size); }

    static QString initials(const QString &email);
    // One of the eight disc colours, by a hash seeded for this run.
    static QColor discColor(const QString &email);
    // The avatar (image, else the initials disc) with its hand-painted shadow, in rect.
    static void paintAvatar(QPainter &painter, const QRectF &rect, const QString &email, const QImage &image);

    QSize sizeHint() const override;

Q_SIGNALS:
    void imageChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void load();
    void paintDecorated(QPainter &p) const;

    QString m_email;
    double m_size;
    bool m_networkAllowed;
    AvatarService *m_service;
    QImage m_image;
    quint64 m_serial = 0;
    QColor m_ring;
    QColor m_shadow;
    QPixmap m_picture;
    quint64 m_pictureKey = 0;
    static constexpr double bandPixelRows = 4;
};

} // namespace orvelle::ui
