#include "arriving_bytes.h"

#include "picture_file.h"

#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <new>

#include <unistd.h>

namespace platform::backend {

namespace {

// Files are read on threads of their own, which never wait for anything
// but the file, so that a decoder waiting for bytes always gets them.
QThreadPool &readers()
{
    static QThreadPool pool;
    static const bool configured = (pool.setMaxThreadCount(4), true);
    Q_UNUSED(configured);
    return pool;
}

// What is read at a time: small enough that a decoder of the first rows
// starts soon after the file is opened.
constexpr qsizetype kReadChunk = 256 * 1024;

} // namespace

std::shared_ptr<ArrivingBytes> ArrivingBytes::whole(const QByteArray &bytes, std::function<void()> arrived)
{
    auto arriving = std::make_shared<ArrivingBytes>();
    arriving->m_bytes = bytes;
    arriving->m_arrived = bytes.size();
    arriving->m_ended = true;
    readers().start(std::move(arrived));
    return arriving;
}

std::shared_ptr<ArrivingBytes> ArrivingBytes::read(const QString &path, std::function<void()> read)
{
    auto file = std::make_shared<PictureFile>(path);
    auto arriving = std::make_shared<ArrivingBytes>();
    try {
        arriving->m_bytes = QByteArray(qsizetype(file->size()), Qt::Uninitialized);
    } catch (const std::bad_alloc &) {
        refusePicture(path, QStringLiteral("内存不足，无法载入这张图片。"));
    }
    readers().start([arriving, file, path, read = std::move(read)] {
        arriving->readFile(file->descriptor(), path);
        read();
    });
    return arriving;
}

void ArrivingBytes::readFile(int fd, const QString &path)
{
    qsizetype got = 0;
    std::optional<RuntimeError> failure;
    while (got < m_bytes.size()) {
        const qsizetype want = std::min(kReadChunk, m_bytes.size() - got);
        // Only this thread writes the bytes past those that have arrived.
        const ssize_t count = ::read(fd, const_cast<char *>(m_bytes.constData()) + got, size_t(want));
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
        got += count;
        arrived(got);
    }
    const std::lock_guard lock(m_mutex);
    m_bytes.truncate(got); // keeps the buffer where it is
    m_failure = std::move(failure);
    m_arrived = got;
    m_ended = true;
    m_more.notify_all();
}

void ArrivingBytes::arrived(qsizetype count)
{
    const std::lock_guard lock(m_mutex);
    m_arrived = count;
    m_more.notify_all();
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
