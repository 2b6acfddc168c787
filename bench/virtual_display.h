#pragma once

// An Xvfb on a display number it picks itself, for benchmarks that need a
// real X server; stopped when this goes. It runs on the CPUs its starter
// may run on.

#include <csignal>
#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace bench {

class VirtualDisplay {
public:
    VirtualDisplay()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0",
                     "1280x1024x24", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        char buffer[32] = {};
        size_t got = 0;
        while (got < sizeof buffer - 1) {
            const ssize_t count = ::read(fds[0], buffer + got, sizeof buffer - 1 - got);
            if (count <= 0)
                break;
            got += size_t(count);
            if (buffer[got - 1] == '\n')
                break;
        }
        ::close(fds[0]);
        if (got > 0)
            m_display = ":" + std::to_string(std::atoi(buffer));
    }

    ~VirtualDisplay()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    const std::string &name() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

} // namespace bench
