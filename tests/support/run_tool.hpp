#pragma once
// Runs an outside program a test checks its output with (ffmpeg, ffprobe,
// xclip) and collects what it printed.

#include "core/basics/child_process.hpp"

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace qy::test {

struct ToolRun {
    bool started = false;
    int status = -1;     // the exit status, -1 when killed or not started
    std::string output;  // standard output, then standard error
};

// Runs argv[0] (searched on PATH) with standard input read from the file
// `input` (the null device by default).
inline ToolRun run_tool(const std::vector<std::string>& args, const std::string& input = "/dev/null") {
    core::child_process::RunOptions options;
    if (input != "/dev/null") {
        std::ifstream in(input, std::ios::binary);
        options.input.emplace(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ToolRun run;
    auto finished = core::child_process::run(args, options);
    if (!finished) return run;
    run.started = true;
    if (finished->exited) run.status = finished->status;
    run.output = std::move(finished->out) + finished->err;
    return run;
}

// The standard output of a shell command line; empty when no shell runs.
inline std::string shell_output(const std::string& command) {
    auto finished = core::child_process::run({"sh", "-c", command});
    return finished ? std::move(finished->out) : std::string();
}

inline bool have_tool(const std::string& name) {
    return run_tool({name, "-version"}).status == 0;
}

}  // namespace qy::test
