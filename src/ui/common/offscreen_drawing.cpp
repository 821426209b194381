/*
 * Paints text, icons and widgets into temporary images and spreads such work over turns of the
 * event loop. The label and the tool button are built as throwaway widgets and go through
 * drawWidgetOffScreen; the quarter-pixel text is painted directly, since it needs fractional start
 * positions. Queued steps share one list and run as a chain of single-shot timers, each step
 * arming the next.
 */
#include "ui/common/offscreen_drawing.h"

#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QToolButton>
#include <memory>

namespace orvelle::ui {

namespace {

QImage opaquePicture(const QSize &size, qreal devicePixelRatio)
{
    // At least 1x1, because a painter cannot open a null image. The image is sized in device
    // pixels but painted in logical ones: 100x20 at ratio 1.5 holds 150x30.
    QImage picture(size.expandedTo(QSize(1, 1)) * devicePixelRatio, QImage::Format_RGB32);
    picture.setDevicePixelRatio(devicePixelRatio);
    picture.fill(Qt::white);
    return picture;
}

void runFrom(const QPointer<QObject> &context, const std::shared_ptr<std::vector<std::function<void()>>> &steps,
             size_t next, std::chrono::milliseconds spacing)
{
    // A step may delete the context; the guard then reads null and the chain ends here.
    if (!context || next >= steps->size())
        return;
    (*steps)[next]();
    // Armed after the step returns, so a slow step pushes the later ones back instead of letting
    // them pile up.
    if (next + 1 < steps->size())
        QTimer::singleShot(spacing, context,
                           [context, steps, next, spacing] { runFrom(context, steps, next + 1, spacing); });
}

} // namespace

void drawWidgetOffScreen(QWidget &widget, qreal devicePixelRatio)
{
    widget.ensurePolished();
    // A size the caller set is kept; adjustSize would replace it.
    if (!widget.testAttribute(Qt::WA_Resized))
        widget.adjustSize();
    QImage picture = opaquePicture(widget.size(), devicePixelRatio);
    widget.render(&picture);
}

void drawTextOffScreen(const QFont &font, const QString &sample, qreal devicePixelRatio)
{
    QLabel label;
    // Samples can hold '<' and '&', which automatic detection might take for markup.
    label.setTextFormat(Qt::PlainText);
    label.setFont(font);
    label.setText(sample);
    drawWidgetOffScreen(label, devicePixelRatio);
}

void drawTextAtQuartersOffScreen(const QFont &font, const QString &sample, qreal devicePixelRatio)
{
    const QFontMetricsF metrics(font);
    // The spare pixels cover the truncation and the largest shift: an advance of 40.6 gives width
    // 42, and the last pass ends at 41.35.
    QImage picture =
        opaquePicture(QSize(int(metrics.horizontalAdvance(sample)) + 2, int(metrics.height()) + 1), devicePixelRatio);
    QPainter p(&picture);
    p.setFont(font);
    for (int quarter = 1; quarter < 4; ++quarter)
        p.drawText(QPointF(quarter / 4.0, metrics.ascent()), sample);
}

void drawToolButtonOffScreen(const QIcon &icon, const QSize &buttonSize, qreal devicePixelRatio)
{
    QToolButton button;
    button.setAutoRaise(true);
    button.setFixedSize(buttonSize);
    button.setIcon(icon);
    drawWidgetOffScreen(button, devicePixelRatio);
}

QString sampleCharacters(const QStringList &texts)
{
    QString sample;
    QSet<char32_t> seen;
    for (char32_t c = 0x20; c < 0x7f; ++c) {
        sample += QChar(c);
        seen.insert(c);
    }
    for (const QString &text : texts)
        for (const char32_t c : text.toUcs4())
            if (c > 0x20 && !seen.contains(c)) {
                seen.insert(c);
                sample += QString::fromUcs4(&c, 1);
            }
    return sample;
}

void runStepsInTurns(QObject *context, std::vector<std::function<void()>> steps, std::chrono::milliseconds delay,
                     std::chrono::milliseconds spacing)
{
    if (steps.empty())
        return;
    auto shared = std::make_shared<std::vector<std::function<void()>>>(std::move(steps));
    const QPointer<QObject> guard(context);
    QTimer::singleShot(delay, context, [guard, shared, spacing] { runFrom(guard, shared, 0, spacing); });
}

} // namespace orvelle::ui
