// The executable without a display: a clear error and status 1.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct ProgramRun {
    int status = -1;
    std::string err;
};

// Runs the program with the given environment (no DISPLAY unless given).
ProgramRun run_program(std::vector<std::string> args, std::vector<std::string> env) {
    const std::string exe = std::string(QY_BUILD_DIR) + "/src/app/quillotype";
    const std::string err_path = ::testing::TempDir() + "qy-entry-stderr.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ProgramRun r;
    if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) return r;
    posix_spawn_file_actions_destroy(&fa);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream in(err_path);
    std::stringstream ss;
    ss << in.rdbuf();
    r.err = ss.str();
    return r;
}

TEST(Entry, NoDisplayIsAClearErrorWithStatus1) {
    const std::string home = std::string("HOME=") + ::testing::TempDir();
    for (std::vector<std::string> args :
         {std::vector<std::string>{}, {"a.png", "--capture"}, {"--write-icon"}}) {
        SCOPED_TRACE(args.empty() ? "no operands" : args[0]);
        const ProgramRun r = run_program(args, {home});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("DISPLAY"), std::string::npos) << r.err;
    }
}

TEST(Entry, CaptureHelperIsReportedUnavailable) {
    const ProgramRun r = run_program({"--capture-helper", "/tmp/request.json"}, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
}

}  // namespace
