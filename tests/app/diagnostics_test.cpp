/*
 * Checks the program's logging and crash reports from outside, by running each scenario in a
 * forked child and reading what it leaves behind. run_child sets up the environment, runs a body
 * that calls shell::init before it logs or crashes, and returns the child's pid, wait status and
 * standard error. The fixture points XDG_CONFIG_HOME at a new temporary folder, so the log file of
 * one test cannot mix with another's. The tests then compare the log file with the captured
 * standard error, using the pid to tell which process wrote a record. Forking also keeps the
 * handlers that init installs, and the crashes themselves, out of the test process. The last test
 * checks the path quoting directly, without a child.
 */
#include "app/shell/diagnostics.hpp"

#include "core/basics/log.hpp"
#include "support/regex.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace shell = qy::app::shell;

struct ChildRun {
    pid_t pid = 0;
    // The raw value from waitpid, to be read through WIFEXITED, WIFSIGNALED and the like; it is
    // not an exit code itself.
    int status = 0;
    std::string err;  // what the child wrote to standard error
};

// Runs `body` in a forked child whose environment is set first, the way a
// fresh process of the program starts, and collects its standard error.
ChildRun run_child(const std::vector<std::pair<std::string, std::string>>& env,
                   const std::function<void()>& body) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    ChildRun run;
    run.pid = ::fork();
    // In the child the write end becomes standard error and both original descriptors are closed.
    // Standard error is then the child's only hold on the pipe, so the parent sees end of file
    // once the child has ended.
    if (run.pid == 0) {
        ::dup2(pipe_fds[1], STDERR_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        ::unsetenv("QUILLOTYPE_LOG");
        ::unsetenv("QUILLOTYPE_LOG_STYLE");
        // Applied after the two log variables are removed, so settings from the developer's own
        // shell cannot leak in, while a test can still set them on purpose.
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        body();
        // Leaves without running exit handlers or static destructors, and without flushing stdio
        // buffers copied from the parent. Returning instead would let the child carry on with the
        // rest of the test run.
        std::_Exit(0);
    }
    ::close(pipe_fds[1]);
    char buf[4096];
    ssize_t n;
    // Reading to end of file comes before waitpid. The other way round, a child that fills the
    // pipe would block on its write while the parent waits for it to end.
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0)
        run.err.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    ::waitpid(run.pid, &run.status, 0);
    return run;
}

// A file that does not exist gives an empty string, so a missing log shows up as a failed
// comparison in the caller.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Diagnostics : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, which is why the string must be writable
        // and why it holds the real path afterwards.
        std::string pattern = (fs::temp_directory_path() / "qy-diag-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        // Neither "deep" nor "config" is created here, so init has to make the whole chain of
        // folders.
        m_config_home = m_root / "deep" / "config";
        m_log = m_config_home / "quillotype" / "quillotype.log";
    }
    void TearDown() override {
        // The error_code overload keeps a failed clean-up from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"XDG_CONFIG_HOME", m_config_home.string()}};
    }
    fs::path m_root, m_config_home, m_log;
};

// Matches the opening of a record up to the space before the level, for example
// "[2026-12-15T13:14:15Z ".
const std::string k_stamp = R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ )";

TEST_F(Diagnostics, StartLineThenRecordsInFileAndOnStandardError) {
    const ChildRun run = run_child(env(), [] {
        shell::init();
        qy::log::warn("quillotype::test", "first\nsecond");
        qy::log::debug("quillotype::test", "filtered out by the default filter");
    });
    ASSERT_TRUE(WIFEXITED(run.status));
    // The configuration folder was created with its missing parents.
    const std::string file = read_file(m_log);
    EXPECT_EQ(file, run.err);
    // Levels are padded to five characters, hence two spaces after INFO and WARN. The second line
    // of a message is indented by four spaces, so a line that starts with "[" begins a new record.
    const std::string expected = k_stamp + R"(INFO  quillotype::diagnostics\] starting process )" +
                                 std::to_string(run.pid) + R"(: Ok\("/[^"]+"\)\n)" + k_stamp +
                                 R"(WARN  quillotype::test\] first\n    second\n)";
    EXPECT_TRUE(qy::test::regex_match(file, expected)) << file;
    EXPECT_EQ(file.find("\x1b["), std::string::npos);

    // A second process appends.
    const ChildRun again = run_child(env(), [] { shell::init(); });
    const std::string both = read_file(m_log);
    // The old content must be an unchanged prefix of the new, which rules out truncating as well
    // as rewriting.
    EXPECT_EQ(both.substr(0, file.size()), file);
    EXPECT_NE(both.find("starting process " + std::to_string(again.pid)), std::string::npos);
}

TEST_F(Diagnostics, UnwritableConfigFolderFallsBackToStandardError) {
    // A file where the folder should be: neither root nor anyone can create it.
    fs::create_directories(m_root);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // child starts.
    std::ofstream(m_root / "blocker") << "x";
    const ChildRun run = run_child({{"XDG_CONFIG_HOME", (m_root / "blocker").string()}}, [] {
        shell::init();
        qy::log::error("quillotype::test", "still reported");
    });
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_NE(run.err.find("starting process"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("ERROR quillotype::test] still reported\n"), std::string::npos)
        << run.err;
}

TEST_F(Diagnostics, FilterAndStyleVariables) {
    auto e = env();
    // The start line is an INFO record, so this filter hides it along with the test's own info
    // message.
    e.push_back({"QUILLOTYPE_LOG", "warn"});
    e.push_back({"QUILLOTYPE_LOG_STYLE", "always"});
    const ChildRun run = run_child(e, [] {
        shell::init();
        qy::log::info("quillotype::test", "hidden");
        qy::log::warn("quillotype::test", "shown");
    });
    ASSERT_TRUE(WIFEXITED(run.status));
    const std::string file = read_file(m_log);
    EXPECT_EQ(file.find("starting process"), std::string::npos) << file;
    EXPECT_EQ(file.find("hidden"), std::string::npos);
    // The style setting reaches the log file too, not just standard error. The colour wraps the
    // level name alone; the padding comes after the reset code.
    EXPECT_NE(file.find("\x1b[33mWARN\x1b[0m  quillotype::test] shown"), std::string::npos) << file;
}

// An exception that leaves a thread's function calls std::terminate on that thread, so join does
// not return and the report has to come from the worker.
void throw_in_thread() {
    std::thread([] { throw std::runtime_error("boom in a worker"); }).join();
}

// 64 is 0x40, the address the expected report names. The volatile variable keeps the compiler from
// seeing the constant and reshaping the store.
void write_through_bad_pointer() {
    // Not null, so the sanitizers let the store reach the hardware fault.
    volatile std::uintptr_t address = 64;
    *reinterpret_cast<volatile int*>(address) = 1;
}

TEST_F(Diagnostics, CrashesAreReportedWithBacktraceThenDefaultHandling) {
    struct Case {
        const char* name;
        void (*crash)();
        // The text that must come directly after "process <pid> " in the record.
        const char* info;
    };
    // The exception and terminate cases go on to abort by default, which raises SIGABRT as well.
    // They must still give one record with the first cause, not a second one for the signal.
    const Case cases[] = {
        {"uncaught exception in a thread", &throw_in_thread,
         "panicked: uncaught exception of type std::runtime_error: boom in a worker\n"},
        {"abort", [] { std::abort(); }, "panicked: signal 6 (SIGABRT)\n"},
        {"terminate", [] { std::terminate(); },
         "panicked: terminate called without an active exception\n"},
        {"segmentation fault", &write_through_bad_pointer,
         "panicked: signal 11 (SIGSEGV) at address 0x40\n"},
        {"segmentation fault in a thread", [] { std::thread(&write_through_bad_pointer).join(); },
         "panicked: signal 11 (SIGSEGV) at address 0x40\n"},
        {"abort in a thread", [] { std::thread([] { std::abort(); }).join(); },
         "panicked: signal 6 (SIGABRT)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case must read only its own records. On the first pass there is no file yet, and
        // remove simply returns false.
        fs::remove(m_log);
        auto e = env();
        // Errors pass even a filter that hides the start line.
        e.push_back({"QUILLOTYPE_LOG", "warn"});
        const ChildRun run = run_child(e, [&] {
            shell::init();
            c.crash();
        });
        // The default handling still ends the process by a signal (or a
        // sanitizer's report ends it with a failure status).
        EXPECT_TRUE(WIFSIGNALED(run.status) ||
                    (WIFEXITED(run.status) && WEXITSTATUS(run.status) != 0));
        const std::string file = read_file(m_log);
        const std::string head =
            "ERROR quillotype::diagnostics] process " + std::to_string(run.pid) + " ";
        const auto at = file.find(head);
        ASSERT_NE(at, std::string::npos) << file;
        // Searching again from one past the first hit finds any second report by the same process.
        EXPECT_EQ(file.find(head, at + 1), std::string::npos) << "reported twice:\n" << file;
        EXPECT_EQ(file.compare(at + head.size(), std::strlen(c.info), c.info), 0) << file;
        // At least a few indented backtrace frames follow.
        const std::string rest = file.substr(at + head.size() + std::strlen(c.info));
        EXPECT_TRUE(rest.starts_with("    ")) << rest;
        // The count of line ends stands in for the count of frames, because the frames themselves
        // differ between builds.
        EXPECT_GE(std::count(rest.begin(), rest.end(), '\n'), 3) << rest;
        // The same record went to standard error.
        EXPECT_NE(run.err.find(head + c.info), std::string::npos) << run.err;
    }
}

TEST(DiagnosticsText, QuotedPath) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"/usr/bin/quillotype", "\"/usr/bin/quillotype\""},
        {"/a \"b\"\\c", "\"/a \\\"b\\\"\\\\c\""},
        {"/tab\there\nnl", "\"/tab\\there\\nnl\""},
        {"/caf\xc3\xa9", "\"/caf\xc3\xa9\""},
        {"/bad\xff\xc3", "\"/bad\\xFF\\xC3\""},
        {std::string("/nul\0x\x1b", 7), "\"/nul\\0x\\u{1b}\""},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::quoted_path(c.in), c.out);
    // The slash right after the quote shows that the path is absolute.
    EXPECT_TRUE(shell::executable_outcome().starts_with("Ok(\"/"))
        << shell::executable_outcome();
}

}  // namespace
