#pragma once

#include "platform/menu_item.h"

// Click handlers of the Edit menu. They move text between the active text
// box's selection and the clipboard, and whole pictures between the active
// picture box and the clipboard; the kind of the active control alone
// decides which. Every completed Cut or Copy offers Paste.
void MenuEditCut_Click(const platform::MenuItem &menuEditPaste);
void MenuEditCopy_Click(const platform::MenuItem &menuEditPaste);
void MenuEditPaste_Click();
