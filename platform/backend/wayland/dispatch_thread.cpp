// A thread that dispatches one Wayland event queue and runs what other threads post to it.
#if defined(MENUDESIGN_WAYLAND)
#include "dispatch_thread.h"

#include "pipe_transfers.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>

namespace platform::backend {

// Other threads queue closures under a mutex and bump an eventfd; the thread in run() sleeps in
// poll() on that and the display's socket, dispatches its event queue, then runs the closures in
// posting order. A broken connection or a posted stop ends the loop, after which m_ended turns
// further posts away.
WaylandDispatchThread::WaylandDispatchThread(wl_display *display, wl_event_queue *queue)
    : m_display(display), m_queue(queue)
{
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

WaylandDispatchThread::~WaylandDispatchThread()
{
    stop();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void WaylandDispatchThread::start()
{
    m_thread = std::thread([this] { run(); });
}

void WaylandDispatchThread::stop()
{
    if (!m_thread.joinable())
        return;
    post([this] { m_stopping = true; });
    m_thread.join();
}

bool WaylandDispatchThread::call(std::function<void()> command)
{
    auto finished = std::make_shared<bool>(false);
    // The flag is shared, not on the caller's stack, because after the two-second timeout the
    // command may still run and set it. Called from the thread itself, this would only time out,
    // since the command cannot start until it returns.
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

bool WaylandDispatchThread::post(std::function<void()> command)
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

void WaylandDispatchThread::run()
{
    blockBrokenPipeSignal();
    const int displayFd = wl_display_get_fd(m_display);
    while (!m_stopping) {
        // Reading may be announced only while this queue is empty, so pending events are
        // dispatched until it is. Each success must be paired with a read or a cancel, or other
        // threads reading the display would wait.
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
            // Three posts leave a count of 3, which one read resets to 0. Reading before
            // runCommands() means a later post wakes the next poll().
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

void WaylandDispatchThread::runCommands()
{
    for (;;) {
        std::function<void()> command;
        {
            const std::lock_guard lock(m_mutex);
            if (m_commands.empty())
                return;
            // Taken out under the lock but run without it, so a command may itself post.
            command = std::move(m_commands.front());
            m_commands.pop_front();
        }
        command();
    }
}

} // namespace platform::backend
#endif
