// The UTF-8 of a copied text, made on a worker thread while it is offered.
#pragma once

#include "encoded_data.h"

#include <QString>

#include <atomic>
#include <thread>

namespace platform::backend {

// Converts a text to UTF-8 piece by piece on a thread of its own, into one
// buffer whose converted part other programs may be sent while the rest is
// converted. Making the buffer may raise std::bad_alloc.
class Utf8Job : public MadeData {
public:
    explicit Utf8Job(QString text);
    ~Utf8Job() override; // stops the conversion and waits for it

    Utf8Job(const Utf8Job &) = delete;
    Utf8Job &operator=(const Utf8Job &) = delete;

private:
    void convert();
    QByteArray whole() const override { return m_utf8; }

    const QString m_text;
    // Room for the longest UTF-8 the text can have; written only by the
    // worker, beyond what is published.
    QByteArray m_utf8;
    std::atomic<bool> m_cancelled{false};
    std::thread m_worker;
};

} // namespace platform::backend
