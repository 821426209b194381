#pragma once
// FeatureIntroView: a modal tour of four features, one FeatureCard per page of a QStackedWidget,
// with page dots (24 px for the current page, 8 px for the others), previous (absent on page 0),
// next/start and skip. A page change fades the pages out over 0.3 s and, 0.1 s after it began,
// springs them back (OutBack); each card's ring pulses only while the card is visible. Start on
// the last page and skip close the dialog. Main thread only.
#include <QColor>
#include <QDialog>
#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QStackedWidget;

namespace orvelle::ui {

struct Feature {
    QString icon;
    QColor iconColor;
    QString title;
    QString description;
    QString highlight;
};

class FeatureCard : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(qreal pulse READ pulse WRITE setPulse)
public:
    explicit FeatureCard(Feature feature, QWidget *parent = nullptr);
    const Feature &feature() const { return m_feature; }
    bool animateIcon() const { return m_animateIcon; }
    bool isPulsing() const;
    qreal pulse() const { return m_pulse; }
    void setPulse(qreal value);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    class Icon;
    Feature m_feature;
    bool m_animateIcon = false;
    qreal m_pulse = 0;
    QPropertyAnimation *m_pulseAnimation = nullptr;
    QWidget *m_icon = nullptr;
};

class FeatureIntroView : public QDialog
{
    Q_OBJECT
    Q_PROPERTY(qreal scale READ scale WRITE setScale)
public:
    explicit FeatureIntroView(QWidget *parent = nullptr);

    static QList<Feature> features();
    int currentIndex() const { return m_currentIndex; }
    bool isAutoPlaying() const { return m_isAutoPlaying; }
    qreal opacity() const;
    qreal scale() const { return m_scale; }
    void setScale(qreal value);
    void setCurrentIndex(int index);
    QPushButton *previousButton() const { return m_previous; }
    QPushButton *nextButton() const { return m_next; }
    QPushButton *skipButton() const { return m_skip; }
    QStackedWidget *pages() const { return m_pages; }
    // The dot widths, current page 24, others 8.
    QList<int> dotWidths() const;
    // Any page animation running.
    bool isAnimating() const;

    void previous();
    void advance();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void animatePageChange();
    void refreshControls();
    void fadeTo(qreal opacity, qreal scale, int ms, bool spring);

    int m_currentIndex = 0;
    bool m_isAutoPlaying = true;
    qreal m_scale = 0.8;
    QStackedWidget *m_pages = nullptr;
    QGraphicsOpacityEffect *m_opacity = nullptr;
    QPropertyAnimation *m_opacityAnimation = nullptr;
    QPropertyAnimation *m_scaleAnimation = nullptr;
    QList<QWidget *> m_dots;
    QPushButton *m_previous = nullptr;
    QPushButton *m_next = nullptr;
    QPushButton *m_skip = nullptr;
    bool m_shownOnce = false;
};

} // namespace orvelle::ui
