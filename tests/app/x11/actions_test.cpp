// Copy and Copy All through the application's queue in a real main window,
// onto the X clipboard that other programs read.

#include "app/model/app_actions.hpp"
#include "app_fixture.hpp"
#include "core/formats/codecs.hpp"
#include "core/export/open.hpp"
#include "app/shell/util.hpp"
#include "core/render/render.hpp"
#include "support/run_tool.hpp"

#include <cstdio>
#include <fstream>
#include <span>
#include <thread>

namespace qy::app::test {
namespace {

using namespace application;
using namespace model;

using ActionRun = ActionRunOf<AppRun>;

core::Document doc_with(std::uint32_t w, std::uint32_t h, int objects) {
    auto d = core::Document::create(solid(w, h, {200, 10, 10, 255}));
    for (int i = 0; i < objects; ++i)
        d.add_object(box_object({float(5 + 10 * i), 5, 8, 8}));
    return d;
}

std::string run_output(const std::string& command) { return qy::test::shell_output(command); }

TEST(Actions, RealClipboardCarriesTheObjectPictureAndText) {
    ActionRun r;
    r.clipboard_service = system_clipboard();
    ASSERT_TRUE(r.start());
    auto doc = doc_with(100, 100, 0);
    const auto a = doc.add_object(box_object({10, 10, 20, 12}));
    auto& e = r.open(std::move(doc));
    e.selected = {a};
    r.run(action::Copy{});
    const auto vb = e.document.find(a)->visual_bounds();
    const auto png = r.dir.path / "clip.png";
    run_output("xclip -selection clipboard -t image/png -o > '" + png.string() + "'");
    auto back = core::export_::open_document(png);
    ASSERT_TRUE(back.has_value()) << "xclip read no PNG";
    EXPECT_EQ(back->base.width(), std::uint32_t(std::ceil(vb.x + vb.w) - std::floor(vb.x)));

    r.run(action::Paste{});
    ASSERT_EQ(e.document.objects.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<core::ShapeObj>(e.document.objects[1].kind))
        << "an immediate paste gives the objects back";

    // Text from another program after an object copy still pastes the
    // objects; with no objects copied it makes a text object keeping its spaces.
    run_output("printf '  word  ' | xclip -selection clipboard >/dev/null 2>&1");
    for (int i = 0; i < 100 && run_output("xclip -selection clipboard -o 2>/dev/null") != "  word  ";
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the poll's period: xclip serves on its own time
    r.run(action::Paste{});
    ASSERT_EQ(e.document.objects.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<core::ShapeObj>(e.document.objects[2].kind));
    r.app->model.sharing.copied_objects.clear();
    r.run(action::Paste{});
    ASSERT_EQ(e.document.objects.size(), 4u);
    const auto* t = std::get_if<core::TextObj>(&e.document.objects[3].kind);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->text, "  word  ");
    EXPECT_EQ(e.selected, std::vector<std::uint64_t>{e.document.objects[3].id});
    // Taking the clipboard back ends xclip's process.
    e.selected.clear();
    r.run(action::CopyAll{});
    EXPECT_EQ(r.next_toast(), "Copied image to the clipboard");
}

// A picture whose PNG is several INCR pieces.
core::RgbaImage noisy(std::uint32_t w, std::uint32_t h) {
    auto img = *core::RgbaImage::create(w, h);
    std::uint32_t x = 12345;
    for (auto& byte : std::span(img.data(), img.bytes().size())) {
        x = x * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(x >> 24);
    }
    return img;
}

std::optional<core::RgbaImage> xclip_png() {
    const std::string png = run_output("xclip -selection clipboard -t image/png -o 2>/dev/null");
    auto image = core::export_::decode_png(
        std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
    if (!image) return std::nullopt;
    return std::move(*image);
}

TEST(Actions, CopyAllPutsTheFlattenedPictureOnTheRealClipboard) {
    ActionRun r;
    r.clipboard_service = system_clipboard();
    ASSERT_TRUE(r.start());
    auto doc = core::Document::create(noisy(900, 700));
    doc.add_object(box_object({40, 30, 300, 200}));
    auto& e = r.open(std::move(doc));

    r.run(action::CopyAll{});
    EXPECT_EQ(r.next_toast(), "Copied image to the clipboard");
    auto got = xclip_png();
    ASSERT_TRUE(got.has_value()) << "xclip read no PNG";
    EXPECT_EQ(*got, core::render::flatten(e.document));

    // A second Copy All of the changed document while the first is still
    // flattening replaces it: only the later picture reaches the clipboard.
    r.app->model.pending = {action::CopyAll{}, action::FlipHorizontal{}, action::CopyAll{}};
    EXPECT_EQ(r.next_toast(), "Copied image to the clipboard");
    for (int i = 0; i < 20; ++i) r.frame();
    EXPECT_TRUE(r.app->model.toasts.empty()) << "the replaced copy reported itself";
    got = xclip_png();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, core::render::flatten(e.document));
}

// [SECTION] Saving

}  // namespace
}  // namespace qy::app::test
