#include "x11_selection.h"

#include "clipboard_backend.h"
#include "encoded_picture.h"
#include "selection_transfers.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHash>
#include <QMimeData>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>

namespace platform::backend {

namespace {

// The hand-over to a clipboard manager at exit ends when the manager says
// it is done; else once kHandOverStartMs have passed and it has asked for
// nothing for kHandOverQuietMs, and in any case after kHandOverLimitMs. A
// manager that never answers must not keep the program from ending.
constexpr qint64 kHandOverStartMs = 2'500;
constexpr qint64 kHandOverQuietMs = 1'000;
constexpr qint64 kHandOverLimitMs = 10'000;
// Requests for a picture still being encoded that wait at once; more are
// refused.
constexpr qsizetype kMaxWaiting = 64;

class SelectionServer : public QAbstractNativeEventFilter {
public:
    explicit SelectionServer(xcb_connection_t *connection) : m_connection(connection)
    {
        m_clipboard = atom("CLIPBOARD");
        m_incr = atom("INCR");
        m_utf8 = atom("UTF8_STRING");
        m_text = atom("text/plain");
        m_targets = atom("TARGETS");
        m_timestamp = atom("TIMESTAMP");
        m_multiple = atom("MULTIPLE");
        m_manager = atom("CLIPBOARD_MANAGER");
        m_saveTargets = atom("SAVE_TARGETS");
        m_handOverProperty = atom("MENUDESIGN_SAVE_TARGETS");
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
            return handleRequest(*reinterpret_cast<xcb_selection_request_event_t *>(event));
        case XCB_PROPERTY_NOTIFY:
            return continueTransfer(*reinterpret_cast<xcb_property_notify_event_t *>(event));
        case XCB_SELECTION_NOTIFY:
            return handOverAnswered(*reinterpret_cast<xcb_selection_notify_event_t *>(event));
        case XCB_DESTROY_NOTIFY:
            m_transfers.dropWindow(reinterpret_cast<xcb_destroy_notify_event_t *>(event)->window);
            return false;
        }
        return false;
    }

    // Asks a clipboard manager, when there is one, to keep what we put on
    // the clipboard, and serves it what it asks for until it is done. Then
    // gives the clipboard up, so that Qt does not try once more as it
    // closes: it would wait five seconds for a manager that never answers,
    // and refuse it every format over 16 MB.
    void handOverToClipboardManager()
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (!clipboard)
            return;
        if (clipboard->ownsClipboard() && selectionOwner(m_manager) != XCB_NONE) {
            const xcb_window_t owner = selectionOwner(m_clipboard);
            const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
            m_handOverWindow = xcb_generate_id(m_connection);
            xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_handOverWindow, screen->root, 0, 0, 1, 1,
                              0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
            xcb_convert_selection(m_connection, m_handOverWindow, m_manager, m_saveTargets,
                                  m_handOverProperty, XCB_CURRENT_TIME);
            xcb_flush(m_connection);

            QEventLoop loop;
            m_handOverLoop = &loop;
            QElapsedTimer since;
            since.start();
            m_lastRequest = m_clock.elapsed();
            QTimer check;
            check.setInterval(50);
            QObject::connect(&check, &QTimer::timeout, [&] {
                const bool quiet = m_clock.elapsed() - m_lastRequest >= kHandOverQuietMs;
                if ((since.elapsed() >= kHandOverStartMs && quiet) || since.elapsed() >= kHandOverLimitMs)
                    loop.quit();
            });
            check.start();
            loop.exec(QEventLoop::ExcludeUserInputEvents);
            m_handOverLoop = nullptr;
            xcb_destroy_window(m_connection, std::exchange(m_handOverWindow, XCB_NONE));
            // A manager that has taken the clipboard over keeps it.
            if (selectionOwner(m_clipboard) == owner)
                clipboard->clear(QClipboard::Clipboard);
        }
        // Qt would ask the manager, and wait for it, for owning the primary
        // selection alone.
        if (clipboard->ownsSelection())
            clipboard->clear(QClipboard::Selection);
        xcb_flush(m_connection);
    }

private:
    struct Waiting {
        xcb_selection_request_event_t request;
        xcb_atom_t property;
        std::shared_ptr<const EncodedPicture> picture;
    };

    xcb_atom_t atom(const char *name) const
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    }

    xcb_atom_t formatAtom(const QString &format)
    {
        auto found = m_formatAtoms.find(format);
        if (found == m_formatAtoms.end())
            found = m_formatAtoms.insert(format, atom(format.toLatin1().constData()));
        return found.value();
    }

    xcb_window_t selectionOwner(xcb_atom_t selection) const
    {
        xcb_get_selection_owner_reply_t *reply = xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, selection), nullptr);
        const xcb_window_t owner = reply ? reply->owner : xcb_window_t(XCB_NONE);
        std::free(reply);
        return owner;
    }

    // The clipboard's data, when it is ours.
    static const QMimeData *ourData()
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (!clipboard || !clipboard->ownsClipboard())
            return nullptr;
        return clipboard->mimeData();
    }

    // Large text of ours in `target`; empty when it is small, so that Qt
    // sends it. The clipboard's data hands out the one copy it keeps.
    QByteArray largeText(const QMimeData &data, xcb_atom_t target) const
    {
        // Not text/plain;charset=utf-8, which GTK readers ask for first and
        // strip the CRs from; refused, they ask for UTF8_STRING.
        if (target != m_utf8 && target != m_text)
            return {};
        if (!data.hasText())
            return {};
        const QByteArray bytes = data.data(QStringLiteral("text/plain;charset=utf-8"));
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

    bool handleRequest(const xcb_selection_request_event_t &request)
    {
        if (request.selection != m_clipboard)
            return false;
        m_lastRequest = m_clock.elapsed();
        const QMimeData *data = ourData();
        if (!data)
            return false;
        // Obsolete clients name no property; the target's name serves.
        const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
        if (const auto *picture = dynamic_cast<const PictureOffer *>(data))
            return servePicture(request, property, *picture);
        const QByteArray bytes = largeText(*data, request.target);
        if (bytes.isEmpty())
            return false;
        send(request, property, bytes);
        return true;
    }

    // Answers TARGETS and every format of the picture, and refuses every
    // other; TIMESTAMP and MULTIPLE stay with Qt.
    bool servePicture(const xcb_selection_request_event_t &request, xcb_atom_t property,
                      const PictureOffer &picture)
    {
        const QStringList formats = picture.servedFormats();
        if (request.target == m_targets) {
            std::vector<xcb_atom_t> targets{m_targets, m_timestamp};
            for (const QString &format : formats)
                targets.push_back(formatAtom(format));
            discard(xcb_change_property_checked(m_connection, XCB_PROP_MODE_REPLACE, request.requestor,
                                                property, XCB_ATOM_ATOM, 32, uint32_t(targets.size()),
                                                targets.data()));
            notify(request, property);
            xcb_flush(m_connection);
            return true;
        }
        const auto format = std::find_if(formats.begin(), formats.end(), [&](const QString &format) {
            return formatAtom(format) == request.target;
        });
        if (format == formats.end()) {
            if (request.target == m_timestamp || request.target == m_multiple)
                return false;
            notify(request, XCB_ATOM_NONE);
            xcb_flush(m_connection);
            return true;
        }
        std::shared_ptr<const EncodedPicture> encoded = picture.encoded(*format);
        if (!encoded) {
            notify(request, XCB_ATOM_NONE);
        } else if (encoded->isFinished()) {
            send(request, property, encoded->bytes());
        } else if (m_waiting.size() >= kMaxWaiting) {
            notify(request, XCB_ATOM_NONE);
        } else {
            m_waiting.append({request, property, encoded});
            encoded->whenFinished(qGuiApp, [this] { serveWaiting(); });
        }
        xcb_flush(m_connection);
        return true;
    }

    void serveWaiting()
    {
        for (qsizetype i = 0; i < m_waiting.size();) {
            if (!m_waiting[i].picture->isFinished()) {
                ++i;
                continue;
            }
            const Waiting waiting = m_waiting.takeAt(i);
            send(waiting.request, waiting.property, waiting.picture->bytes());
        }
        xcb_flush(m_connection);
    }

    // Sends `bytes` as one property when they are small and in chunks
    // otherwise; refuses the request when there are none.
    void send(const xcb_selection_request_event_t &request, xcb_atom_t property, const QByteArray &bytes)
    {
        if (bytes.isEmpty()) {
            notify(request, XCB_ATOM_NONE);
        } else if (bytes.size() < SelectionTransfers::kChunk) {
            discard(xcb_change_property_checked(m_connection, XCB_PROP_MODE_REPLACE, request.requestor,
                                                property, request.target, 8, uint32_t(bytes.size()),
                                                bytes.constData()));
            notify(request, property);
        } else if (m_transfers.start(request.requestor, property, request.target, bytes, m_clock.elapsed())
                   == SelectionTransfers::Start::TooMany) {
            notify(request, XCB_ATOM_NONE);
        } else {
            watch(request.requestor, XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY);
            const uint32_t size = uint32_t(std::min<qsizetype>(bytes.size(), 0xFFFFFFFF));
            discard(xcb_change_property_checked(m_connection, XCB_PROP_MODE_REPLACE, request.requestor,
                                                property, m_incr, 32, 1, &size));
            notify(request, property);
            if (!m_idleCheck.isActive())
                m_idleCheck.start();
        }
        xcb_flush(m_connection);
    }

    bool continueTransfer(const xcb_property_notify_event_t &event)
    {
        if (event.state != XCB_PROPERTY_DELETE)
            return false;
        const auto chunk = m_transfers.next(event.window, event.atom, m_clock.elapsed());
        if (!chunk)
            return false;
        m_lastRequest = m_clock.elapsed();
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

    bool handOverAnswered(const xcb_selection_notify_event_t &event)
    {
        if (m_handOverWindow == XCB_NONE || event.requestor != m_handOverWindow || event.selection != m_manager)
            return false;
        if (m_handOverLoop)
            m_handOverLoop->quit();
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
    xcb_atom_t m_clipboard, m_incr, m_utf8, m_text, m_targets, m_timestamp, m_multiple;
    xcb_atom_t m_manager, m_saveTargets, m_handOverProperty;
    QHash<QString, xcb_atom_t> m_formatAtoms;
    SelectionTransfers m_transfers;
    QList<Waiting> m_waiting;
    QElapsedTimer m_clock;
    QTimer m_idleCheck;
    qint64 m_lastRequest = 0;
    xcb_window_t m_handOverWindow = XCB_NONE;
    QEventLoop *m_handOverLoop = nullptr;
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
    auto *server = new SelectionServer(x11->connection());
    qGuiApp->installNativeEventFilter(server);
    QObject::connect(qGuiApp, &QCoreApplication::aboutToQuit, [server] { server->handOverToClipboardManager(); });
    QObject::connect(qGuiApp, &QObject::destroyed, [server] { delete server; });
}

} // namespace platform::backend
