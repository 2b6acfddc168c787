#include "selection_server.h"

#include "platform/backend/clipboard/encoded_data.h"
#include "platform/backend/clipboard/selection_transfers.h"
#include "clipboard_manager.h"
#include "connection.h"
#include "transfers.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QGuiApplication>
#include <QHash>
#include <QMimeData>

#include <xcb/xcb.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace platform::backend {

namespace {

class SelectionServer : public QAbstractNativeEventFilter {
public:
    explicit SelectionServer(xcb_connection_t *connection, std::unique_ptr<X11Transfers> transfers)
        : m_connection(connection), m_transfers(std::move(transfers))
    {
        m_clipboard = internAtom(connection, "CLIPBOARD");
        m_utf8 = internAtom(connection, "UTF8_STRING");
        m_text = internAtom(connection, "text/plain");
        m_targets = internAtom(connection, "TARGETS");
        m_timestamp = internAtom(connection, "TIMESTAMP");
        m_multiple = internAtom(connection, "MULTIPLE");
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto *event = static_cast<xcb_generic_event_t *>(message);
        switch (event->response_type & ~0x80) {
        case XCB_SELECTION_REQUEST:
            return handleRequest(*reinterpret_cast<xcb_selection_request_event_t *>(event));
        }
        return false;
    }

    xcb_connection_t *connection() const { return m_connection; }

    // How long ago our clipboard data was last asked for, a chunk included.
    qint64 msSinceLastRequest() const
    {
        const qint64 last = m_transfers ? std::max(m_lastRequest, m_transfers->lastActivityAt()) : m_lastRequest;
        return X11Transfers::msNow() - last;
    }

private:
    xcb_atom_t formatAtom(const QString &format)
    {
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

    // Large text of ours in `target`, as its UTF-8 is made; null when it
    // is small, so that Qt sends it.
    std::shared_ptr<const EncodedData> largeText(const QMimeData &data, xcb_atom_t target) const
    {
        // Not text/plain;charset=utf-8, which GTK readers ask for first and
        // strip the CRs from; refused, they ask for UTF8_STRING.
        if (target != m_utf8 && target != m_text)
            return nullptr;
        const auto *text = dynamic_cast<const TextOffer *>(&data);
        return text ? text->utf8() : nullptr;
    }

    // Requests to another program's windows are checked ones whose errors
    // are thrown away: a requestor may destroy its window at any time.
    void discard(xcb_void_cookie_t cookie) { xcb_discard_reply(m_connection, cookie.sequence); }

    void notify(const xcb_selection_request_event_t &request, xcb_atom_t property)
    {
        notifyRequestor(m_connection, request, property);
    }

    bool handleRequest(const xcb_selection_request_event_t &request)
    {
        if (request.selection != m_clipboard)
            return false;
        m_lastRequest = X11Transfers::msNow();
        const QMimeData *data = ourData();
        if (!data)
            return false;
        // Obsolete clients name no property; the target's name serves.
        const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
        if (const auto *picture = dynamic_cast<const PictureOffer *>(data))
            return servePicture(request, property, *picture);
        std::shared_ptr<const EncodedData> text = largeText(*data, request.target);
        if (!text || !m_transfers)
            return false;
        send(request, property, std::move(text));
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
        send(request, property, picture.encoded(*format));
        return true;
    }

    // Sends finished bytes under a chunk's size as one property and hands
    // everything else to the transfer thread, which sends it in chunks as
    // it is made; refuses the request when there are no bytes.
    void send(const xcb_selection_request_event_t &request, xcb_atom_t property,
              std::shared_ptr<const EncodedData> data)
    {
        const bool small = data && data->isFinished() && data->readyBytes().size() < SelectionTransfers::kChunk;
        if (!data || (data->isFinished() && data->readyBytes().isEmpty()) || (!small && !m_transfers)) {
            notify(request, XCB_ATOM_NONE);
        } else if (small) {
            const QByteArrayView bytes = data->readyBytes();
            discard(xcb_change_property_checked(m_connection, XCB_PROP_MODE_REPLACE, request.requestor,
                                                property, request.target, 8, uint32_t(bytes.size()),
                                                bytes.data()));
            notify(request, property);
        } else {
            m_transfers->serve(request, property, std::move(data));
        }
        xcb_flush(m_connection);
    }

    xcb_connection_t *m_connection;
    xcb_atom_t m_clipboard, m_utf8, m_text, m_targets, m_timestamp, m_multiple;
    QHash<QString, xcb_atom_t> m_formatAtoms;
    std::unique_ptr<X11Transfers> m_transfers; // null when they cannot be run
    qint64 m_lastRequest = 0;
};

} // namespace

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
    // The transfers' own connection goes to $DISPLAY, where Qt's went: the
    // program takes no -display argument.
    auto *server = new SelectionServer(x11->connection(), X11Transfers::start(nullptr));
    qGuiApp->installNativeEventFilter(server);
    QObject::connect(qGuiApp, &QCoreApplication::aboutToQuit, [server] {
        handOverToClipboardManager(server->connection(), [server] { return server->msSinceLastRequest(); });
    });
    QObject::connect(qGuiApp, &QObject::destroyed, [server] { delete server; });
}

} // namespace platform::backend
