#pragma once
// The memory a piece of work adds at its peak, measured in a forked child so
// the benchmark's own heap does not hide it.

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qy::bench {

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
inline long status_kib(const char* field) {
    long kib = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const std::size_t n = std::strlen(field);
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, field, n) == 0 && line[n] == ':') kib = std::atol(line + n + 1);
        std::fclose(f);
    }
    return kib;
}

// Runs `work` once in a child that first hands the heap's free pages back
// (the timed runs left them resident, so reusing them would add nothing) and
// resets its resident high-water mark (a forked child inherits its
// parent's); returns the KiB it added at its peak, or a negative figure.
template <typename Work>
long added_peak_kib(Work&& work) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        malloc_trim(0);
        if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);
            std::fclose(f);
        }
        const long before = status_kib("VmRSS");
        work();
        const long added = status_kib("VmHWM") - before;
        (void)!::write(fds[1], &added, sizeof added);
        ::_exit(0);
    }
    ::close(fds[1]);
    long added = -1;
    if (child < 0 || ::read(fds[0], &added, sizeof added) != sizeof added) added = -1;
    ::close(fds[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return added;
}

}  // namespace qy::bench
