// The tile grid and which uploads a document edit causes, seen through a
// store that records its calls instead of talking to the GPU.

#include "app/editor/tiled_texture.hpp"

#include "core/render/render.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <set>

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
    void build_mipmaps(ImTextureID t) override {
        calls.push_back({"mipmaps", {}, reinterpret_cast<std::uintptr_t>(t), {}, 0, 0, 0});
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

// An edit leaves a tile's smaller levels stale until the tile is drawn
// shrunk: then they are rebuilt once, for the visible updated tiles only.
TEST(TiledTextureSync, MipmapsOfUpdatedTilesAreRebuiltWhenNextDrawnShrunk) {
    auto store = std::make_shared<RecordingStore>();
    TiledTexture tiles("doc-mip");
    core::Document d = doc(2500, 1100);
    tiles.sync(store, d, {});
    d.add_object(red_box({1000, 100, 50, 20}));  // tiles 0 and 1
    tiles.sync(store, d, {});
    store->calls.clear();

    ImDrawListSharedData shared;
    ImDrawList list(&shared);
    list._ResetForNewFrame();
    list.PushClipRect(ImVec2(0, 0), ImVec2(500, 600));  // column 0 at half size
    list.PushTextureID(nullptr);
    tiles.paint(&list, ImVec2(0, 0), 1.0f);
    tiles.paint(&list, ImVec2(0, 0), 0.5f, IM_COL32_WHITE, 2.0f);  // 1 display pixel per pixel
    EXPECT_EQ(store->count("mipmaps"), 0u) << "not drawn shrunk";
    tiles.paint(&list, ImVec2(0, 0), 0.5f);
    ASSERT_EQ(store->count("mipmaps"), 1u) << "only the visible updated tile";
    EXPECT_EQ(store->calls[0].texture, reinterpret_cast<std::uintptr_t>(tiles.tiles[0].texture));
    tiles.paint(&list, ImVec2(0, 0), 0.5f);
    EXPECT_EQ(store->count("mipmaps"), 1u) << "rebuilt once per edit";
    list.PopClipRect();
    list.PushClipRect(ImVec2(0, 0), ImVec2(2000, 2000));
    tiles.paint(&list, ImVec2(0, 0), 0.25f);
    EXPECT_EQ(store->count("mipmaps"), 2u) << "tile 1, once it shows";
}

// Keeps what each texture holds, so a test can compare the tiles with the
// document rendered afresh.
class MirrorStore final : public TileStore {
public:
    std::map<std::uintptr_t, core::Pixmap> textures;
    std::set<std::uintptr_t> destroyed;
    std::vector<std::uintptr_t> updated_after_destroy;
    std::uintptr_t next = 1;

    ImTextureID create(std::string_view, const core::Pixmap& p, const core::IRect& part) override {
        textures[next] = QY_MUST(core::Pixmap::create(part.w, part.h));
        copy(textures[next], p, part, 0, 0);
        return reinterpret_cast<ImTextureID>(next++);
    }
    void update(ImTextureID t, const core::Pixmap& p, const core::IRect& part, std::uint32_t x,
                std::uint32_t y) override {
        const auto id = reinterpret_cast<std::uintptr_t>(t);
        if (destroyed.contains(id)) updated_after_destroy.push_back(id);
        copy(textures.at(id), p, part, x, y);
    }
    void destroy(ImTextureID t) override {
        const auto id = reinterpret_cast<std::uintptr_t>(t);
        destroyed.insert(id);
        textures.erase(id);
    }

    // The first pixel where the tiles differ from `expected`, if any.
    std::optional<std::string> differs(const TiledTexture& tiles, const core::Pixmap& expected) const {
        for (std::uint32_t r = 0; r < tiles.rows(); ++r)
            for (std::uint32_t c = 0; c < tiles.columns; ++c) {
                const auto id = reinterpret_cast<std::uintptr_t>(tiles.tiles[r * tiles.columns + c].texture);
                const core::Pixmap& t = textures.at(id);
                for (std::uint32_t y = 0; y < t.height(); ++y)
                    for (std::uint32_t x = 0; x < t.width(); ++x)
                        if (t.row(y)[x] != expected.row(r * k_tile_size + y)[c * k_tile_size + x])
                            return std::to_string(c * k_tile_size + x) + "," +
                                   std::to_string(r * k_tile_size + y);
            }
        return std::nullopt;
    }

private:
    static void copy(core::Pixmap& to, const core::Pixmap& from, const core::IRect& part,
                     std::uint32_t x, std::uint32_t y) {
        ASSERT_LE(x + part.w, to.width());
        ASSERT_LE(y + part.h, to.height());
        for (std::uint32_t j = 0; j < part.h; ++j)
            std::memcpy(to.row(y + j) + x, from.row(static_cast<std::uint32_t>(part.y) + j) + part.x,
                        std::size_t{part.w} * 4);
    }
};

core::Pixmap whole(const core::Document& d) {
    return core::render::render_upto(d, core::IRect{0, 0, d.base.width(), d.base.height()},
                                     d.objects.size());
}

// The canvas syncs without waiting: edits made while a render is out must
// still reach the tiles once it is back, and nothing else may change.
TEST(TiledTextureBackground, EditsMadeWhileARenderIsOutAllReachTheTiles) {
    auto store = std::make_shared<MirrorStore>();
    TiledTexture tiles("doc-bg");
    core::Document d = doc(2500, 1100);
    tiles.sync(store, d, {});
    const std::uint64_t id = d.add_object(red_box({1000, 100, 50, 20}));
    for (int step = 0; step < 12; ++step) {
        // Moves across the tile border and back, some steps with a new box.
        d.modify_object(id, [&](core::Object& o) { o.kind.translate(step < 6 ? 37 : -29, 70); });
        if (step % 4 == 0) d.add_object(red_box({200.0f + 150 * step, 900, 30, 300}));
        tiles.sync_within(store, d, {}, std::chrono::microseconds(0));
    }
    // Whatever was still out, the tiles catch up without a further edit.
    while (!tiles.sync_within(store, d, {}, std::chrono::milliseconds(50))) {
    }
    EXPECT_FALSE(tiles.rendering());
    EXPECT_EQ(store->differs(tiles, whole(d)), std::nullopt);
}

TEST(TiledTextureBackground, AGridChangeWhileARenderIsOutDropsThatRender) {
    auto store = std::make_shared<MirrorStore>();
    TiledTexture tiles("doc-grid");
    core::Document d = doc(2500, 1100);
    tiles.sync(store, d, {});
    d.add_object(red_box({10, 10, 2400, 1000}));
    tiles.sync_within(store, d, {}, std::chrono::microseconds(0));
    auto taller = QY_MUST(core::RgbaImage::create(2500, 1200));
    taller.fill({0, 255, 0, 255});
    d.replace_base(std::move(taller), 0, 0);
    tiles.sync(store, d, {});
    EXPECT_FALSE(tiles.rendering());
    // Any number of later frames: the old render never lands in the new grid.
    for (int i = 0; i < 3; ++i) tiles.sync_within(store, d, {}, std::chrono::milliseconds(20));
    EXPECT_TRUE(store->updated_after_destroy.empty());
    EXPECT_EQ(tiles.height, 1200u);
    EXPECT_EQ(store->differs(tiles, whole(d)), std::nullopt);
}

// A new grid renders on the worker pool: the call returns before the tiles
// are drawn, each tile gets its texture once (in any order), and edits made
// meanwhile still reach the tiles.
TEST(TiledTextureBackground, ANewGridFillsInWithoutBlockingAndTakesInEditsMadeMeanwhile) {
    auto store = std::make_shared<MirrorStore>();
    TiledTexture tiles("doc-new");
    core::Document d = doc(4096, 3072);
    d.add_object(red_box({1000, 1000, 60, 60}));
    EXPECT_FALSE(tiles.sync_within(store, d, {}, std::chrono::microseconds(0)));
    EXPECT_FALSE(tiles.complete());
    EXPECT_TRUE(tiles.rendering());
    ASSERT_EQ(tiles.tiles.size(), 12u) << "the grid's shape is known at once";
    EXPECT_EQ(tiles.tiles[3].width, 1024u);
    EXPECT_TRUE(d.dirty().is_clean());

    // Across four tiles, while the grid is still out.
    d.add_object(red_box({2000, 1000, 100, 100}));
    while (!tiles.sync_within(store, d, {}, std::chrono::milliseconds(20))) {
    }
    EXPECT_TRUE(tiles.complete());
    EXPECT_EQ(store->textures.size(), 12u);
    EXPECT_TRUE(store->destroyed.empty());
    EXPECT_EQ(store->differs(tiles, whole(d)), std::nullopt);
}

TEST(TiledTextureBackground, ASizeChangeOrDropWhileANewGridRendersLeavesNoStrayTexture) {
    auto store = std::make_shared<MirrorStore>();
    core::Document d = doc(4096, 3072);
    {
        TiledTexture tiles("doc-resized");
        tiles.sync_within(store, d, {}, std::chrono::microseconds(0));
        auto smaller = QY_MUST(core::RgbaImage::create(2500, 1100));
        smaller.fill({0, 255, 0, 255});
        d.replace_base(std::move(smaller), 0, 0);
        while (!tiles.sync_within(store, d, {}, std::chrono::milliseconds(20))) {
        }
        // Only the new grid's textures are left, showing the new picture.
        EXPECT_EQ(store->textures.size(), 6u);
        EXPECT_EQ(store->differs(tiles, whole(d)), std::nullopt);
    }
    EXPECT_TRUE(store->textures.empty());

    // Dropped before any tile arrives: nothing is created afterwards.
    core::Document big = doc(4096, 3072);
    { TiledTexture gone("doc-gone"); gone.sync_within(store, big, {}, std::chrono::microseconds(0)); }
    EXPECT_TRUE(store->textures.empty());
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

// Thin pictures and sizes at the tile edges: every tile is made from a
// buffer of its own size, and an edit reaches the right tile (ASan catches
// a part written through a smaller buffer).
TEST(TiledTextureSizes, ThinPicturesAndTileEdgesUploadWholeTiles) {
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
        {1, 1},   {1, 600},   {600, 1},   {1, 32767}, {32767, 1}, {2, 600},  {255, 255},
        {256, 1}, {1, 257},   {1023, 3},  {1024, 1},  {1, 1025},  {4097, 2}, {1, 4097}};
    for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        auto store = std::make_shared<RecordingStore>();
        TiledTexture tiles("thin");
        core::Document d = doc(w, h);
        tiles.sync(store, d, {});
        ASSERT_EQ(store->count("create"), tiles.tiles.size());
        std::uint64_t covered = 0;
        for (const Call& c : store->calls) {
            covered += std::uint64_t{c.part.w} * c.part.h;
            EXPECT_EQ(c.centre_pixel, core::Pixmap::pack({0, 0, 255, 255}));
        }
        EXPECT_EQ(covered, std::uint64_t{w} * h);

        store->calls.clear();
        d.add_object(red_box({static_cast<float>(w - 1), static_cast<float>(h - 1), 1, 1}));
        tiles.sync(store, d, {});
        // The box's dirty area (with its stroke's reach) ends in the last tile.
        ASSERT_GE(store->count("update"), 1u);
        EXPECT_EQ(store->calls.back().texture, reinterpret_cast<std::uintptr_t>(tiles.tiles.back().texture));
    }
}

}  // namespace
}  // namespace qy::app::editor
