// Qt's connection to the compositor, and an event queue of the program's own on it.
#if defined(MENUDESIGN_WAYLAND)
#include "queue.h"

#include <QByteArrayView>
#include <QGuiApplication>
#include <qpa/qplatformnativeinterface.h>

#include <algorithm>

namespace platform::backend {

// Takes the Wayland connection Qt already has open and runs a separate event queue on it. The
// constructor only requests the registry; global() binds the seat and the data device manager once
// the queue is dispatched, so both are null until then.
wl_display *qtWaylandDisplay()
{
    if (QGuiApplication::platformName() != QLatin1StringView("wayland"))
        return nullptr;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    return native ? static_cast<wl_display *>(
                        native->nativeResourceForIntegration(QByteArrayLiteral("wl_display")))
                  : nullptr;
}

uint32_t lastInputSerial()
{
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    // The serial comes back as the pointer's own value, so it is converted, never dereferenced.
    return native ? uint32_t(quintptr(native->nativeResourceForIntegration(QByteArrayLiteral("serial"))))
                  : 0;
}

WaylandQueue::WaylandQueue(wl_display *display, const wl_seat_listener *seatListener, void *seatData)
    : m_display(display), m_seatListener(seatListener), m_seatData(seatData)
{
    m_queue = wl_display_create_queue(display);
    // Through the wrapper the registry is on m_queue from its creation; moved there afterwards,
    // its first events could already have landed on the default queue.
    auto *wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), m_queue);
    m_registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(m_registry, &kRegistryListener, this);
}

WaylandQueue::~WaylandQueue()
{
    if (m_manager)
        wl_data_device_manager_destroy(m_manager);
    if (m_seat)
        wl_seat_destroy(m_seat);
    wl_registry_destroy(m_registry);
    wl_display_flush(m_display);
    // Last, as the proxies above belong to this queue; the connection stays open for Qt.
    wl_event_queue_destroy(m_queue);
}

void WaylandQueue::global(void *data, wl_registry *registry, uint32_t name, const char *interface,
                          uint32_t version)
{
    auto *self = static_cast<WaylandQueue *>(data);
    const QByteArrayView which(interface);
    if (which == wl_seat_interface.name && !self->m_seat) {
        // Binding above the announced version is a protocol error: a seat announced at 7 is bound
        // at 4, one at 2 at 2.
        self->m_seat = static_cast<wl_seat *>(
            wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 4u)));
        // Added before this handler returns, so the seat's first events find it.
        if (self->m_seatListener)
            wl_seat_add_listener(self->m_seat, self->m_seatListener, self->m_seatData);
    } else if (which == wl_data_device_manager_interface.name && !self->m_manager) {
        self->m_manager = static_cast<wl_data_device_manager *>(wl_registry_bind(
            registry, name, &wl_data_device_manager_interface, std::min(version, 3u)));
    }
}

} // namespace platform::backend
#endif
