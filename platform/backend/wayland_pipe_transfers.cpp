// Writes of clipboard data into the pipes of other programs, each on a thread of its own.
#if defined(MENUDESIGN_WAYLAND)
#include "wayland_pipe_transfers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform::backend {

namespace {

// A transfer that could write nothing for this long is given up.
constexpr int kStalledTransferMs = 60'000;

// Pipes are widened to this (the default limit for unprivileged programs),
// so that a picture goes out in fewer, larger writes.
constexpr int kPipeBytes = 1 << 20;

// Writes all of `bytes` into `fd`, which does not block; ends early when the
// reader goes away, when it takes nothing for kStalledTransferMs, or when
// `stopFd` becomes readable.
void writeAll(int fd, const QByteArray &bytes, int stopFd)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written > 0) {
            data += written;
            left -= written;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno != EAGAIN)
            return;
        pollfd waits[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
        const int ready = ::poll(waits, 2, kStalledTransferMs);
        if (ready == 0 || (ready > 0 && (waits[1].revents & POLLIN)))
            return;
    }
}

} // namespace

void blockBrokenPipeSignal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

PipeTransfers::PipeTransfers()
{
    m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

PipeTransfers::~PipeTransfers()
{
    stopAll();
    if (m_stopFd >= 0)
        ::close(m_stopFd);
}

void PipeTransfers::start(int fd, std::function<QByteArray()> bytes)
{
    m_transfers.remove_if([](Transfer &transfer) {
        if (!*transfer.done)
            return false;
        transfer.thread.join();
        return true;
    });
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETPIPE_SZ, kPipeBytes); // fails harmlessly for a file or above the limit
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([bytes = std::move(bytes), fd, stopFd = m_stopFd, done] {
        blockBrokenPipeSignal();
        writeAll(fd, bytes(), stopFd);
        ::close(fd);
        *done = true;
    });
    m_transfers.push_back({std::move(thread), std::move(done)});
}

void PipeTransfers::stopAll()
{
    if (m_stopFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(m_stopFd, &one, sizeof one);
    }
    for (Transfer &transfer : m_transfers)
        transfer.thread.join();
    m_transfers.clear();
}

} // namespace platform::backend
#endif
