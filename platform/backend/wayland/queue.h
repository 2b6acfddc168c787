// Qt's connection to the compositor, and an event queue of the program's own on it.
#pragma once

#include <wayland-client.h>

#include <cstdint>

namespace platform::backend {

// Qt's connection to the compositor; null when the program is not on Wayland.
wl_display *qtWaylandDisplay();

// The serial of the last key press, button or keyboard focus that Qt has
// handled, which is what a compositor wants with a change of the clipboard:
// the input that led to it.
uint32_t lastInputSerial();

// An event queue of its own on Qt's connection, with the first seat and the
// data device manager bound on it at the first roundtrip(); either stays null
// when the compositor has none. Its events go to whoever dispatches the
// queue. What its owner makes from the seat or the manager must be destroyed
// before it.
class WaylandQueue {
public:
    // When `seatListener` is given, the seat has it, with `seatData`, from
    // its binding on.
    explicit WaylandQueue(wl_display *display, const wl_seat_listener *seatListener = nullptr,
                          void *seatData = nullptr);
    ~WaylandQueue();
    WaylandQueue(const WaylandQueue &) = delete;
    WaylandQueue &operator=(const WaylandQueue &) = delete;

    wl_display *display() const { return m_display; }
    wl_event_queue *queue() const { return m_queue; }
    wl_seat *seat() const { return m_seat; }
    wl_data_device_manager *manager() const { return m_manager; }

    // Dispatches the queue until the compositor has answered everything sent
    // before.
    void roundtrip() { wl_display_roundtrip_queue(m_display, m_queue); }

private:
    static void global(void *data, wl_registry *registry, uint32_t name, const char *interface,
                       uint32_t version);
    static void globalRemove(void *, wl_registry *, uint32_t) {}

    static constexpr wl_registry_listener kRegistryListener = {global, globalRemove};

    wl_display *m_display;
    const wl_seat_listener *m_seatListener;
    void *m_seatData;
    wl_event_queue *m_queue = nullptr;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    wl_data_device_manager *m_manager = nullptr;
};

} // namespace platform::backend
