// Questions to the X server that the clipboard services on X11 share.
#pragma once

#include <xcb/xcb.h>

namespace platform::backend {

// The atom named `name`, made when there is none yet; XCB_ATOM_NONE when
// the server does not answer.
xcb_atom_t internAtom(xcb_connection_t *connection, const char *name);

// The window that owns `selection`; XCB_NONE when none does.
xcb_window_t selectionOwner(xcb_connection_t *connection, xcb_atom_t selection);

} // namespace platform::backend
