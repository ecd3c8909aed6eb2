// Writes every gallery picture to the folder given as the only argument,
// then contact_sheet.png: all pictures scaled into one grid of cells.

#include "gallery.hpp"

#include "core/basics/file.hpp"
#include "core/formats/codecs.hpp"
#include "core/basics/resample.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string_view>

namespace qy::gallery {
namespace {

// The function-local static is built on first use. Registrar objects in other files run during
// static initialisation, in no fixed order between files, so a plain global map might not exist
// yet when they insert. The map sorts by name, which sets the order of writing and of the contact
// sheet.
std::map<std::string, Maker>& registry() {
    static std::map<std::string, Maker> r;
    return r;
}

Result<void> write_png(const std::filesystem::path& path, const core::RgbaImage& image) {
    auto bytes = QY_TRY(core::export_::encode_png(image));
    std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return core::file::replace(path, view);
}

constexpr std::uint32_t k_cell = 256, k_gap = 8, k_columns = 6;

// Each picture keeps its aspect ratio inside a cell on a mid-grey ground,
// so transparent parts stay visible.
Result<core::RgbaImage> contact_sheet(const std::vector<core::RgbaImage>& pictures) {
    const auto count = static_cast<std::uint32_t>(pictures.size());
    // Rounds up, so seven pictures give (7 + 5) / 6 = 2 rows. With fewer than six pictures the
    // sheet is only as wide as they need.
    const std::uint32_t rows = (count + k_columns - 1) / k_columns;
    const std::uint32_t columns = std::min(count, k_columns);
    auto sheet = QY_TRY(core::RgbaImage::create(columns * (k_cell + k_gap) + k_gap,
                                                rows * (k_cell + k_gap) + k_gap));
    sheet.fill({128, 128, 128, 255});
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto& p = pictures[i];
        // An empty picture leaves its cell grey and keeps a zero size out of the divisions below.
        if (p.empty()) continue;
        // The cap at 1.0 means small pictures are centred, not enlarged. A 512 × 128 picture gets
        // scale 0.5, becomes 256 × 64 and sits 96 px down in its cell.
        const double scale =
            std::min(1.0, std::min(double(k_cell) / p.width(), double(k_cell) / p.height()));
        // Truncation could reach zero for very thin pictures: 2000 × 4 scales to a height of
        // 0.512, which is raised to 1.
        const auto w = std::max<std::uint32_t>(1, std::uint32_t(p.width() * scale));
        const auto h = std::max<std::uint32_t>(1, std::uint32_t(p.height() * scale));
        auto small = QY_TRY(core::resample::resize(p, w, h, core::resample::Filter::Area));
        const std::uint32_t x0 = k_gap + (i % k_columns) * (k_cell + k_gap) + (k_cell - w) / 2;
        const std::uint32_t y0 = k_gap + (i / k_columns) * (k_cell + k_gap) + (k_cell - h) / 2;
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                const auto s = small.pixel(x, y);
                auto d = sheet.pixel(x0 + x, y0 + y);
                // Blends straight alpha over the opaque ground; adding 127 rounds to nearest. Red
                // 255 at alpha 128 over 128 gives 49023 / 255 = 192. The sheet's own alpha stays
                // 255.
                const unsigned a = s.a;
                d.r = std::uint8_t((s.r * a + d.r * (255 - a) + 127) / 255);
                d.g = std::uint8_t((s.g * a + d.g * (255 - a) + 127) / 255);
                d.b = std::uint8_t((s.b * a + d.b * (255 - a) + 127) / 255);
                sheet.set_pixel(x0 + x, y0 + y, d);
            }
        }
    }
    return sheet;
}

}  // namespace

Registrar::Registrar(std::string name, Maker maker) {
    // emplace keeps the entry already there when a name repeats.
    registry().emplace(std::move(name), std::move(maker));
}

}  // namespace qy::gallery

int main(int argc, char** argv) {
    using namespace qy::gallery;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    int failures = 0;
    std::vector<qy::core::RgbaImage> pictures;
    for (auto& [name, maker] : registry()) {
        auto image = maker();
        // A maker's error and a write error end in the same Result, so one branch reports both.
        auto written = image ? write_png(out / (name + ".png"), *image)
                             : qy::Result<void>(qy::fail(image.error()));
        if (!written) {
            fmt::print(stderr, "{}: {}\n", name, written.error().message());
            ++failures;
            continue;
        }
        fmt::print("{}\n", (out / (name + ".png")).string());
        // Moved out last, after the file is written, so a failed picture is absent from the
        // contact sheet.
        pictures.push_back(std::move(*image));
    }
    if (!pictures.empty()) {
        auto sheet = contact_sheet(pictures);
        auto written = sheet ? write_png(out / "contact_sheet.png", *sheet)
                             : qy::Result<void>(qy::fail(sheet.error()));
        if (!written) {
            fmt::print(stderr, "contact sheet: {}\n", written.error().message());
            ++failures;
        }
    }
    // Exit code 1 means some picture or the sheet failed; 2, above, means wrong usage.
    return failures == 0 ? 0 : 1;
}
