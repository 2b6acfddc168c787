/*
 * Answers requests for the clipboard while this program owns it, ahead of Qt, through a native
 * event filter: true means the request was dealt with here, false leaves it to Qt. Pictures go
 * through servePicture() and large text straight to send(), which writes one property or begins an
 * INCR transfer. The requestor's deletions of that property then drive the transfer through
 * continueTransfer(). Requests for a picture still being encoded wait in m_waiting until
 * serveWaiting() finds it finished. One clock dates the transfers and the last request, which the
 * hand-over to a clipboard manager consults at exit.
 */
#include "x11_selection.h"

#include "encoded_picture.h"
#include "selection_transfers.h"
#include "x11_clipboard_manager.h"
#include "x11_connection.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QMimeData>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace platform::backend {

namespace {

// Requests for a picture still being encoded that wait at once; more are
// refused.
constexpr qsizetype kMaxWaiting = 64;

// Borrows Qt's connection: events selected here arrive through Qt's event loop, and errors that
// are not discarded would turn up there too.
class SelectionServer : public QAbstractNativeEventFilter {
public:
    explicit SelectionServer(xcb_connection_t *connection) : m_connection(connection)
    {
        // Each lookup waits for the server, so the fixed atoms are fetched once and requests are
        // then matched by comparing numbers.
        m_clipboard = internAtom(connection, "CLIPBOARD");
        m_incr = internAtom(connection, "INCR");
        m_utf8 = internAtom(connection, "UTF8_STRING");
        m_text = internAtom(connection, "text/plain");
        m_targets = internAtom(connection, "TARGETS");
        m_timestamp = internAtom(connection, "TIMESTAMP");
        m_multiple = internAtom(connection, "MULTIPLE");
        m_clock.start();
        // Only set up here; send() starts the timer with a chunked transfer.
        m_idleCheck.setInterval(5'000);
        QObject::connect(&m_idleCheck, &QTimer::timeout, [this] { dropIdleTransfers(); });
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto *event = static_cast<xcb_generic_event_t *>(message);
        // The top bit marks an event sent by another client and is masked off: 0x9E becomes 0x1E,
        // which is XCB_SELECTION_REQUEST.
        switch (event->response_type & ~0x80) {
        case XCB_SELECTION_REQUEST:
            return handleRequest(*reinterpret_cast<xcb_selection_request_event_t *>(event));
        case XCB_PROPERTY_NOTIFY:
            return continueTransfer(*reinterpret_cast<xcb_property_notify_event_t *>(event));
        case XCB_DESTROY_NOTIFY:
            // Arrives because send() selected structure events on the requestor. Its transfers can
            // no longer be read, and Qt still gets the event.
            m_transfers.dropWindow(reinterpret_cast<xcb_destroy_notify_event_t *>(event)->window);
            return false;
        }
        return false;
    }

    xcb_connection_t *connection() const { return m_connection; }

    // How long ago our clipboard data was last asked for, a chunk included.
    qint64 msSinceLastRequest() const { return m_clock.elapsed() - m_lastRequest; }

private:
    // The request is copied because the event is gone once the filter returns. The shared pointer
    // keeps the picture alive even if the clipboard changes before it is ready.
    struct Waiting {
        xcb_selection_request_event_t request;
        xcb_atom_t property;
        std::shared_ptr<const EncodedPicture> picture;
    };

    xcb_atom_t formatAtom(const QString &format)
    {
        // The first use of a format costs a round trip, later ones only a lookup.
        auto found = m_formatAtoms.find(format);
        if (found == m_formatAtoms.end())
            found = m_formatAtoms.insert(format, internAtom(m_connection, format.toLatin1().constData()));
        return found.value();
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
        // The limit is the one send() uses, so text of exactly kChunk bytes is taken from Qt and
        // goes out in chunks.
        return bytes.size() >= SelectionTransfers::kChunk ? bytes : QByteArray();
    }

    // Requests to another program's windows are checked ones whose errors
    // are thrown away: a requestor may destroy its window at any time.
    void discard(xcb_void_cookie_t cookie) { xcb_discard_reply(m_connection, cookie.sequence); }

    // The mask replaces whatever this connection had selected on the window, so
    // XCB_EVENT_MASK_NO_EVENT ends the watching. Other programs' selections on it are unaffected.
    void watch(xcb_window_t window, uint32_t mask)
    {
        discard(xcb_change_window_attributes_checked(m_connection, window, XCB_CW_EVENT_MASK, &mask));
    }

    // Tells the requestor that its answer is ready in `property`, which must be written before
    // this; XCB_ATOM_NONE tells it that the request is refused.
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
        // Noted before deciding who answers, so requests left to Qt also count as activity during
        // the hand-over.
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
            // The count passed below is in 32-bit atoms, not bytes: a picture with three formats
            // gives 5.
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
            // Left unanswered here so that Qt can reply; a refusal would reach the requestor
            // first.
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
            // An encoding that finished without bytes is refused inside send().
            send(request, property, encoded->bytes());
        } else if (m_waiting.size() >= kMaxWaiting) {
            notify(request, XCB_ATOM_NONE);
        } else {
            // Nothing is sent yet, but the filter still returns true, or Qt would answer the same
            // request. Each waiting request adds a callback of its own, and the first to run may
            // serve several, leaving nothing for the others.
            m_waiting.append({request, property, encoded});
            encoded->whenFinished(qGuiApp, [this] { serveWaiting(); });
        }
        xcb_flush(m_connection);
        return true;
    }

    void serveWaiting()
    {
        // The index moves only past entries that stay, since takeAt() shifts the rest down. With A
        // finished, B not and C finished, A is taken at 0, B is passed at 0 and C is taken at 1,
        // leaving B.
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
            // The transfer is registered before the requestor hears of it, so its first deletion
            // finds the data waiting. With TooMany nothing has been written yet and a plain
            // refusal is enough.
            notify(request, property);
        } else if (m_transfers.start(request.requestor, property, request.target, bytes, m_clock.elapsed())
                   == SelectionTransfers::Start::TooMany) {
            notify(request, XCB_ATOM_NONE);
        } else {
            // Has to come before the notification: the requestor may delete the INCR property at
            // once, and an unseen deletion would leave the transfer stuck.
            watch(request.requestor, XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY);
            // INCR announces the size in 32 bits, so 5 GiB is announced as 4294967295. The chunks
            // still carry all the bytes.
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
        // Writing a chunk raises a property event too, with the state for a new value. Acting on
        // it would replace the chunk before it was read.
        if (event.state != XCB_PROPERTY_DELETE)
            return false;
        const auto chunk = m_transfers.next(event.window, event.atom, m_clock.elapsed());
        if (!chunk)
            return false;
        // A long transfer thus keeps counting as recent activity, and the hand-over does not end
        // as quiet in the middle of it.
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

    void dropIdleTransfers()
    {
        // Stops the events of the windows that dropIdle() reports.
        for (const quint32 window : m_transfers.dropIdle(m_clock.elapsed()))
            watch(window, XCB_EVENT_MASK_NO_EVENT);
        xcb_flush(m_connection);
        // Transfers that end normally do not stop the timer; the next tick does, up to five
        // seconds later.
        if (m_transfers.size() == 0)
            m_idleCheck.stop();
    }

    xcb_connection_t *m_connection;
    xcb_atom_t m_clipboard, m_incr, m_utf8, m_text, m_targets, m_timestamp, m_multiple;
    xcb_atom_t m_manager, m_saveTargets, m_handOverProperty;
    // Never cleared, since an atom keeps its number as long as the server runs.
    QHash<QString, xcb_atom_t> m_formatAtoms;
    SelectionTransfers m_transfers;
    QList<Waiting> m_waiting;
    // Times in this class are milliseconds since construction on this one clock, so they can be
    // subtracted from each other.
    QElapsedTimer m_clock;
    QTimer m_idleCheck;
    // Until the first request, msSinceLastRequest() gives the age of the server object.
    qint64 m_lastRequest = 0;
};

} // namespace

void serveLargeSelectionsInChunks()
{
    static bool installed = false;
    // `installed` is set only once a connection is found, so a call that came too early does not
    // prevent a later one from working.
    if (installed || QGuiApplication::platformName() != u"xcb")
        return;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    installed = true;
    // Lives as long as the application: Qt calls the filter until its end.
    auto *server = new SelectionServer(x11->connection());
    qGuiApp->installNativeEventFilter(server);
    // The hand-over runs an event loop of its own, and the filter must still be installed then to
    // answer the manager. That is why the server is deleted at `destroyed`, not here.
    QObject::connect(qGuiApp, &QCoreApplication::aboutToQuit, [server] {
        handOverToClipboardManager(server->connection(), [server] { return server->msSinceLastRequest(); });
    });
    QObject::connect(qGuiApp, &QObject::destroyed, [server] { delete server; });
}

} // namespace platform::backend
