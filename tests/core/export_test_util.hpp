#pragma once
// Small image fixtures shared by the export tests.

#include "core/basics/pixels.hpp"

#include <unistd.h>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

namespace qy::test {

// Every pixel different: a gradient with noise, alpha varying when asked.
inline core::RgbaImage noise_image(std::uint32_t w, std::uint32_t h, bool alpha,
                                   unsigned seed = 1) {
    core::RgbaImage img = QY_MUST(core::RgbaImage::create(w, h));
    std::mt19937 rng(seed);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            img.set_pixel(x, y,
                          {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(x * 5 + y),
                           static_cast<std::uint8_t>(rng()),
                           alpha ? static_cast<std::uint8_t>(rng()) : std::uint8_t{255}});
    return img;
}

inline core::RgbaImage flat_image(std::uint32_t w, std::uint32_t h, core::Rgba8 c) {
    core::RgbaImage img = QY_MUST(core::RgbaImage::create(w, h));
    img.fill(c);
    return img;
}

// A fresh empty folder under the build tree, removed when the object dies.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qy-test-XXXXXX").string();
        m_path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

}  // namespace qy::test
