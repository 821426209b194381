#include "ui/common/skin_style.h"

#include "ui/common/skin_colors.h"

#include <QFrame>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>
#include <optional>

namespace orvelle::ui {

namespace {
constexpr const char *prominentProperty = "orvelleProminent";
constexpr const char *tintProperty = "orvelleTint";
constexpr const char *noMenuIndicatorProperty = "orvelleNoMenuIndicator";

bool isProminent(const QWidget *widget)
{
    return widget && widget->property(prominentProperty).toBool();
}

// What a prominent button shows in its state: the tint, lighter under the pointer, darker while
// pressed, while disabled a faint wash in the window, so that it reads as disabled as the plain
// buttons beside it.
QColor prominentFill(const QStyleOption *option, const QWidget *widget)
{
    const QVariant tint = widget->property(tintProperty);
    QColor fill = tint.isValid() ? tint.value<QColor>() : SkinColors::current().accent;
    if (!(option->state & QStyle::State_Enabled)) {
        fill.setAlphaF(0.18f);
        return composited(fill, option->palette.color(QPalette::Window));
    }
    if (option->state & (QStyle::State_Sunken | QStyle::State_On))
        return fill.darker(112);
    if (option->state & QStyle::State_MouseOver)
        return fill.lighter(106);
    return fill;
}

} // namespace

QIcon lineSymbolInColour(const QIcon &icon, const QSize &size, qreal ratio, const QColor &colour)
{
    QImage image = icon.pixmap(size, ratio, QIcon::Normal, QIcon::Off).toImage();
    if (image.isNull())
        return icon;
    image = image.convertToFormat(QImage::Format_ARGB32);
    // Edges are the same colour at partial cover; nearly clear pixels carry too little to judge.
    constexpr int visible = 64;
    constexpr int spread = 40;
    std::optional<QRgb> ink;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) < visible)
                continue;
            if (!ink)
                ink = line[x];
            else if (std::abs(qRed(line[x]) - qRed(*ink)) > spread ||
                     std::abs(qGreen(line[x]) - qGreen(*ink)) > spread ||
                     std::abs(qBlue(line[x]) - qBlue(*ink)) > spread)
                return icon;
        }
    }
    if (!ink)
        return icon;
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgba(colour.red(), colour.green(), colour.blue(), qAlpha(line[x]) * colour.alpha() / 255);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(ratio);
    QIcon tinted;
    for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Active, QIcon::Selected, QIcon::Disabled})
        for (const QIcon::State state : {QIcon::Off, QIcon::On})
            tinted.addPixmap(pixmap, mode, state);
    return tinted;
}

namespace {

bool keyboardFocus(const QStyleOption *option)
{
    return (option->state & QStyle::State_HasFocus) && (option->state & QStyle::State_KeyboardFocusChange);
}

// The rounded outline Fusion strokes around a field, a combo box or a spin box, in the frame
// colour that reads on the ground. A focused field keeps Fusion's accent outline.
void strokeFieldFrame(const QStyleOption *option, QPainter *painter)
{
    if (option->state & QStyle::State_HasFocus)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(controlFrame(option->palette), 1));
    painter->translate(0.5, 0.5);
    painter->drawRoundedRect(QRectF(option->rect.adjusted(0, 0, -1, -1)), 2, 2);
    painter->restore();
}
} // namespace

SkinStyle::SkinStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void SkinStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                              const QWidget *widget) const
{
    switch (element) {
    case PE_IndicatorCheckBox:
    case PE_IndicatorRadioButton: {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        // Fusion's frame is the window colour darkened, which vanishes on a dark ground; the focus
        // frame stays Fusion's.
        if (keyboardFocus(option))
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(controlFrame(option->palette), 1));
        if (element == PE_IndicatorCheckBox) {
            // Over the rectangle Fusion strokes.
            painter->translate(0.5, 0.5);
            painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        } else {
            const QPointF centre = option->rect.center() + QPoint(1, 1);
            const double radius = (option->rect.width() + (option->rect.width() + 1) % 2) / 2.0 - 1;
            painter->drawEllipse(centre, radius, radius);
        }
        painter->restore();
        return;
    }
    case PE_FrameLineEdit:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        strokeFieldFrame(option, painter);
        return;
    case PE_PanelButtonCommand: {
        if (isProminent(widget)) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing, true);
            painter->setPen(Qt::NoPen);
            painter->setBrush(prominentFill(option, widget));
            painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
            painter->restore();
            return;
        }
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        if (button && (option->state & State_On) && qobject_cast<const QPushButton *>(widget)) {
            // A checked push button (a segment, a tab) drawn raised like the others, then marked by
            // the selection wash and an accent frame: Fusion's sunken shade alone barely differs.
            QStyleOptionButton raised(*button);
            raised.state &= ~State_On;
            QProxyStyle::drawPrimitive(element, &raised, painter, widget);
            const SkinColors colors = SkinColors::current();
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing, true);
            painter->setBrush(colors.selection);
            painter->setPen(QPen(colors.accent, 1.5));
            painter->drawRoundedRect(QRectF(option->rect).adjusted(1, 1, -1, -1), 3, 3);
            painter->restore();
            return;
        }
        break;
    }
    default:
        break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void SkinStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                            const QWidget *widget) const
{
    if (element == CE_PushButtonLabel && isProminent(widget)) {
        if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option)) {
            QStyleOptionButton label(*button);
            // Disabled, the text of any disabled button.
            const QColor text = option->state & State_Enabled
                ? readableOn(prominentFill(option, widget))
                : option->palette.color(QPalette::Disabled, QPalette::ButtonText);
            for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                label.palette.setColor(group, QPalette::ButtonText, text);
            if (!label.icon.isNull()) {
                const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF()
                                                      : (widget ? widget->devicePixelRatioF() : 1.0);
                label.icon = lineSymbolInColour(label.icon, label.iconSize, ratio, text);
            }
            QProxyStyle::drawControl(element, &label, painter, widget);
            return;
        }
    }
    if (element == CE_ShapedFrame) {
        const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option);
        if (frame && (frame->frameShape == QFrame::HLine || frame->frameShape == QFrame::VLine)) {
            // One hairline in the skin's separator colour, whatever shadow or role the line asked for.
            const QRect r = option->rect;
            const QColor colour = SkinColors::current().separator;
            if (frame->frameShape == QFrame::HLine)
                painter->fillRect(QRect(r.left(), r.top() + (r.height() - 1) / 2, r.width(), 1), colour);
            else
                painter->fillRect(QRect(r.left() + (r.width() - 1) / 2, r.top(), 1, r.height()), colour);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

namespace {
constexpr int pushButtonPadding = 12;
constexpr int menuArrowSize = 8;
constexpr int menuArrowGap = 4;

// A tool button that opens its menu at once (not split in two) and shows the style's arrow: the
// base style puts a small arrow in its bottom corner, under the text's baseline; here it sits at
// the trailing edge, centred on the label.
bool hasTrailingMenuArrow(const QStyleOptionToolButton *button, const QWidget *widget)
{
    return button && (button->features & QStyleOptionToolButton::HasMenu) &&
        !(button->features & QStyleOptionToolButton::MenuButtonPopup) &&
        !(widget && widget->property(noMenuIndicatorProperty).toBool());
}
} // namespace

QSize SkinStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                                  const QWidget *widget) const
{
    QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (type == CT_PushButton) {
        // Fusion leaves 5 px beside the label, which a label longer than its 80 px minimum fills
        // edge to edge; a framed button keeps room on both sides.
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        if (button && !(button->features & QStyleOptionButton::Flat) && !button->text.isEmpty())
            result.setWidth(std::max(result.width(), size.width() + 2 * pushButtonPadding));
        return result;
    }
    if (type == CT_ToolButton &&
        hasTrailingMenuArrow(qstyleoption_cast<const QStyleOptionToolButton *>(option), widget))
        result.rwidth() += menuArrowSize + menuArrowGap;
    return result;
}

void SkinStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                   const QWidget *widget) const
{
    if (control == CC_ToolButton) {
        const auto *button = qstyleoption_cast<const QStyleOptionToolButton *>(option);
        if (hasTrailingMenuArrow(button, widget)) {
            // The button drawn without its corner arrow, its label kept clear of the arrow's room.
            const int room = menuArrowSize + menuArrowGap;
            QStyleOptionToolButton plain(*button);
            plain.features &= ~QStyleOptionToolButton::HasMenu;
            plain.text.clear();
            plain.icon = QIcon();
            QProxyStyle::drawComplexControl(control, &plain, painter, widget);
            QStyleOptionToolButton label(*button);
            label.features &= ~QStyleOptionToolButton::HasMenu;
            const int frame = pixelMetric(PM_DefaultFrameWidth, button, widget);
            label.rect = button->rect.adjusted(frame, frame, -frame - room, -frame);
            if (button->state & (State_Sunken | State_On)) {
                label.rect.translate(pixelMetric(PM_ButtonShiftHorizontal, button, widget),
                                     pixelMetric(PM_ButtonShiftVertical, button, widget));
            }
            drawControl(CE_ToolButtonLabel, &label, painter, widget);
            QStyleOption arrow(*button);
            // In the label's colour: the base style draws arrows in the window text colour, which
            // a button on a coloured bar (a calendar's month) does not use for its text.
            for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                arrow.palette.setColor(group, QPalette::WindowText, button->palette.color(group, QPalette::ButtonText));
            arrow.rect = QRect(button->rect.right() - frame - menuArrowGap / 2 - menuArrowSize + 1,
                               button->rect.center().y() - menuArrowSize / 2 + 1, menuArrowSize, menuArrowSize);
            drawPrimitive(PE_IndicatorArrowDown, &arrow, painter, widget);
            return;
        }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    if (control == CC_ComboBox) {
        const auto *combo = qstyleoption_cast<const QStyleOptionComboBox *>(option);
        if (combo && combo->frame)
            strokeFieldFrame(option, painter);
    } else if (control == CC_SpinBox) {
        const auto *spin = qstyleoption_cast<const QStyleOptionSpinBox *>(option);
        if (spin && spin->frame)
            strokeFieldFrame(option, painter);
    }
}

void makeProminent(QPushButton *button, const QColor &tint)
{
    button->setProperty(prominentProperty, true);
    button->setProperty(tintProperty, tint.isValid() ? QVariant(tint) : QVariant());
    button->update();
}

} // namespace orvelle::ui
