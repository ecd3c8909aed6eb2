// Saving a video (copy, trimmed, H.265 through ffmpeg) and exporting a GIF:
// what lands on disk, read back with ffprobe and giflib, what is left of
// temporaries, and the one job every worker sends.

#include "app/video/save_video.hpp"
#include "app/video/video_doc.hpp"
#include "video_fixtures.hpp"
#include "support/regex.hpp"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <fstream>
#include <thread>

namespace qy::app::video_tab::test {
namespace {

using qy::capture::video::edit::trim_test::probe;
using qy::capture::video::edit::trim_test::range;
using qy::capture::video::edit::trim_test::ten_seconds;

// The cases compare this listing whole, with the expected names written in alphabetical order, so
// any extra name it returns fails them just as a missing one does.
std::vector<std::string> names_in(const fs::path& dir) {
    return qy::capture::video::edit::trim_test::names_in(dir);
}

// stat follows symbolic links, so a link gives the inode of its target. A failed stat is recorded
// without stopping the case, and the zeroed struct then yields 0.
ino_t inode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_ino;
}

// With csv=p=0 ffprobe prints the bare number and a newline; stod stops at the newline, and throws
// when there is no number at all.
double probed_duration(const fs::path& movie) {
    return std::stod(probe(movie, {"-show_entries", "format=duration", "-of", "csv=p=0"}));
}

// [SECTION] Plain and trimmed H.264

TEST(SaveVideo, WithoutCutsIsACopyWithTheSourcesPermissions) {
    Scratch scratch;
    const fs::path source = scratch / "clip.mp4";
    fs::copy_file(ten_seconds(), source);
    // Mode 0640 differs from the 0644 that a new file gets under the common umask 022, so the
    // permission check below can tell a carried-over mode from a default one.
    fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const fs::path target = scratch / "copy.mp4";
    // The target exists beforehand, so the save has to replace both its contents and its mode.
    std::ofstream(target) << "an older file";
    ASSERT_TRUE(save_video(source, target, std::nullopt, false));
    EXPECT_EQ(bytes_of(target), bytes_of(source));
    EXPECT_EQ(fs::status(target).permissions(), fs::status(source).permissions());
    EXPECT_EQ(names_in(scratch.dir()), (std::vector<std::string>{"clip.mp4", "copy.mp4"}));
}

TEST(SaveVideo, OntoItselfWithoutCutsLeavesTheFile) {
    Scratch scratch;
    const fs::path source = scratch / "clip.mp4";
    fs::copy_file(ten_seconds(), source);
    fs::create_symlink(source, scratch / "link.mp4");
    // A hard link has a path of its own and resolves to itself, so comparing paths, even resolved
    // ones, cannot show that it is the source; only the file's identity can.
    fs::create_hard_link(source, scratch / "hard.mp4");
    const auto before = bytes_of(source);
    // Replacing the source by an identical copy would leave the bytes equal but change the inode,
    // so both are compared after each save.
    const ino_t inode = inode_of(source);
    const fs::path spellings[] = {source, scratch.dir() / "." / "clip.mp4", scratch / "link.mp4",
                                  scratch / "hard.mp4"};
    for (const fs::path& target : spellings) {
        SCOPED_TRACE(target.string());
        const auto saved = save_video(source, target, std::nullopt, false);
        ASSERT_TRUE(saved) << saved.error().to_string();
        EXPECT_EQ(bytes_of(source), before);
        EXPECT_EQ(inode_of(source), inode) << "not even replaced by a copy";
    }
    // Renaming a new file over the link would have turned it into a regular file.
    EXPECT_TRUE(fs::is_symlink(scratch / "link.mp4"));
    EXPECT_EQ(names_in(scratch.dir()), (std::vector<std::string>{"clip.mp4", "hard.mp4", "link.mp4"}));
}

TEST(SaveVideo, CutsAreLeftOutOfTheNewMovie) {
    Scratch scratch;
    VideoDoc doc = VideoDoc::open(ten_seconds(), std::nullopt);
    // The cuts take 2 s and 1 s out of ten, which leaves 0–2, 4–6 and 7–10: about 7 s in the saved
    // movie.
    doc.cuts = {{2, 4}, {6, 7}};
    const fs::path target = scratch / "cut.mp4";
    const auto saved = save_video(doc.path, target, doc.kept_ranges(), false);
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_NEAR(probed_duration(target), doc.kept_length(), 0.04);
    EXPECT_EQ(names_in(scratch.dir()), std::vector<std::string>{"cut.mp4"});
}

TEST(SaveVideo, AMissingSourceFailsAndLeavesTheTarget) {
    Scratch scratch;
    const fs::path target = scratch / "keep.mp4";
    std::ofstream(target) << "keep me";
    // Without ranges the save is a plain copy, with them a trim. Both routes must name the missing
    // source in the error and leave the target as it was, so the target is read once after both.
    for (const bool cut : {false, true}) {
        std::optional<std::vector<TimeRange>> kept;
        if (cut) kept = std::vector{range(0, 1)};
        const auto saved = save_video(scratch / "gone.mp4", target, kept, false);
        ASSERT_FALSE(saved);
        EXPECT_NE(saved.error().to_string().find("gone.mp4"), std::string::npos) << saved.error().to_string();
    }
    std::ifstream in(target);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "keep me");
    EXPECT_EQ(names_in(scratch.dir()), std::vector<std::string>{"keep.mp4"});
}

// [SECTION] H.265

TEST(SaveVideo, HevcTemporaryNames) {
    const std::string pid = std::to_string(::getpid());
    // Only the last extension counts and its case is kept: a.b.mkv gives .mkv and clip.MOV gives
    // .MOV. A name without an extension, a leading dot alone, a trailing dot and an extension that
    // is not valid UTF-8 all fall back to .mp4. The directory stays the target's own.
    const struct {
        const char* target;
        std::uint64_t n;
        std::string temp;
    } cases[] = {
        {"/out/clip.mp4", 0, "/out/.qy-save-" + pid + ".0.mp4"},
        {"/out/clip.MOV", 3, "/out/.qy-save-" + pid + ".3.MOV"},
        {"/out/a.b.mkv", 1, "/out/.qy-save-" + pid + ".1.mkv"},
        {"/out/clip", 2, "/out/.qy-save-" + pid + ".2.mp4"},
        {"/out/.hidden", 2, "/out/.qy-save-" + pid + ".2.mp4"},
        {"/out/clip.", 2, "/out/.qy-save-" + pid + ".2.mp4"},
        {"/out/clip.\xff", 2, "/out/.qy-save-" + pid + ".2.mp4"},
    };
    for (const auto& c : cases) EXPECT_EQ(hevc_temporary(c.target, c.n).string(), c.temp) << c.target;
}

// ffmpeg behind a script that notes each run's input and whether it exists,
// so the H.265 temporary can be seen while it is in use.
class HevcSave : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qy::test::have_tool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
        wrapper = scratch / "ffmpeg";
        // The script looks for the argument after each -i and appends it to inputs.log, with
        // "missing " in front if no such file exists at that moment. With QY_TEST_FFMPEG_FAILS
        // set, runs that have an input then exit with 1, while runs without one still reach the
        // real program. That one is called by its absolute path, so the script cannot end up
        // calling itself.
        std::ofstream(wrapper) << "#!/bin/sh\n"
                                  "prev=\n"
                                  "for a; do [ \"$prev\" = -i ] && { [ -f \"$a\" ] && echo \"$a\" || echo \"missing $a\"; } >> \""
                               << (scratch / "inputs.log").string()
                               << "\"; prev=$a; done\n"
                                  "case \" $* \" in *\" -i \"*) [ -n \"$QY_TEST_FFMPEG_FAILS\" ] && exit 1;; esac\n"
                                  "exec /usr/bin/ffmpeg \"$@\"\n";
        fs::permissions(wrapper, fs::perms::owner_all);
        const char* old = std::getenv("QY_CAPTURE_FFMPEG");
        // The value is copied because the pointer from getenv may no longer be valid once setenv
        // changes the variable.
        saved_env = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("QY_CAPTURE_FFMPEG", wrapper.c_str(), 1);
        ::unsetenv("QY_TEST_FFMPEG_FAILS");
        // Outputs get a directory of their own, so the script and its log never show up in the
        // listings that look for leftovers.
        out = scratch / "out";
        fs::create_directories(out);
    }
    // The environment belongs to the whole process, so without this later cases would run the
    // script of a scratch directory that is gone.
    void TearDown() override {
        ::unsetenv("QY_TEST_FFMPEG_FAILS");
        if (saved_env)
            ::setenv("QY_CAPTURE_FFMPEG", saved_env->c_str(), 1);
        else
            ::unsetenv("QY_CAPTURE_FFMPEG");
    }
    // Gives one line per input handed to ffmpeg. If no run had an input the log does not exist,
    // the stream fails to open and the result is empty, which is how a case shows that no
    // transcode was started.
    std::vector<std::string> inputs() const {
        std::vector<std::string> lines;
        std::ifstream in(scratch / "inputs.log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The text is returned as ffprobe prints it, newline included, so callers compare with
    // "hevc\n".
    std::string codec_of(const fs::path& movie) const {
        return probe(movie, {"-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of", "csv=p=0"});
    }

    Scratch scratch;
    fs::path wrapper, out;
    // Empty means the variable was not set before, and TearDown then removes it instead of setting
    // it to an empty string.
    std::optional<std::string> saved_env;
};

TEST_F(HevcSave, WithCutsGoesThroughARemovedTemporary) {
    const fs::path target = out / "clip.mp4";
    const auto saved = save_video(ten_seconds(), target, std::vector{range(1, 3)}, true);
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_EQ(codec_of(target), "hevc\n");
    EXPECT_NEAR(probed_duration(target), 2, 0.04);
    const auto seen = inputs();
    ASSERT_EQ(seen.size(), 1u);
    // A bare path in the log, without "missing ", means the trimmed temporary existed when ffmpeg
    // started. The process id is fixed, but the number after it is left open.
    const std::string temp = out.string() + "/\\.qy-save-" + std::to_string(::getpid()) + "\\.[0-9]+\\.mp4";
    EXPECT_TRUE(qy::test::regex_match(seen[0], temp)) << seen[0];
    EXPECT_EQ(names_in(out), std::vector<std::string>{"clip.mp4"}) << "the temporary is gone";
}

TEST_F(HevcSave, AFailedTranscodeStillRemovesTheTemporary) {
    std::ofstream(out / "kept.mp4") << "older";
    ::setenv("QY_TEST_FFMPEG_FAILS", "1", 1);
    const auto saved = save_video(ten_seconds(), out / "kept.mp4", std::vector{range(0, 1)}, true);
    ASSERT_FALSE(saved);
    // The script logs an input before it fails, so each failed attempt still leaves a line. Two
    // lines are two attempts, and the older target must survive both.
    EXPECT_EQ(inputs().size(), 2u) << "both encoders were tried on the temporary";
    EXPECT_EQ(bytes_of(out / "kept.mp4"), (std::vector<std::uint8_t>{'o', 'l', 'd', 'e', 'r'}));
    EXPECT_EQ(names_in(out), std::vector<std::string>{"kept.mp4"});
}

TEST_F(HevcSave, WithoutCutsOntoItselfIsRefused) {
    const fs::path source = out / "clip.mp4";
    fs::copy_file(ten_seconds(), source);
    const auto before = bytes_of(source);
    // The plain copy accepts its own source as a target and does nothing, but the H.265 route has
    // to refuse it. The extra "." makes the two paths differ as text although they name one file.
    const auto saved = save_video(source, out / "." / "clip.mp4", std::nullopt, true);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().to_string(), "input and output must differ");
    EXPECT_EQ(bytes_of(source), before);
    EXPECT_TRUE(inputs().empty()) << "ffmpeg never ran";
}

TEST_F(HevcSave, TwoSavesAtOnceUseTheirOwnTemporaries) {
    model::JobChannel channel;
    WakeCounter wakes;
    for (const char* name : {"a.mp4", "b.mp4"})
        start_save_worker({model::send_video_saved(channel.sender()), ten_seconds(), out / name, std::vector{range(0, 2)}, wakes.wake(), true});
    ASSERT_TRUE(wakes.wait_for(2, 300));
    auto results = saved_results(channel);
    // The two workers may finish in either order, so the results are sorted before they are
    // compared.
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector{(out / "a.mp4").string(), (out / "b.mp4").string()}));
    const auto seen = inputs();
    ASSERT_EQ(seen.size(), 2u);
    // Both saves share the process id, the directory and the extension, so only the number in the
    // temporary's name can keep them apart. With one shared name, either worker could overwrite or
    // remove the other's input.
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"a.mp4", "b.mp4"}));
}

// [SECTION] GIF

struct GifRead {
    int width = 0, height = 0;
    // In hundredths of a second, the unit GIF stores; ten seconds add up to 1000.
    std::vector<int> delays;
    std::vector<std::int64_t> numbers;  // of frames covering the whole picture
};

// A file that cannot be opened is recorded as a failure and gives an empty result, so the caller
// goes on to its own checks instead of crashing.
GifRead read_gif(const fs::path& path) {
    GifRead out;
    int err = 0;
    GifFileType* g = DGifOpenFileName(path.c_str(), &err);
    if (!g) {
        ADD_FAILURE() << "cannot open " << path << ": " << GifErrorString(err);
        return out;
    }
    EXPECT_EQ(DGifSlurp(g), GIF_OK) << GifErrorString(g->Error);
    out.width = g->SWidth;
    out.height = g->SHeight;
    for (int i = 0; i < g->ImageCount; ++i) {
        GraphicsControlBlock gcb{};
        // Only images with a graphics control block add a delay, so the size of the list counts
        // those and not simply all images.
        if (DGifSavedExtensionToGCB(g, i, &gcb) == GIF_OK) out.delays.push_back(gcb.DelayTime);
    }
    // Closing frees everything giflib read, so the sizes and delays are copied out before this.
    DGifCloseFile(g, &err);
    return out;
}

int sum(const std::vector<int>& v) { return std::accumulate(v.begin(), v.end(), 0); }

TEST(GifPlan, FramesDelaysAndSizes) {
    std::vector<std::uint64_t> times;  // 30 fps in 30000 ticks a second
    for (std::uint64_t i = 0; i < 300; ++i) times.push_back(i * 1000);
    // At 12 frames a second each frame lasts 8.33 hundredths. Rounding the running end times gives
    // 8, 17, 25, 33, 42 and 50, hence delays of 8, 9, 8, 8, 9, 8. Rounding each delay by itself
    // would give 120 × 8 = 960 and play the ten seconds too fast.
    const auto whole = plan_gif(0, 10, 12, times, 30000);
    ASSERT_EQ(whole.size(), 120u);
    int total = 0;
    std::vector<int> first;
    for (const GifFrame& f : whole) total += f.delay;
    for (std::size_t k = 0; k < 6; ++k) first.push_back(whole[k].delay);
    EXPECT_EQ(total, 1000);
    EXPECT_EQ(first, (std::vector{8, 9, 8, 8, 9, 8}));
    EXPECT_EQ(whole[1].frame, 2u) << "1/12 s shows frame 2 (2.5 rounded down)";
    // The last frame starts at 119/12 = 9.917 s, which is 297.5 source frames, rounded down to
    // 297.
    EXPECT_EQ(whole[119].frame, 297u);

    // The frames start at 2.0 s and 2.083 s. The second is cut off by the end of the range, so it
    // gets the 2 hundredths left of 10.
    const auto tenth = plan_gif(2.0, 2.1, 12, times, 30000);
    ASSERT_EQ(tenth.size(), 2u);
    EXPECT_EQ(tenth[0].delay, 8);
    EXPECT_EQ(tenth[1].delay, 2);
    EXPECT_EQ(tenth[0].frame, 60u);

    EXPECT_EQ(plan_gif(0, 0.2, gif_frame_rate(60), times, 30000).size(), 10u);
    EXPECT_EQ(plan_gif(0, 0.001, 12, times, 30000).size(), 1u) << "at least one frame";
    // Before the first frame's time: frame 0.
    EXPECT_EQ(plan_gif(0, 1, 5, std::vector<std::uint64_t>{500, 1500}, 1000)[0].frame, 0u);

    // The rate is held between 1 and 50; at 50 a frame lasts 2 hundredths of a second.
    const struct {
        std::uint32_t in, out;
    } rates[] = {{0, 1}, {1, 1}, {12, 12}, {50, 50}, {60, 50}};
    for (const auto& r : rates) EXPECT_EQ(gif_frame_rate(r.in), r.out) << r.in;

    // A maximum of 0 means no limit, and smaller videos are not enlarged. The height follows the
    // width, 1080 × 800 / 1920 = 450, but never drops below 1: 1000 × 1 at width 10 would
    // otherwise have a height of 0.01.
    const struct {
        std::uint32_t max, w, h, gw, gh;
    } sizes[] = {{800, 1920, 1080, 800, 450}, {800, 640, 360, 640, 360}, {0, 1920, 1080, 1920, 1080},
                 {800, 800, 600, 800, 600},   {10, 1000, 1, 10, 1},       {1, 3, 2, 1, 1}};
    for (const auto& s : sizes)
        EXPECT_EQ(gif_size(s.max, s.w, s.h), std::pair(s.gw, s.gh)) << s.max << " " << s.w << "x" << s.h;
}

TEST(GifExport, WholeVideoAndSelections) {
    Scratch scratch;
    const fs::path whole = scratch / "whole.gif";
    auto made = export_gif(ten_seconds(), whole, {});
    ASSERT_TRUE(made) << made.error().to_string();
    const GifRead all = read_gif(whole);
    EXPECT_EQ(all.width, 64);
    EXPECT_EQ(all.height, 48);
    EXPECT_EQ(all.delays.size(), 120u) << "every frame differs, so none merged";
    EXPECT_EQ(sum(all.delays), 1000);

    GifSettings tenth;
    tenth.range = range(2.0, 2.1);
    const fs::path short_gif = scratch / "tenth.gif";
    made = export_gif(ten_seconds(), short_gif, tenth);
    ASSERT_TRUE(made) << made.error().to_string();
    EXPECT_EQ(read_gif(short_gif).delays, (std::vector{8, 2}));

    GifSettings past_end;
    past_end.range = range(12, 14);  // limited to the duration: empty
    GifSettings at_end;
    // Starts exactly at the end of the video, so limiting it to the duration leaves 10 to 10,
    // which counts as empty too.
    at_end.range = range(10, 11);
    for (const GifSettings& s : {past_end, at_end}) {
        // Written afresh for each range, so each failure is shown to leave an existing file alone.
        std::ofstream(scratch / "kept.gif") << "older";
        made = export_gif(ten_seconds(), scratch / "kept.gif", s);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().to_string(), "empty GIF range");
        EXPECT_EQ(bytes_of(scratch / "kept.gif"), (std::vector<std::uint8_t>{'o', 'l', 'd', 'e', 'r'}));
    }
}

TEST(GifExport, WideVideosAreScaledToTheMaximumWidth) {
    Scratch scratch;
    GifSettings s;
    // Limited to 50, this plans five frames for 0.1 s, showing source frames 0, 0, 1, 1 and 2.
    // Only the sum of the delays is checked below, as it stays 10 whether or not equal neighbours
    // are merged.
    s.fps = 60;
    const fs::path gif = scratch / "wide.gif";
    const auto made = export_gif(numbered_movie("gif-1080p.mp4", 3, 30, 1920, 1080), gif, s);
    ASSERT_TRUE(made) << made.error().to_string();
    const GifRead read = read_gif(gif);
    EXPECT_EQ(read.width, 800);
    EXPECT_EQ(read.height, 450);
    EXPECT_EQ(sum(read.delays), 10) << "0.1 s";
}

// [SECTION] Workers

TEST(VideoWorkers, EachSendsExactlyOneJob) {
    Scratch scratch;
    model::JobChannel channel;
    WakeCounter wakes;
    GifSettings empty;
    empty.range = range(20, 30);
    start_save_worker({model::send_video_saved(channel.sender()), ten_seconds(), scratch / "copy.mp4", std::nullopt, wakes.wake(), false});
    // wait_for takes the total number of wakes so far. Waiting before the next start fixes the
    // order of the jobs in the channel, which the indexed checks below rely on.
    ASSERT_TRUE(wakes.wait_for(1));
    start_save_worker({model::send_video_saved(channel.sender()), scratch / "gone.mp4", scratch / "x.mp4", std::nullopt, wakes.wake(), false});
    ASSERT_TRUE(wakes.wait_for(2));
    start_gif_worker({model::send_video_saved(channel.sender()), ten_seconds(), scratch / "a.gif", GifSettings{}, wakes.wake()});
    ASSERT_TRUE(wakes.wait_for(3));
    start_gif_worker({model::send_video_saved(channel.sender()), ten_seconds(), scratch / "b.gif", empty, wakes.wake()});
    ASSERT_TRUE(wakes.wait_for(4));

    const auto results = saved_results(channel);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0], (scratch / "copy.mp4").string());
    // rfind with position 0 tests for a prefix, which leaves the rest of the message open.
    EXPECT_EQ(results[1].rfind("failed: reading " + (scratch / "gone.mp4").string(), 0), 0u) << results[1];
    EXPECT_EQ(results[2], (scratch / "a.gif").string());
    EXPECT_EQ(results[3], "failed: empty GIF range");
    EXPECT_TRUE(fs::exists(scratch / "a.gif"));
    EXPECT_FALSE(fs::exists(scratch / "b.gif"));
}

TEST(VideoWorkers, AJobForAnAppThatIsGoneIsDropped) {
    Scratch scratch;
    WakeCounter wakes;
    // The channel is destroyed when the lambda returns, so the sender that comes out has nobody
    // left to receive from it.
    model::JobChannel::Sender orphan = [] {
        model::JobChannel channel;
        return channel.sender();
    }();
    // Called directly rather than started, so the wake count and the file can be checked right
    // after it, without waiting. The undeliverable result must stop neither the save nor the wake.
    run_save_worker({model::send_video_saved(orphan), ten_seconds(), scratch / "copy.mp4", std::nullopt, wakes.wake(), false});
    EXPECT_EQ(wakes.count(), 1);
    EXPECT_TRUE(fs::exists(scratch / "copy.mp4"));
}

}  // namespace
}  // namespace qy::app::video_tab::test
