// The UTF-8 of a copied text, made on a worker thread while it is offered.
#pragma once

#include "encoded_data.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform::backend {

// Converts a text to UTF-8 piece by piece on a thread of its own, into one
// buffer whose converted part other programs may be sent while the rest is
// converted.
class Utf8Job : public EncodedData {
public:
    explicit Utf8Job(QString text);
    ~Utf8Job() override; // stops the conversion and waits for it

    Utf8Job(const Utf8Job &) = delete;
    Utf8Job &operator=(const Utf8Job &) = delete;

    bool isFinished() const override;
    QByteArray bytes() const override;
    QByteArrayView readyBytes() const override;
    void whenMoreThan(qsizetype have, std::function<void()> more) const override;
    void whenFinished(QObject *context, std::function<void()> finished) const override;

private:
    void convert();
    void published(qsizetype ready, bool finished);

    const QString m_text;
    // Room for the longest UTF-8 the text can have; written only by the
    // worker, beyond m_ready.
    QByteArray m_utf8;
    const char *const m_base;
    std::atomic<qsizetype> m_ready{0};
    std::atomic<bool> m_cancelled{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_finished = false;
    mutable PendingCallbacks m_pending;
    std::thread m_worker;
};

} // namespace platform::backend
