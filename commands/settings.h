#pragma once

#include "platform/common_dialog.h"

#include <QtGlobal>

// The one click handler of the Settings items: Font (index 0) and Colour
// (index 1) give the active control what the font or colour dialog leaves
// in the component, confirmed or not.
void MenuSetting_Click(platform::CommonDialog &cmnDialog1, qint16 index);
