#include "program_style.h"

#include "text_box.h"

#include <QFrame>
#include <QMenuBar>
#include <QPainter>
#include <QStyleOption>

namespace platform {

namespace {

// The colour of Fusion's frame around a list or a text view.
QColor frameColour(const QPalette &palette)
{
    return palette.window().color().darker(140).lighter(108);
}

// Fills a band one logical pixel wide along each side of `ring`. A filled
// rectangle covers every device pixel whose centre it contains, so each
// band shows as at least one row or column of device pixels however the
// control's edges fall on them.
void fillRing(QPainter *painter, const QRect &ring, const QColor &colour)
{
    painter->fillRect(QRect(ring.left(), ring.top(), ring.width(), 1), colour);
    painter->fillRect(QRect(ring.left(), ring.bottom(), ring.width(), 1), colour);
    painter->fillRect(QRect(ring.left(), ring.top() + 1, 1, ring.height() - 2), colour);
    painter->fillRect(QRect(ring.right(), ring.top() + 1, 1, ring.height() - 2), colour);
}

} // namespace

ProgramStyle::ProgramStyle()
{
    m_fusion = baseStyle()->name().compare(u"fusion", Qt::CaseInsensitive) == 0;
}

void ProgramStyle::drawControl(ControlElement element, const QStyleOption *option,
                               QPainter *painter, const QWidget *widget) const
{
    if (!m_fusion)
        return QProxyStyle::drawControl(element, option, painter, widget);

    if (element == CE_ShapedFrame) {
        const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option);
        // A combo box's list draws its frame as a menu's.
        if (frame && frame->frameShape == QFrame::StyledPanel && frame->rect.width() > 2
            && frame->rect.height() > 2 && !(widget && widget->inherits("QComboBoxPrivateContainer"))) {
            const QRect outer = frame->rect;
            if (qobject_cast<const TextBox *>(widget)) {
                // The picture box's focus mark: its frame and the pixel
                // inside it, in the highlight colour.
                const bool focused = frame->state & State_HasFocus;
                fillRing(painter, outer, focused ? frame->palette.highlight().color()
                                                 : frameColour(frame->palette));
                fillRing(painter, outer.adjusted(1, 1, -1, -1),
                         focused ? frame->palette.highlight().color() : frame->palette.base().color());
            } else {
                fillRing(painter, outer, frameColour(frame->palette));
            }
            return;
        }
    }

    const auto *menuItem = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
    if (element == CE_MenuBarItem && menuItem && menuItem->state & State_Selected
        && !(menuItem->state & State_Sunken) && qobject_cast<const QMenuBar *>(widget) && widget->hasFocus()) {
        // The bar has the keyboard (Alt alone, or Escape out of a menu):
        // its current menu looks as it does while open.
        QStyleOptionMenuItem item = *menuItem;
        item.state |= State_Sunken;
        return QProxyStyle::drawControl(element, &item, painter, widget);
    }

    QProxyStyle::drawControl(element, option, painter, widget);
}

int ProgramStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    // A text box's frame has room for the two pixels of the focus mark.
    if (m_fusion && metric == PM_DefaultFrameWidth && qobject_cast<const TextBox *>(widget))
        return 2;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

} // namespace platform
