// Questions to the X server that the clipboard services on X11 share.
#include "connection.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform::backend {

// Blocks for a round trip to the server, so callers that need an atom often keep it. The length
// leaves out the ending nul and must fit 16 bits.
xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    // xcb allocates replies with malloc, so they are released with free, not delete.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t selectionOwner(xcb_connection_t *connection, xcb_atom_t selection)
{
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr),
        &std::free);
    // A failed query looks the same as a selection without an owner.
    return reply ? reply->owner : xcb_window_t(XCB_NONE);
}

// Only queues the event: the caller writes the property's data first and flushes afterwards.
void notifyRequestor(xcb_connection_t *connection, const xcb_selection_request_event_t &request,
                     xcb_atom_t property)
{
    // The event is sent as 32 bytes whatever its type's size; all of them
    // are defined.
    union {
        xcb_selection_notify_event_t event;
        char bytes[32];
    } notify;
    // The event's fields fill 24 bytes; the other 8 would otherwise carry whatever was on the
    // stack.
    std::memset(&notify, 0, sizeof notify);
    notify.event.response_type = XCB_SELECTION_NOTIFY;
    notify.event.time = request.time;
    notify.event.requestor = request.requestor;
    notify.event.selection = request.selection;
    notify.event.target = request.target;
    notify.event.property = property;
    // With an empty event mask the server delivers to the client that created the requestor's
    // window.
    xcb_discard_reply(connection, xcb_send_event_checked(connection, 0, request.requestor,
                                                         XCB_EVENT_MASK_NO_EVENT, notify.bytes)
                                      .sequence);
}

} // namespace platform::backend
