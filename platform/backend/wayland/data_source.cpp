// Pictures and text on the Wayland clipboard, served by a data source of the program's own.
#include "clipboard.h"
#include "data_device.h"

#include <QGuiApplication>

#if defined(MENUDESIGN_WAYLAND)
#include "dispatch_thread.h"
#include "pipe_transfers.h"
#include "queue.h"

#include <QClipboard>
#include <QObject>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>
#endif

namespace platform::backend {

#if defined(MENUDESIGN_WAYLAND)

namespace {

constexpr char kPng[] = "image/png";
constexpr char kJpeg[] = "image/jpeg";

// What one offer serves: its types, in the order offered, each with its
// bytes, which may still be in the making; types may share their bytes.
struct Payload {
    std::vector<std::pair<QByteArray, std::shared_ptr<const EncodedData>>> types;

    std::shared_ptr<const EncodedData> find(const char *type) const
    {
        for (const auto &[name, data] : types) {
            if (name == type)
                return data;
        }
        return nullptr;
    }
};

// The program's own data device and data sources on Qt's connection to the
// compositor, on an event queue of their own that a thread of its own
// dispatches, so that a reader's request is answered whatever the GUI thread
// is doing. Each request is written by a thread of its own.
class OfferServer : public QObject {
public:
    explicit OfferServer(wl_display *display)
        : m_wayland(display), m_dispatch(display, m_wayland.queue())
    {
        m_wayland.roundtrip();
        if (m_wayland.seat() && m_wayland.manager()) {
            m_dataDevice = wl_data_device_manager_get_data_device(m_wayland.manager(), m_wayland.seat());
            wl_data_device_add_listener(m_dataDevice, &kDataDeviceListener, this);
        }
        if (usable())
            m_dispatch.start();
    }

    ~OfferServer() override
    {
        m_dispatch.stop();
        m_transfers.stopAll();
        if (m_source)
            wl_data_source_destroy(m_source);
        // The compositor may be sending the data device a new offer at any
        // time, and one that arrives after the device is destroyed here is a
        // fatal error of the connection. The device is therefore left to Qt's
        // queue, where its offers go as before, until Qt disconnects.
        if (m_dataDevice)
            wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(m_dataDevice), nullptr);
    }

    bool usable() const { return m_dataDevice && m_dispatch.usable() && m_transfers.usable(); }

    bool offer(std::shared_ptr<Payload> payload)
    {
        m_emptyPending = false;
        const uint32_t serial = lastInputSerial();
        const uint64_t id = ++m_lastOfferId;
        m_offeredId = id;
        if (!m_dispatch.call([this, payload, id, serial] { setSelection(payload, id, serial); })) {
            m_offeredId = 0;
            return false;
        }
        return true;
    }

    bool offers() const { return m_offeredId != 0 && m_offeredId == m_lastOfferId; }

    bool emptyWith(uint32_t serial)
    {
        m_emptyPending = false;
        m_offeredId = 0;
        return m_dispatch.call([this, serial] { setSelection(nullptr, 0, serial); });
    }

    // Forgets what it offers at once; owns the clipboard with nothing once the
    // GUI thread is back in its event loop, unless something has been put on
    // the clipboard before then.
    void empty()
    {
        m_offeredId = 0;
        if (m_emptyPending)
            return;
        m_emptyPending = true;
        m_emptyCancel = connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
                                [this] { m_emptyPending = false; });
        QTimer::singleShot(0, this, [this] {
            disconnect(m_emptyCancel);
            if (!std::exchange(m_emptyPending, false))
                return;
            const uint32_t serial = lastInputSerial();
            m_dispatch.call([this, serial] { setSelection(nullptr, 0, serial); });
        });
    }

private:
    void setSelection(const std::shared_ptr<Payload> &payload, uint64_t id, uint32_t serial)
    {
        wl_data_source *source = wl_data_device_manager_create_data_source(m_wayland.manager());
        wl_data_source_add_listener(source, &kSourceListener, this);
        if (payload) {
            for (const auto &type : payload->types)
                wl_data_source_offer(source, type.first.constData());
        }
        wl_data_device_set_selection(m_dataDevice, source, serial);
        // The compositor has taken the new selection first, so the old
        // source goes without emptying the clipboard in between.
        dropSource();
        m_source = source;
        m_payload = payload;
        m_sourceId = id;
        wl_display_flush(m_wayland.display());
    }

    void dropSource()
    {
        if (!m_source)
            return;
        wl_data_source_destroy(m_source);
        m_source = nullptr;
        m_payload.reset();
        m_sourceId = 0;
        wl_display_flush(m_wayland.display());
    }

    void startTransfer(const char *type, int fd)
    {
        std::shared_ptr<const EncodedData> data = m_payload ? m_payload->find(type) : nullptr;
        if (!data) {
            ::close(fd);
            return;
        }
        m_transfers.start(fd, std::move(data));
    }

    static OfferServer *self(void *data) { return static_cast<OfferServer *>(data); }

    // Offers of other programs' data reach this data device too; the
    // program reads them through Qt's, so these go at once. These handlers
    // use nothing of the server's, which may be gone when they run.
    static void dataOffer(void *, wl_data_device *, wl_data_offer *offer) { wl_data_offer_destroy(offer); }
    static void dataEnter(void *, wl_data_device *, uint32_t, wl_surface *, wl_fixed_t, wl_fixed_t,
                          wl_data_offer *)
    {
    }
    static void dataLeave(void *, wl_data_device *) {}
    static void dataMotion(void *, wl_data_device *, uint32_t, wl_fixed_t, wl_fixed_t) {}
    static void drop(void *, wl_data_device *) {}
    static void selection(void *, wl_data_device *, wl_data_offer *) {}

    static void target(void *, wl_data_source *, const char *) {}
    static void send(void *data, wl_data_source *source, const char *type, int32_t fd)
    {
        OfferServer *server = self(data);
        if (source == server->m_source)
            server->startTransfer(type, fd);
        else
            ::close(fd);
    }
    static void cancelled(void *data, wl_data_source *source)
    {
        // Another program, or Qt's own data device, has taken the clipboard.
        OfferServer *server = self(data);
        if (source != server->m_source)
            return;
        uint64_t id = server->m_sourceId;
        server->m_offeredId.compare_exchange_strong(id, 0);
        server->dropSource();
    }
    static void dndDropPerformed(void *, wl_data_source *) {}
    static void dndFinished(void *, wl_data_source *) {}
    static void action(void *, wl_data_source *, uint32_t) {}

    static constexpr wl_data_device_listener kDataDeviceListener = {
        dataOffer, dataEnter, dataLeave, dataMotion, drop, selection};
    static constexpr wl_data_source_listener kSourceListener = {
        target, send, cancelled, dndDropPerformed, dndFinished, action};

    // Declared first, so that it goes last: the rest is made on its queue.
    WaylandQueue m_wayland;
    wl_data_device *m_dataDevice = nullptr;

    // Used on the dispatch thread only, after it has started.
    wl_data_source *m_source = nullptr;
    std::shared_ptr<Payload> m_payload;
    uint64_t m_sourceId = 0;
    PipeTransfers m_transfers;

    // The offer the GUI thread made last, and the one that still holds the
    // clipboard (0 for none).
    std::atomic<uint64_t> m_lastOfferId{0};
    std::atomic<uint64_t> m_offeredId{0};

    // Used on the GUI thread only.
    bool m_emptyPending = false;
    QMetaObject::Connection m_emptyCancel;

    WaylandDispatchThread m_dispatch;
};

OfferServer *server = nullptr;

// The server, made at the first offer or emptying; null when there is none
// to be had.
OfferServer *offerServer()
{
    static bool tried = false;
    if (tried)
        return server;
    tried = true;
    wl_display *display = qtWaylandDisplay();
    if (!display)
        return nullptr;
    auto *made = new OfferServer(display);
    if (!made->usable()) {
        delete made;
        return nullptr;
    }
    // Ends with the application object, while Qt's connection is still open.
    made->setParent(qApp);
    QObject::connect(made, &QObject::destroyed, [] { server = nullptr; });
    server = made;
    return server;
}

} // namespace

bool offerPictureOnWayland(std::shared_ptr<const EncodedData> png, QByteArray jpeg)
{
    OfferServer *made = offerServer();
    if (!made)
        return false;
    auto payload = std::make_shared<Payload>();
    // The file's own bytes come first when there are any: weston keeps a
    // copy of the first type of every selection, to put back when its
    // owner goes, and that one costs no encoding and little memory.
    if (!jpeg.isEmpty())
        payload->types.emplace_back(kJpeg, finishedData(std::move(jpeg)));
    payload->types.emplace_back(kPng, std::move(png));
    return made->offer(std::move(payload));
}

bool offerTextOnWayland(std::shared_ptr<const EncodedData> utf8)
{
    OfferServer *made = offerServer();
    if (!made)
        return false;
    auto payload = std::make_shared<Payload>();
    for (const char *type : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING"})
        payload->types.emplace_back(type, utf8);
    return made->offer(std::move(payload));
}

bool offersOnWayland()
{
    return server && server->offers();
}

bool emptyClipboardWithSerialOnWayland(uint32_t serial)
{
    OfferServer *made = offerServer();
    return made && made->emptyWith(serial);
}

void emptyClipboardOnWayland()
{
    // Before any input the compositor would ignore it; the first keyboard
    // focus empties the clipboard then.
    const bool wayland = QGuiApplication::platformName() == QLatin1StringView("wayland");
    if (!server && (!wayland || lastInputSerial() == 0))
        return;
    if (OfferServer *made = offerServer())
        made->empty();
}

#else

bool offerPictureOnWayland(std::shared_ptr<const EncodedData>, QByteArray)
{
    return false;
}

bool offerTextOnWayland(std::shared_ptr<const EncodedData>)
{
    return false;
}

bool emptyClipboardWithSerialOnWayland(uint32_t)
{
    return false;
}

bool offersOnWayland()
{
    return false;
}

void emptyClipboardOnWayland() {}

#endif

} // namespace platform::backend
