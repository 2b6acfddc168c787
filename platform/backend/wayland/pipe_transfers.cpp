// Writes of clipboard data into the pipes of other programs, from one thread of their own.
#if defined(MENUDESIGN_WAYLAND)
#include "pipe_transfers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

namespace platform::backend {

namespace {

// A transfer that could write nothing for this long is given up.
constexpr qint64 kStalledTransferMs = 60'000;

// Transfers under way at once; a reader beyond them is refused, its pipe
// closed at once. A few are enough for every program that reads at a time,
// clipboard managers among them.
constexpr std::size_t kMaxTransfers = 64;

// Pipes are widened to this (the default limit for unprivileged programs),
// so that a picture goes out in fewer, larger writes.
constexpr int kPipeBytes = 1 << 20;

qint64 msNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

struct PipeTransfers::Transfer {
    int fd;
    std::shared_ptr<const EncodedData> data;
    qsizetype sent = 0;
    qint64 lastProgress = 0;
    // Whether the maker has been asked to say when more bytes are made.
    bool waitingForMore = false;
};

void blockBrokenPipeSignal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

PipeTransfers::PipeTransfers() = default;

PipeTransfers::~PipeTransfers()
{
    stopAll();
}

void PipeTransfers::start(int fd, std::shared_ptr<const EncodedData> data)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETPIPE_SZ, kPipeBytes); // fails harmlessly for a file or above the limit
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping || m_count >= kMaxTransfers) {
            ::close(fd);
            return;
        }
        ++m_count;
        m_handedOver.push_back(std::make_unique<Transfer>(Transfer{fd, std::move(data), 0, msNow()}));
    }
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error &) {
            // No thread to be had: the readers are refused, the program goes on.
            const std::lock_guard lock(m_mutex);
            for (const auto &transfer : m_handedOver)
                ::close(transfer->fd);
            m_handedOver.clear();
            m_count = 0;
            return;
        }
    }
    m_wake->signal();
}

void PipeTransfers::stopAll()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake->signal();
    if (m_thread.joinable())
        m_thread.join();
}

// Writes what is ready; false once the transfer is over (all written, the
// reader gone, or the data failed and the reader has given up).
bool PipeTransfers::advance(Transfer &transfer, short events, qint64 now)
{
    if (events & (POLLERR | POLLHUP | POLLNVAL))
        return false; // the reader has gone
    // Whether it is finished is asked first: bytes made after that answer
    // are written in the next round, never left out.
    const bool finished = transfer.data->isFinished();
    const QByteArrayView ready = transfer.data->readyBytes();
    while (transfer.sent < ready.size()) {
        const ssize_t written = ::write(transfer.fd, ready.data() + transfer.sent, size_t(ready.size() - transfer.sent));
        if (written > 0) {
            transfer.sent += written;
            transfer.lastProgress = now;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        return written < 0 && errno == EAGAIN; // full, or the reader has gone
    }
    // All that is made is written. The end of data that failed is not
    // told by closing the pipe, which would pass off what was sent as the
    // whole: the reader is left to give up, or the transfer is given up
    // as a stalled one.
    if (finished)
        return transfer.data->hasFailed() && now - transfer.lastProgress < kStalledTransferMs;
    if (!transfer.waitingForMore) {
        transfer.waitingForMore = true;
        transfer.data->whenMoreThan(transfer.sent, [wake = m_wake] { wake->signal(); });
    }
    // Waiting for the maker, not the reader: no stall is counted meanwhile.
    transfer.lastProgress = now;
    return true;
}

void PipeTransfers::run()
{
    blockBrokenPipeSignal();
    std::vector<std::unique_ptr<Transfer>> transfers;
    for (;;) {
        {
            const std::lock_guard lock(m_mutex);
            if (m_stopping)
                break;
            for (auto &transfer : m_handedOver)
                transfers.push_back(std::move(transfer));
            m_handedOver.clear();
        }
        m_wake->clear();
        // Each transfer is advanced as far as it goes, then waited for:
        // its pipe's room, or its maker's more bytes through the wake.
        const qint64 now = msNow();
        std::vector<pollfd> waits{{m_wake->fd(), POLLIN, 0}};
        for (auto it = transfers.begin(); it != transfers.end();) {
            Transfer &transfer = **it;
            transfer.waitingForMore = transfer.waitingForMore && !transfer.data->isFinished()
                                      && transfer.data->readyBytes().size() <= transfer.sent;
            if (!advance(transfer, 0, now) || now - transfer.lastProgress >= kStalledTransferMs) {
                ::close(transfer.fd);
                it = transfers.erase(it);
                const std::lock_guard lock(m_mutex);
                --m_count;
                continue;
            }
            const bool hasBytes = transfer.sent < transfer.data->readyBytes().size();
            waits.push_back({transfer.fd, short(hasBytes ? POLLOUT : 0), 0});
            ++it;
        }
        ::poll(waits.data(), nfds_t(waits.size()), transfers.empty() ? -1 : 5'000);
        for (size_t i = 1; i < waits.size(); ++i) {
            // A reader that went away is seen at once.
            if (waits[i].revents & (POLLERR | POLLHUP | POLLNVAL))
                transfers[i - 1]->lastProgress = -kStalledTransferMs;
        }
    }
    for (const auto &transfer : transfers)
        ::close(transfer->fd);
    const std::lock_guard lock(m_mutex);
    for (const auto &transfer : m_handedOver)
        ::close(transfer->fd);
    m_handedOver.clear();
    m_count = 0;
}

} // namespace platform::backend
#endif
