// Reading another program's clipboard data over a connection of our own to the X server.
#include "selection_reader.h"

#include "connection.h"

#include "platform/backend/clipboard/threaded_read.h"

#include <QDeadlineTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include <poll.h>

namespace platform::backend {

namespace {

using Event = std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>;
using PropertyReply = std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>;
using Status = ReadResult::Status;

// The owner's list of types is read up to this many of them (4 MiB); an
// owner that offers more has nothing of use beyond them.
constexpr uint32_t kMaxTargets = 1 << 20;

// Room set aside at most for the size a chunked transfer announces.
constexpr qsizetype kMaxRoomSetAside = 16 << 20;

// One read, on a thread of its own with a connection of its own.
class SelectionRead {
public:
    explicit SelectionRead(ReadRequest request) : m_request(std::move(request)), m_total(m_request.totalMs) {}
    ~SelectionRead()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    // Reads on the calling thread, until done or `stop` becomes readable.
    ReadResult run(const WakeFd &stop)
    {
        m_stop = &stop;
        ReadResult result = read();
        prepareResult(m_request, result);
        return result;
    }

    QString ownerName() const
    {
        const std::lock_guard lock(m_mutex);
        return m_ownerName;
    }

    bool stopped() const { return m_stopped; }

private:
    ReadResult read()
    {
        int screenNumber = 0;
        m_connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(m_connection))
            return {Status::Failed, {}, {}, {}, QStringLiteral("no connection to the X server")};
        xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screenNumber && screen.rem; ++i)
            xcb_screen_next(&screen);
        if (!screen.data)
            return {Status::Failed, {}, {}, {}, {}};
        m_window = xcb_generate_id(m_connection);
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen.data->root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        m_property = internAtom(m_connection, "MENUDESIGN_SELECTION");
        m_incr = internAtom(m_connection, "INCR");
        m_clipboard = internAtom(m_connection, "CLIPBOARD");
        const xcb_window_t owner = selectionOwner(m_connection, m_clipboard);
        if (owner == XCB_NONE)
            return {Status::NoneOffered, {}, {}, {}, {}};
        // An owner that goes away mid-way is seen going, not waited for.
        m_owner = owner;
        const uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, owner, XCB_CW_EVENT_MASK, &structure);
        nameOwner(owner);

        // The wanted types as atoms, so that the owner's list is compared
        // number by number, without asking the server the name of each.
        std::vector<xcb_intern_atom_cookie_t> cookies;
        for (const QByteArray &type : m_request.types)
            cookies.push_back(xcb_intern_atom(m_connection, 0, uint16_t(type.size()), type.constData()));
        std::vector<xcb_atom_t> wanted;
        for (xcb_intern_atom_cookie_t cookie : cookies) {
            Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection, cookie, nullptr), &std::free);
            wanted.push_back(reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE));
        }

        ReadResult targets =
            convert(internAtom(m_connection, "TARGETS"), kMaxTargets * 4, m_request.answerMs, Beyond::Dropped);
        if (targets.status != Status::Read)
            return targets.status == Status::Failed ? ReadResult{Status::NoneOffered, {}, {}, {}, {}} : targets;
        const auto *offered = reinterpret_cast<const xcb_atom_t *>(targets.bytes.constData());
        const qsizetype count = targets.bytes.size() / qsizetype(sizeof(xcb_atom_t));
        for (size_t i = 0; i < wanted.size(); ++i) {
            if (wanted[i] == XCB_ATOM_NONE || std::find(offered, offered + count, wanted[i]) == offered + count)
                continue;
            ReadResult data = convert(wanted[i], m_request.limit, m_request.firstBytesMs);
            data.type = m_request.types[qsizetype(i)];
            return data;
        }
        return {Status::NoneOffered, {}, {}, {}, {}};
    }

    template <typename T>
    using Reply = std::unique_ptr<T, decltype(&std::free)>;

    // The owner's WM_CLASS, or its window's name, for the note that tells
    // whose data the program waits for.
    void nameOwner(xcb_window_t owner)
    {
        for (const xcb_atom_t property : {xcb_atom_t(XCB_ATOM_WM_CLASS), xcb_atom_t(XCB_ATOM_WM_NAME)}) {
            const PropertyReply reply(
                xcb_get_property_reply(m_connection,
                                       xcb_get_property(m_connection, 0, owner, property, XCB_ATOM_STRING, 0, 64),
                                       nullptr),
                &std::free);
            if (!reply || xcb_get_property_value_length(reply.get()) == 0)
                continue;
            QByteArray value(static_cast<const char *>(xcb_get_property_value(reply.get())),
                             xcb_get_property_value_length(reply.get()));
            // WM_CLASS is the instance and the class, each ended by a nul.
            value = value.left(value.indexOf('\0') < 0 ? value.size() : value.indexOf('\0'));
            if (value.isEmpty())
                continue;
            const std::lock_guard lock(m_mutex);
            m_ownerName = QString::fromLatin1(value);
            return;
        }
    }

    // The first event that `matches` takes, others dropped; null when none
    // comes within `timeoutMs` or the whole read's time, when the owner's
    // window goes, or when the read is stopped.
    template <typename Matches>
    Event waitFor(qint64 timeoutMs, const Matches &matches)
    {
        const QDeadlineTimer step(timeoutMs);
        for (;;) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                Event owned(event, &std::free);
                if (matches(*owned))
                    return owned;
                if ((owned->response_type & ~0x80) == XCB_DESTROY_NOTIFY
                    && reinterpret_cast<xcb_destroy_notify_event_t *>(owned.get())->window == m_owner) {
                    m_ownerGone = true;
                    return Event(nullptr, &std::free);
                }
            }
            const qint64 remaining = std::min(step.remainingTime(), m_total.remainingTime());
            if (xcb_connection_has_error(m_connection) || remaining == 0 || m_stopped)
                return Event(nullptr, &std::free);
            pollfd fds[2] = {{xcb_get_file_descriptor(m_connection), POLLIN, 0}, {m_stop->fd(), POLLIN, 0}};
            ::poll(fds, 2, int(std::min<qint64>(remaining, 1000)));
            if (fds[1].revents & POLLIN)
                m_stopped = true;
        }
    }

    // Why a step ended without what it waited for.
    ReadResult gaveUp() const
    {
        if (m_ownerGone)
            return {Status::OwnerGone, {}, {}, {}, {}};
        if (m_stopped)
            return {Status::Failed, {}, {}, {}, {}};
        return {m_total.hasExpired() ? Status::TooSlow : Status::NoAnswer, {}, {}, {}, {}};
    }

    // Takes the property with at most `room` bytes of it; null when the
    // server does not answer. More than `room` shows in bytes_after.
    PropertyReply take(qsizetype room)
    {
        const uint32_t words = uint32_t(std::min<qsizetype>(room / 4 + 1, UINT32_MAX / 4));
        return PropertyReply(xcb_get_property_reply(m_connection,
                                                    xcb_get_property(m_connection, 1, m_window, m_property,
                                                                     XCB_GET_PROPERTY_TYPE_ANY, 0, words),
                                                    nullptr),
                             &std::free);
    }

    static qsizetype lengthOf(const xcb_get_property_reply_t &reply)
    {
        return qsizetype(xcb_get_property_value_length(&reply));
    }

    // What becomes of an answer in one piece that is longer than asked for.
    enum class Beyond { Refused, Dropped };

    // Asks the owner for `target` and reads its answer, chunked or not, up
    // to `limit` bytes, giving it `answerMs` to start.
    ReadResult convert(xcb_atom_t target, qsizetype limit, qint64 answerMs, Beyond beyond = Beyond::Refused)
    {
        xcb_convert_selection(m_connection, m_window, m_clipboard, target, m_property, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
        const Event notify = waitFor(answerMs, [](const xcb_generic_event_t &event) {
            return (event.response_type & ~0x80) == XCB_SELECTION_NOTIFY;
        });
        if (!notify)
            return gaveUp();
        if (reinterpret_cast<xcb_selection_notify_event_t *>(notify.get())->property == XCB_ATOM_NONE)
            return {Status::Failed, {}, {}, {}, QStringLiteral("refused")};
        PropertyReply reply = take(limit);
        if (!reply)
            return {Status::Failed, {}, {}, {}, {}};
        if (reply->type != m_incr) {
            const qsizetype length = std::min(lengthOf(*reply), limit);
            if ((reply->bytes_after > 0 || lengthOf(*reply) > limit) && beyond == Beyond::Refused)
                return {Status::TooLarge, {}, {}, {}, {}};
            return {Status::Read, {}, QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                                                 length),
                    {}, {}};
        }
        // The size an INCR announces is meant as a lower bound, but owners
        // announce what they like (2 GiB for a small picture): it only sets
        // aside room, and no more than a few chunks' worth.
        qsizetype announced = 0;
        if (reply->format == 32 && lengthOf(*reply) >= 4)
            announced = *static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
        return readChunks(limit, std::min<qsizetype>({announced, limit, kMaxRoomSetAside}));
    }

    // Taking the INCR property asked for the first chunk; each chunk taken
    // asks for the next, until an empty one.
    ReadResult readChunks(qsizetype limit, qsizetype room)
    {
        xcb_flush(m_connection);
        QByteArray bytes;
        bytes.reserve(room);
        for (;;) {
            const Event event = waitFor(m_request.answerMs, [this](const xcb_generic_event_t &event) {
                if ((event.response_type & ~0x80) != XCB_PROPERTY_NOTIFY)
                    return false;
                const auto &change = reinterpret_cast<const xcb_property_notify_event_t &>(event);
                return change.window == m_window && change.atom == m_property
                       && change.state == XCB_PROPERTY_NEW_VALUE;
            });
            if (!event)
                return gaveUp();
            const PropertyReply reply = take(limit - bytes.size());
            xcb_flush(m_connection);
            if (!reply)
                return {Status::Failed, {}, {}, {}, {}};
            // A change already taken (an owner that writes a chunk in two
            // steps tells of each) finds the property gone: that is no
            // end, which is a chunk of nothing, written.
            if (reply->type == XCB_ATOM_NONE)
                continue;
            const qsizetype length = lengthOf(*reply);
            if (length == 0) {
                bytes.squeeze();
                return {Status::Read, {}, std::move(bytes), {}, {}};
            }
            if (reply->bytes_after > 0 || bytes.size() + length > limit)
                return {Status::TooLarge, {}, {}, {}, {}};
            bytes.append(static_cast<const char *>(xcb_get_property_value(reply.get())), length);
        }
    }

    const ReadRequest m_request;
    const WakeFd *m_stop = nullptr;
    const QDeadlineTimer m_total;
    std::atomic<bool> m_stopped{false};
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_window = XCB_NONE;
    xcb_atom_t m_property = XCB_ATOM_NONE;
    xcb_atom_t m_incr = XCB_ATOM_NONE;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    xcb_window_t m_owner = XCB_NONE;
    bool m_ownerGone = false;
    mutable std::mutex m_mutex;
    QString m_ownerName;
};

} // namespace

std::unique_ptr<PendingRead> readSelection(const ReadRequest &request, std::function<void(ReadResult)> done)
{
    auto read = std::make_shared<SelectionRead>(request);
    return std::make_unique<ThreadedRead>([read](const WakeFd &stop) { return read->run(stop); }, std::move(done),
                                          [read] { return read->ownerName(); });
}

} // namespace platform::backend
