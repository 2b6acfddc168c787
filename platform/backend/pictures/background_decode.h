#pragma once

#include "platform/runtime_error.h"

#include <QImage>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::backend {

// The decode of a whole picture, run on a worker thread while the picture
// is already in use. Whoever needs the pixels waits only for what is left.
// A cancelled decode stops at its next read of the encoded bytes; a later
// wait starts it again, so that a picture is never left without pixels.
class BackgroundDecode : public std::enable_shared_from_this<BackgroundDecode> {
public:
    struct Result {
        QImage image;
        QImage shown; // the same pixels in a format that paints fast
    };
    // Decodes the whole picture, stopping early once `cancelled` is set.
    // May raise RuntimeError; nothing it raises leaves the worker thread.
    using Job = std::function<Result(const std::atomic<bool> &cancelled)>;
    // Called on the receiver's thread once a decode has ended, with its
    // failure or nullptr; never for a cancelled one.
    using Finished = std::function<void(const BackgroundDecode *decode, const RuntimeError *failure)>;

    static std::shared_ptr<BackgroundDecode> start(Job job);

    // Whether the decode has ended, with pixels or with a failure.
    bool isFinished() const;
    // Whether a cancel has stopped the decode before it ended.
    bool isCancelled() const;
    // Waits until the decode has ended, starting it again if it was
    // cancelled. The result and failure are fixed from then on.
    void wait();
    // After wait(): the pixels (null on failure) and the failure.
    const Result &result() const { return m_result; }
    const std::optional<RuntimeError> &failure() const { return m_failure; }

    void cancel();
    // Starts a cancelled decode again.
    void resume();

    // Tells `receiver` when this decode ends, or at once (through its event
    // queue) when it has ended; one receiver at a time, none after
    // clearReceiver() or cancel().
    void whenFinished(QObject *receiver, Finished finished);
    void clearReceiver();

    explicit BackgroundDecode(Job job);

private:
    enum class Status { Running, Done, Failed, Cancelled };
    // These two run with m_mutex held.
    void submit();
    void notify();
    void run(const std::shared_ptr<std::atomic<bool>> &cancelled);

    const Job m_job;
    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    Status m_status = Status::Running;
    std::shared_ptr<std::atomic<bool>> m_cancelled; // of the run in flight
    bool m_runAgain = false; // resumed while a cancelled run is still ending
    Result m_result;
    std::optional<RuntimeError> m_failure;
    QObject *m_receiver = nullptr;
    Finished m_finished;
};

} // namespace platform::backend
