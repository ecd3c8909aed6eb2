#pragma once
// Starts this test binary again as a crash-test worker: one gtest test,
// selected by `filter`, with `variable=value` in its environment and its
// progress pipe on descriptor 3. The worker is killed on purpose, so leak
// checking is off in it.

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace qy::test {

struct CrashWorker {
    pid_t pid = -1;
    int progress = -1;  // read end: one byte per finished step
};

inline CrashWorker spawn_crash_worker(const std::string& filter, const std::string& variable,
                                      const std::string& value) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 3);
    std::vector<std::string> env = {variable + "=" + value, "ASAN_OPTIONS=detect_leaks=0"};
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with(variable + "=") &&
            !std::string_view(*e).starts_with("ASAN_OPTIONS="))
            env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string gtest_filter = "--gtest_filter=" + filter;
    char* argv[] = {const_cast<char*>(self.c_str()), gtest_filter.data(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return {};
    }
    return {pid, out[0]};
}

}  // namespace qy::test
