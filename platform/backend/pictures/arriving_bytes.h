#pragma once

#include "platform/runtime_error.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::backend {

// The bytes of a picture while they arrive: a file read on a thread of its
// own, or bytes that were all there from the start. A decoder that needs
// only the first part of them may start on those while the rest is read.
// The buffer is allocated once at the file's size and never moves, so the
// bytes that have arrived can be read from any thread while later ones are
// still written.
class ArrivingBytes {
public:
    // Bytes that have all arrived; calls `arrived` on a reader thread.
    static std::shared_ptr<ArrivingBytes> whole(const QByteArray &bytes, std::function<void()> arrived);
    // What a reader does with each stretch of bytes it has read, from
    // `begin` to `end`, before it reads on.
    using Scan = std::function<void(const ArrivingBytes &bytes, qsizetype begin, qsizetype end)>;

    // Opens the file at `path` (a drive-letter path, resolved with
    // resolvePath()) and refuses at once, naming `path`, what is not a
    // readable regular file of at most kMaxPictureFileBytes; otherwise reads
    // it on reader threads, calling `scan` for each stretch read, and calls
    // `read` on one of them once every byte has arrived or the reading
    // failed.
    static std::shared_ptr<ArrivingBytes> read(const QString &path, Scan scan, std::function<void()> read);

    // Waits until at least `count` bytes have arrived or the reading has
    // ended, and returns how many have arrived then.
    qsizetype waitFor(qsizetype count) const;
    // The first bytes; only as many as waitFor() said have arrived may be
    // read.
    const char *data() const { return m_bytes.constData(); }

    // Waits until the reading has ended and returns every byte.
    const QByteArray &waitForAll() const;
    // Once the reading has ended (from `read`, after waitForAll() or for
    // whole()): the bytes, or why the file could not be read.
    const QByteArray &bytes() const { return m_bytes; }
    const std::optional<RuntimeError> &failure() const { return m_failure; }

    ArrivingBytes() = default;

private:
    // A part of the file that one reader reads, from `begin` to `end`.
    struct Part {
        qsizetype begin;
        qsizetype end;
        qsizetype got; // of its bytes, read so far
    };

    // Reads the part `index`; true for the reader that ends the reading.
    bool readPart(int fd, int index, const QString &path, const Scan &scan);
    // The bytes that have arrived from the start; with the mutex held.
    qsizetype contiguous() const;

    QByteArray m_bytes;
    std::optional<RuntimeError> m_failure;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_more;
    std::vector<Part> m_parts;
    int m_readersLeft = 0;
    qsizetype m_arrived = 0;
    bool m_ended = false;
};

} // namespace platform::backend
