// Writes of clipboard data into the pipes of other programs, each on a thread of its own.
#if defined(MENUDESIGN_WAYLAND)
#include "pipe_transfers.h"
#include "platform/backend/clipboard/wake_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>

namespace platform::backend {

namespace {

// A transfer that could write nothing for this long is given up.
constexpr int kStalledTransferMs = 60'000;

// Transfers under way at once; a reader beyond them is refused, its pipe
// closed at once. A few are enough for every program that reads at a time,
// clipboard managers among them.
constexpr std::size_t kMaxTransfers = 64;

// Pipes are widened to this (the default limit for unprivileged programs),
// so that a picture goes out in fewer, larger writes.
constexpr int kPipeBytes = 1 << 20;

// Writes `data` into `fd`, which does not block, as its bytes are made;
// ends early when the reader goes away, when it takes nothing for
// kStalledTransferMs, or when `stopFd` becomes readable.
void writeAll(int fd, const EncodedData &data, int stopFd)
{
    // Says more of the data is made; shared with the maker's callback,
    // which may come after the transfer has ended.
    const auto more = std::make_shared<WakeFd>();
    if (!more->ok())
        return;
    qsizetype sent = 0;
    for (;;) {
        // Whether it is finished is asked first: bytes made after that
        // answer are written in the next round, never left out.
        const bool finished = data.isFinished();
        const QByteArrayView ready = data.readyBytes();
        pollfd waits[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
        int timeoutMs = kStalledTransferMs;
        if (sent < ready.size()) {
            const ssize_t written = ::write(fd, ready.data() + sent, size_t(ready.size() - sent));
            if (written > 0) {
                sent += written;
                continue;
            }
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0 && errno != EAGAIN)
                return;
        } else if (finished && data.hasFailed()) {
            // The rest could not be made. Closing the pipe would end the
            // data as if it were whole; the reader is left to give up
            // instead, or the transfer is given up with a stalled one.
            waits[0] = {fd, 0, 0}; // only its reader's going away
            if (::poll(waits, 2, kStalledTransferMs) >= 0)
                return;
            continue;
        } else if (finished) {
            return;
        } else {
            more->clear();
            data.whenMoreThan(sent, [more] { more->signal(); });
            waits[0] = {more->fd(), POLLIN, 0};
            timeoutMs = -1; // the maker, not the reader, is being waited for
        }
        const int polled = ::poll(waits, 2, timeoutMs);
        if (polled == 0 || (polled > 0 && (waits[1].revents & POLLIN)))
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

PipeTransfers::~PipeTransfers()
{
    stopAll();
}

void PipeTransfers::start(int fd, std::shared_ptr<const EncodedData> data)
{
    m_transfers.remove_if([](Transfer &transfer) {
        if (!*transfer.done)
            return false;
        transfer.thread.join();
        return true;
    });
    if (m_transfers.size() >= kMaxTransfers) {
        ::close(fd);
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETPIPE_SZ, kPipeBytes); // fails harmlessly for a file or above the limit
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread([data = std::move(data), fd, stopFd = m_stop.fd(), done] {
            blockBrokenPipeSignal();
            writeAll(fd, *data, stopFd);
            ::close(fd);
            *done = true;
        });
        m_transfers.push_back({std::move(thread), std::move(done)});
    } catch (const std::system_error &) {
        // No thread to be had: this reader is refused, the program goes on.
        ::close(fd);
    }
}

void PipeTransfers::stopAll()
{
    m_stop.signal();
    for (Transfer &transfer : m_transfers)
        transfer.thread.join();
    m_transfers.clear();
}

} // namespace platform::backend
#endif
