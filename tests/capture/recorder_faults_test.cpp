// A real recording (the capture thread over a fake screen of noise, the real
// encoder and movie writer) under what the disk and the user do to its
// folder: a full disk ends it at once with the reason and keeps a playable
// movie, a folder that cannot be written to fails its start, a folder
// deleted or swapped for a link mid-recording costs nothing and leaves
// nothing behind, and a killed recorder's leftovers go at the next start.

#include "capture/video/recorder/leftovers.hpp"
#include "capture/video/recorder/recorder.hpp"

#include "core/full_disk.hpp"
#include "movie_probe.hpp"
#include "noisy_screen.hpp"
#include "recorder_fixtures.hpp"
#include "support/regex.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <thread>

namespace qy::capture::video::recorder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

using test::k_width;
using test::k_height;
using test::noisy_screen;

RecordOptions options_for(const fs::path& output, std::optional<std::uint64_t> max_secs = {}) {
    RecordOptions o;
    o.output = output;
    o.region = {0, 0, k_width, k_height};
    o.fps = 30;
    if (max_secs) o.max_duration = Duration{std::chrono::seconds(*max_secs)};
    return o;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Polls `done` every 10 ms for at most `limit`.
template <class F>
bool within(std::chrono::milliseconds limit, F&& done) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);  // the poll's period: the recorder's threads
    }
    return true;
}

// Waits until the recording has run `secs` of its own time.
void let_run(const Recorder& rec, double secs) {
    ASSERT_TRUE(within(60s, [&] { return test::seconds(rec.elapsed()) >= secs; }));
}

// [SECTION] A full disk

// While it lives, files this process writes stop growing at `bytes` (the
// write fails with EFBIG instead of raising SIGXFSZ): a full disk where no
// file system can be mounted.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_old_handler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_old;
        limited.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        ::signal(SIGXFSZ, m_old_handler);
    }
    bool set() const { return m_set; }

private:
    rlimit m_old{};
    sighandler_t m_old_handler = SIG_DFL;
    bool m_set = false;
};

TEST(RecorderFaults, AFullDiskStopsTheRecordingAndKeepsAPlayableMovie) {
    if (!::qy::test::have_tool("ffprobe")) GTEST_SKIP() << "no ffprobe";
    enum class Limit { FullTmpfs, FileSizeLimit };
    struct Case {
        const char* name;
        Limit limit;
        const char* reason;
    };
    const Case cases[] = {
        {"a small tmpfs filled up", Limit::FullTmpfs, "No space left on device"},
        {"a file-size limit", Limit::FileSizeLimit, "File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::qy::test::FullDisk disk(20 << 20);
        TempDir plain;
        std::optional<FileSizeLimit> limit;
        fs::path folder = plain.path();
        if (c.limit == Limit::FullTmpfs) {
            if (!disk.mounted()) {
                std::cout << "skipped: mounting a small tmpfs needs root\n";
                continue;
            }
            // About 3 MB stay free: a second or two of noise.
            disk.fill();
            const fs::path filler = disk.path() / "filler";
            fs::resize_file(filler, fs::file_size(filler) - (3 << 20));
            folder = disk.path();
        }
        const auto names = [&] {
            return c.limit == Limit::FullTmpfs ? disk.names() : plain.names();
        };

        if (c.limit == Limit::FileSizeLimit) {
            limit.emplace(3 << 20);
            ASSERT_TRUE(limit->set());
        }
        auto rec = Recorder::start(options_for(folder / "clip.mp4", 30), noisy_screen());
        ASSERT_TRUE(rec) << rec.error().to_string();
        // The recording ends by itself, long before its limit, with the
        // reason the toolbar shows.
        ASSERT_TRUE(within(60s, [&] { return rec->is_finished(); }));
        EXPECT_LT(test::seconds(rec->elapsed()), 30.0);
        const auto shown = rec->last_error();
        ASSERT_TRUE(shown);
        EXPECT_TRUE(shown->starts_with("video writing failed: ")) << *shown;
        EXPECT_NE(shown->find(c.reason), std::string::npos) << *shown;

        const auto info = rec->stop();
        limit.reset();
        ASSERT_TRUE(info) << info.error().to_string();
        EXPECT_EQ(info->path, folder / "clip.mp4");
        EXPECT_GT(info->frames, 0u);
        const auto probed = capture::test::ffprobe(info->path);
        EXPECT_EQ(probed.streams, std::vector<std::string>{"video:h264"});
        EXPECT_GT(probed.duration, 0.0);
        EXPECT_EQ(names(), std::vector<std::string>{"clip.mp4"});
    }
}

// [SECTION] A folder that cannot be written to

TEST(RecorderFaults, AReadOnlyFolderFailsTheStartAtOnce) {
    TempDir dir;
    const fs::path folder = dir.path() / "videos";
    fs::create_directory(folder);
    std::string want_reason = "Read-only file system";
    const bool mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY, "size=1m") == 0;
    if (!mounted) {
        if (::geteuid() == 0) GTEST_SKIP() << "root cannot mount a read-only tmpfs here";
        // Without root a folder's own permissions refuse the write.
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        want_reason = "Permission denied";
    }
    const auto rec = Recorder::start(options_for(folder / "clip.mp4", 3), noisy_screen());
    if (mounted) ::umount2(folder.c_str(), MNT_DETACH);
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_FALSE(rec);
    const std::string text = rec.error().to_string();
    EXPECT_TRUE(::qy::test::regex_match(
        text, "creating " + folder.string() + "/\\.clip\\.mp4\\.[0-9a-f]+\\.qypart: " + want_reason))
        << text;
    EXPECT_EQ(names_in(folder), std::vector<std::string>{});
}

// [SECTION] The folder deleted or swapped for a link

TEST(RecorderFaults, AFolderGoneMidRecordingStillGetsItsMovieAndKeepsNothingElse) {
    if (!::qy::test::have_tool("ffprobe")) GTEST_SKIP() << "no ffprobe";
    enum class Change { Deleted, SwappedForALink };
    struct Case {
        const char* name;
        Change change;
    };
    const Case cases[] = {{"deleted", Change::Deleted}, {"swapped for a link", Change::SwappedForALink}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path folder = dir.path() / "videos";
        const fs::path moved = dir.path() / "moved", other = dir.path() / "other";
        auto rec = Recorder::start(options_for(folder / "clip.mp4"), noisy_screen());
        ASSERT_TRUE(rec) << rec.error().to_string();
        let_run(*rec, 0.5);
        switch (c.change) {
        case Change::Deleted:
            fs::remove_all(folder);
            break;
        case Change::SwappedForALink:
            fs::rename(folder, moved);
            fs::create_directory(other);
            fs::create_directory_symlink(other, folder);
            break;
        }
        let_run(*rec, 1.0);
        const auto info = rec->stop();
        ASSERT_TRUE(info) << info.error().to_string();
        EXPECT_EQ(info->path, folder / "clip.mp4");
        EXPECT_EQ(capture::test::ffprobe(info->path).streams, std::vector<std::string>{"video:h264"});
        EXPECT_NEAR(capture::test::ffprobe(info->path).duration, test::seconds(info->duration), 0.05);
        switch (c.change) {
        case Change::Deleted:
            EXPECT_EQ(names_in(folder), std::vector<std::string>{"clip.mp4"});
            break;
        case Change::SwappedForALink:
            // The movie went where the name points now, and the payload
            // left the folder it was made in.
            EXPECT_EQ(names_in(other), std::vector<std::string>{"clip.mp4"});
            EXPECT_EQ(names_in(moved), std::vector<std::string>{});
            break;
        }
    }
}

TEST(RecorderFaults, ACancelledRecordingRemovesItsPayloadThroughItsOwnFolder) {
    TempDir dir;
    const fs::path folder = dir.path() / "videos";
    const fs::path moved = dir.path() / "moved", other = dir.path() / "other";
    auto rec = Recorder::start(options_for(folder / "clip.mp4"), noisy_screen());
    ASSERT_TRUE(rec) << rec.error().to_string();
    let_run(*rec, 0.3);
    fs::rename(folder, moved);
    fs::create_directory(other);
    fs::create_directory_symlink(other, folder);
    rec->cancel();
    EXPECT_EQ(names_in(moved), std::vector<std::string>{});
    EXPECT_EQ(names_in(other), std::vector<std::string>{});
}

// [SECTION] Leftovers of killed recordings

TEST(RecordingLeftovers, OnlyWhatNoLiveRecordingHoldsIsSwept) {
    TempDir dir;
    const fs::path d = dir.path();
    auto touch = [&](const std::string& name) { std::ofstream(d / name) << "x"; };
    // A process id that is surely gone: a child already reaped.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone), self = std::to_string(::getpid());

    for (const char* name : {".clip.mp4.18c2f1a0b3d4e5f6.qypart", "clip.0123456789ab.qywrite"})
        touch(name);
    for (const char* suffix : {"wav", "system.wav", "mix.wav", "video.mp4"}) {
        touch(".clip." + dead + "." + suffix);
        touch(".clip." + self + "." + suffix);
    }
    // Not a recording's: left alone.
    for (const char* name : {"clip.mp4", ".clip.mp4", "notes.qypart", ".clip.mp4.xyz.qypart",
                             "clip.01234.qywrite", ".clip.wav", "clip.4242.wav"})
        touch(name);
    // A payload a live writer holds.
    const int held = ::open((d / ".live.mp4.1f.qypart").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    EXPECT_EQ(sweep_leftovers(d), 6u);
    ::close(held);
    std::vector<std::string> want = {".clip.mp4", ".clip.mp4.xyz.qypart", ".clip.wav",
                                     ".live.mp4.1f.qypart", "clip.01234.qywrite", "clip.4242.wav",
                                     "clip.mp4", "notes.qypart"};
    for (const char* suffix : {"wav", "system.wav", "mix.wav", "video.mp4"})
        want.push_back(".clip." + self + "." + suffix);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(d), want);
    // Once its writer has let go, the payload goes too.
    EXPECT_EQ(sweep_leftovers(d), 1u);
    EXPECT_FALSE(fs::exists(d / ".live.mp4.1f.qypart"));
}

}  // namespace
}  // namespace qy::capture::video::recorder
