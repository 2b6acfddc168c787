// Bytes of our clipboard data, as other programs are given them.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::backend {

// Clipboard data's bytes in one format, as other programs are given them
// (a picture in a file format, text in UTF-8), made away from the GUI
// thread. Whoever serves them asks whether they are there yet and, if not,
// is told when more are, so that nothing on the GUI thread waits for an
// encoder. Every function may be called on any thread.
class EncodedData {
public:
    virtual ~EncodedData() = default;

    // Whether making the bytes has ended, with all of them or with a failure;
    // never waits.
    virtual bool isFinished() const = 0;
    // Whether it ended with a failure: what is ready then is not the whole,
    // and must not be passed off as it.
    virtual bool hasFailed() const = 0;
    // The bytes, waiting until they are made; empty when making them failed.
    virtual QByteArray bytes() const = 0;
    // The bytes made so far, which are final: a reader may be given them
    // while the rest is made. They stay valid and unchanged while this
    // lives. Never waits.
    virtual QByteArrayView readyBytes() const = 0;
    // Calls `more` once, on any thread, as soon as more than `have` bytes
    // are ready or isFinished() is true (at once, when that is so already).
    // It must not call back into this object.
    virtual void whenMoreThan(qsizetype have, std::function<void()> more) const = 0;
};

// Bytes that exist already, such as a file's own.
std::shared_ptr<const EncodedData> finishedData(QByteArray bytes);

// The part every EncodedData made by workers shares: how far its bytes are
// final, whether and how it has ended, and the readers waiting for more.
// The maker calls publish() whenever more bytes are final and finish() once
// at the end; both wake the readers they satisfy.
class MadeData : public EncodedData {
public:
    bool isFinished() const final;
    bool hasFailed() const final;
    QByteArray bytes() const final;
    QByteArrayView readyBytes() const final;
    void whenMoreThan(qsizetype have, std::function<void()> more) const final;

protected:
    // The first `ready` bytes at `base` are final; `base` stays where it is
    // while this lives.
    void publish(const char *base, qsizetype ready);
    // Making the bytes has ended; whole() gives them all from now on unless
    // it `failed`.
    void finish(bool failed);
    // Blocks until finish() has been called.
    void waitForFinish() const;
    // All the bytes, once finished without failure.
    virtual QByteArray whole() const = 0;

private:
    using Reader = std::pair<qsizetype, std::function<void()>>;
    // Takes the readers that `ready` bytes, or the end, satisfy.
    std::vector<std::function<void()>> takeDue(qsizetype ready, bool finished);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_finishedChanged;
    mutable std::vector<Reader> m_readers;
    std::atomic<const char *> m_base{nullptr};
    std::atomic<qsizetype> m_ready{0};
    bool m_finished = false;
    bool m_failed = false;
};

} // namespace platform::backend
