// HEVC copies made by the system's real ffmpeg, checked with ffprobe: the
// video becomes hvc1-tagged 8-bit 4:2:0 HEVC, the audio is copied as it was,
// and a movie without audio transcodes too.

#include "capture/video/ffmpeg.hpp"
#include "capture/video/hevc.hpp"
#include "core/basics/child_process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace qy::capture::test {
namespace {

namespace fs = std::filesystem;

// Gives the chosen entries as key=value lines. When ffprobe cannot run or fails, the fixed text
// returned holds none of the keys the test searches for, so those checks fail and print it.
std::string probe(const fs::path& file, const std::string& stream, const std::string& entries,
                  bool count = false) {
    std::vector<std::string> argv = {"ffprobe", "-v", "error", "-select_streams", stream};
    // nb_read_packets has a value only when ffprobe is told to read through the file and count.
    if (count) argv.push_back("-count_packets");
    for (const std::string& a : std::vector<std::string>{"-show_entries", "stream=" + entries, "-of",
                                                         "default=nw=1"})
        argv.push_back(a);
    argv.push_back(file.string());
    auto done = core::child_process::run(argv);
    return done && done->success() ? done->out : std::string("ffprobe failed");
}

TEST(HevcFfmpeg, TranscodesWithAndWithoutAudio) {
    ::unsetenv("QY_CAPTURE_NO_FFMPEG");
    ::unsetenv("QY_CAPTURE_FFMPEG");
    const auto ffmpeg = video::ffmpeg_path();
    if (!ffmpeg) GTEST_SKIP() << "no ffmpeg";
    // A machine without ffmpeg skips the test, but one whose ffmpeg offers no HEVC fails here.
    ASSERT_TRUE(video::hevc::hevc_available());
    // Debian lists the NVIDIA encoder too, usable or not.
    EXPECT_EQ(video::hevc::ffmpeg_hevc_encoders(*ffmpeg),
              (std::vector<std::string>{"libx265", "hevc_nvenc"}));

    const fs::path dir = fs::temp_directory_path() / ("qy-hevc-real-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const bool audio : {true, false}) {
        SCOPED_TRACE(audio);
        // The space in the first name holds only if each argument reaches ffmpeg whole, not split
        // by a shell.
        const fs::path in = dir / (audio ? "with audio.mp4" : "silent.mp4");
        std::vector<std::string> make = {"-f", "lavfi", "-i", "testsrc2=size=160x96:rate=15:duration=1"};
        if (audio)
            for (const char* a : {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac"})
                make.emplace_back(a);
        // The source is 4:4:4 H.264 on purpose: finding yuv420p and hevc in the copy then proves
        // that the picture was really converted.
        for (const char* a : {"-c:v", "libx264", "-pix_fmt", "yuv444p", "-shortest"}) make.emplace_back(a);
        make.push_back(in.string());
        ASSERT_TRUE(video::run_ffmpeg(*ffmpeg, make));

        // The two rounds also cover both containers, .mp4 and .mov, and a file name that begins
        // with a dash.
        const fs::path out = dir / (audio ? "-out.mp4" : "out.mov");
        auto done = video::hevc::transcode_hevc(in, out);
        ASSERT_TRUE(done) << done.error().to_string();
        const std::string v = probe(out, "v:0", "codec_name,codec_tag_string,pix_fmt");
        EXPECT_NE(v.find("codec_name=hevc"), std::string::npos) << v;
        EXPECT_NE(v.find("codec_tag_string=hvc1"), std::string::npos) << v;
        EXPECT_NE(v.find("pix_fmt=yuv420p"), std::string::npos) << v;
        // Equal codec and packet count show that the audio came through unchanged. For the silent
        // movie no stream matches "a", so ffprobe prints nothing for either file, and the aac
        // check below expects exactly that.
        const std::string a_in = probe(in, "a", "codec_name,nb_read_packets", true);
        const std::string a_out = probe(out, "a", "codec_name,nb_read_packets", true);
        EXPECT_EQ(a_out, a_in);
        EXPECT_EQ(a_in.find("codec_name=aac") != std::string::npos, audio) << a_in;
    }
    // Only the sources and the two copies: no temporaries left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);
    // Two rounds with one source and one copy each make the 4 entries counted above. A failed
    // ASSERT returns before this line, and the folder then stays on disk.
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qy::capture::test
