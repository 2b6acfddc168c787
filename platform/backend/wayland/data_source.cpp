// The clipboard on Wayland, served and read through the program's own data device.
#include "service.h"

#if defined(MENUDESIGN_WAYLAND)
#include "data_device.h"
#include "dispatch_thread.h"
#include "offer_reader.h"
#include "pipe_transfers.h"
#include "qt_reader.h"
#include "queue.h"

#include <QGuiApplication>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <utility>
#include <vector>
#endif

namespace platform::backend {

#if defined(MENUDESIGN_WAYLAND)

namespace {

WaylandClipboardService *running = nullptr;

} // namespace

// The program's own data device and data sources on Qt's connection to the
// compositor, on an event queue of their own that a thread of its own
// dispatches, so that a reader's request is answered whatever the GUI thread
// is doing, and the offers of other programs' data are at hand to be read.
class WaylandOffers {
public:
    explicit WaylandOffers(wl_display *display) : m_wayland(display), m_dispatch(display, m_wayland.queue())
    {
        m_wayland.roundtrip();
        if (m_wayland.seat() && m_wayland.manager()) {
            m_dataDevice = wl_data_device_manager_get_data_device(m_wayland.manager(), m_wayland.seat());
            wl_data_device_add_listener(m_dataDevice, &kDataDeviceListener, this);
        }
        if (usable())
            m_dispatch.start();
    }

    ~WaylandOffers()
    {
        m_dispatch.stop();
        m_transfers.stopAll();
        if (m_source)
            wl_data_source_destroy(m_source);
        for (auto &[offer, types] : m_offers)
            wl_data_offer_destroy(offer);
        // The compositor may be sending the data device a new offer at any
        // time, and one that arrives after the device is destroyed here is a
        // fatal error of the connection. The device is therefore left to Qt's
        // queue until Qt disconnects; its offers have no listener there.
        if (m_dataDevice)
            wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(m_dataDevice), nullptr);
    }

    bool usable() const { return m_dataDevice && m_dispatch.usable() && m_transfers.usable(); }

    // Offers `content` as of the input event with `serial`, on the dispatch
    // thread; the content holds the clipboard until it is cancelled.
    bool offer(std::shared_ptr<const ClipboardContent> content, uint32_t serial)
    {
        const uint64_t id = ++m_lastOfferId;
        m_offeredId = id;
        if (!m_dispatch.call([this, content = std::move(content), id, serial] { setSelection(content, id, serial); })) {
            m_offeredId = 0;
            return false;
        }
        return true;
    }

    bool offers() const { return m_offeredId != 0 && m_offeredId == m_lastOfferId; }

    // The current selection offer of another program, with its types;
    // empty when there is none, or when it is our own.
    struct Selection {
        wl_data_offer *offer = nullptr;
        std::vector<QByteArray> types;
    };
    Selection selection()
    {
        Selection current;
        m_dispatch.call([&] {
            if (m_selection && !offers()) {
                current.offer = m_selection;
                current.types = m_offers[m_selection];
            }
        });
        return current;
    }

    // Asks the owner of `offer` to write `type` into a pipe, and returns
    // the pipe's reading end; -1 when that fails or the offer is gone.
    int receive(wl_data_offer *offer, const QByteArray &type)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return -1;
        bool sent = false;
        m_dispatch.call([&] {
            if (offer != m_selection)
                return;
            wl_data_offer_receive(offer, type.constData(), fds[1]);
            wl_display_flush(m_wayland.display());
            sent = true;
        });
        ::close(fds[1]);
        if (!sent) {
            ::close(fds[0]);
            return -1;
        }
        return fds[0];
    }

private:
    void setSelection(const std::shared_ptr<const ClipboardContent> &content, uint64_t id, uint32_t serial)
    {
        wl_data_source *source = wl_data_device_manager_create_data_source(m_wayland.manager());
        wl_data_source_add_listener(source, &kSourceListener, this);
        for (const QByteArray &type : content->typesOn(WindowSystem::Wayland))
            wl_data_source_offer(source, type.constData());
        wl_data_device_set_selection(m_dataDevice, source, serial);
        // The compositor has taken the new selection first, so the old
        // source goes without emptying the clipboard in between.
        dropSource();
        m_source = source;
        m_content = content;
        m_sourceId = id;
        wl_display_flush(m_wayland.display());
    }

    void dropSource()
    {
        if (!m_source)
            return;
        wl_data_source_destroy(m_source);
        m_source = nullptr;
        m_content.reset();
        m_sourceId = 0;
        wl_display_flush(m_wayland.display());
    }

    void startTransfer(const char *type, int fd)
    {
        std::shared_ptr<const EncodedData> data =
            m_content ? m_content->find(QByteArrayView(type), WindowSystem::Wayland) : nullptr;
        if (!data) {
            ::close(fd);
            return;
        }
        m_transfers.start(fd, std::move(data));
    }

    static WaylandOffers *self(void *data) { return static_cast<WaylandOffers *>(data); }

    // Offers of other programs' data, each with its types, which the
    // compositor sends before the offer is made the selection.
    static void dataOffer(void *data, wl_data_device *, wl_data_offer *offer)
    {
        self(data)->m_offers[offer];
        wl_data_offer_add_listener(offer, &kOfferListener, data);
    }
    static void offerType(void *data, wl_data_offer *offer, const char *type)
    {
        std::vector<QByteArray> &types = self(data)->m_offers[offer];
        // An owner that lists endless types has nothing of use beyond them.
        if (types.size() < 1024)
            types.emplace_back(type);
    }
    static void sourceActions(void *, wl_data_offer *, uint32_t) {}
    static void offerAction(void *, wl_data_offer *, uint32_t) {}
    static void dataEnter(void *data, wl_data_device *, uint32_t, wl_surface *, wl_fixed_t, wl_fixed_t,
                          wl_data_offer *offer)
    {
        // Drags go to Qt's device; this one takes no part in them.
        if (offer)
            self(data)->forget(offer);
    }
    static void dataLeave(void *, wl_data_device *) {}
    static void dataMotion(void *, wl_data_device *, uint32_t, wl_fixed_t, wl_fixed_t) {}
    static void drop(void *, wl_data_device *) {}
    static void selection(void *data, wl_data_device *, wl_data_offer *offer)
    {
        WaylandOffers *offers = self(data);
        if (offers->m_selection && offers->m_selection != offer)
            offers->forget(offers->m_selection);
        offers->m_selection = offer;
    }

    void forget(wl_data_offer *offer)
    {
        wl_data_offer_destroy(offer);
        m_offers.erase(offer);
        if (m_selection == offer)
            m_selection = nullptr;
    }

    static void target(void *, wl_data_source *, const char *) {}
    static void send(void *data, wl_data_source *source, const char *type, int32_t fd)
    {
        WaylandOffers *offers = self(data);
        if (source == offers->m_source)
            offers->startTransfer(type, fd);
        else
            ::close(fd);
    }
    static void cancelled(void *data, wl_data_source *source)
    {
        // Another program, or Qt's own data device, has taken the clipboard.
        WaylandOffers *offers = self(data);
        if (source != offers->m_source)
            return;
        uint64_t id = offers->m_sourceId;
        offers->m_offeredId.compare_exchange_strong(id, 0);
        offers->dropSource();
    }
    static void dndDropPerformed(void *, wl_data_source *) {}
    static void dndFinished(void *, wl_data_source *) {}
    static void action(void *, wl_data_source *, uint32_t) {}

    static constexpr wl_data_device_listener kDataDeviceListener = {dataOffer,  dataEnter, dataLeave,
                                                                    dataMotion, drop,      selection};
    static constexpr wl_data_offer_listener kOfferListener = {offerType, sourceActions, offerAction};
    static constexpr wl_data_source_listener kSourceListener = {target,           send,        cancelled,
                                                                dndDropPerformed, dndFinished, action};

    // Declared first, so that it goes last: the rest is made on its queue.
    WaylandQueue m_wayland;
    wl_data_device *m_dataDevice = nullptr;

    // Used on the dispatch thread only, after it has started.
    wl_data_source *m_source = nullptr;
    std::shared_ptr<const ClipboardContent> m_content;
    uint64_t m_sourceId = 0;
    std::map<wl_data_offer *, std::vector<QByteArray>> m_offers;
    wl_data_offer *m_selection = nullptr;
    PipeTransfers m_transfers;

    // The offer the GUI thread made last, and the one that still holds the
    // clipboard (0 for none).
    std::atomic<uint64_t> m_lastOfferId{0};
    std::atomic<uint64_t> m_offeredId{0};

    WaylandDispatchThread m_dispatch;
};

std::unique_ptr<WaylandClipboardService> WaylandClipboardService::start()
{
    wl_display *display = qtWaylandDisplay();
    if (!display)
        return nullptr;
    std::unique_ptr<WaylandClipboardService> service(new WaylandClipboardService);
    service->m_offers = std::make_unique<WaylandOffers>(display);
    if (!service->m_offers->usable())
        return nullptr;
    running = service.get();
    return service;
}

WaylandClipboardService::~WaylandClipboardService()
{
    if (running == this)
        running = nullptr;
}

void WaylandClipboardService::offer(std::shared_ptr<const ClipboardContent> content)
{
    const bool scheduled = m_next != nullptr;
    m_next = std::move(content);
    if (scheduled)
        return;
    QTimer::singleShot(0, &m_context, [this] {
        std::shared_ptr<const ClipboardContent> next = std::move(m_next);
        // Before any input the compositor would ignore it; the first
        // keyboard focus empties the clipboard then.
        const uint32_t serial = lastInputSerial();
        if (next && (serial != 0 || next->kind() != ClipboardContent::Kind::Empty))
            m_offers->offer(next, serial);
    });
    m_content = m_next;
}

bool WaylandClipboardService::holds(const ClipboardContent &content) const
{
    return m_content.get() == &content && (m_next || m_offers->offers());
}

std::unique_ptr<PendingRead> WaylandClipboardService::read(const ReadRequest &request,
                                                           std::function<void(ReadResult)> done)
{
    const WaylandOffers::Selection selection = m_offers->selection();
    return readOffer(
        request, selection.types,
        [offers = m_offers.get(), offer = selection.offer](const QByteArray &type) {
            return offers->receive(offer, type);
        },
        [request, done = std::move(done)](ReadResult result) {
            if (result.status == ReadResult::Status::Failed && result.detail == u"closed at once") {
                result = readThroughQt(request, result.type);
                prepareResult(request, result);
            }
            done(std::move(result));
        });
}

bool WaylandClipboardService::emptyWithSerial(uint32_t serial)
{
    m_next.reset();
    m_content = ClipboardContent::empty();
    return m_offers->offer(m_content, serial);
}

bool emptyClipboardWithSerialOnWayland(uint32_t serial)
{
    return running && running->emptyWithSerial(serial);
}

#else

class WaylandOffers {};

std::unique_ptr<WaylandClipboardService> WaylandClipboardService::start()
{
    return nullptr;
}

WaylandClipboardService::~WaylandClipboardService() = default;

void WaylandClipboardService::offer(std::shared_ptr<const ClipboardContent>) {}

bool WaylandClipboardService::holds(const ClipboardContent &) const
{
    return false;
}

std::unique_ptr<PendingRead> WaylandClipboardService::read(const ReadRequest &, std::function<void(ReadResult)>)
{
    return nullptr;
}

bool WaylandClipboardService::emptyWithSerial(uint32_t)
{
    return false;
}

bool emptyClipboardWithSerialOnWayland(uint32_t)
{
    return false;
}

#endif

} // namespace platform::backend
