// Finding ffmpeg, running it, and the HEVC transcode's choices, with fake
// ffmpeg scripts (through QY_CAPTURE_FFMPEG) that log their arguments and
// succeed or fail as each test asks.

#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "capture/ffmpeg_log.hpp"
#include "capture/video/ffmpeg.hpp"
#include "capture/video/hevc.hpp"
#include "core/basics/file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace qy::capture::test {
namespace {

namespace fs = std::filesystem;
using qy::test::slurp;
using qy::test::write_text;
using video::hevc::transcode_hevc;

// Sets environment variables for one test and puts back what was there.
class Env {
public:
    // A variable that did not exist before is removed, not set to empty, because code that reads
    // it can tell the two apart. The environment belongs to the whole process, so without this one
    // test's settings would leak into the next.
    ~Env() {
        for (const auto& [name, old] : m_saved) {
            if (old)
                ::setenv(name.c_str(), old->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    // Passing nullopt removes the variable. The old value is saved only on the first call for a
    // name: SetUp and then a test may both set QY_CAPTURE_NO_FFMPEG, and a second save would
    // record the fixture's value in place of the caller's.
    void set(const std::string& name, const std::optional<std::string>& value) {
        if (!m_saved.count(name)) {
            // Copied into a string at once, since the pointer from getenv may stop being valid
            // when setenv changes the variable.
            const char* old = std::getenv(name.c_str());
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

private:
    // An entry holding nullopt means the variable was unset at first, which differs from having no
    // entry, where it has not been touched yet.
    std::map<std::string, std::optional<std::string>> m_saved;
};

// The fake: lists both encoders; otherwise logs its arguments one a line
// (then "--") and acts as FAKE_X265 / FAKE_NVENC say for the encoder it is
// given: "ok" writes the output, "noisy" prints 1 MB to standard error and
// exits 1, "kill" ends itself with signal 9, anything else writes a partial
// output, says so on standard error and exits 1.
constexpr const char* k_fake = R"(#!/bin/sh
case " $* " in *" -encoders "*) printf ' V..... libx265  H.265\n V..... hevc_nvenc NVIDIA\n'; exit 0;; esac
for a; do printf '%s\n' "$a"; done >> "$FAKE_LOG"
echo -- >> "$FAKE_LOG"
for a; do out="$a"; done
case " $* " in
  *" libx265 "*) mode="$FAKE_X265" ;;
  *) mode="$FAKE_NVENC" ;;
esac
case "$mode" in
  ok) echo encoded > "$out"; exit 0 ;;
  noisy) head -c 1000000 /dev/zero | tr '\0' e >&2; exit 1 ;;
  kill) kill -9 $$ ;;
  *) echo partial > "$out"; echo "  $mode broke" >&2; exit 1 ;;
esac
)";

// Gives each test its own folder with the fake ffmpeg, its log and a small input. The input need
// not be a real movie, because the fake never reads it.
class Ffmpeg : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep test processes that run at the same time out of
        // each other's folders.
        dir = fs::temp_directory_path() /
              ("qy-hevc-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a folder left by an earlier run that was cut short may still
        // be here.
        fs::remove_all(dir);
        fs::create_directories(dir);
        fake = dir / "ffmpeg";
        write_text(fake, k_fake, true);
        log = dir / "argv.log";
        // Cleared in case the caller's environment has it set, which would hide the fake from
        // ffmpeg_path.
        env.set("QY_CAPTURE_NO_FFMPEG", std::nullopt);
        env.set("QY_CAPTURE_FFMPEG", fake.string());
        // The script appends to the file this variable names, which reaches it through the
        // inherited environment.
        env.set("FAKE_LOG", log.string());
        input = dir / "in.mp4";
        write_text(input, "source movie");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Each run's arguments.
    std::vector<std::vector<std::string>> runs() const { return logged_runs(log); }
    // Everything in the folder but the fake and its log.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            // What remains includes any temporary output an encode forgot, so comparing this list
            // also checks the cleaning up.
            if (name != "ffmpeg" && name != "argv.log") out.push_back(name);
        }
        // directory_iterator promises no order, so the names are sorted before tests compare them.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Being a member, it restores the environment when the fixture is destroyed, which is after
    // TearDown has run.
    Env env;
    fs::path dir, fake, log, input;
};

TEST_F(Ffmpeg, EnvironmentDecidesFirst) {
    using video::ffmpeg_path;
    // Hidden by anything but empty or "0".
    for (const char* v : {"1", "yes", "00"}) {
        // The value is compared as text and not as a number, so "00" hides ffmpeg although it is
        // numerically zero.
        env.set("QY_CAPTURE_NO_FFMPEG", v);
        EXPECT_EQ(ffmpeg_path(), std::nullopt) << v;
    }
    for (const char* v : {"0", ""}) {
        env.set("QY_CAPTURE_NO_FFMPEG", v);
        EXPECT_EQ(ffmpeg_path(), fake) << v;
    }
    env.set("QY_CAPTURE_NO_FFMPEG", std::nullopt);

    // A named ffmpeg that is no file gives none, even with one on PATH.
    env.set("PATH", dir.string());
    fs::create_directories(dir / "folder");
    // The folder on PATH does hold an executable ffmpeg, so a search would find it. Once the
    // variable is set its value is final, and that includes the empty string, the last of the
    // three.
    for (const fs::path& named : {dir / "folder", dir / "missing", fs::path()}) {
        env.set("QY_CAPTURE_FFMPEG", named.string());
        EXPECT_EQ(ffmpeg_path(), std::nullopt) << named;
    }
    // Links are followed, and the path comes back absolute.
    fs::create_symlink(fake, dir / "link");
    fs::current_path(dir);
    env.set("QY_CAPTURE_FFMPEG", "link");
    // The relative name is resolved against the current folder, and the link's own path comes
    // back, not that of the file it points to.
    EXPECT_EQ(ffmpeg_path(), dir / "link");
    // The current folder belongs to the process, so it is moved out of dir before TearDown deletes
    // it.
    fs::current_path(fs::temp_directory_path());
}

TEST_F(Ffmpeg, SearchesPathThenTheFixedFolders) {
    // The order of this list is the order of the search, whatever the folder names suggest.
    std::vector<fs::path> fixed;
    for (const char* name : {"homebrew", "local", "opt-local", "usr-bin"}) {
        fixed.push_back(dir / name);
        fs::create_directories(fixed.back());
    }
    const fs::path on_path = dir / "on-path";
    fs::create_directories(on_path);
    // An empty file will do, because find_ffmpeg is only asked where the program is and nothing
    // here runs it.
    const auto put = [](const fs::path& folder) { write_text(folder / "ffmpeg", "", true); };

    // The programs are added from the lowest priority to the highest, so each new one must take
    // over the answer: folder 3 alone, then 1 ahead of 2 and 3, then 0, and last the one on PATH
    // ahead of all the fixed folders.
    put(fixed[3]);
    EXPECT_EQ(video::find_ffmpeg(std::nullopt, fixed), fixed[3] / "ffmpeg");
    put(fixed[2]);
    put(fixed[1]);
    EXPECT_EQ(video::find_ffmpeg(std::nullopt, fixed), fixed[1] / "ffmpeg");
    put(fixed[0]);
    EXPECT_EQ(video::find_ffmpeg(std::nullopt, fixed), fixed[0] / "ffmpeg");
    put(on_path);
    // The first entry does not exist yet, so the search has to pass over it and go on to the
    // second.
    const std::string path_var = (dir / "nothing").string() + ":" + on_path.string();
    EXPECT_EQ(video::find_ffmpeg(path_var, fixed), on_path / "ffmpeg");
    // A folder named ffmpeg is not the program.
    fs::create_directories(dir / "nothing" / "ffmpeg");
    EXPECT_EQ(video::find_ffmpeg(path_var, fixed), on_path / "ffmpeg");
    // An empty entry is the current folder.
    fs::current_path(on_path);
    // The leading colon makes an empty first entry, which the change of folder has turned into
    // on_path. The answer still comes back as an absolute path.
    EXPECT_EQ(video::find_ffmpeg(":" + (dir / "nothing").string(), fixed), on_path / "ffmpeg");
    fs::current_path(fs::temp_directory_path());
    // With no PATH and no fixed folders there is nowhere to look, and the answer is empty.
    EXPECT_EQ(video::find_ffmpeg(std::nullopt, {}), std::nullopt);
}

TEST_F(Ffmpeg, ProbeMatchesWholeWordsOnly) {
    const fs::path longer = dir / "longer";
    // Near misses: one name has a letter after it, one a digit, and the last is in brackets, which
    // count as part of the word because only spaces separate words.
    write_text(longer, "#!/bin/sh\necho ' V..... libx265x  hevc_nvenc2 (libx265)'\n", true);
    EXPECT_TRUE(video::hevc::probe_hevc_encoders(longer).empty());
    const fs::path odd = dir / "odd";
    // Unicode spaces separate words too.
    write_text(odd, "#!/bin/sh\nprintf 'x\\342\\200\\202hevc_nvenc\\302\\240y\\n'\n", true);
    // The name stands between two such spaces, with x and y on the far sides. Splitting on ASCII
    // blanks alone would see one long word and find nothing.
    EXPECT_EQ(video::hevc::probe_hevc_encoders(odd), std::vector<std::string>{"hevc_nvenc"});
    EXPECT_EQ(video::hevc::probe_hevc_encoders(fake),
              (std::vector<std::string>{"libx265", "hevc_nvenc"}));
    // A program that cannot be started gives an empty list, the same as one that lists no HEVC
    // encoder.
    EXPECT_TRUE(video::hevc::probe_hevc_encoders(dir / "missing").empty());
}

TEST_F(Ffmpeg, FallsBackToTheSecondEncoder) {
    // The value is none of the script's special words, so the fake takes its last branch: it
    // writes a partial output, prints "x265 broke" and exits 1.
    env.set("FAKE_X265", "x265");
    env.set("FAKE_NVENC", "ok");
    qy::test::LogCapture captured;
    const fs::path out = dir / "out.mp4";
    ASSERT_TRUE(transcode_hevc(input, out));
    EXPECT_EQ(slurp(out), "encoded\n");
    // The partial file of the failed first run is gone, and so is the temporary of the second.
    EXPECT_EQ(files(), (std::vector<std::string>{"in.mp4", "out.mp4"}));
    const std::string text = captured.text();
    const std::string warning =
        "HEVC encoder libx265 failed: ffmpeg exited with exit status 1: x265 broke";
    EXPECT_NE(text.find(warning), std::string::npos) << text;
    // Searches on from just past the start of the first warning, so a second encoder warning would
    // be found. The encoder that succeeds logs none.
    EXPECT_EQ(text.find("HEVC encoder", text.find(warning) + 1), std::string::npos) << text;

    // The exact argument lists; the output is a temporary with the target's
    // extension, beside it.
    const auto all = runs();
    // Listing the encoders also runs the fake, but that branch exits before it logs, so only the
    // two encodes are counted.
    ASSERT_EQ(all.size(), 2u);
    // The question mark in 0:a? makes the audio optional, so a silent movie does not fail. The
    // list ends with -c:v because each encoder's own options begin with its name.
    const std::vector<std::string> head = {"-y", "-hide_banner", "-nostdin", "-loglevel", "error",
                                           "-protocol_whitelist", "file", "-i", input.string(),
                                           "-map", "0:v:0", "-map", "0:a?", "-c:v"};
    // The hvc1 tag is the one Apple's players accept for HEVC, and faststart moves the index to
    // the front so that playback can begin before the whole file is read.
    const std::vector<std::string> tail = {"-pix_fmt", "yuv420p", "-tag:v", "hvc1", "-c:a", "copy",
                                           "-movflags", "+faststart"};
    const std::vector<std::vector<std::string>> options = {
        {"libx265", "-preset", "fast", "-crf", "26", "-x265-params", "log-level=error"},
        {"hevc_nvenc", "-preset", "p5", "-cq", "28"}};
    for (std::size_t r = 0; r < 2; ++r) {
        std::vector<std::string> expected = head;
        expected.insert(expected.end(), options[r].begin(), options[r].end());
        expected.insert(expected.end(), tail.begin(), tail.end());
        std::vector<std::string> got = all[r];
        // One more than the fixed arguments: the output path comes last and its name is not known
        // beforehand, so it is taken off and checked by itself.
        ASSERT_EQ(got.size(), expected.size() + 1);
        const fs::path temp = got.back();
        got.pop_back();
        EXPECT_EQ(got, expected);
        EXPECT_EQ(temp.parent_path(), dir);
        EXPECT_EQ(temp.extension(), ".mp4");
        // Encoding beside the target and not into it is what keeps an existing file whole when an
        // encoder fails.
        EXPECT_NE(temp, out);
    }
}

TEST_F(Ffmpeg, BothFailingKeepsTheExistingTarget) {
    env.set("FAKE_X265", "x265");
    env.set("FAKE_NVENC", "nvenc");
    const fs::path out = dir / "out.mov";
    write_text(out, "the user's own movie");
    auto r = transcode_hevc(input, out);
    ASSERT_FALSE(r);
    // Both failures are reported, in the order in which the encoders were tried. The two blanks
    // the script prints before its message have been trimmed.
    EXPECT_EQ(r.error().to_string(),
              "H.265 encoding failed: libx265: ffmpeg exited with exit status 1: x265 broke; "
              "hevc_nvenc: ffmpeg exited with exit status 1: nvenc broke");
    EXPECT_EQ(slurp(out), "the user's own movie");
    EXPECT_EQ(files(), (std::vector<std::string>{"in.mp4", "out.mov"}));

    // Without an existing target, nothing is left either.
    fs::remove(out);
    EXPECT_FALSE(transcode_hevc(input, out));
    EXPECT_EQ(files(), std::vector<std::string>{"in.mp4"});
}

TEST_F(Ffmpeg, NoFfmpegMeansNoEncoder) {
    // Wins over QY_CAPTURE_FFMPEG, which SetUp has already pointed at the working fake.
    env.set("QY_CAPTURE_NO_FFMPEG", "1");
    auto r = transcode_hevc(input, dir / "out.mp4");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "no H.265 encoder available (install ffmpeg with libx265)");
    EXPECT_FALSE(video::hevc::hevc_available());
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(Ffmpeg, OneFileUnderTwoNamesIsRefused) {
    fs::create_directories(dir / "sub");
    fs::create_symlink(input, dir / "link.mp4");
    fs::create_hard_link(input, dir / "hard.mp4");
    fs::current_path(dir);
    // Comparing paths as text would catch only the first pair. The next ones need dots, relative
    // names and links resolved. The hard link has a real path of its own, so there only the
    // identity of the file itself gives it away.
    const std::vector<std::pair<fs::path, fs::path>> cases = {
        {input, input},
        {input, dir / "." / "in.mp4"},
        {input, dir / "sub" / ".." / "in.mp4"},
        {"in.mp4", input},
        {input, dir / "link.mp4"},
        {dir / "hard.mp4", input},
    };
    for (const auto& [a, b] : cases) {
        auto r = transcode_hevc(a, b);
        ASSERT_FALSE(r) << a << " " << b;
        EXPECT_EQ(r.error().to_string(), "input and output must differ");
    }
    fs::current_path(fs::temp_directory_path());
    // No log means that no encode was started: the refusal comes before the input could be
    // overwritten.
    EXPECT_FALSE(fs::exists(log));
    EXPECT_EQ(slurp(input), "source movie");
}

TEST_F(Ffmpeg, RunReportsStatusSignalAndBoundedErrors) {
    // A megabyte is more than a pipe usually holds, so the error output has to be read while the
    // child is still running, or the child would block on its write and never exit. Only a bounded
    // piece is kept for the message.
    env.set("FAKE_X265", "noisy");
    auto noisy = video::run_ffmpeg(fake, {"-c:v", "libx265", (dir / "o.mp4").string()});
    ASSERT_FALSE(noisy);
    const std::string m = noisy.error().to_string();
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(m.rfind("ffmpeg exited with exit status 1: eeee", 0), 0u) << m.substr(0, 80);
    EXPECT_LE(m.size(), 4200u);

    env.set("FAKE_X265", "kill");
    auto killed = video::run_ffmpeg(fake, {"-c:v", "libx265", (dir / "o.mp4").string()});
    ASSERT_FALSE(killed);
    // The script kills itself before printing anything, so nothing follows the colon. A signal is
    // reported as such and not as an exit status.
    EXPECT_EQ(killed.error().to_string(), "ffmpeg exited with signal 9: ");

    env.set("FAKE_X265", "ok");
    EXPECT_TRUE(video::run_ffmpeg(fake, {"-c:v", "libx265", (dir / "o.mp4").string()}));

    auto missing = video::run_ffmpeg(dir / "missing", {});
    ASSERT_FALSE(missing);
    // A program that never started has its own prefix and the system's error text, with no exit
    // status.
    EXPECT_EQ(missing.error().to_string(), "running ffmpeg: No such file or directory");
}

}  // namespace
}  // namespace qy::capture::test
