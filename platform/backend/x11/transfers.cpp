// Chunked transfers of our clipboard data to other programs, run on a
// thread and an X connection of their own.
#include "transfers.h"

#include "platform/backend/clipboard/selection_transfers.h"
#include "platform/backend/clipboard/wake_fd.h"
#include "connection.h"

#include <QList>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <poll.h>

namespace platform::backend {

namespace {

// Each chunk is a round trip through the X server and the reader, and a
// thread that sleeps between chunks adds its own waking to every one of
// them: a large picture goes in over a hundred chunks. While a transfer is
// under way, the thread therefore waits awake for this long before it
// sleeps, where there are CPUs enough that this takes none from the reader
// or the X server.
constexpr auto kAwakeWait = std::chrono::microseconds(1000);
constexpr int kCpusToWaitAwake = 4;

} // namespace

struct X11Transfers::Thread {
    struct Request {
        xcb_selection_request_event_t request;
        xcb_atom_t property;
        std::shared_ptr<const EncodedData> data;
    };

    xcb_connection_t *connection = nullptr;
    xcb_atom_t incr = XCB_ATOM_NONE;
    // Woken by the GUI thread's hand-overs and by the encoders, whose
    // callbacks may outlive the thread.
    std::shared_ptr<WakeFd> wake = std::make_shared<WakeFd>();
    std::mutex mutex;
    QList<Request> requests; // handed over, not yet taken by the thread
    bool stopping = false;
    std::atomic<qint64> lastActivity{0};
    const bool waitAwake = QThread::idealThreadCount() >= kCpusToWaitAwake;
    SelectionTransfers transfers; // the thread's alone
    std::thread thread;

    ~Thread()
    {
        if (thread.joinable()) {
            {
                const std::lock_guard lock(mutex);
                stopping = true;
            }
            wake->signal();
            thread.join();
        }
        if (connection)
            xcb_disconnect(connection);
    }

    // Requests about a requestor's window are unchecked: a requestor may
    // destroy its window at any time, and the errors come back as events,
    // which handle() ignores.
    void watch(xcb_window_t window, uint32_t mask)
    {
        xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
    }

    void notify(const xcb_selection_request_event_t &request, xcb_atom_t property)
    {
        notifyRequestor(connection, request, property);
    }

    void begin(const Request &request, qint64 now)
    {
        const xcb_window_t window = request.request.requestor;
        if (transfers.start(window, request.property, request.request.target, request.data, now)
            == SelectionTransfers::Start::TooMany) {
            notify(request.request, XCB_ATOM_NONE);
            return;
        }
        // Watched before the property is written, so that the reader's
        // deleting it is seen.
        watch(window, XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY);
        // A lower bound of the size, as the protocol asks: the bytes made
        // so far, or one when none are.
        const uint32_t size =
            uint32_t(std::clamp<qsizetype>(request.data->readyBytes().size(), 1, 0xFFFFFFFF));
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, request.property, incr, 32, 1, &size);
        notify(request.request, request.property);
    }

    void handle(const xcb_generic_event_t &event, qint64 now)
    {
        switch (event.response_type & ~0x80) {
        case XCB_PROPERTY_NOTIFY: {
            const auto &property = reinterpret_cast<const xcb_property_notify_event_t &>(event);
            if (property.state == XCB_PROPERTY_DELETE && transfers.ask(property.window, property.atom, now))
                lastActivity = now;
            break;
        }
        case XCB_DESTROY_NOTIFY:
            transfers.dropWindow(reinterpret_cast<const xcb_destroy_notify_event_t &>(event).window);
            break;
        }
    }

    void sendDue(qint64 now)
    {
        for (const SelectionTransfers::Chunk &chunk : transfers.due(now)) {
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, chunk.window, chunk.property, chunk.type, 8,
                                uint32_t(chunk.bytes.size()), chunk.bytes.data());
            if (chunk.windowDone)
                watch(chunk.window, XCB_EVENT_MASK_NO_EVENT);
        }
        // Readers waiting for bytes still being made are woken when they are.
        for (const SelectionTransfers::Stalled &stalled : transfers.newlyStalled())
            stalled.data->whenMoreThan(stalled.have, [wake = wake] { wake->signal(); });
    }

    void run()
    {
        qint64 lastIdleCheck = msNow();
        for (;;) {
            QList<Request> taken;
            {
                const std::lock_guard lock(mutex);
                if (stopping)
                    return;
                taken.swap(requests);
            }
            const qint64 now = msNow();
            // Events first: a requestor's windows destroyed before its new
            // request was made must not count against that request.
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
                handle(*event, now);
                std::free(event);
            }
            for (const Request &request : taken)
                begin(request, now);
            sendDue(now);
            if (now - lastIdleCheck >= 5'000) {
                lastIdleCheck = now;
                for (const quint32 window : transfers.dropIdle(now))
                    watch(window, XCB_EVENT_MASK_NO_EVENT);
            }
            xcb_flush(connection);
            if (xcb_connection_has_error(connection))
                return;
            // Writing may have read events into the queue, which poll()
            // would not report.
            if (xcb_generic_event_t *event = xcb_poll_for_queued_event(connection)) {
                handle(*event, msNow());
                std::free(event);
                continue;
            }
            pollfd fds[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {wake->fd(), POLLIN, 0}};
            if (waitAwake && transfers.size() > 0) {
                const auto until = std::chrono::steady_clock::now() + kAwakeWait;
                while (::poll(fds, 2, 0) == 0 && std::chrono::steady_clock::now() < until) {
                }
            }
            ::poll(fds, 2, transfers.size() > 0 ? 5'000 : -1);
            wake->clear();
        }
    }
};

X11Transfers::X11Transfers(std::unique_ptr<Thread> thread) : m_thread(std::move(thread)) {}

X11Transfers::~X11Transfers() = default;

std::unique_ptr<X11Transfers> X11Transfers::start(const char *displayName)
{
    auto thread = std::make_unique<Thread>();
    thread->connection = xcb_connect(displayName, nullptr);
    if (xcb_connection_has_error(thread->connection) || !thread->wake->ok())
        return nullptr;
    thread->incr = internAtom(thread->connection, "INCR");
    // With BIG-REQUESTS, which this enables, the limit is far above a chunk.
    const qsizetype maxBytes = qsizetype(xcb_get_maximum_request_length(thread->connection)) * 4 - 64;
    if (thread->incr == XCB_ATOM_NONE || maxBytes < SelectionTransfers::kChunk)
        return nullptr;
    Thread *raw = thread.get();
    thread->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<X11Transfers>(new X11Transfers(std::move(thread)));
}

void X11Transfers::serve(const xcb_selection_request_event_t &request, xcb_atom_t property,
                         std::shared_ptr<const EncodedData> data)
{
    m_thread->lastActivity = msNow();
    {
        const std::lock_guard lock(m_thread->mutex);
        m_thread->requests.append({request, property, std::move(data)});
    }
    m_thread->wake->signal();
}

qint64 X11Transfers::lastActivityAt() const
{
    return m_thread->lastActivity;
}

qint64 X11Transfers::msNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace platform::backend
