// Reading through Qt's own Wayland offer, where the compositor serves no other, within bounds.
#include "qt_reader.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace platform::backend {

namespace {

// The reading ends of pipes this process has open, by descriptor.
std::set<std::pair<int, ino_t>> readingPipes()
{
    std::set<std::pair<int, ino_t>> pipes;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &name : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int fd = name.toInt(&number);
        struct stat info {};
        if (!number || ::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode))
            continue;
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY)
            pipes.insert({fd, info.st_ino});
    }
    return pipes;
}

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

// Watches a read by Qt on the GUI thread from a thread of its own: once it
// takes longer than its time, or the process grows by more than its bytes,
// the pipe Qt reads from is given the end of a file in its place, so that
// Qt's reader stops at its next look.
class Watchdog {
public:
    Watchdog(qint64 totalMs, qint64 limit)
        : m_before(readingPipes()), m_startBytes(residentBytes()), m_totalMs(totalMs), m_limit(limit)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~Watchdog()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    ReadResult::Status cut() const { return m_cut; }

private:
    void run()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_totalMs);
        std::unique_lock lock(m_mutex);
        while (!m_changed.wait_for(lock, std::chrono::milliseconds(10), [this] { return m_done; })) {
            const bool late = std::chrono::steady_clock::now() >= until;
            // Qt's buffer doubles as it grows, and for a moment the process
            // holds the old and the new one: past a quarter of the limit,
            // the read is cut, so that it never takes more than the limit.
            const bool large = residentBytes() - m_startBytes > m_limit / 4;
            if (!late && !large)
                continue;
            for (const auto &[fd, inode] : readingPipes()) {
                if (m_before.count({fd, inode}))
                    continue;
                const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                struct stat info {};
                // Still the same pipe: Qt has not closed it meanwhile.
                if (nothing >= 0 && ::fstat(fd, &info) == 0 && info.st_ino == inode)
                    ::dup2(nothing, fd);
                if (nothing >= 0)
                    ::close(nothing);
            }
            m_cut = large ? ReadResult::Status::TooLarge : ReadResult::Status::TooSlow;
            return;
        }
    }

    const std::set<std::pair<int, ino_t>> m_before;
    const qint64 m_startBytes;
    const qint64 m_totalMs;
    const qint64 m_limit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    std::atomic<ReadResult::Status> m_cut{ReadResult::Status::Read};
    std::thread m_thread;
};

} // namespace

ReadResult readThroughQt(const ReadRequest &request, const QByteArray &type)
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasFormat(QString::fromLatin1(type)))
        return {ReadResult::Status::NoneOffered, {}, {}, {}, {}};
    QByteArray bytes;
    ReadResult::Status cut = ReadResult::Status::Read;
    {
        const Watchdog watchdog(std::min(request.totalMs, kQtReaderMs), request.limit);
        bytes = data->data(QString::fromLatin1(type));
        cut = watchdog.cut();
    }
    if (cut != ReadResult::Status::Read)
        return {cut, type, {}, {}, {}};
    if (bytes.size() > request.limit)
        return {ReadResult::Status::TooLarge, type, {}, {}, {}};
    // Qt gives up on an owner after a second without a byte, and hands
    // back nothing then, as it does for an owner with nothing to give.
    if (bytes.isEmpty())
        return {ReadResult::Status::NoAnswer, type, {}, {}, {}};
    return {ReadResult::Status::Read, type, std::move(bytes), {}, {}};
}

} // namespace platform::backend
