// A thread that dispatches one Wayland event queue and runs what other threads post to it.
#pragma once

#include <wayland-client.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace platform::backend {

// Dispatches `queue` on a thread of its own, so that its events are handled
// whatever the thread that made it is doing, and runs commands posted from
// other threads between events. The thread raises no SIGPIPE. It ends when
// stopped, or when the connection to the compositor breaks.
class WaylandDispatchThread {
public:
    WaylandDispatchThread(wl_display *display, wl_event_queue *queue);
    ~WaylandDispatchThread();
    WaylandDispatchThread(const WaylandDispatchThread &) = delete;
    WaylandDispatchThread &operator=(const WaylandDispatchThread &) = delete;

    bool usable() const { return m_wakeFd >= 0; }
    void start();

    // Ends the thread once it has run what was posted before, and waits for
    // that; does nothing when it has not been started.
    void stop();

    // Runs `command` on the thread and waits until it has run; the thread is
    // idle in poll() between events, so this is short. False when the thread
    // has ended (the connection is gone) or does not answer.
    bool call(std::function<void()> command);

    // Has `command` run on the thread, without waiting for it. False when the
    // thread has ended.
    bool post(std::function<void()> command);

private:
    void run();
    void runCommands();

    wl_display *m_display;
    wl_event_queue *m_queue;
    int m_wakeFd = -1;
    bool m_stopping = false; // used on the thread only

    std::mutex m_mutex;
    std::condition_variable m_finished;
    std::deque<std::function<void()>> m_commands;
    bool m_ended = false;
    std::thread m_thread;
};

} // namespace platform::backend
