// A read of another program's data carried out on a thread of its own.
#include "threaded_read.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <new>

namespace platform::backend {

ThreadedRead::ThreadedRead(Work work, std::function<void(ReadResult)> done, std::function<QString()> ownerName)
    : m_ownerName(std::move(ownerName))
{
    // The thread takes copies of the shared pointers and never `this`, because the queued callback
    // may run after the ThreadedRead is gone.
    m_thread = std::thread([work = std::move(work), done = std::move(done), stop = m_stop,
                            dropped = m_dropped]() mutable {
        ReadResult result;
        try {
            result = work(*stop);
        } catch (const std::bad_alloc &) {
            result = {ReadResult::Status::TooLarge, {}, {}, {}, QStringLiteral("out of memory")};
        }
        if (*dropped || !QCoreApplication::instance())
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [dropped, done = std::move(done), result = std::move(result)]() mutable {
                // Tested again because the read may be destroyed while this call is still queued.
                if (!*dropped)
                    done(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

ThreadedRead::~ThreadedRead()
{
    *m_dropped = true;
    // Signalled after the flag is set, so work that this wakes finds the read dropped and queues
    // no result.
    m_stop->signal();
    m_thread.join();
}

} // namespace platform::backend
