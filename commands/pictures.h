#pragma once

// Click handlers of the Pictures menu: each loads its fixed picture file
// into the active picture box, and does nothing for any other control.
void MenuPicInsert1_Click();
void MenuPicInsert2_Click();
