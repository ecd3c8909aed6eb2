// The tile grid and which uploads a document edit causes, seen through a
// store that records its calls instead of talking to the GPU.

#include "app/editor/tiled_texture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qy::app::editor {
namespace {

struct Call {
    std::string what;  // "create", "update", "destroy"
    std::string name;  // created texture's name
    std::uintptr_t texture = 0;
    core::IRect part;
    std::uint32_t x = 0, y = 0;
    std::uint32_t centre_pixel = 0;  // the word at the part's centre
};

class RecordingStore final : public TileStore {
public:
    std::vector<Call> calls;
    std::uintptr_t next = 1;

    ImTextureID create(std::string_view name, const core::Pixmap& p,
                       const core::IRect& part) override {
        calls.push_back({"create", std::string(name), next, part, 0, 0, word(p, part)});
        return reinterpret_cast<ImTextureID>(next++);
    }
    void update(ImTextureID t, const core::Pixmap& p, const core::IRect& part, std::uint32_t x,
                std::uint32_t y) override {
        calls.push_back({"update", {}, reinterpret_cast<std::uintptr_t>(t), part, x, y, word(p, part)});
    }
    void destroy(ImTextureID t) override {
        calls.push_back({"destroy", {}, reinterpret_cast<std::uintptr_t>(t), {}, 0, 0, 0});
    }
    std::size_t count(std::string_view what) const {
        std::size_t n = 0;
        for (const Call& c : calls) n += c.what == what;
        return n;
    }
    std::uint64_t bytes_updated() const {
        std::uint64_t n = 0;
        for (const Call& c : calls)
            if (c.what == "update") n += std::uint64_t{c.part.w} * c.part.h * 4;
        return n;
    }

private:
    static std::uint32_t word(const core::Pixmap& p, const core::IRect& part) {
        return p.row(static_cast<std::uint32_t>(part.y) + part.h / 2)[part.x + part.w / 2];
    }
};

core::Document doc(std::uint32_t w, std::uint32_t h) {
    auto image = QY_MUST(core::RgbaImage::create(w, h));
    image.fill({0, 0, 255, 255});
    return core::Document::create(std::move(image));
}

core::Object red_box(core::Rect r) {
    core::ShapeObj s;
    s.rect = r;
    s.fill = core::Paint(core::SolidPaint{core::Color{255, 0, 0, 255}});
    core::Object o;
    o.kind = s;
    return o;
}

TEST(TiledTextureGrid, TwentyFiveHundredByElevenHundredGivesSixTilesInRowOrder) {
    auto store = std::make_shared<RecordingStore>();
    TiledTexture tiles("doc-abc");
    core::Document d = doc(2500, 1100);
    tiles.sync(store, d, {});
    EXPECT_EQ(tiles.columns, 3u);
    EXPECT_EQ(tiles.rows(), 2u);
    ASSERT_EQ(store->calls.size(), 6u);
    const char* names[] = {"doc-abc-0-0", "doc-abc-1-0", "doc-abc-2-0",
                           "doc-abc-0-1", "doc-abc-1-1", "doc-abc-2-1"};
    const std::uint32_t widths[] = {1024, 1024, 452, 1024, 1024, 452};
    const std::uint32_t heights[] = {1024, 1024, 1024, 76, 76, 76};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(store->calls[i].what, "create");
        EXPECT_EQ(store->calls[i].name, names[i]);
        EXPECT_EQ(store->calls[i].part.w, widths[i]);
        EXPECT_EQ(store->calls[i].part.h, heights[i]);
        EXPECT_EQ(tiles.tiles[i].width, widths[i]);
    }
    EXPECT_TRUE(d.dirty().is_clean());

    TiledTexture exact("t");
    core::Document e = doc(1024, 10);
    exact.sync(store, e, {});
    EXPECT_EQ(exact.columns, 1u);
    EXPECT_EQ(exact.tiles.size(), 1u);
}

TEST(TiledTextureSync, PartialUploadsTouchOnlyTheTilesTheDirtyRectCovers) {
    auto store = std::make_shared<RecordingStore>();
    TiledTexture tiles("doc-x");
    core::Document d = doc(2500, 1100);
    tiles.sync(store, d, {});
    store->calls.clear();

    // Across the border of columns 0 and 1, inside row 0.
    d.add_object(red_box({1000, 100, 50, 20}));
    tiles.sync(store, d, {});
    ASSERT_EQ(store->count("create"), 0u);
    ASSERT_EQ(store->calls.size(), 2u);
    const Call& left = store->calls[0];
    const Call& right = store->calls[1];
    EXPECT_EQ(left.texture, reinterpret_cast<std::uintptr_t>(tiles.tiles[0].texture));
    EXPECT_EQ(right.texture, reinterpret_cast<std::uintptr_t>(tiles.tiles[1].texture));
    EXPECT_EQ(left.x + left.part.w, 1024u) << "left part ends at the tile's right edge";
    EXPECT_EQ(right.x, 0u);
    EXPECT_EQ(left.y, right.y);
    EXPECT_EQ(left.part.h, right.part.h);
    // The rendered pixels, not stale ones: the box is red.
    EXPECT_EQ(right.centre_pixel, core::Pixmap::pack({255, 0, 0, 255}));
    EXPECT_LT(store->bytes_updated(), 2500ull * 1100 * 4 / 100);

    // Outside the picture: nothing, then a clean frame: nothing.
    store->calls.clear();
    d.mark_dirty({3000, 2000, 10, 10});
    tiles.sync(store, d, {});
    tiles.sync(store, d, {});
    EXPECT_TRUE(store->calls.empty());
}

TEST(TiledTextureSync, FullUploadsWhenSizeChangesOrWholeCanvasIsDirty) {
    auto store = std::make_shared<RecordingStore>();
    TiledTexture tiles("doc-y");
    core::Document d = doc(2500, 1100);
    tiles.sync(store, d, {});

    // Same size, whole canvas: the textures are kept and filled again.
    store->calls.clear();
    d.mark_full();
    tiles.sync(store, d, {});
    EXPECT_EQ(store->count("create"), 0u);
    EXPECT_EQ(store->count("destroy"), 0u);
    EXPECT_EQ(store->bytes_updated(), 2500ull * 1100 * 4);

    // Only the height changes while the dirty region is a small rectangle.
    store->calls.clear();
    auto taller = QY_MUST(core::RgbaImage::create(2500, 1200));
    d.replace_base(std::move(taller), 0, 0);
    d.take_dirty();
    d.mark_dirty({10, 10, 5, 5});
    tiles.sync(store, d, {});
    EXPECT_EQ(store->count("destroy"), 6u);
    EXPECT_EQ(store->count("create"), 6u);
    EXPECT_EQ(tiles.height, 1200u);
    EXPECT_EQ(tiles.tiles.back().height, 176u);

    // Dropping the grid frees every texture.
    store->calls.clear();
    { TiledTexture gone = std::move(tiles); }
    EXPECT_EQ(store->count("destroy"), 6u);
    EXPECT_TRUE(tiles.tiles.empty());
}

TEST(TiledTextureSubImage, PadsWhatLiesBeyondTheSourceWithTransparency) {
    core::Pixmap src = QY_MUST(core::Pixmap::create(4, 3));
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            src.set_pixel(x, y, {static_cast<std::uint8_t>(x * 10 + y), 0, 0, 255});
    // Origin (1, 1): source pixel (i, j) lies at (i + 1, j + 1).
    const core::Pixmap out = sub_image(src, core::IRect{0, 0, 6, 5}, 1, 1);
    ASSERT_EQ(out.width(), 6u);
    ASSERT_EQ(out.height(), 5u);
    for (std::uint32_t y = 0; y < 5; ++y)
        for (std::uint32_t x = 0; x < 6; ++x) {
            const bool inside = x >= 1 && x <= 4 && y >= 1 && y <= 3;
            const core::Rgba8 p = out.pixel(x, y);
            if (inside)
                EXPECT_EQ(p.r, (x - 1) * 10 + (y - 1)) << x << "," << y;
            else
                EXPECT_EQ(p.a, 0) << x << "," << y;
        }
    const core::Pixmap far = sub_image(src, core::IRect{100, 100, 2, 2}, 0, 0);
    EXPECT_EQ(far.pixel(1, 1).a, 0);
}

}  // namespace
}  // namespace qy::app::editor
