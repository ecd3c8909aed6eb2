#pragma once
// The log lines a test produced: the test binary installs one debug-level
// sink to a temporary file the first time (or reads the file of a sink
// another suite installed), and each capture reads what was written since
// it started.

#include "core/basics/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace qy::test {

class LogCapture {
public:
    LogCapture() {
        static int fd = [] {
            // Another suite of the binary installed the sink first: read its
            // file through a descriptor of our own.
            if (log::installed()) {
                const int sink = log::file_fd();
                if (sink < 0) return -1;
                return ::open(("/proc/self/fd/" + std::to_string(sink)).c_str(), O_RDONLY | O_CLOEXEC);
            }
            char path[] = "/tmp/qy-test-log-XXXXXX";
            const int f = mkstemp(path);
            unlink(path);
            log::SinkConfig config;
            config.filter = log::Filter::parse("debug");
            config.file_fd = f;
            log::install(std::move(config));
            return f;
        }();
        m_fd = fd;
        m_start = lseek(m_fd, 0, SEEK_END);
    }
    std::string text() const {
        std::string out;
        char buf[4096];
        off_t at = m_start;
        for (;;) {
            const ssize_t n = pread(m_fd, buf, sizeof buf, at);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
        return out;
    }

private:
    int m_fd = -1;
    off_t m_start = 0;
};

}  // namespace qy::test
