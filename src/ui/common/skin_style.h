#pragma once
// The application style: Fusion, with the parts whose Fusion colours come out wrong on a skin
// painted from the skin's roles instead. Fusion derives frames from the window colour, which on a
// dark skin leaves an unchecked box, a text field or a combo box at about 1:1 against its ground; plain rules take the text
// colour; a tinted push button is lightened until white text on it fails. Colours are read when
// painted, so a skin change shows at once. Installed by the SkinApplier. Main thread only.
#include <QProxyStyle>

class QIcon;
class QPushButton;

namespace orvelle::ui {

class SkinStyle : public QProxyStyle
{
    Q_OBJECT
public:
    SkinStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget = nullptr) const override;
};

// A prominent push button: filled with the tint exactly (the skin's accent where none is given),
// its text in black or white, whichever reads on the fill, and a line symbol on it in the same
// colour.
void makeProminent(QPushButton *button, const QColor &tint = QColor());

// A line symbol (every visible pixel one colour, as the theme's action icons and our own drawings
// are) drawn in a colour at a size, for every mode; a picture of several colours (a logo) is
// returned as it is.
QIcon lineSymbolInColour(const QIcon &icon, const QSize &size, qreal ratio, const QColor &colour);

} // namespace orvelle::ui
