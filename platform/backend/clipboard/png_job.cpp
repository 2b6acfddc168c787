// The PNG of a copied picture, made on worker threads while it is offered.
#include "png_job.h"

#include "platform/backend/png/png_stream.h"


namespace platform::backend {

PngJob::PngJob(const QImage &image, FailureHandler failed) : m_onFailure(std::move(failed))
{
    m_stream = PngStream::start(image, {}, [this] { progressed(); });
    m_running.store(m_stream.get());
    // It may have ended already, before the stream was ours to ask.
    progressed();
}

PngJob::~PngJob()
{
    m_cancelled = true;
    m_running.store(nullptr);
    m_stream.reset(); // stops the workers and waits for them
}

bool PngJob::failed() const
{
    const std::lock_guard lock(m_mutex);
    return m_done && m_failed;
}

bool PngJob::isFinished() const
{
    const std::lock_guard lock(m_mutex);
    return m_done;
}

QByteArray PngJob::bytes() const
{
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [this] { return m_done; });
    return m_failed ? QByteArray() : m_stream->whole();
}

QByteArrayView PngJob::readyBytes() const
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_done && m_failed)
            return {};
    }
    return m_stream->readyBytes();
}

void PngJob::whenMoreThan(qsizetype have, std::function<void()> more) const
{
    {
        const std::lock_guard lock(m_mutex);
        // The stream's own state, not m_done: the call that sets m_done
        // wakes only the readers listed before it.
        const bool ended = m_stream->isDone() || m_stream->hasFailed();
        if (!ended && m_stream->bytesReadyUpTo() <= have) {
            m_pending.addReader(have, std::move(more));
            return;
        }
    }
    more();
}

void PngJob::whenFinished(QObject *context, std::function<void()> finished) const
{
    const std::lock_guard lock(m_mutex);
    if (m_done)
        callLater(context, std::move(finished));
    else
        m_pending.addWaiter(context, std::move(finished));
}

// Called on a worker each time more of the PNG is made, and once more from
// the constructor.
void PngJob::progressed()
{
    const PngStream *stream = m_running.load();
    if (m_cancelled || !stream)
        return;
    PendingCallbacks::Due due;
    QString failure;
    bool ended = false;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_done && (stream->isDone() || stream->hasFailed())) {
            ended = true;
            m_done = true;
            m_failed = stream->hasFailed();
            if (m_failed)
                failure = stream->errorString();
        }
        due = m_pending.take(stream->bytesReadyUpTo(), m_done);
    }
    if (ended)
        m_ready.notify_all();
    due.run();
    if (!failure.isNull() && m_onFailure)
        m_onFailure(failure);
}

} // namespace platform::backend
