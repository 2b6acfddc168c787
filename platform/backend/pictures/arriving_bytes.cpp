#include "arriving_bytes.h"

#include "picture_file.h"
#include "worker_pools.h"

#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <new>

#include <unistd.h>

namespace platform::backend {

namespace {

// What is read at a time: the first read small, so that a decoder of the
// first rows starts soon after the file is opened.
constexpr qsizetype kFirstReadChunk = 64 * 1024;
constexpr qsizetype kReadChunk = 256 * 1024;
// A file is read by one reader for each this many bytes, at most four.
constexpr qsizetype kBytesPerReader = 4 * 1024 * 1024;
constexpr qsizetype kMaxReaders = 4;

} // namespace

std::shared_ptr<ArrivingBytes> ArrivingBytes::whole(const QByteArray &bytes, std::function<void()> arrived)
{
    auto arriving = std::make_shared<ArrivingBytes>();
    arriving->m_bytes = bytes;
    arriving->m_arrived = bytes.size();
    arriving->m_ended = true;
    workerPool(WorkerPool::Readers).start(std::move(arrived));
    return arriving;
}

std::shared_ptr<ArrivingBytes> ArrivingBytes::read(const QString &path, Scan scan, std::function<void()> read)
{
    auto file = std::make_shared<PictureFile>(path);
    auto arriving = std::make_shared<ArrivingBytes>();
    try {
        arriving->m_bytes = QByteArray(qsizetype(file->size()), Qt::Uninitialized);
    } catch (const std::bad_alloc &) {
        refusePicture(path, QStringLiteral("内存不足，无法载入这张图片。"));
    }
    // A large file is read in parts at once, each by a reader of its own:
    // what takes the time is the memory that takes the bytes, which several
    // threads make ready faster than one. The first part's reader hands on
    // its bytes as they come, as the others' are handed on once it reaches
    // them.
    const qsizetype size = arriving->m_bytes.size();
    const int readers = int(std::clamp<qsizetype>(size / kBytesPerReader, 1, kMaxReaders));
    arriving->m_readersLeft = readers;
    for (int i = 0; i < readers; ++i)
        arriving->m_parts.push_back({size * i / readers, size * (i + 1) / readers, 0});
    auto whenRead = std::make_shared<std::function<void()>>(std::move(read));
    auto scanning = std::make_shared<Scan>(std::move(scan));
    for (int i = 0; i < readers; ++i)
        workerPool(WorkerPool::Readers).start([arriving, file, path, whenRead, scanning, i] {
            if (arriving->readPart(file->descriptor(), i, path, *scanning))
                (*whenRead)();
        });
    return arriving;
}

bool ArrivingBytes::readPart(int fd, int index, const QString &path, const Scan &scan)
{
    qsizetype begin = 0;
    qsizetype end = 0;
    {
        const std::lock_guard lock(m_mutex);
        begin = m_parts[size_t(index)].begin;
        end = m_parts[size_t(index)].end;
    }
    qsizetype got = begin;
    std::optional<RuntimeError> failure;
    while (got < end) {
        const qsizetype want = std::min(got == 0 ? kFirstReadChunk : kReadChunk, end - got);
        // Only this thread writes these bytes, none of which has arrived.
        char *into = const_cast<char *>(m_bytes.constData()) + got;
        const ssize_t count = ::pread(fd, into, size_t(want), off_t(got));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            try {
                refusePicture(path, readFailure(errno));
            } catch (const RuntimeError &error) {
                failure = error;
            }
            break;
        }
        if (count == 0)
            break; // the file was shortened while being read
        {
            const std::lock_guard lock(m_mutex);
            m_parts[size_t(index)].got = got + count - begin;
            m_arrived = contiguous();
            m_more.notify_all();
        }
        if (scan)
            scan(*this, got, got + count);
        got += count;
    }
    const std::lock_guard lock(m_mutex);
    if (failure && !m_failure)
        m_failure = std::move(failure);
    if (--m_readersLeft > 0)
        return false;
    // Bytes after a part that ended short are not the file's as it is now.
    m_arrived = contiguous();
    m_bytes.truncate(m_arrived); // keeps the buffer where it is
    m_ended = true;
    m_more.notify_all();
    return true;
}

qsizetype ArrivingBytes::contiguous() const
{
    for (const Part &part : m_parts)
        if (part.got < part.end - part.begin)
            return part.begin + part.got;
    return m_bytes.size();
}

qsizetype ArrivingBytes::waitFor(qsizetype count) const
{
    std::unique_lock lock(m_mutex);
    m_more.wait(lock, [&] { return m_ended || m_arrived >= count; });
    return m_arrived;
}

const QByteArray &ArrivingBytes::waitForAll() const
{
    std::unique_lock lock(m_mutex);
    m_more.wait(lock, [&] { return m_ended; });
    return m_bytes;
}

} // namespace platform::backend
