/*
 * The index selects a dialog, whose values are then copied into the active control's properties;
 * an index other than 0 or 1 does nothing.
 */
#include "settings.h"

#include "platform/control.h"

using platform::CommonDialog;
using platform::Screen::ActiveControl;

void MenuSetting_Click(CommonDialog &cmnDialog1, qint16 index)
{
    if (index == 0) {
        cmnDialog1.setFlags(CommonDialog::CF_SCREENFONTS);
        cmnDialog1.ShowFont();
        const QString fontName = cmnDialog1.fontName();
        ActiveControl().set("FontName", fontName);
        const float fontSize = cmnDialog1.fontSize();
        ActiveControl().set("FontSize", fontSize);
    }
    if (index == 1) {
        // Both branches share one component, so the flags left by the font dialog are replaced
        // first.
        cmnDialog1.setFlags(CommonDialog::CC_RGBINIT);
        cmnDialog1.ShowColor();
        const qint32 color = cmnDialog1.color();
        ActiveControl().set("ForeColor", color);
    }
}
