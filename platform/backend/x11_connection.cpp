// Questions to the X server that the clipboard services on X11 share.
#include "x11_connection.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform::backend {

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    // Asking and waiting in one expression makes this a full round trip to the server, so callers
    // keep atoms they need often. The 0 has the server make a missing atom. The reply is malloc'ed
    // memory, hence std::free.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t selectionOwner(xcb_connection_t *connection, xcb_atom_t selection)
{
    // Also blocks for a round trip; a failed request looks like no owner.
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr),
        &std::free);
    return reply ? reply->owner : xcb_window_t(XCB_NONE);
}

} // namespace platform::backend
