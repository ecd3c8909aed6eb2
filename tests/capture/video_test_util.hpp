#pragma once
// Frames for the recording overlay tests, and the pictures they write into
// the build folder for a person to look at.

#include "core/basics/error.hpp"
#include "core/formats/codecs.hpp"
#include "core/basics/file.hpp"
#include "core/basics/pixels.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qy::capture::test {

inline core::RgbaImage filled(std::uint32_t w, std::uint32_t h, core::Rgba8 p) {
    core::RgbaImage img = QY_MUST(core::RgbaImage::create(w, h));
    img.fill(p);
    return img;
}

// Copies `tile` into `sheet` at (x, y), each pixel as a zoom × zoom block.
inline void paste_zoomed(core::RgbaImage& sheet, const core::RgbaImage& tile, std::uint32_t x,
                         std::uint32_t y, std::uint32_t zoom) {
    for (std::uint32_t r = 0; r < tile.height() * zoom; ++r)
        for (std::uint32_t c = 0; c < tile.width() * zoom; ++c)
            if (x + c < sheet.width() && y + r < sheet.height())
                sheet.set_pixel(x + c, y + r, tile.pixel(c / zoom, r / zoom));
}

inline void write_png(const core::RgbaImage& image, const std::string& name) {
    const auto png = QY_MUST(core::export_::encode_png(image));
    const std::string path = std::string(QY_BUILD_DIR) + "/" + name;
    ASSERT_TRUE(core::file::replace(path, png)) << path;
}

}  // namespace qy::capture::test
