// Writes of clipboard data into the pipes of other programs, from one thread of their own.
#pragma once

#include "platform/backend/clipboard/encoded_data.h"
#include "platform/backend/clipboard/wake_fd.h"

#include <QByteArray>

#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::backend {

// Blocks SIGPIPE on the calling thread, so that a write into a pipe whose
// reader has gone away fails with EPIPE instead.
void blockBrokenPipeSignal();

// The transfers under way, written by one thread of their own into pipes
// that do not block, so that a reader that is slow or never reads holds
// only its own transfer. A transfer that could write nothing for a minute is
// given up: its reader has stopped reading or holds the pipe without ever
// reading it. At most 64 run at once; a reader beyond them is refused.
class PipeTransfers {
public:
    PipeTransfers();
    ~PipeTransfers();
    PipeTransfers(const PipeTransfers &) = delete;
    PipeTransfers &operator=(const PipeTransfers &) = delete;

    bool usable() const { return m_wake->ok(); }

    // Writes `data` into `fd` as its bytes are made, and closes it. When
    // making the data fails, the pipe is held open until its reader goes,
    // so that what it has is never taken for the whole. May be called on
    // any thread.
    void start(int fd, std::shared_ptr<const EncodedData> data);

    // Ends every transfer under way and waits for the thread.
    void stopAll();

private:
    struct Transfer;
    void run();
    bool advance(Transfer &transfer, short events, qint64 now);

    // Readable whenever there is something new: a transfer handed over,
    // more bytes made, or the end. Shared with the makers' callbacks, which
    // may come after the transfers have gone.
    std::shared_ptr<WakeFd> m_wake = std::make_shared<WakeFd>();
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Transfer>> m_handedOver;
    std::size_t m_count = 0; // transfers handed over and not yet ended
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace platform::backend
