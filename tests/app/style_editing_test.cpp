// Committing style edits to the tool and the selection, object keys, the
// preview cache, colour conversions and the pick from the image.

#include "app/panels/style_editing.hpp"

#include "core/json/json.hpp"
#include "core/model/object_json.hpp"
#include "core/basics/siphash.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <limits>
#include <map>

namespace qy::app::panels {
namespace {

// A red arrow of width 4, the starting values that later checks compare with. Only the x position
// varies, so that several arrows can be told apart by place. Tests that add it to a document pass
// id 0 and go on with the id that add returns.
core::Object arrow_obj(std::uint64_t id, float x) {
    core::ArrowObj a;
    a.start = {x, 10};
    a.end = {x + 40, 50};
    a.stroke = core::Stroke{core::Color{255, 0, 0, 255}, 4, core::DashStyle::Solid};
    a.end_head = core::ArrowHead::Arrow;
    core::Object o;
    o.id = id;
    o.kind = a;
    return o;
}

// Blue and 3 wide, different from the arrow in both, so a style that leaks from one kind to the
// other shows.
core::Object shape_obj(std::uint64_t id) {
    core::ShapeObj s;
    s.rect = {100, 20, 50, 30};
    s.stroke = core::Stroke{core::Color{0, 0, 255, 255}, 3, core::DashStyle::Solid};
    core::Object o;
    o.id = id;
    o.kind = s;
    return o;
}

core::Object spotlight_obj(std::uint64_t id) {
    core::SpotlightObj s;
    s.rect = {10, 10, 40, 40};
    s.dim = {0, 0, 0, 120};
    s.blur = 2;
    core::Object o;
    o.id = id;
    o.kind = s;
    return o;
}

float stroke_width(const core::Object& o) { return std::get<core::ArrowObj>(o.kind).stroke.width; }

// The image is 400 × 200, large enough for the arrow that is later stretched to (300, 150).
core::Document blank() {
    return core::Document::create(QY_MUST(core::RgbaImage::create(400, 200)));
}

// The three things commit_style works on: the tool styles in the settings, the document with its
// selection, and the gesture. The gesture has to outlive the single call, because it is what joins
// the edits of several frames into one undo step.
struct Fixture {
    shell::Settings settings = shell::Settings::make_default();
    editor::EditorDoc doc{blank()};
    core::EditGesture gesture;

    std::uint64_t add(core::Object o) { return doc.document.add_object(std::move(o)); }
    // Dereferences the result of find, so the id must exist. It returns the object in the document
    // itself, which means an edit has to start from a copy.
    const core::Object& obj(std::uint64_t id) { return *doc.document.find(id); }
};

TEST(CommitStyle, NothingSelectedChangesOnlyTheToolStyle) {
    Fixture f;
    f.add(arrow_obj(0, 10));
    (void)f.doc.document.take_dirty();
    // Read after the arrow was added and its dirty area taken, so that a change seen below can
    // only come from commit_style.
    const auto revision = f.doc.document.revision();
    core::Object edited = *f.settings.style_for(core::Tool::Arrow);
    std::get<core::ArrowObj>(edited.kind).stroke.width = 17;
    // Tool mode: apply-to-selection is off, with or without a document.
    commit_style(f.gesture, &f.doc, f.settings, core::Tool::Arrow, false, edited);
    // With no document there is no selection to change, even though applying to it is on; the tool
    // style is still stored.
    commit_style(f.gesture, nullptr, f.settings, core::Tool::Arrow, true, edited);
    EXPECT_EQ(stroke_width(f.settings.current_styles.at(core::Tool::Arrow)), 17);
    EXPECT_EQ(f.doc.document.revision(), revision);
    // Adding an object directly records no undo step either, so the history starts empty in these
    // tests.
    EXPECT_TRUE(f.doc.document.history().undo.empty());
    EXPECT_TRUE(f.doc.document.dirty().is_clean());
    EXPECT_FALSE(f.gesture.open());
}

TEST(CommitStyle, ADragOverFramesWithThreeSelectedIsOneUndoStep) {
    Fixture f;
    const auto a = f.add(arrow_obj(0, 10));
    const auto b = f.add(arrow_obj(0, 100));
    const auto c = f.add(arrow_obj(0, 200));
    // b comes first and so is the primary object, the one the panel edits; its place in the
    // document does not matter.
    f.doc.selected = {b, a, c};
    for (int frame = 1; frame <= 5; ++frame) {
        // Each frame starts from the object as the last frame left it, as a slider would. The
        // widths run from 5 to 9, and only the last one remains.
        core::Object edited = f.obj(b);
        std::get<core::ArrowObj>(edited.kind).stroke.width = 4.0f + static_cast<float>(frame);
        commit_style(f.gesture, &f.doc, f.settings, core::Tool::Arrow, true, edited);
    }
    ASSERT_EQ(f.doc.document.history().undo.size(), 1u);
    EXPECT_EQ(f.doc.document.history().undo.back().label, "Change Properties");
    for (auto id : {a, b, c}) EXPECT_EQ(stroke_width(f.obj(id)), 9) << id;
    // The primary object keeps its own place: only the style of the others
    // changed, their geometry did not.
    EXPECT_EQ(std::get<core::ArrowObj>(f.obj(c).kind).start.x, 200);
    EXPECT_EQ(stroke_width(f.settings.current_styles.at(core::Tool::Arrow)), 9);

    f.doc.document.undo();
    // One undo takes all three back to 4, not to the 8 of the frame before.
    for (auto id : {a, b, c}) EXPECT_EQ(stroke_width(f.obj(id)), 4) << id;

    // A new gesture after the last one ended takes a new step.
    f.gesture.end();
    core::Object edited = f.obj(b);
    std::get<core::ArrowObj>(edited.kind).stroke.width = 2;
    commit_style(f.gesture, &f.doc, f.settings, core::Tool::Arrow, true, edited);
    EXPECT_EQ(f.doc.document.history().undo.size(), 1u);  // the redo branch went, one new step
    EXPECT_TRUE(f.gesture.open());
}

TEST(CommitStyle, OtherKindsKeepTheirStyleAndMissingIdsAreSkipped) {
    Fixture f;
    const auto arrow = f.add(arrow_obj(0, 10));
    const auto shape = f.add(shape_obj(0));
    // 999 belongs to no object; it sits between two valid ids, so stopping there instead of
    // skipping it would leave the shape unvisited.
    f.doc.selected = {arrow, 999, shape};
    core::Object edited = f.obj(arrow);
    std::get<core::ArrowObj>(edited.kind).stroke.color = {0, 255, 0, 255};
    commit_style(f.gesture, &f.doc, f.settings, core::Tool::Arrow, true, edited);
    EXPECT_EQ(std::get<core::ArrowObj>(f.obj(arrow).kind).stroke.color, (core::Color{0, 255, 0, 255}));
    // The shape also has a stroke colour, but it is of another kind than the edited arrow and
    // keeps its blue.
    EXPECT_EQ(std::get<core::ShapeObj>(f.obj(shape).kind).stroke->color,
              (core::Color{0, 0, 255, 255}));
    EXPECT_EQ(std::get<core::ArrowObj>(f.settings.current_styles.at(core::Tool::Arrow).kind)
                  .stroke.color,
              (core::Color{0, 255, 0, 255}));
    // Being selected is not enough to store a style for the shape tool; only the edited tool gets
    // one.
    EXPECT_FALSE(f.settings.current_styles.contains(core::Tool::Shape));
    // The tool's prototype takes the style only: its geometry stays.
    EXPECT_EQ(std::get<core::ArrowObj>(f.settings.current_styles.at(core::Tool::Arrow).kind).start,
              std::get<core::ArrowObj>(f.settings.style_for(core::Tool::Arrow)->kind).start);
}

TEST(CommitStyle, DirtyAreaIsTheUnionAndASpotlightRepaintsEverything) {
    Fixture f;
    const auto arrow = f.add(arrow_obj(0, 10));
    (void)f.doc.document.take_dirty();
    f.doc.selected = {arrow};
    // A copy taken before the commit, because the old place of the arrow has to be repainted as
    // well as the new one.
    const core::Rect before = f.obj(arrow).visual_bounds();
    core::Object edited = f.obj(arrow);
    // A change of geometry, not of style: the primary object takes over the edited object as a
    // whole.
    std::get<core::ArrowObj>(edited.kind).end = {300, 150};
    commit_style(f.gesture, &f.doc, f.settings, core::Tool::Arrow, true, edited);
    const core::DirtyRegion dirty = f.doc.document.take_dirty();
    // The rectangle is checked only for a partial region, so a full one ends the test here.
    ASSERT_FALSE(dirty.is_full());
    // The area has to reach from the old left edge to the new tip at x = 300, or a remnant of the
    // old arrow would stay on screen.
    EXPECT_LE(dirty.rect.x, static_cast<std::int32_t>(before.x));
    EXPECT_GE(dirty.rect.x + static_cast<std::int32_t>(dirty.rect.w), 300);

    const auto spot = f.add(spotlight_obj(0));
    (void)f.doc.document.take_dirty();
    f.doc.selected = {spot};
    const auto revision = f.doc.document.revision();
    core::Object s = f.obj(spot);
    std::get<core::SpotlightObj>(s.kind).blur = 9;
    // Ends the arrow's gesture, so that the spotlight edit does not continue it.
    f.gesture.end();
    commit_style(f.gesture, &f.doc, f.settings, core::Tool::Spotlight, true, s);
    // Only the blur changed, yet the whole picture is dirty: a spotlight alters what lies outside
    // its own rectangle.
    EXPECT_TRUE(f.doc.document.take_dirty().is_full());
    EXPECT_GT(f.doc.document.revision(), revision);
}

TEST(CommitStyle, ChangedAreaRules) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        core::Rect before, after, want;
    } cases[] = {
        {"union", {10, 10, 10, 10}, {30, 0, 5, 5}, {10, 0, 25, 20}},
        {"empty before", {0, 0, 0, 0}, {30, 40, 5, 5}, {30, 40, 5, 5}},
        {"NaN x before", {nan, 10, 10, 10}, {30, 10, 5, 5}, {30, 10, 5, 10}},
        {"NaN after", {10, 10, 10, 10}, {nan, nan, nan, nan}, {10, 10, 10, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const core::Rect got = changed_area(c.before, c.after);
        EXPECT_EQ(got.x, c.want.x);
        EXPECT_EQ(got.y, c.want.y);
        EXPECT_EQ(got.w, c.want.w);
        EXPECT_EQ(got.h, c.want.h);
    }
}

TEST(CommitStyle, NonDrawingToolsHaveNoPrototype) {
    Fixture f;
    const auto before = f.settings.current_styles;
    // An arrow is passed along with tools that have no prototype, and nothing may be stored under
    // them.
    commit_style(f.gesture, nullptr, f.settings, core::Tool::Fill, false, arrow_obj(1, 0));
    commit_style(f.gesture, nullptr, f.settings, core::Tool::Pointer, false, arrow_obj(1, 0));
    EXPECT_EQ(f.settings.current_styles, before);
    int count = 0;
    // Goes through every tool value by number, so a new tool is checked too and then changes the
    // count below.
    for (std::size_t t = 0; t < core::k_tool_count; ++t) {
        const auto tool = static_cast<core::Tool>(t);
        EXPECT_EQ(is_annotation_tool(tool), core::tools::default_proto(tool).has_value())
            << core::tools::code(tool);
        count += is_annotation_tool(tool);
    }
    EXPECT_EQ(count, 13);
}

TEST(HashObj, FollowsTheCompactJsonAndTheExtraValue) {
    const core::Object a = arrow_obj(1, 10);
    core::Object b = a;
    b.id = 2;
    EXPECT_EQ(hash_obj(a, 56), hash_obj(arrow_obj(1, 10), 56));
    // The id is part of the JSON, so two objects that look the same still get different keys.
    EXPECT_NE(hash_obj(a, 56), hash_obj(b, 56));
    EXPECT_NE(hash_obj(a, 56), hash_obj(a, 80));
    // The same bytes through the shared hasher give the same key.
    const std::string text = json::to_json(a, json::Form::Compact);
    core::SipHasher h(0, 0, 1, 3);
    h.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    // After the text come one byte 0xFF and the extra value as four bytes, lowest first: 56 is 56,
    // 0, 0, 0. As 0xFF never occurs in UTF-8, the text cannot run into the number.
    h.write(std::array<std::uint8_t, 5>{0xFF, 56, 0, 0, 0});
    EXPECT_EQ(hash_obj(a, 56), h.finish());
}

// Stands in for the real texture store, so no graphics device is needed. It counts the uploads and
// keeps the names that have not been freed, with their widths. Loading always succeeds, so an
// empty result from preview_tex has to come from before the upload.
class RecordingTextures final : public PreviewTextures {
public:
    std::optional<frame::TextureHandle> load(std::string_view name,
                                             const core::RgbaImage& pixels) override {
        ++loads;
        live[std::string(name)] = pixels.width();
        frame::TextureHandle t;
        t.width = pixels.width();
        t.height = pixels.height();
        return t;
    }
    void free(std::string_view name) override { live.erase(std::string(name)); }
    int loads = 0;
    std::map<std::string, std::uint32_t> live;
};

TEST(PreviewTex, CachesPerObjectAndWidthAndEmptiesAbove400) {
    RecordingTextures textures;
    PreviewCache cache;
    const core::Object proto = *core::tools::default_proto(core::Tool::Arrow);
    auto t56 = preview_tex(textures, cache, proto, 56);
    auto t80 = preview_tex(textures, cache, proto, 80);
    ASSERT_TRUE(t56 && t80);
    EXPECT_EQ(t56->width, 56u);
    EXPECT_EQ(t56->height, 40u);
    EXPECT_EQ(textures.loads, 2);
    // The texture's name is built from the same hash as the cache key, so each cached entry can be
    // freed by name.
    EXPECT_TRUE(textures.live.contains(fmt::format("qs-{}", hash_obj(proto, 56))));
    ASSERT_TRUE(preview_tex(textures, cache, proto, 56));
    EXPECT_EQ(textures.loads, 2);  // a hit renders nothing

    // Width 0 renders nothing and is not cached.
    EXPECT_FALSE(preview_tex(textures, cache, proto, 0));
    EXPECT_EQ(cache.entries.size(), 2u);

    // Fill up to 401 entries; the next new one empties the cache first.
    core::Object o = proto;
    // Two entries exist already, so 399 new ids fill the cache. Only the id changes, which is
    // enough for a new key; the width stays at 8.
    for (std::uint32_t w = 1; cache.entries.size() < 401; ++w) {
        o.id = 1000 + w;
        ASSERT_TRUE(preview_tex(textures, cache, o, 8));
    }
    // The limit is tested before an entry is added: 400 entries are not above 400, so the cache
    // grows to 401, and the next miss finds it too full.
    EXPECT_EQ(textures.live.size(), 401u);
    o.id = 99999;
    ASSERT_TRUE(preview_tex(textures, cache, o, 8));
    EXPECT_EQ(cache.entries.size(), 1u);
    // Emptying the cache also frees its textures; without that, 401 of them would stay loaded with
    // no entry pointing to them.
    EXPECT_EQ(textures.live.size(), 1u);
}

TEST(PreviewTex, EveryToolPrototypeRendersWithSampleContent) {
    RecordingTextures textures;
    PreviewCache cache;
    for (std::size_t t = 0; t < core::k_tool_count; ++t) {
        const auto proto = core::tools::default_proto(static_cast<core::Tool>(t));
        // Tools that draw no object have nothing to preview.
        if (!proto) continue;
        SCOPED_TRACE(core::tools::code(static_cast<core::Tool>(t)));
        EXPECT_TRUE(preview_tex(textures, cache, *proto, 56));
    }
    const core::Object text = preview_sample(*core::tools::default_proto(core::Tool::Text));
    const auto& t = std::get<core::TextObj>(text.kind);
    EXPECT_EQ(t.text, "Text");
    // The box is made to fit one line: 1.4 times the font size, with the padding above and below.
    EXPECT_FLOAT_EQ(t.rect.h, 1.4f * t.style.font.size + 2 * t.padding);
    const core::Object callout = preview_sample(*core::tools::default_proto(core::Tool::Callout));
    EXPECT_EQ(std::get<core::CalloutObj>(callout.kind).text, "Abc");
    // Without a tail the preview would look like a plain text box.
    EXPECT_FALSE(std::get<core::CalloutObj>(callout.kind).tails.empty());
}

TEST(ColorConversions, UnpremultiplyAndHex) {
    struct Case {
        std::uint8_t r, g, b, a;
        core::Color want;
    } cases[] = {
        {128, 64, 0, 128, {255, 128, 0, 128}},
        {200, 0, 0, 100, {255, 0, 0, 100}},  // clamped
        {5, 6, 7, 0, {5, 6, 7, 0}},          // taken as it is
        {5, 6, 7, 255, {5, 6, 7, 255}},
    };
    for (const auto& c : cases) EXPECT_EQ(unpremultiply(c.r, c.g, c.b, c.a), c.want);
    // Alpha is written only when it is below 255; 128 is 80 in hexadecimal.
    EXPECT_EQ(hex_text({255, 0, 0, 128}), "#FF000080");
    EXPECT_EQ(hex_text({0x1f, 0x7a, 0xeb, 255}), "#1F7AEB");
}

TEST(Eyedropper, RoundTripThroughTheContextMemory) {
    // The pending control and the picked colour are kept in the context's memory, so the test
    // needs a context of its own, but no window or frame.
    ImGuiContext* context = ImGui::CreateContext();
    EXPECT_FALSE(eyedropper_pending(context));
    // A cancelled pick leaves nothing behind.
    begin_eyedropper(context, 7);
    EXPECT_EQ(eyedropper_pending(context), 7u);
    finish_eyedropper(context, std::nullopt);
    EXPECT_FALSE(eyedropper_pending(context));
    EXPECT_FALSE(take_eyedropper_result(context, 7));
    // A new pick replaces the pending control; only that control gets it, once.
    begin_eyedropper(context, 7);
    begin_eyedropper(context, 9);
    finish_eyedropper(context, core::Color{1, 2, 3, 255});
    // A control that did not ask gets nothing, and its question does not use up the colour waiting
    // for 9.
    EXPECT_FALSE(take_eyedropper_result(context, 7));
    EXPECT_EQ(take_eyedropper_result(context, 9), (core::Color{1, 2, 3, 255}));
    // Taking the colour removes it, so a control that asks in every frame applies it once.
    EXPECT_FALSE(take_eyedropper_result(context, 9));
    ImGui::DestroyContext(context);
}

}  // namespace
}  // namespace qy::app::panels
