#pragma once
// What the rows that time another program share: a scratch folder removed
// at exit, and running a program to its end.

#include "core/basics/child_process.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qy::bench {

// A folder of its own under the temporary directory, "qy-bench-{name}-{pid}".
class ScratchDir {
public:
    explicit ScratchDir(const std::string& name)
        : m_path(std::filesystem::temp_directory_path() /
                 fmt::format("qy-bench-{}-{}", name, ::getpid())) {
        std::filesystem::create_directories(m_path);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Runs a program (standard input from the null device) to its end: its peak
// memory in MiB, or a negative figure when it could not start or failed.
inline double run_peer(const std::vector<std::string>& argv) {
    const auto finished = core::child_process::run(argv);
    if (!finished || !finished->success()) return -1;
    return double(finished->peak_rss_kib) / 1024.0;
}

}  // namespace qy::bench
