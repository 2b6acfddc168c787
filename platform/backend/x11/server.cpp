// The X11 side of our clipboard: a thread with a connection and a window of
// its own that owns the clipboard for the program and answers every request
// for it.
#include "server.h"

#include "connection.h"

#include "platform/backend/clipboard/selection_transfers.h"
#include "platform/backend/clipboard/wake_fd.h"

#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>

namespace platform::backend {

namespace {

Q_LOGGING_CATEGORY(lcServer, "menudesign.clipboard.x11", QtInfoMsg)

// Each chunk is a round trip through the X server and the reader, and a
// thread that sleeps between chunks adds its own waking to every one of
// them: a large picture goes in over a hundred chunks. While a transfer is
// under way, the thread therefore waits awake for this long before it
// sleeps, where there are CPUs enough that this takes none from the reader
// or the X server.
constexpr auto kAwakeWait = std::chrono::microseconds(1000);
constexpr int kCpusToWaitAwake = 4;

// A MULTIPLE request's pairs are read up to this many; those beyond them
// are refused, as the ones past the bound of answers are.
constexpr qsizetype kMaxMultiplePairs = 4'096;

// A clipboard manager that answers asks for our data at once; one that has
// asked for nothing for this long is done with it, or never will ask.
constexpr qint64 kHandOverQuietMs = 250;

qint64 msNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

} // namespace

struct X11Server::Thread {
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = XCB_NONE;
    // Ours for as long as the thread runs: timestamps and the clipboard
    // manager's answer come to it.
    xcb_window_t window = XCB_NONE;
    // Owns the clipboard for the content offered last. Each offer gets a
    // window of its own, so that other programs see every Copy as a new
    // owner, and a request meant for an earlier one cannot reach it.
    xcb_window_t ownerWindow = XCB_NONE;
    struct Atoms {
        xcb_atom_t clipboard, targets, timestamp, multiple, atomPair, incr, text, string, manager, saveTargets,
            handOverReply, stamp;
    } atom{};
    std::function<void(bool holding)> died;
    std::shared_ptr<WakeFd> wake = std::make_shared<WakeFd>();
    const bool waitAwake = QThread::idealThreadCount() >= kCpusToWaitAwake;

    // Handed over by other threads.
    std::mutex mutex;
    std::condition_variable handOverEnded;
    std::shared_ptr<const ClipboardContent> pending;
    quint64 pendingGeneration = 0;
    bool handOverAsked = false;
    qint64 handOverLimitMs = 0;
    bool handOverDone = false;
    bool stopping = false;

    std::atomic<quint64> offered{0}; // the last generation offered
    std::atomic<quint64> lost{0};    // every generation up to this one has lost the clipboard
    std::atomic<bool> ended{false};

    // The thread's alone.
    struct Served {
        xcb_atom_t target;
        xcb_atom_t type; // of the property it is written to
        std::shared_ptr<const EncodedData> data;
    };
    std::shared_ptr<const ClipboardContent> current;
    quint64 currentGeneration = 0;
    std::vector<Served> served;
    xcb_timestamp_t ownedAt = XCB_CURRENT_TIME;
    bool holding = false;
    // The content waiting for a timestamp from the server to own the
    // clipboard with.
    std::shared_ptr<const ClipboardContent> stamping;
    quint64 stampingGeneration = 0;
    QHash<QByteArray, xcb_atom_t> atoms;
    SelectionTransfers transfers;
    qint64 lastRequest = 0;
    qint64 handOverStarted = -1;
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

    xcb_atom_t atomFor(const QByteArray &name)
    {
        auto found = atoms.find(name);
        if (found == atoms.end())
            found = atoms.insert(name, internAtom(connection, name.constData()));
        return found.value();
    }

    // Requests about a requestor's window are unchecked: a requestor may
    // destroy its window at any time, and the errors come back as events,
    // which handle() ignores.
    void watch(xcb_window_t window, uint32_t mask)
    {
        xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
    }

    void write(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, uint8_t format, uint32_t length,
               const void *data)
    {
        xcb_discard_reply(connection, xcb_change_property_checked(connection, XCB_PROP_MODE_REPLACE, requestor,
                                                                  property, type, format, length, data)
                                          .sequence);
    }

    // Asks the server for the time, which comes with the change of a
    // property of our own window; the content is owned with it then.
    void askForTimestamp()
    {
        xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, atom.stamp, XCB_ATOM_STRING, 8, 0, nullptr);
    }

    void own(xcb_timestamp_t time)
    {
        current = std::move(stamping);
        currentGeneration = stampingGeneration;
        served.clear();
        for (const ClipboardContent::Type &type : current->types()) {
            if (!type.onX11)
                continue;
            const xcb_atom_t target = atomFor(type.name);
            // TEXT is sent in the encoding it is made in here, Latin-1.
            served.push_back({target, type.name == "TEXT" ? atom.string : target, type.data});
        }
        const xcb_window_t previous = ownerWindow;
        ownerWindow = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, ownerWindow, root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(connection, ownerWindow, atom.clipboard, time);
        const xcb_window_t owner = selectionOwner(connection, atom.clipboard);
        holding = owner == ownerWindow;
        ownedAt = time;
        if (previous != XCB_NONE)
            xcb_destroy_window(connection, previous);
        if (!holding) {
            qCWarning(lcServer, "the clipboard is window 0x%x's, not ours, after taking it", owner);
            lost = std::max(lost.load(), currentGeneration);
        }
    }

    void refuse(const xcb_selection_request_event_t &request) { notifyRequestor(connection, request, XCB_ATOM_NONE); }

    // Writes the answer to `target` into `property` of `requestor`, in one
    // piece or as the start of a chunked transfer; false when it is refused.
    bool answer(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property, qint64 now)
    {
        if (target == atom.targets) {
            std::vector<xcb_atom_t> targets{atom.targets, atom.timestamp, atom.multiple};
            for (const Served &one : served)
                targets.push_back(one.target);
            write(requestor, property, XCB_ATOM_ATOM, 32, uint32_t(targets.size()), targets.data());
            return true;
        }
        if (target == atom.timestamp) {
            write(requestor, property, XCB_ATOM_INTEGER, 32, 1, &ownedAt);
            return true;
        }
        const auto one = std::find_if(served.begin(), served.end(), [&](const Served &s) { return s.target == target; });
        if (one == served.end())
            return false;
        const EncodedData &data = *one->data;
        const bool finished = data.isFinished();
        if (finished && data.hasFailed())
            return false;
        if (finished && data.readyBytes().size() < SelectionTransfers::kChunk) {
            const QByteArrayView bytes = data.readyBytes();
            write(requestor, property, one->type, 8, uint32_t(bytes.size()), bytes.data());
            return true;
        }
        if (transfers.start(requestor, property, one->type, one->data, now) == SelectionTransfers::Start::TooMany)
            return false;
        // Watched before the property is written, so that the reader's
        // deleting it is seen.
        watch(requestor, XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY);
        // A lower bound of the size, as the protocol asks: the bytes made
        // so far, or one when none are.
        const uint32_t size = uint32_t(std::clamp<qsizetype>(data.readyBytes().size(), 1, 0xFFFFFFFF));
        write(requestor, property, atom.incr, 32, 1, &size);
        return true;
    }

    // Answers each pair of a MULTIPLE request as a request of its own, and
    // puts None in place of each pair refused: its target, as the ICCCM
    // words it, and its property, as GTK and Qt read it. Of our data, a
    // request gets as many answers as a program may have transfers at once,
    // however small the data: one MULTIPLE must not make us write a copy
    // into every property it names.
    bool answerMultiple(const xcb_selection_request_event_t &request, qint64 now)
    {
        int dataAnswers = 0;
        const Reply<xcb_get_property_reply_t> pairs(
            xcb_get_property_reply(connection,
                                   xcb_get_property(connection, 0, request.requestor, request.property,
                                                    XCB_GET_PROPERTY_TYPE_ANY, 0, 2 * kMaxMultiplePairs),
                                   nullptr),
            &std::free);
        if (!pairs || pairs->format != 32)
            return false;
        const int count = xcb_get_property_value_length(pairs.get()) / 4;
        const auto *values = static_cast<const xcb_atom_t *>(xcb_get_property_value(pairs.get()));
        std::vector<xcb_atom_t> answered(values, values + (count & ~1));
        for (size_t i = 0; i + 1 < answered.size(); i += 2) {
            const xcb_atom_t target = answered[i];
            const xcb_atom_t property = answered[i + 1];
            const bool isData = target != atom.targets && target != atom.timestamp;
            if (property == XCB_ATOM_NONE || target == atom.multiple
                || (isData && dataAnswers >= SelectionTransfers::kPerClient)
                || !answer(request.requestor, target, property, now)) {
                answered[i] = answered[i + 1] = XCB_ATOM_NONE;
                continue;
            }
            dataAnswers += isData;
        }
        write(request.requestor, request.property, pairs->type, 32, uint32_t(answered.size()), answered.data());
        return true;
    }

    void handleRequest(const xcb_selection_request_event_t &request, qint64 now)
    {
        lastRequest = now;
        // Requests from before we owned the clipboard were meant for its
        // owner then.
        const bool stale = request.time != XCB_CURRENT_TIME && ownedAt != XCB_CURRENT_TIME
                           && qint32(request.time - ownedAt) < 0;
        if (request.selection != atom.clipboard || request.owner != ownerWindow || !holding || stale) {
            refuse(request);
            return;
        }
        // Obsolete clients name no property; the target's name serves.
        const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
        const bool answered = request.target == atom.multiple
                                  ? request.property != XCB_ATOM_NONE && answerMultiple(request, now)
                                  : answer(request.requestor, request.target, property, now);
        notifyRequestor(connection, request, answered ? property : xcb_atom_t(XCB_ATOM_NONE));
    }

    void handle(const xcb_generic_event_t &event, qint64 now)
    {
        switch (event.response_type & ~0x80) {
        case XCB_SELECTION_REQUEST:
            handleRequest(reinterpret_cast<const xcb_selection_request_event_t &>(event), now);
            break;
        case XCB_SELECTION_CLEAR: {
            const auto &clear = reinterpret_cast<const xcb_selection_clear_event_t &>(event);
            if (clear.selection == atom.clipboard && clear.owner == ownerWindow && holding) {
                holding = false;
                lost = std::max(lost.load(), currentGeneration);
            }
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto &property = reinterpret_cast<const xcb_property_notify_event_t &>(event);
            if (property.window == window && property.atom == atom.stamp) {
                if (stamping)
                    own(property.time);
            } else if (property.state == XCB_PROPERTY_DELETE && transfers.ask(property.window, property.atom, now)) {
                lastRequest = now;
            }
            break;
        }
        case XCB_SELECTION_NOTIFY: {
            const auto &notify = reinterpret_cast<const xcb_selection_notify_event_t &>(event);
            if (notify.requestor == window && notify.selection == atom.manager)
                endHandOver();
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
            if (!chunk.abandoned)
                xcb_change_property(connection, XCB_PROP_MODE_REPLACE, chunk.window, chunk.property, chunk.type, 8,
                                    uint32_t(chunk.bytes.size()), chunk.bytes.data());
            if (chunk.windowDone)
                watch(chunk.window, XCB_EVENT_MASK_NO_EVENT);
        }
        // Readers waiting for bytes still being made are woken when they are.
        for (const SelectionTransfers::Stalled &stalled : transfers.newlyStalled())
            stalled.data->whenMoreThan(stalled.have, [wake = wake] { wake->signal(); });
    }

    void startHandOver(qint64 now)
    {
        handOverStarted = now;
        const bool worthKeeping = holding && current && !served.empty();
        if (!worthKeeping || selectionOwner(connection, atom.manager) == XCB_NONE) {
            endHandOver();
            return;
        }
        xcb_convert_selection(connection, window, atom.manager, atom.saveTargets, atom.handOverReply,
                              XCB_CURRENT_TIME);
    }

    void endHandOver()
    {
        if (handOverStarted < 0)
            return;
        handOverStarted = -1;
        {
            const std::lock_guard lock(mutex);
            handOverDone = true;
        }
        handOverEnded.notify_all();
    }

    void checkHandOver(qint64 now)
    {
        if (handOverStarted < 0)
            return;
        const bool quiet = now - std::max(handOverStarted, lastRequest) >= kHandOverQuietMs;
        if ((quiet && transfers.size() == 0) || now - handOverStarted >= handOverLimitMs)
            endHandOver();
    }

    // Takes what other threads have handed over; false once it is to stop.
    bool takeHandedOver(qint64 now)
    {
        std::shared_ptr<const ClipboardContent> content;
        quint64 generation = 0;
        bool startHandingOver = false;
        {
            const std::lock_guard lock(mutex);
            if (stopping)
                return false;
            content = std::move(pending);
            generation = pendingGeneration;
            startHandingOver = std::exchange(handOverAsked, false);
        }
        if (content) {
            stamping = std::move(content);
            stampingGeneration = generation;
            askForTimestamp();
        }
        if (startHandingOver)
            startHandOver(now);
        return true;
    }

    void run()
    {
        qint64 lastIdleCheck = msNow();
        for (;;) {
            const qint64 now = msNow();
            if (!takeHandedOver(now))
                return;
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
                handle(*event, now);
                std::free(event);
            }
            sendDue(now);
            if (now - lastIdleCheck >= 5'000) {
                lastIdleCheck = now;
                for (const quint32 window : transfers.dropIdle(now))
                    watch(window, XCB_EVENT_MASK_NO_EVENT);
            }
            checkHandOver(now);
            xcb_flush(connection);
            if (xcb_connection_has_error(connection))
                break;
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
            const int timeoutMs = handOverStarted >= 0 ? 50 : transfers.size() > 0 ? 5'000 : -1;
            ::poll(fds, 2, timeoutMs);
            wake->clear();
        }
        // The connection broke: nothing of ours is on the clipboard now.
        const bool wasHolding = holding || stamping;
        ended = true;
        lost = std::max(lost.load(), offered.load());
        endHandOver();
        if (died)
            died(wasHolding);
    }

    bool connect()
    {
        int screenNumber = 0;
        connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(connection) || !wake->ok())
            return false;
        xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screenNumber && screen.rem; ++i)
            xcb_screen_next(&screen);
        if (!screen.data)
            return false;
        transfers = SelectionTransfers(xcb_get_setup(connection)->resource_id_mask);
        root = screen.data->root;
        window = xcb_generate_id(connection);
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen.data->root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        atom = {internAtom(connection, "CLIPBOARD"),
                internAtom(connection, "TARGETS"),
                internAtom(connection, "TIMESTAMP"),
                internAtom(connection, "MULTIPLE"),
                internAtom(connection, "ATOM_PAIR"),
                internAtom(connection, "INCR"),
                internAtom(connection, "TEXT"),
                XCB_ATOM_STRING,
                internAtom(connection, "CLIPBOARD_MANAGER"),
                internAtom(connection, "SAVE_TARGETS"),
                internAtom(connection, "MENUDESIGN_SAVE_TARGETS"),
                internAtom(connection, "MENUDESIGN_TIMESTAMP")};
        // With BIG-REQUESTS, which this enables, the limit is far above a chunk.
        const qsizetype maxBytes = qsizetype(xcb_get_maximum_request_length(connection)) * 4 - 64;
        return atom.incr != XCB_ATOM_NONE && maxBytes >= SelectionTransfers::kChunk
               && !xcb_connection_has_error(connection);
    }
};

X11Server::X11Server(std::unique_ptr<Thread> thread) : m_thread(std::move(thread)) {}

X11Server::~X11Server() = default;

std::unique_ptr<X11Server> X11Server::start(std::function<void(bool holding)> died)
{
    // A loaded X server may turn a connection away at first.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50 << attempt));
        auto thread = std::make_unique<Thread>();
        if (!thread->connect())
            continue;
        thread->died = died;
        Thread *raw = thread.get();
        thread->thread = std::thread([raw] { raw->run(); });
        return std::unique_ptr<X11Server>(new X11Server(std::move(thread)));
    }
    return nullptr;
}

quint64 X11Server::offer(std::shared_ptr<const ClipboardContent> content)
{
    quint64 generation = 0;
    {
        const std::lock_guard lock(m_thread->mutex);
        generation = ++m_thread->pendingGeneration;
        m_thread->pending = std::move(content);
        m_thread->offered = generation;
    }
    m_thread->wake->signal();
    return generation;
}

bool X11Server::holds(quint64 generation) const
{
    return generation == m_thread->offered.load() && generation > m_thread->lost.load();
}

bool X11Server::ended() const
{
    return m_thread->ended;
}

void X11Server::handOver(qint64 limitMs)
{
    std::unique_lock lock(m_thread->mutex);
    if (m_thread->ended)
        return;
    m_thread->handOverAsked = true;
    m_thread->handOverLimitMs = limitMs;
    m_thread->handOverDone = false;
    m_thread->wake->signal();
    // The thread ends the hand-over itself within the limit; the margin is
    // for a thread held up by a slow X server.
    m_thread->handOverEnded.wait_for(lock, std::chrono::milliseconds(limitMs + 250),
                                     [this] { return m_thread->handOverDone; });
}

} // namespace platform::backend
