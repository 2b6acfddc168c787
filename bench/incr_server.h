/*
 * Hands a PNG that is still being encoded to another program through the X clipboard, so the
 * reader can start before the encoder ends. A caller checks ok(), calls take(), starts the encoder
 * and the reader, and then stays in serve(), which runs the event loop until the reader exits.
 * Requests open a Transfer in handle(), and step() then moves its offset forward through the
 * stream's ready bytes. X calls are made by the thread in serve(); the encoder side only writes to
 * a pipe through wake().
 */
#pragma once

// A clipboard owner for the PNG stream benchmark: serves image/png from a
// PngStream over INCR, in steps as the reader takes them.

#include "platform/backend/png_stream.h"

#include <QByteArrayView>

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

namespace bench {

// Bytes per INCR step.
constexpr qsizetype kIncrChunk = 1 << 20;

// Whether `pid` has ended, and then whether it succeeded.
inline bool ended(pid_t pid, bool *ok)
{
    int status = 0;
    // Does not block. Success reaps the child, so it can be reported only once per pid; while the
    // child runs, ok is left untouched.
    if (waitpid(pid, &status, WNOHANG) != pid)
        return false;
    *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return true;
}

// The clipboard side of this process: a window that owns CLIPBOARD and
// answers image/png requests from a PngStream over INCR, a step at a time
// as the reader deletes the property and as more bytes become ready.
class IncrServer {
public:
    explicit IncrServer(const std::string &display)
    {
        m_connection = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
        m_clipboard = atom("CLIPBOARD");
        m_targets = atom("TARGETS");
        m_png = atom("image/png");
        m_incr = atom("INCR");
        // The limit comes in units of 4 bytes, and 1024 bytes are kept back for the request's own
        // header: 65535 units give 262140 - 1024 = 261116 bytes. A failed connection reports 0,
        // which makes this negative and leaves ok() false.
        m_maxBytes = qsizetype(xcb_get_maximum_request_length(m_connection)) * 4 - 1024;
        // Non-blocking at both ends: serve() drains the pipe until a read would block, and an
        // encoder thread must not stall on a full one.
        if (::pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0)
            m_wake[0] = m_wake[1] = -1;
        m_ok = m_maxBytes > 0 && m_wake[0] >= 0;
    }

    ~IncrServer()
    {
        if (m_wake[0] >= 0) {
            ::close(m_wake[0]);
            ::close(m_wake[1]);
        }
        xcb_disconnect(m_connection);
    }

    bool ok() const { return m_ok; }

    void take()
    {
        xcb_set_selection_owner(m_connection, m_window, m_clipboard, XCB_CURRENT_TIME);
        // Sent at once, since a reader started next would otherwise still find the previous owner.
        xcb_flush(m_connection);
    }

    bool owns()
    {
        xcb_get_selection_owner_reply_t *reply =
            xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_clipboard), nullptr);
        const bool result = reply && reply->owner == m_window;
        free(reply);
        return result;
    }

    // Whether someone other than this window and nobody owns the clipboard.
    bool someoneElseOwns()
    {
        xcb_get_selection_owner_reply_t *reply =
            xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_clipboard), nullptr);
        // No owner at all counts as false, so a caller polling for a new owner keeps waiting
        // through the gap between two owners. A failed query is false too.
        const bool result = reply && reply->owner != m_window && reply->owner != XCB_NONE;
        free(reply);
        return result;
    }

    // Called on an encoder thread: wakes serve().
    void wake() const
    {
        const char byte = 1;
        // A full pipe loses this byte harmlessly: the bytes already in it make poll() return.
        [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &byte, 1);
    }

    // Serves `stream` until the process `pid` ends; returns whether it
    // succeeded.
    bool serve(const platform::PngStream &stream, pid_t pid)
    {
        // The same server serves many readers in turn, and offsets left from an earlier one must
        // not carry over to a new stream.
        m_transfers.clear();
        for (;;) {
            bool success = false;
            if (ended(pid, &success))
                return success;
            pollfd fds[2] = {{xcb_get_file_descriptor(m_connection), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            ::poll(fds, 2, 2);
            // The bytes carry no count, so any number of wakes merge into one pass over the
            // waiting transfers.
            char drain[256];
            while (::read(m_wake[0], drain, sizeof drain) > 0) {
            }
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                handle(event, stream);
                free(event);
            }
            for (auto &[key, transfer] : m_transfers) {
                // A transfer that is not waiting still has a step the reader has not deleted;
                // writing now would replace bytes it has not read.
                if (transfer.waiting)
                    step(key.first, key.second, transfer, stream);
            }
            // Erased here and not in step(), which also runs inside the loop over this map.
            std::erase_if(m_transfers, [](const auto &entry) { return entry.second.finished; });
            xcb_flush(m_connection);
            if (xcb_connection_has_error(m_connection))
                return false;
        }
    }

private:
    struct Transfer {
        qsizetype sent = 0;
        bool waiting = false; // the property is deleted and nothing new was ready
        bool finished = false;
    };

    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : XCB_NONE;
        free(reply);
        return result;
    }

    void notify(const xcb_selection_request_event_t &request, xcb_atom_t property)
    {
        xcb_selection_notify_event_t notice{};
        notice.response_type = XCB_SELECTION_NOTIFY;
        notice.time = request.time;
        notice.requestor = request.requestor;
        notice.selection = request.selection;
        notice.target = request.target;
        notice.property = property;
        xcb_send_event(m_connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&notice));
    }

    void handle(xcb_generic_event_t *event, const platform::PngStream &stream)
    {
        // The top bit only marks events sent by another client, so it is masked off before
        // comparing.
        switch (event->response_type & 0x7f) {
        case XCB_SELECTION_REQUEST: {
            const auto &request = *reinterpret_cast<xcb_selection_request_event_t *>(event);
            // Older clients may name no property; the convention is then to use the target as the
            // property.
            const xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
            if (request.target == m_targets) {
                const xcb_atom_t list[2] = {m_targets, m_png};
                xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM,
                                    32, 2, list);
                notify(request, property);
            } else if (request.target == m_png) {
                // Must come before the notice: the reader's deletions drive the transfer, and one
                // made before this mask is set would go unseen.
                const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(m_connection, request.requestor, XCB_CW_EVENT_MASK, &mask);
                // INCR takes a lower bound on the size, so the bytes ready so far will do, or 1
                // when there are none yet.
                const uint32_t size = uint32_t(std::max<qsizetype>(stream.bytesReadyUpTo(), 1));
                xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property, m_incr, 32, 1,
                                    &size);
                // Starts with waiting false, so no data goes out until the reader deletes the INCR
                // property. A repeated request on the same window and property starts again from
                // byte 0.
                m_transfers[{request.requestor, property}] = Transfer{};
                notify(request, property);
            } else {
                notify(request, XCB_NONE);
            }
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto &change = *reinterpret_cast<xcb_property_notify_event_t *>(event);
            // Our own writes to the property raise this event as well, with another state.
            if (change.state != XCB_PROPERTY_DELETE)
                break;
            const auto found = m_transfers.find({change.window, change.atom});
            if (found != m_transfers.end())
                step(change.window, change.atom, found->second, stream);
            break;
        }
        default:
            break;
        }
    }

    // The reader has taken the last step: the next one, the end, or a wait
    // for the encoder.
    void step(xcb_window_t window, xcb_atom_t property, Transfer &transfer, const platform::PngStream &stream)
    {
        const QByteArrayView ready = stream.readyBytes();
        const bool done = stream.isDone() || stream.hasFailed();
        if (transfer.sent < ready.size()) {
            // With 2500000 bytes ready and a large enough request limit, the steps are 1048576,
            // 1048576 and 402848 bytes.
            const qsizetype count = std::min({ready.size() - transfer.sent, kIncrChunk, m_maxBytes});
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, property, m_png, 8, uint32_t(count),
                                ready.data() + transfer.sent);
            transfer.sent += count;
            // Cleared so that serve() leaves this transfer alone until the next deletion.
            transfer.waiting = false;
        } else if (done && transfer.sent == stream.bytesReadyUpTo()) {
            // An empty property ends an INCR transfer. The ready count is read afresh above
            // because the encoder may have added bytes between the two earlier reads; those must
            // go out first. A failed stream ends this way too, so the reader is not left hanging.
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, property, m_png, 8, 0, nullptr);
            transfer.finished = true;
            transfer.waiting = false;
        } else {
            transfer.waiting = true;
        }
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_window = 0;
    xcb_atom_t m_clipboard = 0, m_targets = 0, m_png = 0, m_incr = 0;
    qsizetype m_maxBytes = 0;
    int m_wake[2] = {-1, -1};
    bool m_ok = false;
    std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> m_transfers;
};

} // namespace bench
