#pragma once

#include <QProxyStyle>

namespace platform {

// The program's look on top of the desktop's style, where Fusion would
// otherwise leave a user guessing:
// - the frame of a list, a text view or a picture box is drawn as bands of
//   whole pixels, which show on every side at any scale; Fusion strokes it
//   with a pen that, at a fractional scale such as 1.5, can fall between
//   the device pixels of a control's top and bottom rows and vanish;
// - a focused text box shows the focus the way a picture box does, a ring
//   of two pixels in the highlight colour;
// - the menu bar's current menu is highlighted when Alt alone or F10 put
//   the bar in keyboard mode, not only while a menu is open.
// Only Fusion's drawing is changed; other styles draw as they would.
class ProgramStyle : public QProxyStyle {
public:
    // Based on the desktop's default style.
    ProgramStyle();

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;

private:
    bool m_fusion = false;
};

} // namespace platform
