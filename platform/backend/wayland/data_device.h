// The program's own data device on Qt's connection to the compositor, as the other Wayland units use it.
#pragma once

#include <cstdint>

namespace platform::backend {

// Owns the clipboard with a source that offers no type, as of the input
// event with `serial`. False when the program is not on Wayland or the
// compositor offers no clipboard.
bool emptyClipboardWithSerialOnWayland(uint32_t serial);

} // namespace platform::backend
