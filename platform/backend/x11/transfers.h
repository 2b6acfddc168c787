// Chunked transfers of our clipboard data to other programs, run on a
// thread and an X connection of their own.
#pragma once

#include "platform/backend/clipboard/encoded_data.h"

#include <xcb/xcb.h>

#include <memory>

namespace platform::backend {

// Serves chunked (INCR) transfers from a thread with its own connection to
// the X server, so that each chunk goes out as soon as the reader asks for
// it and its bytes are made, however busy the GUI thread is, and a picture
// still being encoded streams to its reader strip by strip. The GUI thread
// only hands each request over.
class X11Transfers {
public:
    // Connects to `displayName` (null: $DISPLAY) and starts the thread;
    // null when there is no connection.
    static std::unique_ptr<X11Transfers> start(const char *displayName);
    ~X11Transfers(); // stops the thread; transfers under way end unfinished

    X11Transfers(const X11Transfers &) = delete;
    X11Transfers &operator=(const X11Transfers &) = delete;

    // Answers `request` with `data` in chunks through `property`, or
    // refuses it when the requestor has too many transfers under way. May
    // be called on any thread.
    void serve(const xcb_selection_request_event_t &request, xcb_atom_t property,
               std::shared_ptr<const EncodedData> data);

    // When, on the clock of msNow(), a reader last asked for a chunk or a
    // transfer was handed over.
    qint64 lastActivityAt() const;
    static qint64 msNow();

private:
    struct Thread;
    explicit X11Transfers(std::unique_ptr<Thread> thread);
    std::unique_ptr<Thread> m_thread;
};

} // namespace platform::backend
