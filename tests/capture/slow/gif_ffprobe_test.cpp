// ffmpeg's reading of a written GIF: as many frames as were written, at the
// logical screen size.

#include "capture/gif.hpp"
#include "support/run_tool.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace qy::capture::test {
namespace {

namespace fs = std::filesystem;

std::string run(const std::string& command) { return qy::test::shell_output(command); }

TEST(GifFfprobe, CountsTheWrittenFrames) {
    // The process id in the name keeps two runs of the test at once from writing the same file.
    const fs::path path = fs::temp_directory_path() / ("qy-gif-probe-" + std::to_string(::getpid()) + ".gif");
    gif::GifWriter w = QY_MUST(gif::GifWriter::create(path, 64, 48, true, true));
    core::RgbaImage img = QY_MUST(core::RgbaImage::create(64, 48));
    for (int k = 0; k < 7; ++k) {
        // Red moves by 30 with each k, so neighbouring pictures differ and cannot be merged. The
        // cast wraps at 256: x = 63, k = 6 gives 252 + 180 = 432, stored as 176.
        for (std::uint32_t y = 0; y < 48; ++y)
            for (std::uint32_t x = 0; x < 64; ++x)
                img.set_pixel(x, y, {std::uint8_t(x * 4 + k * 30), std::uint8_t(y * 5), 90, 255});
        QY_MUST(w.add_frame(img, 10));
        if (k == 3) QY_MUST(w.add_frame(img, 10));  // merged into the frame before
    }
    QY_MUST(std::move(w).finish());
    // The option -count_frames makes ffprobe decode the whole stream and report how many frames it
    // read. Eight pictures were added, but the repeat at k = 3 must not count, hence 7 below.
    const std::string out = run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=nb_read_frames,width,height -of default=nw=1 '" +
                                path.string() + "'");
    fs::remove(path);
    EXPECT_NE(out.find("width=64"), std::string::npos) << out;
    EXPECT_NE(out.find("height=48"), std::string::npos) << out;
    EXPECT_NE(out.find("nb_read_frames=7"), std::string::npos) << out;
}

}  // namespace
}  // namespace qy::capture::test
