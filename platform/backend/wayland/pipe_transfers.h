// Writes of clipboard data into the pipes of other programs, each on a thread of its own.
#pragma once

#include "platform/backend/clipboard/encoded_data.h"
#include "platform/backend/clipboard/wake_fd.h"

#include <QByteArray>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <thread>

namespace platform::backend {

// Blocks SIGPIPE on the calling thread, so that a write into a pipe whose
// reader has gone away fails with EPIPE instead.
void blockBrokenPipeSignal();

// The transfers under way, each written by a thread of its own into a pipe
// that does not block, so that a reader that is slow or never reads holds
// only its own transfer. A transfer that could write nothing for a minute is
// given up: its reader has stopped reading or holds the pipe without ever
// reading it. At most 64 run at once; a reader beyond them is refused.
class PipeTransfers {
public:
    PipeTransfers() = default;
    ~PipeTransfers();
    PipeTransfers(const PipeTransfers &) = delete;
    PipeTransfers &operator=(const PipeTransfers &) = delete;

    bool usable() const { return m_stop.ok(); }

    // Writes `data` into `fd` as its bytes are made, and closes it. When
    // making the data fails, the pipe is held open until its reader goes,
    // so that what it has is never taken for the whole.
    void start(int fd, std::shared_ptr<const EncodedData> data);

    // Ends every transfer under way and waits for their threads.
    void stopAll();

private:
    struct Transfer {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    std::list<Transfer> m_transfers;
    WakeFd m_stop; // readable once every transfer is to end
};

} // namespace platform::backend
