// A file descriptor by which one thread wakes another out of poll().
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace platform::backend {

// Readable from signal() until clear(). Any thread may signal it; it is
// usually shared with callbacks that may come after its poller has gone.
class WakeFd {
public:
    WakeFd() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~WakeFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    WakeFd(const WakeFd &) = delete;
    WakeFd &operator=(const WakeFd &) = delete;

    bool ok() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    void signal() const
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_fd, &one, sizeof one);
    }
    void clear() const
    {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(m_fd, &count, sizeof count);
    }

private:
    int m_fd;
};

} // namespace platform::backend
