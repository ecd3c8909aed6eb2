#pragma once
// Runs an outside program the video tests check their output with (ffmpeg,
// ffprobe) and collects what it printed.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace qy::capture::test {

struct ToolRun {
    bool started = false;
    int status = -1;     // the exit status, -1 when killed or not started
    std::string output;  // standard output and standard error together
};

// Runs argv[0] (searched on PATH) with standard input from `input` (or
// /dev/null), its output collected through a temporary file.
inline ToolRun run_tool(const std::vector<std::string>& args, const std::string& input = "/dev/null") {
    ToolRun run;
    char out_path[] = "/tmp/qy-tool-XXXXXX";
    const int out_fd = mkstemp(out_path);
    if (out_fd < 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    run.started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out_fd);
    if (run.started) {
        int status = 0;
        pid_t done = 0;
        do done = waitpid(pid, &status, 0);
        while (done < 0 && errno == EINTR);
        run.status = done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::ifstream in(out_path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    run.output = text.str();
    unlink(out_path);
    return run;
}

inline bool have_tool(const std::string& name) {
    return run_tool({name, "-version"}).status == 0;
}

}  // namespace qy::capture::test
