// The PNG of a copied picture, made on worker threads while it is offered.
#pragma once

#include "encoded_data.h"

#include "platform/backend/pictures/picture.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {
class PngStream;
}

namespace platform::backend {

// A copied picture's PNG, started at Copy: strips of rows compressed on
// worker threads into one stream. A picture still being decoded is waited
// for on a thread of the job's own, never on the caller's. A failure is
// told once to `failed`, on a worker thread, with the encoder's reason
// ("out of memory" when it ran out).
class PngJob : public MadeData {
public:
    using FailureHandler = std::function<void(const QString &reason)>;
    PngJob(Picture picture, FailureHandler failed);
    ~PngJob() override; // stops the workers and waits for them

    PngJob(const PngJob &) = delete;
    PngJob &operator=(const PngJob &) = delete;

private:
    void encode(const Picture &picture);
    void progressed();
    void fail(const QString &reason);
    QByteArray whole() const override;

    const FailureHandler m_failed;
    mutable std::mutex m_streamMutex;
    std::unique_ptr<PngStream> m_stream;
    bool m_cancelled = false;
    bool m_ended = false;
    std::thread m_starter;
};

} // namespace platform::backend
