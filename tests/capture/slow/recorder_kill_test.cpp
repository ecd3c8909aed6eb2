// Recorders killed at random moments (while recording, while saving) leave
// payloads and half-written movies behind; the next start removes every one
// of them and keeps the movies that were saved whole.

#include "capture/video/recorder/leftovers.hpp"
#include "capture/video/recorder/recorder.hpp"

#include "../movie_probe.hpp"
#include "../noisy_screen.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

namespace qy::capture::video::recorder {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

RecordOptions options_for(const fs::path& output) {
    RecordOptions o;
    o.output = output;
    o.region = {0, 0, test::k_width, test::k_height};
    o.fps = 30;
    return o;
}

// The child: records and saves, again and again, until it is killed;
// tells `saved` after each save.
[[noreturn]] void record_until_killed(const fs::path& output, int saved, unsigned seed) {
    std::mt19937 random(seed);
    for (;;) {
        auto rec = Recorder::start(options_for(output), test::noisy_screen());
        if (!rec) ::_exit(2);
        std::this_thread::sleep_for(  // a random length to record for
            std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 500)(random)));
        if (!rec->stop()) ::_exit(3);
        if (::write(saved, "s", 1) != 1) ::_exit(4);
    }
}

TEST(RecorderKill, TheNextStartLeavesNoLeftoverOfThirtyKilledRecorders) {
    if (!::qy::test::have_tool("ffprobe")) GTEST_SKIP() << "no ffprobe";
    std::string tmpl = (fs::temp_directory_path() / "qy-reckill-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(tmpl.data()));
    const fs::path dir = tmpl;
    const fs::path out = dir / "clip.mp4";
    (void)test::noise();  // made once, before the children

    std::mt19937 random(4242);
    int saved[2];
    ASSERT_EQ(::pipe(saved), 0);
    int left_behind = 0;  // kills after which a leftover lay in the folder
    for (int round = 0; round < 30; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) record_until_killed(out, saved[1], static_cast<unsigned>(round));
        // Odd rounds wait for a whole save first, so the kill can land in a
        // later recording or in its save, whatever the machine's speed.
        if (round % 2 == 1) {
            pollfd p{saved[0], POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 120'000), 1) << "the child saved nothing in two minutes";
        }
        ::usleep(std::uniform_int_distribution<int>(20'000, 700'000)(random));  // a random moment to kill at
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;
        for (pollfd p{saved[0], POLLIN, 0}; ::poll(&p, 1, 0) == 1;) {
            char c = 0;
            if (::read(saved[0], &c, 1) != 1) break;
        }
        const auto names = names_in(dir);
        if (std::any_of(names.begin(), names.end(),
                        [](const std::string& n) { return is_recording_leftover(n); }))
            ++left_behind;
    }
    ::close(saved[0]);
    ::close(saved[1]);
    RecordProperty("kills_with_leftovers", left_behind);
    EXPECT_GT(left_behind, 0) << "no kill landed while a recording was being written";

    // The next start, as the program makes it: a recording into the folder.
    {
        auto rec = Recorder::start(options_for(dir / "next.mp4"), test::noisy_screen());
        ASSERT_TRUE(rec) << rec.error().to_string();
        rec->cancel();
    }
    const auto names = names_in(dir);
    for (const auto& n : names) EXPECT_EQ(n, "clip.mp4") << "left over: " << n;
    if (fs::exists(out)) {
        const auto probed = capture::test::ffprobe(out);
        EXPECT_EQ(probed.streams, std::vector<std::string>{"video:h264"});
        EXPECT_GT(probed.duration, 0.0);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace qy::capture::video::recorder
