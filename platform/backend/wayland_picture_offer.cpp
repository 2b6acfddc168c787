#include "wayland_clipboard.h"

#include <QGuiApplication>

#if defined(MENUDESIGN_WAYLAND)
#include <QClipboard>
#include <QObject>
#include <QTimer>
#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#endif

namespace platform::backend {

#if defined(MENUDESIGN_WAYLAND)

namespace {

// A transfer that could write nothing for this long is given up: its reader
// has stopped reading or holds the pipe without ever reading it.
constexpr int kStalledTransferMs = 60'000;

// Pipes are widened to this (the default limit for unprivileged programs),
// so that a picture goes out in fewer, larger writes.
constexpr int kPipeBytes = 1 << 20;

constexpr char kPng[] = "image/png";
constexpr char kJpeg[] = "image/jpeg";

// What one offer serves. The PNG is asked for once, by the first transfer
// that needs it; the others wait for that one.
struct Payload {
    PngProvider pngProvider;
    QByteArray jpeg;
    std::once_flag pngOnce;
    QByteArray png;

    const QByteArray &pngBytes()
    {
        std::call_once(pngOnce, [this] {
            try {
                png = pngProvider();
            } catch (...) {
                png.clear(); // the reader gets nothing, as for a picture without a PNG
            }
        });
        return png;
    }
};

// Writes into a pipe happen on threads of these, so that a reader that has
// gone away raises no SIGPIPE; the write fails with EPIPE instead.
void blockBrokenPipeSignal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Writes all of `bytes` into `fd`, which does not block; ends early when the
// reader goes away, when it takes nothing for kStalledTransferMs, or when
// `stopFd` becomes readable.
void writeAll(int fd, const QByteArray &bytes, int stopFd)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written > 0) {
            data += written;
            left -= written;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno != EAGAIN)
            return;
        pollfd waits[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
        const int ready = ::poll(waits, 2, kStalledTransferMs);
        if (ready == 0 || (ready > 0 && (waits[1].revents & POLLIN)))
            return;
    }
}

// The serial of the last key press, button or keyboard focus that Qt has
// handled, which is what a compositor wants with a change of the clipboard:
// the input that led to it.
uint32_t lastInputSerial()
{
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    return native ? uint32_t(quintptr(native->nativeResourceForIntegration(QByteArrayLiteral("serial"))))
                  : 0;
}

// The program's own data device and data sources on Qt's connection to the
// compositor, on an event queue of their own that a thread of its own
// dispatches, so that a reader's request is answered whatever the GUI thread
// is doing. Each request is written by a thread of its own.
class PictureServer : public QObject {
public:
    explicit PictureServer(wl_display *display) : m_display(display)
    {
        m_queue = wl_display_create_queue(display);
        auto *wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(display));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), m_queue);
        m_registry = wl_display_get_registry(wrapper);
        wl_proxy_wrapper_destroy(wrapper);
        wl_registry_add_listener(m_registry, &kRegistryListener, this);
        wl_display_roundtrip_queue(m_display, m_queue);
        if (m_seat && m_manager) {
            m_dataDevice = wl_data_device_manager_get_data_device(m_manager, m_seat);
            wl_data_device_add_listener(m_dataDevice, &kDataDeviceListener, this);
        }
        m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (usable())
            m_thread = std::thread([this] { run(); });
    }

    ~PictureServer() override
    {
        if (m_thread.joinable()) {
            post([this] { m_stopping = true; });
            m_thread.join();
        }
        if (m_stopFd >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t ignored = ::write(m_stopFd, &one, sizeof one);
        }
        for (Transfer &transfer : m_transfers)
            transfer.thread.join();
        if (m_source)
            wl_data_source_destroy(m_source);
        // The compositor may be sending the data device a new offer at any
        // time, and one that arrives after the device is destroyed here is a
        // fatal error of the connection. The device is therefore left to Qt's
        // queue, where its offers go as before, until Qt disconnects.
        if (m_dataDevice)
            wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(m_dataDevice), nullptr);
        if (m_manager)
            wl_data_device_manager_destroy(m_manager);
        if (m_seat)
            wl_seat_destroy(m_seat);
        wl_registry_destroy(m_registry);
        wl_display_flush(m_display);
        wl_event_queue_destroy(m_queue);
        for (int fd : {m_wakeFd, m_stopFd}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    bool usable() const { return m_dataDevice && m_wakeFd >= 0 && m_stopFd >= 0; }

    bool offer(PngProvider png, QByteArray jpeg)
    {
        auto payload = std::make_shared<Payload>();
        payload->pngProvider = std::move(png);
        payload->jpeg = std::move(jpeg);
        m_emptyPending = false;
        const uint32_t serial = lastInputSerial();
        const uint64_t id = ++m_lastOfferId;
        m_offeredId = id;
        if (!call([this, payload, id, serial] { setSelection(payload, id, serial); })) {
            m_offeredId = 0;
            return false;
        }
        return true;
    }

    bool offers() const { return m_offeredId != 0 && m_offeredId == m_lastOfferId; }

    // Forgets the picture at once; owns the clipboard with nothing once the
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
            call([this, serial] { setSelection(nullptr, 0, serial); });
        });
    }

private:
    struct Transfer {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    // Runs `command` on the server's thread and waits until it has run; the
    // thread is idle in poll() between events, so this is short. False when
    // the thread has ended (the connection is gone) or does not answer.
    bool call(std::function<void()> command)
    {
        auto finished = std::make_shared<bool>(false);
        const bool posted = post([command = std::move(command), finished, this] {
            command();
            const std::lock_guard lock(m_mutex);
            *finished = true;
            m_finished.notify_all();
        });
        if (!posted)
            return false;
        std::unique_lock lock(m_mutex);
        return m_finished.wait_for(lock, std::chrono::seconds(2), [&] { return *finished || m_ended; })
               && *finished;
    }

    bool post(std::function<void()> command)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (m_ended)
                return false;
            m_commands.push_back(std::move(command));
        }
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(m_wakeFd, &one, sizeof one);
        return true;
    }

    void run()
    {
        blockBrokenPipeSignal();
        const int displayFd = wl_display_get_fd(m_display);
        while (!m_stopping) {
            while (wl_display_prepare_read_queue(m_display, m_queue) != 0)
                wl_display_dispatch_queue_pending(m_display, m_queue);
            wl_display_flush(m_display);
            pollfd waits[2] = {{displayFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
            const int ready = ::poll(waits, 2, -1);
            bool broken = false;
            if (ready > 0 && (waits[0].revents & POLLIN))
                broken = wl_display_read_events(m_display) < 0;
            else
                wl_display_cancel_read(m_display);
            broken = broken || (waits[0].revents & (POLLERR | POLLHUP))
                     || wl_display_dispatch_queue_pending(m_display, m_queue) < 0;
            if (waits[1].revents & POLLIN) {
                uint64_t count;
                [[maybe_unused]] const ssize_t ignored = ::read(m_wakeFd, &count, sizeof count);
            }
            runCommands();
            if (broken)
                break;
        }
        const std::lock_guard lock(m_mutex);
        m_ended = true;
        m_commands.clear();
        m_finished.notify_all();
    }

    void runCommands()
    {
        for (;;) {
            std::function<void()> command;
            {
                const std::lock_guard lock(m_mutex);
                if (m_commands.empty())
                    return;
                command = std::move(m_commands.front());
                m_commands.pop_front();
            }
            command();
        }
    }

    void setSelection(const std::shared_ptr<Payload> &payload, uint64_t id, uint32_t serial)
    {
        wl_data_source *source = wl_data_device_manager_create_data_source(m_manager);
        wl_data_source_add_listener(source, &kSourceListener, this);
        // The file's own bytes come first when there are any: weston keeps a
        // copy of the first type of every selection, to put back when its
        // owner goes, and that one costs no encoding and little memory.
        if (payload && !payload->jpeg.isEmpty())
            wl_data_source_offer(source, kJpeg);
        if (payload)
            wl_data_source_offer(source, kPng);
        wl_data_device_set_selection(m_dataDevice, source, serial);
        // The compositor has taken the new selection first, so the old
        // source goes without emptying the clipboard in between.
        dropSource();
        m_source = source;
        m_payload = payload;
        m_sourceId = id;
        wl_display_flush(m_display);
    }

    void dropSource()
    {
        if (!m_source)
            return;
        wl_data_source_destroy(m_source);
        m_source = nullptr;
        m_payload.reset();
        m_sourceId = 0;
        wl_display_flush(m_display);
    }

    void startTransfer(const char *type, int fd)
    {
        const bool png = std::strcmp(type, kPng) == 0;
        if (!m_payload || (!png && (std::strcmp(type, kJpeg) != 0 || m_payload->jpeg.isEmpty()))) {
            ::close(fd);
            return;
        }
        m_transfers.remove_if([](Transfer &transfer) {
            if (!*transfer.done)
                return false;
            transfer.thread.join();
            return true;
        });
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETPIPE_SZ, kPipeBytes); // fails harmlessly for a file or above the limit
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([payload = m_payload, png, fd, stopFd = m_stopFd, done] {
            blockBrokenPipeSignal();
            writeAll(fd, png ? payload->pngBytes() : payload->jpeg, stopFd);
            ::close(fd);
            *done = true;
        });
        m_transfers.push_back({std::move(thread), std::move(done)});
    }

    static PictureServer *self(void *data) { return static_cast<PictureServer *>(data); }

    static void global(void *data, wl_registry *registry, uint32_t name, const char *interface,
                       uint32_t version)
    {
        PictureServer *server = self(data);
        const QByteArrayView which(interface);
        if (which == wl_seat_interface.name && !server->m_seat) {
            server->m_seat = static_cast<wl_seat *>(
                wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 4u)));
        } else if (which == wl_data_device_manager_interface.name && !server->m_manager) {
            server->m_manager = static_cast<wl_data_device_manager *>(wl_registry_bind(
                registry, name, &wl_data_device_manager_interface, std::min(version, 3u)));
        }
    }

    static void globalRemove(void *, wl_registry *, uint32_t) {}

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
        PictureServer *server = self(data);
        if (source == server->m_source)
            server->startTransfer(type, fd);
        else
            ::close(fd);
    }
    static void cancelled(void *data, wl_data_source *source)
    {
        // Another program, or Qt's own data device, has taken the clipboard.
        PictureServer *server = self(data);
        if (source != server->m_source)
            return;
        uint64_t id = server->m_sourceId;
        server->m_offeredId.compare_exchange_strong(id, 0);
        server->dropSource();
    }
    static void dndDropPerformed(void *, wl_data_source *) {}
    static void dndFinished(void *, wl_data_source *) {}
    static void action(void *, wl_data_source *, uint32_t) {}

    static constexpr wl_registry_listener kRegistryListener = {global, globalRemove};
    static constexpr wl_data_device_listener kDataDeviceListener = {
        dataOffer, dataEnter, dataLeave, dataMotion, drop, selection};
    static constexpr wl_data_source_listener kSourceListener = {
        target, send, cancelled, dndDropPerformed, dndFinished, action};

    wl_display *m_display;
    wl_event_queue *m_queue = nullptr;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    wl_data_device_manager *m_manager = nullptr;
    wl_data_device *m_dataDevice = nullptr;
    int m_wakeFd = -1;
    int m_stopFd = -1;

    // Used on the server's thread only, after it has started.
    wl_data_source *m_source = nullptr;
    std::shared_ptr<Payload> m_payload;
    uint64_t m_sourceId = 0;
    std::list<Transfer> m_transfers;
    bool m_stopping = false;

    // The offer the GUI thread made last, and the one that still holds the
    // clipboard (0 for none).
    std::atomic<uint64_t> m_lastOfferId{0};
    std::atomic<uint64_t> m_offeredId{0};

    // Used on the GUI thread only.
    bool m_emptyPending = false;
    QMetaObject::Connection m_emptyCancel;

    std::mutex m_mutex;
    std::condition_variable m_finished;
    std::deque<std::function<void()>> m_commands;
    bool m_ended = false;
    std::thread m_thread; // last, so that it starts after everything it uses
};

PictureServer *server = nullptr;

// The server, made at the first offer; null when there is none to be had.
PictureServer *pictureServer()
{
    static bool tried = false;
    if (tried)
        return server;
    tried = true;
    if (QGuiApplication::platformName() != QLatin1StringView("wayland"))
        return nullptr;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    auto *display = native ? static_cast<wl_display *>(
                                 native->nativeResourceForIntegration(QByteArrayLiteral("wl_display")))
                           : nullptr;
    if (!display)
        return nullptr;
    auto *made = new PictureServer(display);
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

bool offerPictureOnWayland(PngProvider png, QByteArray jpeg)
{
    PictureServer *made = pictureServer();
    return made && made->offer(std::move(png), std::move(jpeg));
}

bool offersPictureOnWayland()
{
    return server && server->offers();
}

void emptyClipboardOnWayland()
{
    // Before any input the compositor would ignore it; the first keyboard
    // focus empties the clipboard then.
    const bool wayland = QGuiApplication::platformName() == QLatin1StringView("wayland");
    if (!server && (!wayland || lastInputSerial() == 0))
        return;
    if (PictureServer *made = pictureServer())
        made->empty();
}

#else

bool offerPictureOnWayland(PngProvider, QByteArray)
{
    return false;
}

bool offersPictureOnWayland()
{
    return false;
}

void emptyClipboardOnWayland() {}

#endif

} // namespace platform::backend
