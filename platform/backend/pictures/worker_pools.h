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

// Waits until every pool is idle: each job started so far has ended, and so
// has each job those jobs started in turn. The pools' threads end with it
// and are started again by the next job. For callers that must know that
// one picture's work is over before they look at what it did or start the
// next (the fuzz target, tests); the window never waits so.
void waitUntilWorkersIdle();

} // namespace platform::backend
