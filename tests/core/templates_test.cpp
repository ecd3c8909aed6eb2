/*
 * Checks the documents built from a template id, a list of pictures and a title. Small helpers
 * make plain pictures, unwrap the built document and pick out its objects by kind, so that most
 * tests compare exact positions worked out from the layout's margins and box sizes. Other tests
 * cover ids that do not match, missing pictures and a canvas too large to make. The last test
 * renders the layouts and writes them to one picture for viewing.
 */
#include "core/export/templates.hpp"

#include "core/basics/file.hpp"
#include "core/formats/codecs.hpp"
#include "core/imageops/combine.hpp"
#include "core/render/render.hpp"
#include "export_test_util.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <map>

namespace {

using namespace qy::core;
namespace templates = qy::core::templates;
using qy::test::flat_image;

// Makes one plain picture per size. Red starts at 40 and rises by 30 per picture, wrapping past
// 255, so neighbours differ; the contact sheet test relies on the first being 40.
std::vector<RgbaImage> pictures(std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes) {
    std::vector<RgbaImage> out;
    std::uint8_t shade = 40;
    for (auto [w, h] : sizes) {
        out.push_back(flat_image(w, h, Rgba8{shade, 90, 160, 255}));
        shade = static_cast<std::uint8_t>(shade + 30);
    }
    return out;
}

// For cases that must succeed. The result has two layers: an error if building failed, and an
// empty value if there was nothing to build. The double dereference at the end takes the document
// out of both.
Document build(std::string_view id, std::vector<RgbaImage> pics,
               std::string_view title = "How to") {
    auto built = templates::build(id, std::move(pics), title);
    EXPECT_TRUE(built) << built.error().to_string();
    EXPECT_TRUE(built && built->has_value()) << id;
    return std::move(**built);
}

template <class K>
std::vector<const K*> of_kind(const Document& doc) {
    // The pointers lead into the document, so it must outlive them and keep its objects unchanged.
    // Object order is kept, which lets tests index by position; among the texts, index 0 is the
    // title.
    std::vector<const K*> out;
    for (const Object& o : doc.objects)
        if (auto* k = std::get_if<K>(&o.kind)) out.push_back(k);
    return out;
}

TEST(Templates, FindMatchesTheWholeIdExactly) {
    ASSERT_EQ(templates::k_templates.size(), 6u);
    // Comparing addresses shows that find returns the table's own entry and not a copy.
    for (const auto& t : templates::k_templates) EXPECT_EQ(templates::find(t.id), &t);
    // Wrong case, a trailing space, beginnings of real ids and the empty id must all miss.
    for (std::string_view id : {"Grid", "grid ", "gri", "", "steps"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(templates::find(id), nullptr);
    }
}

TEST(Templates, UnknownIdOrNoPicturesGiveNothing) {
    // An unknown id is not an error: the call succeeds with an empty value, the same as a known id
    // without pictures.
    auto unknown = templates::build("collage", pictures({{10, 10}}), "x");
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->has_value());
    for (const auto& t : templates::k_templates) {
        auto none = templates::build(t.id, {}, "x");
        ASSERT_TRUE(none);
        EXPECT_FALSE(none->has_value()) << t.id;
    }
}

// Canvas size and what each layout is made of, by kind, for picture counts
// on both sides of the template's limits (build does not check min_images).
TEST(Templates, CanvasSizesAndPiecesPerLayout) {
    struct Case {
        std::string_view id;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
        std::uint32_t w, h;
        std::size_t images, texts, steps, arrows, stamps, callouts;
    };
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> five(5, {200, 150});
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> seventeen(17, {64, 48});
    // Grid widths are two margins of 48, 420 per column and 32 between columns. Five pictures take
    // three columns: 96 + 1260 + 64 = 1420. Rows are 382 apart. A process sheet is 476 wide for
    // one picture and 450 more for each further one, so five give 2276.
    const Case cases[] = {
        {"grid", five, 1420, 898, 5, 6, 0, 0, 0, 0},
        {"grid", {{200, 150}}, 516, 516, 1, 2, 0, 0, 0, 0},
        {"grid", seventeen, 1872, 1662, 16, 17, 0, 0, 0, 0},  // 4 × 4, the 17th left out
        {"before-after", {{300, 200}}, 1184, 636, 1, 2, 0, 0, 0, 0},
        {"before-after", five, 1184, 636, 2, 3, 0, 0, 0, 0},
        {"do-dont", five, 1184, 636, 2, 3, 0, 0, 2, 0},
        {"process-horizontal", five, 2276, 556, 5, 6, 5, 4, 0, 0},
        {"process-horizontal", {{200, 150}}, 476, 556, 1, 2, 1, 0, 0, 0},
        {"steps-vertical", {{200, 100}, {2000, 1000}}, 1256, 976, 2, 3, 2, 0, 0, 0},
        {"steps-vertical", {{120, 100}}, 456, 336, 1, 2, 1, 0, 0, 0},  // m stays 300
        {"quick-tip", {{2400, 1000}, {50, 50}}, 1296, 1056, 1, 1, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} with {} pictures", c.id, c.sizes.size()));
        const Document doc = build(c.id, pictures(c.sizes));
        EXPECT_EQ(doc.base.width(), c.w);
        EXPECT_EQ(doc.base.height(), c.h);
        EXPECT_EQ(of_kind<ImageObj>(doc).size(), c.images);
        // The count includes the title, so it is one more than the captions or labels.
        EXPECT_EQ(of_kind<TextObj>(doc).size(), c.texts);
        EXPECT_EQ(of_kind<StepObj>(doc).size(), c.steps);
        EXPECT_EQ(of_kind<ArrowObj>(doc).size(), c.arrows);
        EXPECT_EQ(of_kind<StampObj>(doc).size(), c.stamps);
        EXPECT_EQ(of_kind<CalloutObj>(doc).size(), c.callouts);
        // The title comes first, so every later piece lies above it.
        ASSERT_FALSE(doc.objects.empty());
        const auto* title = std::get_if<TextObj>(&doc.objects.front().kind);
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text, "How to");
        EXPECT_EQ(title->style.font.size, 34);
        // Ids must rise strictly in object order, which also rules out duplicates.
        for (std::size_t i = 1; i < doc.objects.size(); ++i)
            EXPECT_LT(doc.objects[i - 1].id, doc.objects[i].id);
    }
}

TEST(Templates, DocumentIsAPlainTemplateCapture) {
    const Document doc = build("grid", pictures({{30, 20}, {40, 30}}), "");
    EXPECT_EQ(doc.canvas_color, (Color{0xF5, 0xF7, 0xFA, 255}));
    EXPECT_EQ(doc.meta.capture_type, CaptureType::Template);
    // An empty title is still the window title and still an object.
    EXPECT_EQ(doc.meta.window_title, std::optional<std::string>(""));
    EXPECT_EQ(std::get<TextObj>(doc.objects.front().kind).text, "");
    const RgbaImage& base = doc.base.image();
    // The first and last pixels stand for the whole base picture, which has the same colour as the
    // canvas.
    for (auto [x, y] : {std::pair{0u, 0u}, {base.width() - 1, base.height() - 1}})
        EXPECT_EQ(base.pixel(x, y), (Rgba8{0xF5, 0xF7, 0xFA, 255}));
    // Index 0 is the title, so the first picture is at index 1.
    const Object& picture = doc.objects[1];
    EXPECT_EQ(picture.shadow, (Shadow{Color{0, 0, 0, 0x3C}, 0, 3, 10}));
    EXPECT_EQ(picture.rotation, 0);
    EXPECT_EQ(picture.opacity, 1);
    const auto& slot = std::get<ImageObj>(picture.kind);
    EXPECT_EQ(slot.role, ImageRole::TemplateSlot);
    EXPECT_EQ(slot.border, (Stroke{Color{0xD5, 0xDA, 0xE1, 255}, 1, DashStyle::Solid}));
    EXPECT_EQ(slot.corner_radius, 6);
    // The slot keeps the picture at its own width of 30.
    EXPECT_EQ(slot.image.width(), 30u);
}

// A picture smaller than its box keeps its size and is centred; a zero side
// counts as 1 for the scale; a larger one shrinks to fit, never grows.
TEST(Templates, GridFitsEachPictureIntoItsCell) {
    const Document doc = build("grid", pictures({{100, 80}, {0, 50}, {840, 300}, {10, 600}}));
    const auto slots = of_kind<ImageObj>(doc);
    ASSERT_EQ(slots.size(), 4u);
    // Cells are 420 by 300 and start at (48, 128). A 100 by 80 picture leaves 320 and 220 over,
    // and half of each gives the offsets 160 and 110.
    EXPECT_EQ(slots[0]->rect, (Rect{48 + 160, 128 + 110, 100, 80}));
    EXPECT_EQ(slots[1]->rect, (Rect{500 + 210, 128 + 125, 0, 50}));
    EXPECT_EQ(slots[2]->rect, (Rect{48, 510 + 75, 420, 150}));  // scaled by 0.5
    // The height limits this one: 600 shrinks to 300, so 10 becomes 5, and half of the remaining
    // 415 is 207.5.
    EXPECT_EQ(slots[3]->rect, (Rect{500 + 207.5f, 510, 5, 300}));
    const auto texts = of_kind<TextObj>(doc);
    EXPECT_EQ(texts[4]->text, "Caption 4");
    // The caption starts 8 below the 300 high cell and is as wide as the cell, not as the picture.
    EXPECT_EQ(texts[4]->rect, (Rect{500, 510 + 308, 420, 36}));
    EXPECT_EQ(texts[4]->style.align, HAlign::Center);
}

TEST(Templates, StepsScaleOnlyTheWidePictures) {
    const Document doc = build("steps-vertical", pictures({{200, 100}, {2000, 1000}}));
    const auto slots = of_kind<ImageObj>(doc);
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0]->rect, (Rect{98, 168, 200, 100}));
    // The width is capped at 1100, so 2000 by 1000 is scaled by 0.55 to 1100 by 550. The first
    // picture ends at 268; the next description starts 42 lower at 310, and its picture 48 below
    // that at 358.
    EXPECT_EQ(slots[1]->rect, (Rect{98, 358, 1100, 550}));
    const auto steps = of_kind<StepObj>(doc);
    // The badge sits left of the description, at 98 - 31 and 310 + 17.
    EXPECT_EQ(steps[1]->center, (Point{67, 327}));
    EXPECT_EQ(steps[1]->value, 2u);
    EXPECT_EQ(steps[1]->size, 38);
    EXPECT_EQ(steps[1]->fill, (Paint{SolidPaint{Color{0x1F, 0x7A, 0xEB, 255}}}));
    EXPECT_EQ(steps[1]->font_family, std::nullopt);
    const auto texts = of_kind<TextObj>(doc);
    EXPECT_EQ(texts[2]->text, "Describe step 2");
    EXPECT_EQ(texts[2]->rect, (Rect{98, 310, 1100, 36}));
    EXPECT_TRUE(texts[2]->style.font.bold);
}

TEST(Templates, QuickTipCentresTheShrunkPictureAboveItsTip) {
    const Document doc = build("quick-tip", pictures({{2400, 1000}}));
    const auto slots = of_kind<ImageObj>(doc);
    ASSERT_EQ(slots.size(), 1u);
    // The width is capped at 1200, which halves the picture to 1200 by 500.
    EXPECT_EQ(slots[0]->rect, (Rect{48, 368, 1200, 500}));
    const auto tips = of_kind<CalloutObj>(doc);
    ASSERT_EQ(tips.size(), 1u);
    // The tip follows 30 below the picture: 368 + 500 + 30 = 898. Adding its height of 100 and 58
    // beneath gives the canvas height of 1056 in the table above.
    EXPECT_EQ(tips[0]->rect, (Rect{48, 898, 1200, 100}));
    EXPECT_EQ(tips[0]->text, "Tip: describe the most important takeaway here.");
    EXPECT_TRUE(tips[0]->tails.empty());
    EXPECT_EQ(tips[0]->text_style.valign, VAlign::Middle);
    EXPECT_EQ(tips[0]->stroke, (Stroke{Color{0xE5, 0xC2, 0x00, 255}, 2, DashStyle::Solid}));
    EXPECT_EQ(tips[0]->padding, 16);
    EXPECT_EQ(tips[0]->corner_radius, 10);
    // A narrow picture keeps its size, centred in the 400-wide column.
    const Document narrow = build("quick-tip", pictures({{100, 60}}));
    // Centred: 48 + (400 - 100) / 2 = 198. The height adds up from the picture's top: 118 + 60 +
    // 30 + 100 + 58 = 366.
    EXPECT_EQ(of_kind<ImageObj>(narrow)[0]->rect, (Rect{198, 118, 100, 60}));
    EXPECT_EQ(narrow.base.width(), 496u);
    EXPECT_EQ(narrow.base.height(), 366u);
}

TEST(Templates, PairsAreLabelledAndProcessArrowsJoinNeighbours) {
    const Document before = build("before-after", pictures({{300, 200}, {300, 200}}));
    const auto labels = of_kind<TextObj>(before);
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[0]->style.align, HAlign::Center);  // the title
    EXPECT_EQ(labels[1]->text, "Before");
    EXPECT_EQ(labels[1]->background, (Paint{SolidPaint{Color{0x6B, 0x72, 0x80, 255}}}));
    EXPECT_EQ(labels[2]->text, "After");
    // The second column starts after the margin, the first column of 520 and a gap of 48: 48 + 520
    // + 48 = 616.
    EXPECT_EQ(labels[2]->rect, (Rect{616, 128, 520, 40}));
    EXPECT_EQ(labels[2]->corner_radius, 6);

    const Document dodont = build("do-dont", pictures({{300, 200}, {300, 200}}));
    const auto stamps = of_kind<StampObj>(dodont);
    ASSERT_EQ(stamps.size(), 2u);
    EXPECT_EQ(stamps[0]->source, StampSource{BuiltinStamp{"check"}});
    EXPECT_EQ(stamps[1]->source, StampSource{BuiltinStamp{"cross"}});
    // The stamp lies in the upper right of its column: it ends at 1128, 8 short of the column's
    // edge at 616 + 520 = 1136.
    EXPECT_EQ(stamps[1]->rect, (Rect{1080, 192, 48, 48}));
    EXPECT_EQ(of_kind<TextObj>(dodont)[2]->text, "Don't");

    const Document process =
        build("process-horizontal", pictures({{380, 320}, {380, 320}, {380, 320}}));
    const auto arrows = of_kind<ArrowObj>(process);
    ASSERT_EQ(arrows.size(), 2u);
    // The second box spans 498 to 878 and the third starts at 948. The arrow runs from 888 to 938,
    // leaving 10 free at both ends, at half the box height: 128 + 160 = 288.
    EXPECT_EQ(arrows[1]->start, (Point{498 + 390, 288}));
    EXPECT_EQ(arrows[1]->end, (Point{498 + 440, 288}));
    EXPECT_EQ(arrows[1]->end_head, ArrowHead::Arrow);
    EXPECT_EQ(arrows[1]->start_head, ArrowHead::None);
    EXPECT_EQ(arrows[1]->head_scale, 2.5f);
    EXPECT_EQ(arrows[1]->stroke.width, 6);
    // The badge's centre is 10 right of and 10 below the third box's corner at (948, 128).
    EXPECT_EQ(of_kind<StepObj>(process)[2]->center, (Point{958, 138}));
}

// Step sheets have no height cap: one past the pixel budget fails instead
// of allocating.
TEST(Templates, CanvasBeyondThePixelBudgetFails) {
    // Pictures one pixel wide cost little memory themselves, but the sheet is at least 456 wide
    // and these stack to more than 720,000 high, over 328 million pixels.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> tall(12, {1, 60000});
    auto built = templates::build("steps-vertical", pictures(tall), "tall");
    ASSERT_FALSE(built);
    // The message must name the canvas, so a failure for some other reason does not pass.
    EXPECT_NE(built.error().to_string().find("template canvas"), std::string::npos)
        << built.error().to_string();
}

// Every template rendered as the user first sees it, side by side in one
// contact sheet in the build folder; the pictures must show in their slots.
TEST(Templates, ContactSheetRendersEveryLayout) {
    std::vector<RgbaImage> sheets;
    for (const auto& t : templates::k_templates) {
        SCOPED_TRACE(t.id);
        auto pics = pictures({{640, 400}, {480, 360}, {800, 500}, {320, 240}});
        const Document doc = build(t.id, std::move(pics), t.title);
        RgbaImage flat = render::flatten(doc);
        EXPECT_EQ(flat.width(), doc.base.width());
        // The middle of the first slot is compared with the first picture's colour, so in each
        // layout nothing may cover that point.
        const auto* slot = of_kind<ImageObj>(doc).front();
        const auto cx = static_cast<std::uint32_t>(slot->rect.x + slot->rect.w / 2);
        const auto cy = static_cast<std::uint32_t>(slot->rect.y + slot->rect.h / 2);
        EXPECT_EQ(flat.pixel(cx, cy), (Rgba8{40, 90, 160, 255}));
        sheets.push_back(std::move(flat));
    }
    auto sheet = imageops::combine_images(sheets, false, 40, Color{200, 200, 205, 255});
    ASSERT_TRUE(sheet);
    auto png = export_::encode_png(*sheet);
    ASSERT_TRUE(png);
    // The name is fixed, so each run replaces the sheet of the run before.
    const auto path = std::filesystem::path(QY_BUILD_DIR) / "templates_contact_sheet.png";
    ASSERT_TRUE(qy::core::file::replace(path, *png)) << path;
}

}  // namespace
