#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

class QEventLoop;

namespace platform::backend {

// A condition that worker threads make true and another thread waits for.
// On the GUI thread the wait runs the event loop without user input: the
// window goes on painting and answering the window system, and the keys
// and clicks that come meanwhile wait in their queue until the wait ends,
// as they do while a dialog opens.
class EventWait {
public:
    // What the condition looks at is guarded by this mutex.
    std::mutex &mutex() { return m_mutex; }
    // Waits until `holds`, called with the mutex held, returns true.
    void wait(const std::function<bool()> &holds);
    // Wakes the waiters to look again; called with the mutex held, after
    // changing what the condition looks at.
    void changed();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QEventLoop *m_loop = nullptr; // the GUI thread's wait, while it runs
};

} // namespace platform::backend
