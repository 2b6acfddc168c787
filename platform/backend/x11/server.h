// The X11 side of our clipboard: a thread with a connection and a window of
// its own that owns the clipboard for the program and answers every request
// for it.
#pragma once

#include "platform/backend/clipboard/content.h"

#include <QtGlobal>

#include <functional>
#include <memory>

namespace platform::backend {

// Owns CLIPBOARD for the program and answers other programs' requests for
// it on a thread and an X connection of its own, so that whatever another
// program asks, and however it reads, the GUI thread is never involved:
// TARGETS, TIMESTAMP, MULTIPLE (pair by pair, within the same bounds as
// single requests), and every type of the content, small ones in one
// property and the rest in chunks (INCR) as their bytes are made. Requests
// timed before our ownership are refused. At the end it hands the
// clipboard over to a clipboard manager.
//
// The thread ends for good when its connection to the X server breaks (the
// server went away or closed it); `died` is then called, on that thread,
// with whether our content held the clipboard until then, so that the
// owner can start another and offer it again.
class X11Server {
public:
    // Connects to $DISPLAY, trying a few times (a loaded server may refuse
    // at first), and starts the thread; null when no connection was made.
    static std::unique_ptr<X11Server> start(std::function<void(bool holding)> died);
    ~X11Server(); // stops the thread; transfers under way end unfinished

    X11Server(const X11Server &) = delete;
    X11Server &operator=(const X11Server &) = delete;

    // Owns the clipboard with `content` once the thread gets to it,
    // replacing what an earlier call asked for if that is not done yet.
    // Returns this offer's generation, which grows with every call.
    quint64 offer(std::shared_ptr<const ClipboardContent> content);

    // Whether the offer of `generation`, the last made, holds the clipboard
    // or is about to: no other program has taken it since, and owning it
    // did not fail.
    bool holds(quint64 generation) const;

    // Whether the thread has ended.
    bool ended() const;

    // Asks a clipboard manager, when there is one, to keep what we offer,
    // and serves what it asks for. Returns once it says it is done, once it
    // has asked for nothing for a quarter of a second, or after `limitMs`.
    void handOver(qint64 limitMs);

private:
    struct Thread;
    explicit X11Server(std::unique_ptr<Thread> thread);
    std::unique_ptr<Thread> m_thread;
};

} // namespace platform::backend
