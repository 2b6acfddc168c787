#pragma once

#include "platform/common_dialog.h"

// Click handlers of Open and Save: they show the Open and Save As dialogs,
// set up for project files; the file picked is not used.
void MenuFileOpen_Click(platform::CommonDialog &cmnDialog1);
void MenuFileSeve_Click(platform::CommonDialog &cmnDialog1);
