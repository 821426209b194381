#pragma once
// EmailHomeView: the overview of recent summarised mail: a painted gradient backdrop, a header
// with a gradient title, the cards grouped by day (HomeDashboardModel's day groups), an empty
// state and a loading state. Cards are painted (translucent material, three soft shadows, avatar,
// star, priority chip, subject, date, summary, up to five tags); a click selects the message.
// The widgets follow the model's homeChanged and never derive anything while painting.
// Main thread only; the model must outlive the view.
#include "model/email_message.h"
#include "ui/onboarding/card_activation.h"

#include <QPixmap>
#include <QTextLayout>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace orvelle {
class HomeDashboardModel;
}

namespace orvelle::ui {

// One painted card of the home view.
class HomeCard : public dashboard::ActivatableCard
{
    Q_OBJECT
public:
    HomeCard(EmailMessage message, QString dateText, std::function<void()> onClick, QWidget *parent = nullptr);
    const EmailMessage &message() const { return m_message; }
    const QString &dateText() const { return m_dateText; }
    // The tags that show as chips (the first five).
    QStringList shownTags() const;
    void setSelected(bool selected);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {560, heightForWidth(560)}; }
    void click() override;
    // Draws the card's picture now when it is missing or stale; true when it drew.
    bool prepare();
    bool isPrepared() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    // The card drawn once into a pixmap and reused while size, selection, focus and palette stay;
    // a scroll frame only copies it.
    void paintCard(QPainter &p);
    QPixmap backdropPicture(QSize pixels, qreal ratio);
    QRectF cardRect() const;
    void paintBackdrop(QPainter &p, const QRectF &card, bool dark);
    qreal paintHeader(QPainter &p, const QRectF &card);
    qreal paintHairline(QPainter &p, const QRectF &card, qreal y);
    qreal paintSummary(QPainter &p, const QRectF &card, qreal y);
    void paintTags(QPainter &p, const QRectF &card, qreal y);

    EmailMessage m_message;
    QString m_dateText;
    std::function<void()> m_onClick;
    bool m_selected = false;
    QPixmap m_rendered;
    bool m_renderedFocus = false;
    // A text's lines at the width they were last broken at.
    struct WrappedText {
        std::unique_ptr<QTextLayout> layout;
        qreal width = -1;
        int maxLines = 0;
        QStringList lines;
    };
    const QStringList &wrapped(WrappedText &kept, const QString &text, const QFont &font, qreal width,
                               int maxLines) const;
    mutable WrappedText m_subjectText;
    mutable WrappedText m_summaryText;
    // The layout asks for the height of every card at each pass; it changes only with the width
    // and the text styles (the interface text size).
    mutable int m_heightWidth = -1;
    mutable QFont m_heightFont;
    mutable int m_height = 0;
};

class EmailHomeView : public QWidget
{
    Q_OBJECT
public:
    explicit EmailHomeView(HomeDashboardModel &model, QWidget *parent = nullptr);

    QList<HomeCard *> cards() const;
    // The day labels in their order.
    QStringList groupLabels() const;
    bool showsEmptyState() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void paintBackdrop(QPainter &p);
    // Draws the pictures of cards not drawn yet, two per turn of the event loop while the view is
    // shown, so that scrolling to them only copies them.
    void prepareCardsLater();

    HomeDashboardModel &m_model;
    QStackedWidget *m_states = nullptr;
    QVBoxLayout *m_groups = nullptr;
    QStringList m_labels;
    // The gradient backdrop, drawn again only for a new size or palette.
    QPixmap m_backdrop;
    qint64 m_backdropPalette = 0;
    bool m_preparing = false;
};

} // namespace orvelle::ui
