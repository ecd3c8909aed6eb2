// A real recording as the main window asks for one: the helper process gets a
// Record request, its toolbar starts the capture library's recorder at once,
// the length limit stops it, and the answer names a movie ffprobe reads.

#include "app/capture/helper/protocol.hpp"
#include "capture/movie_probe.hpp"
#include "capture/x11/x11_fixtures.hpp"
#include "helper_answer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qy::app::capture::helper {
namespace {

namespace fs = std::filesystem;
using qy::capture::test::Child;

TEST(RecordingHelperX11, ARecordRequestStopsAtItsLengthLimitWithAMovie) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    const fs::path dir = fs::temp_directory_path() / ("qy-record-helper-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "config");

    RecordRequest r;
    r.region = core::IRect{100, 100, 640, 480};
    r.video.fps = 30;
    r.video.countdown = false;
    r.video.max_duration_secs = 2;
    r.output = (dir / "recording.mp4").string();
    r.auto_start = true;
    const fs::path request = dir / "request.json";
    std::ofstream(request) << encode_request(HelperRequest(r));

    ::setenv("QUILLOTYPE_LOG", "off", 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    auto child = Child::spawn({QY_PROGRAM, "--capture-helper", request.string()});
    ASSERT_TRUE(child);
    // The limit ends the recording by itself.
    const HelperResponse answer = read_answer(*child, response::Cancelled{});
    const auto* video = std::get_if<response::Video>(&answer);
    ASSERT_TRUE(video) << encode_response(answer);
    EXPECT_EQ(video->width, 640u);
    EXPECT_EQ(video->height, 480u);
    EXPECT_FALSE(video->has_audio);
    EXPECT_NEAR(video->duration_secs, 2.0, 0.3);
    ASSERT_TRUE(fs::exists(video->path)) << video->path;
    const auto probed = qy::capture::test::ffprobe(video->path);
    EXPECT_EQ(probed.streams, std::vector<std::string>{"video:h264"});
    EXPECT_NEAR(probed.duration, 2.0, 0.3);
    // Nothing but the movie is left beside it.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::path(video->path).parent_path()))
        if (e.is_regular_file() && e.path().extension() != ".json") names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{fs::path(video->path).filename().string()});
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qy::app::capture::helper
