/*
 * Checks the shell helpers: byte counts and program names as text, colour premultiplying, and the
 * starting of other programs. The pure functions run through tables of inputs and expected
 * results. The starting tests share a fixture with a scratch folder and a fake opener placed first
 * on PATH; the opener runs detached and leaves its arguments in a file, which the test polls for.
 * PATH belongs to the whole process, so the fixture puts it back after each test.
 */
#include "app/shell/util.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace shell = qy::app::shell;

TEST(Util, HumanBytes) {
    struct Case {
        std::uint64_t n;
        const char* text;
    };
    // The unit is chosen from the exact count before rounding, so 1048575 stays in KB and reads
    // "1024.0 KB" although one byte more gives "1.0 MB". Bytes have no decimals, KB and MB one, GB
    // two. GB is the largest unit, even for the greatest 64-bit value.
    const Case cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1280, "1.2 KB"},  // an exact tie goes to the even digit
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"},
        {5 * 1073741824ULL + 1073741824ULL / 8 * 1, "5.12 GB"},  // 5.125: tie to even
        {UINT64_MAX, "17179869184.00 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::human_bytes(c.n), c.text) << c.n;
}

TEST(Util, ProgramLabel) {
    struct Case {
        const char* path;
        const char* label;
    };
    // The label is the last path component, with trailing slashes ignored. Endings are stripped in
    // one fixed order and repeats go too: "Tool.exe.app" loses .app and then .exe, but
    // "Tool.app.exe" loses only .exe, because .app is not tried again. A byte that is not valid
    // UTF-8 becomes the replacement character.
    const Case cases[] = {
        {"/usr/bin/viewer", "viewer"},
        {"Viewer.app", "Viewer"},
        {"Tool.exe", "Tool"},
        {"/opt/Tool.exe.exe", "Tool"},
        {"/opt/Tool.exe.app", "Tool"},
        {"/opt/Tool.app.exe", "Tool.app"},  // .app first, then .exe
        {"/opt/Paint.app.app/", "Paint"},
        {"/usr/share/apps/", "apps"},
        {"/", "/"},
        {"..", ".."},
        {"/bin/bad\xff", "bad\xef\xbf\xbd"},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::program_label(c.path), c.label) << c.path;
}

TEST(Util, Premultiply) {
    using C = std::array<std::uint8_t, 4>;
    struct Case {
        C in, out;
    };
    // Each colour channel becomes channel * alpha / 255, rounded to nearest, and alpha stays. With
    // alpha 127, 127 gives 63.25 and so 63, while 128 gives 63.75 and so 64.
    const Case cases[] = {
        {{255, 0, 0, 128}, {128, 0, 0, 128}},   {{10, 20, 30, 0}, {0, 0, 0, 0}},
        {{10, 20, 30, 255}, {10, 20, 30, 255}}, {{255, 255, 255, 1}, {1, 1, 1, 1}},
        {{1, 127, 128, 127}, {0, 63, 64, 127}},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::premultiply(c.in), c.out);
    // The packed value holds premultiplied channels with alpha in the top byte and red in the
    // lowest: red 255 at alpha 128 becomes 0x80 in both places.
    EXPECT_EQ(shell::to_c32({255, 0, 0, 128}), 0x80000080u);
    EXPECT_EQ(shell::to_c32({0x11, 0x22, 0x33, 255}), 0xFF332211u);
    EXPECT_EQ(shell::to_c32({0x11, 0x22, 0x33, 0}), 0u);
    // Exactly the rounded quotient for every pair.
    for (unsigned c = 0; c < 256; ++c)
        for (unsigned a = 1; a < 255; ++a) {
            // One channel is enough here. Alpha 0 and 255 are left to the table above.
            const auto got = shell::premultiply(
                {static_cast<std::uint8_t>(c), 0, 0, static_cast<std::uint8_t>(a)});
            // Adding half the divisor before the integer division rounds to nearest: 128 * 127 * 2
            // + 255 is 32767, and 32767 / 510 gives 64. A tie can't occur, since c * a * 2 is even
            // and an odd multiple of 255 is odd.
            ASSERT_EQ(got[0], (c * a * 2 + 255) / 510) << c << " " << a;
        }
}

// A scratch folder with a fake opener first on PATH that records its
// arguments, one per line.
class Opener : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so it needs a writable string, which then holds the
        // folder's real name.
        std::string pattern = (fs::temp_directory_path() / "qy-util-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        fs::create_directory(m_dir / "bin");
        const fs::path opener = m_dir / "bin" / "xdg-open";
        // The script writes to a .tmp file and renames it, so a reader never sees half of the
        // arguments. The stream is a temporary that closes at the end of the statement, so the
        // script is complete before anything runs it.
        std::ofstream(opener) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                              << (m_dir / "args").string() << ".tmp\"\nmv \""
                              << (m_dir / "args").string() << ".tmp\" \""
                              << (m_dir / "args").string() << "\"\n";
        // Without the execute permission the PATH search would pass over the fake.
        fs::permissions(opener, fs::perms::owner_all);
        m_old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", ((m_dir / "bin").string() + ":" + m_old_path).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", m_old_path.c_str(), 1);
        // With an error code, remove_all reports a failed cleanup here instead of throwing.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    // Waits for the detached opener to report its arguments.
    std::string wait_args() {
        const fs::path args = m_dir / "args";
        // Gives up after 200 polls of 20 ms, about four seconds. The stream then fails to open and
        // the result is an empty string, which the caller's comparison reports.
        for (int i = 0; i < 200 && !fs::exists(args); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the poll's period: the opener is detached
        std::ifstream in(args);
        std::stringstream s;
        s << in.rdbuf();
        // Removed so that the next call waits for a new report instead of reading this one again.
        fs::remove(args);
        return s.str();
    }
    fs::path m_dir;
    std::string m_old_path;
};

TEST_F(Opener, RevealOpensTheFolder) {
    fs::create_directory(m_dir / "pics");
    std::ofstream(m_dir / "pics" / "a.png") << "x";
    struct Case {
        fs::path path, opened;
    };
    // A folder opens itself. A file opens the folder around it, and so does a path that doesn't
    // exist.
    const Case cases[] = {
        {m_dir / "pics", m_dir / "pics"},
        {m_dir / "pics" / "a.png", m_dir / "pics"},
        {m_dir / "pics" / "missing.png", m_dir / "pics"},
    };
    for (const auto& c : cases) {
        shell::reveal(c.path);
        EXPECT_EQ(wait_args(), c.opened.string() + "\n") << c.path;
    }
    // An empty path stays empty, and the root, which has no folder above it, is its own target.
    EXPECT_EQ(shell::reveal_target(""), fs::path());
    EXPECT_EQ(shell::reveal_target("/"), fs::path("/"));
}

TEST_F(Opener, OpenPathPassesOnePlainOperand) {
    // The fake prints one line per argument, so a shell or a split at the spaces would show up as
    // different lines.
    shell::open_path("https://example.org/a b?c=1;rm -rf x");
    EXPECT_EQ(wait_args(), "https://example.org/a b?c=1;rm -rf x\n");
    // A relative name that looks like an option is not read as one.
    shell::open_path("--help");
    EXPECT_EQ(wait_args(), "./--help\n");
}

TEST_F(Opener, RelaunchStartsTheProgramOnceTheOldProcessIsGone) {
    const fs::path marker = m_dir / "started";
    const fs::path exe = m_dir / "bin" / "fake-quillotype";
    // Records the number of arguments, which is checked at the end.
    std::ofstream(exe) << "#!/bin/sh\necho \"$#\" > \"" << marker.string() << "\"\n";
    fs::permissions(exe, fs::perms::owner_all);

    const pid_t old = ::fork();
    if (old == 0) {
        // The child must outlast the check below, which looks after 150 ms. It then leaves through
        // _Exit, so it doesn't run the test program's exit handlers a second time.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the test double's pacing: the old process lives on
        std::_Exit(0);
    }
    ASSERT_TRUE(shell::relaunch_when_gone(old, exe));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // nothing happens while the old process runs
    EXPECT_FALSE(fs::exists(marker)) << "started while the old process still ran";
    int status = 0;
    ::waitpid(old, &status, 0);  // a zombie would still answer kill -0
    bool started = false;
    for (int i = 0; i < 150 && !started; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the poll's period: the relaunch is detached
        // The shell creates the file before echo writes to it, so existing is not enough: an empty
        // marker could still be read too early.
        started = fs::exists(marker) && fs::file_size(marker) > 0;
    }
    ASSERT_TRUE(started);
    std::ifstream in(marker);
    int argc = -1;
    in >> argc;
    EXPECT_EQ(argc, 0);  // no arguments for the new instance
}

}  // namespace
