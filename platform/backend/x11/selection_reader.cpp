// Reading another program's clipboard data over a connection of our own to the X server.
#include "selection_server.h"

#include "platform/backend/clipboard/clipboard_backend.h"
#include "connection.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include <poll.h>

namespace platform::backend {

namespace {

using Event = std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>;

// The first event on `connection` that `matches` takes, others dropped;
// null when none comes within `timeoutMs`.
template <typename Matches>
Event waitFor(xcb_connection_t *connection, qint64 timeoutMs, const Matches &matches)
{
    const QDeadlineTimer deadline(timeoutMs);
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

// What readClipboardPatiently() reads, on any thread, with `firstAnswerMs`
// for the owner's first answer.
QByteArray readSelection(const QByteArray &target, qsizetype limit, qint64 firstAnswerMs)
{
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

    const Event notify = waitFor(connection, firstAnswerMs, [](const xcb_generic_event_t &event) {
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
        const Event event = waitFor(connection, kQtClipboardTimeoutMs, [property](const xcb_generic_event_t &event) {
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

} // namespace

QByteArray readClipboardPatiently(const QByteArray &target, qsizetype limit)
{
    if (QGuiApplication::platformName() != u"xcb")
        return {};
    QByteArray bytes;
    std::exception_ptr failure;
    QEventLoop loop;
    std::thread reader;
    try {
        reader = std::thread([&] {
            try {
                bytes = readSelection(target, limit, kSlowOwnerMs);
            } catch (...) {
                failure = std::current_exception();
            }
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
    } catch (const std::system_error &) {
        return readSelection(target, limit, kSlowOwnerMs);
    }
    // Keys and clicks wait until the read is over; painting and other
    // programs' requests to us do not.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    reader.join();
    if (failure)
        std::rethrow_exception(failure);
    return bytes;
}

} // namespace platform::backend
