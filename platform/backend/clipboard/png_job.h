// The PNG of a copied picture, made on worker threads while it is offered.
#pragma once

#include "encoded_data.h"

#include <QImage>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {
class PngStream;
}

namespace platform::backend {

// A copied picture's PNG, started at Copy: strips of rows compressed on
// worker threads into one stream. Every target offered for the picture is
// served from it, so no reader ever makes anyone encode on the GUI thread.
// A failure is told once to `failed`, on a worker thread, with the
// encoder's reason ("out of memory" when it ran out).
class PngJob : public EncodedData {
public:
    using FailureHandler = std::function<void(const QString &reason)>;
    PngJob(const QImage &image, FailureHandler failed);
    ~PngJob() override;

    PngJob(const PngJob &) = delete;
    PngJob &operator=(const PngJob &) = delete;

    // Whether the job has ended without a PNG; does not wait.
    bool failed() const;

    bool isFinished() const override;
    QByteArray bytes() const override;
    QByteArrayView readyBytes() const override;
    void whenMoreThan(qsizetype have, std::function<void()> more) const override;
    void whenFinished(QObject *context, std::function<void()> finished) const override;

private:
    void progressed();

    const FailureHandler m_onFailure;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_ready;
    mutable PendingCallbacks m_pending;
    std::atomic<bool> m_cancelled{false};
    std::atomic<const PngStream *> m_running{nullptr};
    bool m_done = false;
    bool m_failed = false;
    std::unique_ptr<PngStream> m_stream;
};

} // namespace platform::backend
