// The start-up emptying of the Wayland clipboard.
#pragma once

namespace platform::backend {

// A Wayland compositor takes a change of the clipboard only together with
// the serial of an input event the program has received, and silently
// ignores one made before: emptying the clipboard while the window is still
// being built changes nothing there. This empties it again when one of the
// program's windows first gets the keyboard focus, before any key reaches
// the program, through the running WaylandClipboardService. Does nothing on
// other platforms; call it once, after the service has started and before
// the window is shown.
void emptyClipboardAtFirstKeyboardFocus();

} // namespace platform::backend
