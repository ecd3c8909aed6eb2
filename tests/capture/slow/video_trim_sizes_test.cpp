// Trimmed export of large and tiny pictures: the output is scaled down to
// what the encoder takes, keeping its orientation, and made at least 16 × 16.

#include "capture/trim_fixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace qy::capture::video::edit {
namespace {

namespace fs = std::filesystem;
using namespace trim_test;
using test::TempDir;

TEST(ExportTrimmedSizes, OutputFitsTheEncoder) {
    TempDir dir;
    // OpenH264 decodes pictures of at most 36,864 macroblocks (level 5.2), so
    // the largest source it reads is 4096 × 2304; larger sizes are covered by
    // the size rule's own table.
    const std::tuple<std::string, fs::path, std::uint32_t, std::uint32_t> cases[] = {
        {"4096 x 2304", test::ffmpeg_movie("trim-big.mp4", {"-f", "lavfi", "-i", "testsrc=size=4096x2304:rate=30:duration=0.1",
                                             "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                             "-level", "5.2"}),
         3840, 2160},
        {"portrait 4K", recording("trim-portrait.mp4", 3, 30, 2160, 3840), 2160, 3840},
        {"10 x 10", test::ffmpeg_movie("trim-tiny.mp4", {"-f", "lavfi", "-i", "testsrc=size=10x10:rate=30:duration=0.1",
                                                    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}),
         16, 16},
    };
    for (const auto& [name, source, w, h] : cases) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(source.empty()) << "ffmpeg could not make the source";
        const fs::path out = dir / (name + ".mp4");
        const auto exported = export_to(source, out, {range(0, 1)});
        ASSERT_TRUE(exported) << exported.error().to_string();
        const mp4::Movie movie = parse(out);
        EXPECT_EQ(movie.video->width, w);
        EXPECT_EQ(movie.video->height, h);
        EXPECT_EQ(probe(out, {"-show_entries", "stream=width,height", "-of", "csv=p=0"}),
                  fmt::format("{},{}\n", w, h));
        expect_clean_decode(out);
    }
}

}  // namespace
}  // namespace qy::capture::video::edit
