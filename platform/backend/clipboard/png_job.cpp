// The PNG of a copied picture, made on worker threads while it is offered.
#include "png_job.h"

#include "platform/backend/png/png_stream.h"

namespace platform::backend {

PngJob::PngJob(Picture picture, FailureHandler failed) : m_failed(std::move(failed))
{
    m_starter = std::thread([this, picture = std::move(picture)] { encode(picture); });
}

PngJob::~PngJob()
{
    m_starter.join();
    std::unique_ptr<PngStream> stream;
    {
        const std::lock_guard lock(m_streamMutex);
        m_cancelled = true;
        stream = std::move(m_stream);
    }
    stream.reset(); // stops the workers and waits for them
}

void PngJob::encode(const Picture &picture)
{
    // Waits for the rest of a decode still under way.
    const QImage image = picture.image();
    if (image.isNull()) {
        fail(QStringLiteral("no pixels"));
        return;
    }
    std::unique_ptr<PngStream> stream = PngStream::start(image, {}, [this] { progressed(); });
    {
        const std::lock_guard lock(m_streamMutex);
        m_stream = std::move(stream);
    }
    // It may have ended already, before the stream was stored to be asked.
    progressed();
}

// Called on a worker each time more of the PNG is made, and once more
// after the stream is stored.
void PngJob::progressed()
{
    QString failure;
    {
        const std::lock_guard lock(m_streamMutex);
        if (!m_stream || m_cancelled || m_ended)
            return;
        const QByteArrayView ready = m_stream->readyBytes();
        const bool failedNow = m_stream->hasFailed();
        if (!failedNow)
            publish(ready.data(), ready.size());
        if (failedNow || m_stream->isDone()) {
            m_ended = true;
            if (failedNow)
                failure = m_stream->errorString();
            else
                finish(false);
        }
    }
    if (!failure.isNull())
        fail(failure);
}

void PngJob::fail(const QString &reason)
{
    finish(true);
    if (m_failed)
        m_failed(reason);
}

QByteArray PngJob::whole() const
{
    const std::lock_guard lock(m_streamMutex);
    return m_stream ? m_stream->whole() : QByteArray();
}

} // namespace platform::backend
