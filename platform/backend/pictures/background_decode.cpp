/*
 * Runs a decoding job on a worker pool and hands its outcome to threads blocked in wait() or to a
 * receiver's event queue. submit() queues run(), which works without the mutex and takes it only
 * to publish the outcome. Cancelling just sets the flag of the run in flight; that run settles the
 * status when it ends, or submits a new one if m_runAgain was set meanwhile.
 */
#include "background_decode.h"

#include "worker_pools.h"

#include <QThreadPool>

#include <new>

namespace platform::backend {

namespace {

QThreadPool &decoders()
{
    return workerPool(WorkerPool::WholeDecoders);
}

} // namespace

BackgroundDecode::BackgroundDecode(Job job) : m_job(std::move(job)) {}

std::shared_ptr<BackgroundDecode> BackgroundDecode::start(Job job)
{
    // submit() calls shared_from_this(), which needs a shared_ptr to own the object already.
    auto decode = std::make_shared<BackgroundDecode>(std::move(job));
    const std::lock_guard lock(decode->m_mutex);
    decode->submit();
    return decode;
}

void BackgroundDecode::submit()
{
    m_status = Status::Running;
    // A fresh flag for each run, so that an earlier cancel cannot stop a new one. The task holds
    // its own reference to the flag and to this object, keeping both alive until it ends.
    m_cancelled = std::make_shared<std::atomic<bool>>(false);
    decoders().start([self = shared_from_this(), cancelled = m_cancelled] { self->run(cancelled); });
}

void BackgroundDecode::run(const std::shared_ptr<std::atomic<bool>> &cancelled)
{
    const QString kFailed = QStringLiteral("无法载入图片。");
    Result result;
    std::optional<RuntimeError> failure;
    if (!cancelled->load()) {
        try {
            result = m_job(*cancelled);
        } catch (const RuntimeError &error) {
            failure = error;
        } catch (const std::bad_alloc &) {
            failure = RuntimeError(kFailed, QStringLiteral("内存不足，无法载入这张图片。"));
        } catch (const std::exception &error) {
            failure = RuntimeError(kFailed, QString::fromLocal8Bit(error.what()));
        } catch (...) {
            failure = RuntimeError(kFailed, QStringLiteral("解码时发生内部错误。"));
        }
    }

    const std::lock_guard lock(m_mutex);
    // Tested again under the mutex that cancel() takes: a job that completed but was cancelled
    // before this point has its result dropped.
    if (cancelled->load()) {
        if (m_runAgain) {
            m_runAgain = false;
            submit();
        } else {
            m_status = Status::Cancelled;
            m_ended.notify_all();
        }
        return;
    }
    // Written once: a decode that is Done or Failed is not submitted again, so the result can be
    // read without the mutex after wait().
    m_result = std::move(result);
    m_failure = std::move(failure);
    m_status = m_failure ? Status::Failed : Status::Done;
    m_ended.notify_all();
    notify();
}

void BackgroundDecode::notify()
{
    if (!m_receiver)
        return;
    // Queued because the mutex is held here: the callback runs later and may call back into this
    // object.
    QMetaObject::invokeMethod(
        m_receiver,
        [finished = std::move(m_finished), self = shared_from_this()] {
            finished(self.get(), self->m_failure ? &*self->m_failure : nullptr);
        },
        Qt::QueuedConnection);
    m_receiver = nullptr;
    m_finished = nullptr;
}

bool BackgroundDecode::isFinished() const
{
    const std::lock_guard lock(m_mutex);
    return m_status == Status::Done || m_status == Status::Failed;
}

// Stays false after cancel() until the run has noticed its flag and ended.
bool BackgroundDecode::isCancelled() const
{
    const std::lock_guard lock(m_mutex);
    return m_status == Status::Cancelled;
}

void BackgroundDecode::wait()
{
    std::unique_lock lock(m_mutex);
    if (m_status == Status::Cancelled)
        submit();
    else if (m_status == Status::Running && m_cancelled->load())
        m_runAgain = true;
    m_ended.wait(lock, [this] { return m_status == Status::Done || m_status == Status::Failed; });
}

void BackgroundDecode::cancel()
{
    const std::lock_guard lock(m_mutex);
    if (m_status != Status::Running)
        return;
    m_cancelled->store(true);
    // Withdraws an earlier request to run again. The receiver goes too, so after resume() it has
    // to be registered anew.
    m_runAgain = false;
    m_receiver = nullptr;
    m_finished = nullptr;
}

void BackgroundDecode::resume()
{
    const std::lock_guard lock(m_mutex);
    if (m_status == Status::Cancelled)
        submit();
    else if (m_status == Status::Running && m_cancelled->load())
        m_runAgain = true;
}

void BackgroundDecode::whenFinished(QObject *receiver, Finished finished)
{
    // Held across both the registration and the status test, so the decode cannot end unnoticed
    // between them.
    const std::lock_guard lock(m_mutex);
    m_receiver = receiver;
    m_finished = std::move(finished);
    if (m_status == Status::Done || m_status == Status::Failed)
        notify();
}

void BackgroundDecode::clearReceiver()
{
    const std::lock_guard lock(m_mutex);
    m_receiver = nullptr;
    m_finished = nullptr;
}

} // namespace platform::backend
