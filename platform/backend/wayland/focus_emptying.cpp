#include "clipboard.h"

#include <QEvent>
#include <QGuiApplication>

#if defined(MENUDESIGN_WAYLAND)
#include "data_device.h"
#include "queue.h"

#include <unistd.h>
#endif

namespace platform::backend {

#if defined(MENUDESIGN_WAYLAND)

namespace {

// A keyboard of the program's own on Qt's connection, on an event queue of
// its own that only this dispatches, and only until the first focus. Qt's
// data device sends a clear with the serial of the last key or button, which
// is none until the user has pressed something; this keyboard sees the
// serial of the focus's arrival itself. Some compositors (weston) ignore a
// selection of nothing whatever the serial, so the clipboard is emptied by
// owning it, through the program's own data device, with a source that
// offers no type, which every compositor honours. Then the clearer goes,
// with its queue, so that nothing is left to pile up there.
class FocusSerialClearer : public QObject {
public:
    explicit FocusSerialClearer(wl_display *display) : m_wayland(display, &kSeatListener, this)
    {
        m_wayland.roundtrip();
        if (m_wayland.seat())
            m_wayland.roundtrip(); // the seat's capabilities
    }

    ~FocusSerialClearer() override { releaseKeyboard(); }

    bool usable() const { return m_keyboard && m_wayland.manager(); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::WindowActivate:
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress:
            clearWithFocusSerial();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void clearWithFocusSerial()
    {
        // The compositor sent the keyboard's arrival before what made Qt
        // raise this event; one round trip brings it to this queue too.
        if (!m_entered)
            m_wayland.roundtrip();
        if (!m_entered)
            return; // the focus came from elsewhere; wait for the keyboard
        emptyClipboardWithSerialOnWayland(m_enterSerial);
        qApp->removeEventFilter(this);
        deleteLater();
    }

    void releaseKeyboard()
    {
        if (!m_keyboard)
            return;
        if (wl_keyboard_get_version(m_keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
            wl_keyboard_release(m_keyboard);
        else
            wl_keyboard_destroy(m_keyboard);
        m_keyboard = nullptr;
    }

    static void capabilities(void *data, wl_seat *seat, uint32_t capabilities)
    {
        auto *self = static_cast<FocusSerialClearer *>(data);
        if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !self->m_keyboard) {
            self->m_keyboard = wl_seat_get_keyboard(seat);
            wl_keyboard_add_listener(self->m_keyboard, &kKeyboardListener, self);
        }
    }

    static void seatName(void *, wl_seat *, const char *) {}

    static void keymap(void *, wl_keyboard *, uint32_t, int32_t fd, uint32_t) { ::close(fd); }

    static void enter(void *data, wl_keyboard *, uint32_t serial, wl_surface *, wl_array *)
    {
        auto *self = static_cast<FocusSerialClearer *>(data);
        self->m_entered = true;
        self->m_enterSerial = serial;
    }

    static void leave(void *, wl_keyboard *, uint32_t, wl_surface *) {}
    static void key(void *, wl_keyboard *, uint32_t, uint32_t, uint32_t, uint32_t) {}
    static void modifiers(void *, wl_keyboard *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
    static void repeatInfo(void *, wl_keyboard *, int32_t, int32_t) {}

    static constexpr wl_seat_listener kSeatListener = {capabilities, seatName};
    static constexpr wl_keyboard_listener kKeyboardListener = {keymap, enter,     leave,
                                                               key,    modifiers, repeatInfo};

    // Declared first, so that it goes last: the rest is made on its queue.
    WaylandQueue m_wayland;
    wl_keyboard *m_keyboard = nullptr;
    bool m_entered = false;
    uint32_t m_enterSerial = 0;
};

} // namespace

void emptyClipboardAtFirstKeyboardFocus()
{
    wl_display *display = qtWaylandDisplay();
    if (!display)
        return;
    auto *clearer = new FocusSerialClearer(display);
    if (!clearer->usable()) {
        delete clearer;
        return;
    }
    clearer->setParent(qApp);
    qApp->installEventFilter(clearer);
}

#else

void emptyClipboardAtFirstKeyboardFocus() {}

#endif

} // namespace platform::backend
