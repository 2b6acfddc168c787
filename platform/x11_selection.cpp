/*
 * Answers other programs' requests for large CLIPBOARD data before Qt sees them, through a native
 * event filter on the X connection. A request whose data exceeds kChunk starts a transfer, which
 * announces INCR and holds on to the bytes; each later deletion of the property by the reader then
 * draws out the next chunk, until an empty one ends it. Transfers are kept by window and property,
 * the only link between the request and the deletions that follow. For events it does not take,
 * the filter returns false, which leaves them to Qt.
 */
#include "x11_selection.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QMimeData>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

constexpr qsizetype kChunk = 1 << 20; // also the size from which data goes in chunks
// Counted from a transfer's latest chunk. It is checked only when a new transfer starts, so an
// abandoned one can stay in memory for longer than this.
constexpr qint64 kIdleLimitMs = 10'000;

class ChunkedSelectionServer : public QAbstractNativeEventFilter {
public:
    explicit ChunkedSelectionServer(xcb_connection_t *connection) : m_connection(connection)
    {
        m_clipboard = atom("CLIPBOARD");
        m_incr = atom("INCR");
        m_utf8 = atom("UTF8_STRING");
        m_textUtf8 = atom("text/plain;charset=utf-8");
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto *event = static_cast<xcb_generic_event_t *>(message);
        // The top bit marks events that came through SendEvent; without the mask those would match
        // no case.
        switch (event->response_type & ~0x80) {
        case XCB_SELECTION_REQUEST:
            return startTransfer(*reinterpret_cast<xcb_selection_request_event_t *>(event));
        case XCB_PROPERTY_NOTIFY:
            return continueTransfer(*reinterpret_cast<xcb_property_notify_event_t *>(event));
        }
        return false;
    }

private:
    // Holding the bytes here lets a transfer finish with the data it began with, even when the
    // clipboard changes halfway.
    struct Transfer {
        xcb_atom_t type;
        QByteArray bytes;
        qsizetype sent = 0;
        QElapsedTimer idle;
    };

    xcb_atom_t atom(const char *name) const
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        // A failed request gives XCB_ATOM_NONE. The reply is malloc'ed memory that the caller
        // owns, hence std::free, which also accepts null.
        const xcb_atom_t result = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return result;
    }

    QByteArray atomName(xcb_atom_t atom) const
    {
        xcb_get_atom_name_reply_t *reply =
            xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, atom), nullptr);
        if (!reply)
            return {};
        // The name in the reply has no terminating null, so its length must be passed, and it must
        // be copied before the reply is freed.
        const QByteArray name(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
        std::free(reply);
        return name;
    }

    // What we would send for `target`, when it is ours and large.
    QByteArray largeData(xcb_atom_t target) const
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        // Without this check mimeData() could hand back another program's data.
        if (!clipboard || !clipboard->ownsClipboard())
            return {};
        const QMimeData *data = clipboard->mimeData();
        if (!data)
            return {};
        QByteArray bytes;
        // Both targets stand for the same UTF-8 bytes. Comparing atoms first saves the round trip
        // to the server that atomName() makes for other targets.
        if (target == m_utf8 || target == m_textUtf8) {
            if (data->hasText())
                bytes = data->text().toUtf8();
        } else if (const QByteArray name = atomName(target); name.startsWith("image/")) {
            if (data->formats().contains(QString::fromLatin1(name)))
                bytes = data->data(QString::fromLatin1(name));
        }
        // Exactly 1,048,576 bytes still count as small and give an empty result; one byte more
        // goes out as chunks of 1,048,576 and 1.
        return bytes.size() > kChunk ? bytes : QByteArray();
    }

    bool startTransfer(const xcb_selection_request_event_t &request)
    {
        if (request.selection != m_clipboard || request.property == XCB_ATOM_NONE)
            return false;
        QByteArray bytes = largeData(request.target);
        if (bytes.isEmpty())
            return false;
        // A reader that has gone away deletes no more properties, so its entry would otherwise
        // keep megabytes alive.
        dropIdleTransfers();

        // Property changes are reported only to clients that asked for them on that window. This
        // has to come before the INCR property is written and announced, or the reader's first
        // deletion could be missed and the transfer would never move.
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m_connection, request.requestor, XCB_CW_EVENT_MASK, &mask);
        // The property holds one 32-bit number, so a larger size is capped instead of wrapping
        // round. The chunks are cut from the real size.
        const uint32_t size = uint32_t(std::min<qsizetype>(bytes.size(), 0xFFFFFFFF));
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                            m_incr, 32, 1, &size);

        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = request.property;
        // With an empty event mask the event goes to the client that created the window.
        xcb_send_event(m_connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&notify));
        xcb_flush(m_connection);

        Transfer transfer{request.target, std::move(bytes)};
        transfer.idle.start();
        // A new request for the same window and property replaces the earlier entry and so starts
        // again at the first byte.
        m_transfers.insert(key(request.requestor, request.property), std::move(transfer));
        return true;
    }

    bool continueTransfer(const xcb_property_notify_event_t &event)
    {
        // Our own writes to the property raise this event too, as a new value; answering those
        // would send chunks the reader has not asked for.
        if (event.state != XCB_PROPERTY_DELETE)
            return false;
        const auto found = m_transfers.find(key(event.window, event.atom));
        if (found == m_transfers.end())
            return false;
        Transfer &transfer = found.value();
        // Each deletion asks for the next chunk; an empty one ends it.
        const qsizetype length = std::min(kChunk, transfer.bytes.size() - transfer.sent);
        // For 2,500,000 bytes, successive deletions bring 1,048,576, 1,048,576, 402,848 and
        // finally 0 bytes.
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, event.window, event.atom,
                            transfer.type, 8, uint32_t(length), transfer.bytes.constData() + transfer.sent);
        transfer.sent += length;
        transfer.idle.restart();
        if (length == 0) {
            const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
            xcb_change_window_attributes(m_connection, event.window, XCB_CW_EVENT_MASK, &none);
            // `transfer` refers into the hash, so it must not be used after this.
            m_transfers.erase(found);
        }
        xcb_flush(m_connection);
        return true;
    }

    void dropIdleTransfers()
    {
        // erase() already returns the entry that follows, so the iterator is advanced only when
        // nothing was removed.
        for (auto it = m_transfers.begin(); it != m_transfers.end();)
            it = it->idle.hasExpired(kIdleLimitMs) ? m_transfers.erase(it) : std::next(it);
    }

    static quint64 key(xcb_window_t window, xcb_atom_t property)
    {
        // Window 2 with property 3 gives 0x0000000200000003. The cast has to come before the
        // shift, since shifting a 32-bit value by 32 is undefined.
        return quint64(window) << 32 | property;
    }

    xcb_connection_t *m_connection;
    xcb_atom_t m_clipboard, m_incr, m_utf8, m_textUtf8;
    QHash<quint64, Transfer> m_transfers;
};

} // namespace

void serveLargeSelectionsInChunks()
{
    // Stays false when no X connection is found, so that a later call can try again.
    static bool installed = false;
    if (installed || QGuiApplication::platformName() != u"xcb")
        return;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    installed = true;
    // The application does not take ownership of a filter, so it needs static storage to outlive
    // this call. It is built only after the checks because its constructor already talks to the
    // server.
    static ChunkedSelectionServer server(x11->connection());
    qGuiApp->installNativeEventFilter(&server);
}

} // namespace platform
