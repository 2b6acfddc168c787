#include "worker_pools.h"

#include <QThreadPool>

#include <array>
#include <latch>
#include <memory>

namespace platform::backend {

QThreadPool &workerPool(WorkerPool pool)
{
    static std::array<QThreadPool, 3> pools;
    static const bool configured = [] {
        for (QThreadPool &each : pools) {
            each.setMaxThreadCount(4);
            each.setExpiryTimeout(-1);
        }
        return true;
    }();
    Q_UNUSED(configured);
    return pools[size_t(pool)];
}

void startWorkerThreads()
{
    static const bool started = [] {
        // Every reader, as a large file is read by all of them at once: the
        // jobs meet before they end, so that each has a thread of its own.
        auto met = std::make_shared<std::latch>(workerPool(WorkerPool::Readers).maxThreadCount());
        for (int i = 0; i < workerPool(WorkerPool::Readers).maxThreadCount(); ++i)
            workerPool(WorkerPool::Readers).start([met] { met->arrive_and_wait(); });
        workerPool(WorkerPool::PartDecoders).start([] {});
        workerPool(WorkerPool::WholeDecoders).start([] {});
        return true;
    }();
    Q_UNUSED(started);
}

void waitUntilWorkersIdle()
{
    // In the order work flows: readers start part and whole decodes, part
    // decoders whole decodes, and a whole decode only its own next run.
    for (const WorkerPool pool : {WorkerPool::Readers, WorkerPool::PartDecoders, WorkerPool::WholeDecoders})
        workerPool(pool).waitForDone();
}

} // namespace platform::backend
