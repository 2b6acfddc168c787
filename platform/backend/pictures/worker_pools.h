#pragma once

class QThreadPool;

namespace platform::backend {

// The threads that picture work runs on, a pool for each kind of work, so
// that no kind waits behind another: readers of files never wait for
// anything but the file; decoders of a part wait only for the readers;
// decoders of whole pictures wait for nothing. None queues behind other
// work of Qt's global pool, such as the clipboard's encoding. A thread,
// once started, stays.
enum class WorkerPool { Readers, PartDecoders, WholeDecoders };

QThreadPool &workerPool(WorkerPool pool);

// Starts a thread in each pool ahead of the first picture, which then
// does not wait for threads to be made.
void startWorkerThreads();

} // namespace platform::backend
