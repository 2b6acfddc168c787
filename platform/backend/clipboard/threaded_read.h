// A read of another program's data carried out on a thread of its own.
#pragma once

#include "service.h"
#include "wake_fd.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace platform::backend {

// Runs `work` on a thread of its own, and tells its result to `done` on the
// GUI thread, from its event loop, unless the read is dropped first.
// `work` watches `stop`, which becomes readable when the read is dropped,
// and is to end promptly then; a std::bad_alloc it raises is the read's
// failing as too large. `ownerName` says who owns the data, as far as known.
class ThreadedRead : public PendingRead {
public:
    using Work = std::function<ReadResult(const WakeFd &stop)>;
    ThreadedRead(Work work, std::function<void(ReadResult)> done, std::function<QString()> ownerName = {});
    ~ThreadedRead() override; // stops the work and waits for it

    QString ownerName() const override { return m_ownerName ? m_ownerName() : QString(); }

private:
    std::shared_ptr<WakeFd> m_stop = std::make_shared<WakeFd>();
    // Set, on the GUI thread, once the result is no longer wanted.
    std::shared_ptr<std::atomic<bool>> m_dropped = std::make_shared<std::atomic<bool>>(false);
    std::function<QString()> m_ownerName;
    std::thread m_thread;
};

} // namespace platform::backend
