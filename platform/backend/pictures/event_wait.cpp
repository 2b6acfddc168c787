#include "event_wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

namespace platform::backend {

void EventWait::wait(const std::function<bool()> &holds)
{
    std::unique_lock lock(m_mutex);
    const QCoreApplication *application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread()) {
        m_changed.wait(lock, holds);
        return;
    }
    QEventLoop loop;
    QEventLoop *outer = m_loop;
    m_loop = &loop;
    while (!holds()) {
        lock.unlock();
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        lock.lock();
    }
    // A wake posted to this loop from now on would outlive it; none is,
    // as wakes are posted with the mutex held.
    m_loop = outer;
}

void EventWait::changed()
{
    m_changed.notify_all();
    if (m_loop)
        QMetaObject::invokeMethod(m_loop, &QEventLoop::quit, Qt::QueuedConnection);
}

} // namespace platform::backend
