// Keeping Qt's active window in step with the Wayland keyboard.
#pragma once

namespace platform::backend {

// Qt 6.4's Wayland plugin makes a window active when the keyboard enters it
// and inactive when the keyboard leaves, each once the compositor has
// answered a sync, and hands the change to the GUI thread as an event. When
// the keyboard leaves and comes back before the GUI thread has taken the
// leave's change (another program's window that takes the keyboard for a
// moment, on a loaded machine), the plugin compares the window that comes
// back with the focus window of before the leave, finds nothing to change,
// and the leave's change then lands alone: the window has the keyboard but
// is not active, so that no shortcut and no menu key reaches it until the
// keyboard moves again. This watches for the program losing its active
// window while the plugin still holds one of its windows as the keyboard's,
// and makes that window active again. Does nothing on other platforms; call
// it once, after the application object exists.
void keepActiveWindowWithKeyboardOnWayland();

} // namespace platform::backend
