// The executable's early exits: --write-icon, the capture helper, and a
// start without a display.

#include "app/frame/test_harness.hpp"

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

// Spawns the built program as a separate process with a chosen argument list and environment, then
// checks its exit status and what it wrote to standard error. Each test goes through run_program,
// which waits for the child and reads the captured text back; has_line then looks for a message
// among the log records. The icon size test also decodes the written file and measures it.
extern char** environ;

namespace {

struct ProgramRun {
    // Stays -1 when the spawn fails or a signal ends the child, so a crash matches neither of the
    // statuses 0 and 1 that the tests expect.
    int status = -1;
    std::string err;
};

// Runs the program with the given environment (no DISPLAY unless given).
ProgramRun run_program(std::vector<std::string> args, std::vector<std::string> env) {
    const std::string exe = std::string(QY_BUILD_DIR) + "/src/app/quillotype";
    static int runs = 0;
    const std::string err_path = ::testing::TempDir() + "qy-entry-stderr-" +
                                 std::to_string(getpid()) + "-" + std::to_string(++runs) + ".txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    // Both arrays must end in a null pointer. With an empty env this is the only entry, so the
    // child inherits nothing from the test's own environment.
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

// Standard error also carries the log's records; the message is a line of
// its own.
bool has_line(const std::string& text, const std::string& prefix) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return true;
    return false;
}

TEST(Entry, NoDisplayIsAClearErrorWithStatus1) {
    const std::string home = std::string("HOME=") + ::testing::TempDir();
    for (std::vector<std::string> args :
         {std::vector<std::string>{}, {"a.png", "--capture"}, {"--write-icon"}}) {
        SCOPED_TRACE(args.empty() ? "no operands" : args[0]);
        const ProgramRun r = run_program(args, {home});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has_line(r.err, "Error: ")) << r.err;
        EXPECT_NE(r.err.find("DISPLAY"), std::string::npos) << r.err;
    }
}

TEST(Entry, CaptureHelperAnswersAnUnreadableRequest) {
    const ProgramRun r = run_program({"--capture-helper", "/nonexistent/request.json"}, {});
    // The answer itself goes to standard output (the cli ctest reads it);
    // an answered request is never a failing exit.
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Entry, WriteIconSizes) {
    // 10 is raised to 16 and 99999 lowered to 4096, while text that is no plain number falls back
    // to 512. 4294967296 is 2^32: cut to 32 bits it would be 0, so 512 shows that it is refused
    // rather than wrapped.
    struct Case {
        const char* size;  // nullptr: no size operand
        std::uint32_t side;
    } cases[] = {{"10", 16},   {"99999", 4096}, {"+64", 64},    {"-64", 512},
                 {"abc", 512}, {"", 512},       {nullptr, 512}, {"4294967296", 512}};
    const std::string out = ::testing::TempDir() + "qy-icon-" + std::to_string(getpid()) + ".png";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size ? c.size : "(none)");
        std::vector<std::string> args{"--write-icon", out};
        // An empty string is passed as an operand, a null one adds none; both must give 512.
        if (c.size) args.push_back(c.size);
        const ProgramRun r = run_program(args, {});
        // All cases write the same path, so going on after a failure could measure the icon of the
        // case before.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(has_line(r.err, "write icon"));
        auto img = qy::app::frame::read_png(out);
        ASSERT_TRUE(img.has_value()) << img.error().to_string();
        EXPECT_EQ(img->width(), c.side);
        EXPECT_EQ(img->height(), c.side);
    }
}

TEST(Entry, WriteIconByExtensionAndItsFailures) {
    const std::string dir = ::testing::TempDir();
    // The upper-case BMP must be accepted too. Only the exit status is checked here, not the
    // pictures.
    for (const char* name : {"qy-icon.jpg", "qy-icon.webp", "qy-icon.ico", "qy-icon.BMP"}) {
        SCOPED_TRACE(name);
        const ProgramRun r = run_program({"--write-icon", dir + name, "32"}, {});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    struct Case {
        std::string path;
    } failures[] = {{dir + "qy-icon.unknown"}, {dir + "no-such-dir/x.png"}};
    for (const auto& c : failures) {
        SCOPED_TRACE(c.path);
        const ProgramRun r = run_program({"--write-icon", c.path}, {});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has_line(r.err, "write icon: ")) << r.err;
    }
}

}  // namespace
