// Reading another program's Wayland clipboard data from the pipe it writes to.
#include "offer_reader.h"

#include "platform/backend/clipboard/threaded_read.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <thread>

namespace platform::backend {

namespace {

using Status = ReadResult::Status;

// A pipe that ends this soon with nothing in it was closed by the
// compositor, not written by an owner.
constexpr qint64 kClosedAtOnceMs = 50;

// Drains `fd` within the bounds of `request`; stops when `stop` is readable.
ReadResult drain(int fd, const ReadRequest &request, const WakeFd &stop)
{
    const QDeadlineTimer total(request.totalMs);
    QElapsedTimer since;
    since.start();
    QByteArray bytes;
    char buffer[64 * 1024];
    for (;;) {
        const qint64 step = bytes.isEmpty() ? request.firstBytesMs : request.answerMs;
        const qint64 remaining = std::min<qint64>(step, total.remainingTime());
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, int(remaining));
        if (ready < 0 && errno == EINTR)
            continue;
        if (fds[1].revents & POLLIN)
            return {Status::Failed, {}, {}, {}, {}};
        if (ready == 0)
            return {total.hasExpired() ? Status::TooSlow : Status::NoAnswer, {}, {}, {}, {}};
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0)
            return {Status::Failed, {}, {}, {}, {}};
        if (got == 0) {
            if (bytes.isEmpty() && since.elapsed() < kClosedAtOnceMs)
                return {Status::Failed, {}, {}, {}, QStringLiteral("closed at once")};
            return {Status::Read, {}, std::move(bytes), {}, {}};
        }
        if (bytes.size() + got > request.limit)
            return {Status::TooLarge, {}, {}, {}, {}};
        bytes.append(buffer, got);
    }
}

// Reads the first of the request's types that the owner offers.
ReadResult read(const ReadRequest &request, const std::vector<QByteArray> &offered,
                const std::function<int(const QByteArray &)> &receive, const WakeFd &stop)
{
    for (const QByteArray &type : request.types) {
        if (std::find(offered.begin(), offered.end(), type) == offered.end())
            continue;
        const int fd = receive(type);
        if (fd < 0)
            return {Status::Failed, type, {}, {}, {}};
        ReadResult result = drain(fd, request, stop);
        ::close(fd);
        result.type = type;
        // Bytes that the compositor served none of are read through Qt on
        // the GUI thread, and prepared there.
        if (result.detail != u"closed at once")
            prepareResult(request, result);
        return result;
    }
    return {Status::NoneOffered, {}, {}, {}, {}};
}

} // namespace

std::unique_ptr<PendingRead> readOffer(const ReadRequest &request, std::vector<QByteArray> offered,
                                       std::function<int(const QByteArray &type)> receive,
                                       std::function<void(ReadResult)> done)
{
    // Wayland says nothing of who owns an offer.
    return std::make_unique<ThreadedRead>(
        [request, offered = std::move(offered), receive = std::move(receive)](const WakeFd &stop) {
            return read(request, offered, receive, stop);
        },
        std::move(done));
}

} // namespace platform::backend
