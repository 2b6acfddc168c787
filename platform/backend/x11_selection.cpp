#include "x11_selection.h"

#include "clipboard_backend.h"
#include "selection_transfers.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <poll.h>

namespace platform::backend {

namespace {

class ChunkedSelectionServer : public QAbstractNativeEventFilter {
public:
    explicit ChunkedSelectionServer(xcb_connection_t *connection) : m_connection(connection)
    {
        m_clipboard = atom("CLIPBOARD");
        m_incr = atom("INCR");
        m_utf8 = atom("UTF8_STRING");
        m_text = atom("text/plain");
        m_clock.start();
        m_idleCheck.setInterval(5'000);
        QObject::connect(&m_idleCheck, &QTimer::timeout, [this] { dropIdleTransfers(); });
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto *event = static_cast<xcb_generic_event_t *>(message);
        switch (event->response_type & ~0x80) {
        case XCB_SELECTION_REQUEST:
            return startTransfer(*reinterpret_cast<xcb_selection_request_event_t *>(event));
        case XCB_PROPERTY_NOTIFY:
            return continueTransfer(*reinterpret_cast<xcb_property_notify_event_t *>(event));
        case XCB_DESTROY_NOTIFY:
            m_transfers.dropWindow(reinterpret_cast<xcb_destroy_notify_event_t *>(event)->window);
            return false;
        }
        return false;
    }

private:
    xcb_atom_t atom(const char *name) const
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    }

    QByteArray atomName(xcb_atom_t atom) const
    {
        xcb_get_atom_name_reply_t *reply =
            xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, atom), nullptr);
        if (!reply)
            return {};
        const QByteArray name(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
        std::free(reply);
        return name;
    }

    // What we would send for `target`, when it is ours and large. The
    // clipboard's data hands out the one copy it keeps of its bytes.
    QByteArray largeData(xcb_atom_t target) const
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (!clipboard || !clipboard->ownsClipboard())
            return {};
        const QMimeData *data = clipboard->mimeData();
        if (!data)
            return {};
        QByteArray bytes;
        // Not text/plain;charset=utf-8, which GTK readers ask for first and
        // strip the CRs from; refused, they ask for UTF8_STRING.
        if (target == m_utf8 || target == m_text) {
            if (data->hasText())
                bytes = data->data(QStringLiteral("text/plain;charset=utf-8"));
        } else if (const QByteArray name = atomName(target); name.startsWith("image/")) {
            if (data->formats().contains(QString::fromLatin1(name)))
                bytes = data->data(QString::fromLatin1(name));
        }
        return bytes.size() >= SelectionTransfers::kChunk ? bytes : QByteArray();
    }

    // Requests to another program's windows are checked ones whose errors
    // are thrown away: a requestor may destroy its window at any time.
    void discard(xcb_void_cookie_t cookie) { xcb_discard_reply(m_connection, cookie.sequence); }

    void watch(xcb_window_t window, uint32_t mask)
    {
        discard(xcb_change_window_attributes_checked(m_connection, window, XCB_CW_EVENT_MASK, &mask));
    }

    void notify(const xcb_selection_request_event_t &request, xcb_atom_t property)
    {
        // The event is sent as 32 bytes whatever its type's size; all of
        // them are defined.
        union {
            xcb_selection_notify_event_t event;
            char bytes[32];
        } notify;
        std::memset(&notify, 0, sizeof notify);
        notify.event.response_type = XCB_SELECTION_NOTIFY;
        notify.event.time = request.time;
        notify.event.requestor = request.requestor;
        notify.event.selection = request.selection;
        notify.event.target = request.target;
        notify.event.property = property;
        discard(xcb_send_event_checked(m_connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                                       notify.bytes));
    }

    bool startTransfer(const xcb_selection_request_event_t &request)
    {
        if (request.selection != m_clipboard || request.property == XCB_ATOM_NONE)
            return false;
        const QByteArray bytes = largeData(request.target);
        if (bytes.isEmpty())
            return false;
        if (m_transfers.start(request.requestor, request.property, request.target, bytes,
                              m_clock.elapsed())
            == SelectionTransfers::Start::TooMany) {
            notify(request, XCB_ATOM_NONE);
            xcb_flush(m_connection);
            return true;
        }
        watch(request.requestor, XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY);
        const uint32_t size = uint32_t(std::min<qsizetype>(bytes.size(), 0xFFFFFFFF));
        discard(xcb_change_property_checked(m_connection, XCB_PROP_MODE_REPLACE, request.requestor,
                                            request.property, m_incr, 32, 1, &size));
        notify(request, request.property);
        xcb_flush(m_connection);
        if (!m_idleCheck.isActive())
            m_idleCheck.start();
        return true;
    }

    bool continueTransfer(const xcb_property_notify_event_t &event)
    {
        if (event.state != XCB_PROPERTY_DELETE)
            return false;
        const auto chunk = m_transfers.next(event.window, event.atom, m_clock.elapsed());
        if (!chunk)
            return false;
        // Each deletion asks for the next chunk; an empty one ends it.
        discard(xcb_change_property_checked(m_connection, XCB_PROP_MODE_REPLACE, event.window, event.atom,
                                            chunk->type, 8, uint32_t(chunk->bytes.size()),
                                            chunk->bytes.data()));
        // Another transfer to the same window still needs its events.
        if (chunk->windowDone)
            watch(event.window, XCB_EVENT_MASK_NO_EVENT);
        xcb_flush(m_connection);
        return true;
    }

    void dropIdleTransfers()
    {
        for (const quint32 window : m_transfers.dropIdle(m_clock.elapsed()))
            watch(window, XCB_EVENT_MASK_NO_EVENT);
        xcb_flush(m_connection);
        if (m_transfers.size() == 0)
            m_idleCheck.stop();
    }

    xcb_connection_t *m_connection;
    xcb_atom_t m_clipboard, m_incr, m_utf8, m_text;
    SelectionTransfers m_transfers;
    QElapsedTimer m_clock;
    QTimer m_idleCheck;
};

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

using Event = std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>;

// The first event on `connection` that `matches` takes, others dropped;
// null when none comes within the time Qt waits for each answer.
template <typename Matches>
Event waitFor(xcb_connection_t *connection, const Matches &matches)
{
    const QDeadlineTimer deadline(kQtClipboardTimeoutMs);
    for (;;) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
            Event owned(event, &std::free);
            if (matches(*owned))
                return owned;
        }
        const qint64 remaining = deadline.remainingTime();
        if (xcb_connection_has_error(connection) || remaining == 0)
            return Event(nullptr, &std::free);
        pollfd socket{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&socket, 1, int(remaining));
    }
}

using PropertyReply = std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>;

PropertyReply takeProperty(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property)
{
    return PropertyReply(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                                UINT32_MAX / 4),
                               nullptr),
        &std::free);
}

} // namespace

QByteArray readClipboardDirectly(const QByteArray &target, qsizetype limit)
{
    if (QGuiApplication::platformName() != u"xcb")
        return {};
    int screenNumber = 0;
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> owned(xcb_connect(nullptr, &screenNumber),
                                                                              &xcb_disconnect);
    xcb_connection_t *connection = owned.get();
    if (xcb_connection_has_error(connection))
        return {};
    xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screen.rem; ++i)
        xcb_screen_next(&screen);
    if (!screen.data)
        return {};

    const xcb_window_t window = xcb_generate_id(connection);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen.data->root_visual, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t property = internAtom(connection, "MENUDESIGN_SELECTION");
    const xcb_atom_t incr = internAtom(connection, "INCR");
    xcb_convert_selection(connection, window, internAtom(connection, "CLIPBOARD"),
                          internAtom(connection, target.constData()), property, XCB_CURRENT_TIME);
    xcb_flush(connection);

    const Event notify = waitFor(connection, [](const xcb_generic_event_t &event) {
        return (event.response_type & ~0x80) == XCB_SELECTION_NOTIFY;
    });
    if (!notify || reinterpret_cast<xcb_selection_notify_event_t *>(notify.get())->property == XCB_ATOM_NONE)
        return {};
    PropertyReply reply = takeProperty(connection, window, property);
    if (!reply)
        return {};
    if (reply->type != incr) {
        const int length = xcb_get_property_value_length(reply.get());
        if (length > limit)
            return {};
        return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())), length);
    }

    // Taking the INCR property asked for the first chunk; each chunk taken
    // asks for the next, until an empty one. The announced size is a hint
    // and is not relied on.
    xcb_flush(connection);
    QByteArray bytes;
    for (;;) {
        const Event event = waitFor(connection, [property](const xcb_generic_event_t &event) {
            if ((event.response_type & ~0x80) != XCB_PROPERTY_NOTIFY)
                return false;
            const auto &change = reinterpret_cast<const xcb_property_notify_event_t &>(event);
            return change.atom == property && change.state == XCB_PROPERTY_NEW_VALUE;
        });
        if (!event)
            return {};
        reply = takeProperty(connection, window, property);
        xcb_flush(connection);
        if (!reply)
            return {};
        const int length = xcb_get_property_value_length(reply.get());
        if (length == 0)
            return bytes;
        if (bytes.size() + length > limit)
            return {};
        bytes.append(static_cast<const char *>(xcb_get_property_value(reply.get())), length);
    }
}

void serveLargeSelectionsInChunks()
{
    static bool installed = false;
    if (installed || QGuiApplication::platformName() != u"xcb")
        return;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    installed = true;
    // Lives as long as the application: Qt calls the filter until its end.
    auto *server = new ChunkedSelectionServer(x11->connection());
    qGuiApp->installNativeEventFilter(server);
    QObject::connect(qGuiApp, &QObject::destroyed, [server] { delete server; });
}

} // namespace platform::backend
