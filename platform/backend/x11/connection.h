// Questions to the X server that the clipboard services on X11 share.
#pragma once

#include <xcb/xcb.h>

namespace platform::backend {

// The atom named `name`, made when there is none yet; XCB_ATOM_NONE when
// the server does not answer.
xcb_atom_t internAtom(xcb_connection_t *connection, const char *name);

// The window that owns `selection`; XCB_NONE when none does.
xcb_window_t selectionOwner(xcb_connection_t *connection, xcb_atom_t selection);

// Tells the requestor of `request` that its answer is in `property`, or
// with XCB_ATOM_NONE that it is refused. The request is a checked one whose
// error is thrown away: a requestor may destroy its window at any time.
void notifyRequestor(xcb_connection_t *connection, const xcb_selection_request_event_t &request,
                     xcb_atom_t property);

} // namespace platform::backend
