#pragma once

#include "platform/form.h"

// The program's one window: its stored definition, read by platform::Form.
const platform::FormDefinition &frmMenuDefinition();

// The text that Text1 shows at start-up.
extern const char16_t kInstructionText[];

// Handlers of the window's own events and of Exit.
void FrmMenu_Load(platform::Form &frmMenu);
void MenuFileExit_Click();
