// The Effects panel in a real window: adding (reset in place or append),
// moving up, removing, Randomize, the editors shown per source, and the
// undo steps each edit takes.

#include "app/panels/effects_panel.hpp"
#include "panel_fixture.hpp"

namespace qy::app::test {
namespace {

using core::Effect;

// Each number is used both as a position in Effect::defaults() and, in the move and remove test,
// as the value of Effect::index(). The list of defaults and the alternatives of Effect must
// therefore keep the same order, or these numbers pick the wrong kind.
constexpr std::size_t k_border = 0, k_shadow = 1, k_edges = 2, k_watermark = 9;

// Holds the window together with the document and colours its panel draws. Opening can fail and
// leave w null, so each test asserts w before using it.
struct EffectsWindow {
    std::unique_ptr<PanelWindow> w = PanelWindow::open();
    core::Document doc = blank_document();
    std::vector<core::Color> custom = {core::Color{1, 2, 3, 255}};

    EffectsWindow() {
        // The callback captures this, so the struct has to stay where it was built. Tests create
        // it as a local and write to doc directly between frames.
        if (w) w->body = [this](frame::Context&) { panels::effects_panel(doc, custom); };
    }
    Effect def(std::size_t kind) const { return Effect::defaults()[kind]; }
};

TEST(EffectsPanel, AddResetsTheFirstOfItsKindInPlaceOrAppends) {
    struct Case {
        const char* name;
        std::vector<std::size_t> before;  // kinds in the list
        const char* button;
        std::size_t kind;
        std::size_t expect_index;
        std::size_t expect_size;
    };
    // The last two rows both expect index 2 and size 3, but for different reasons: a list of two
    // grows by one, while a list of three has its shadow at index 2 reset and keeps its length.
    const Case cases[] = {
        {"empty list appends", {}, "add:Border", k_border, 0, 1},
        {"absent kind appends", {k_border, k_edges}, "add:Shadow", k_shadow, 2, 3},
        {"present kind resets in third place", {k_border, k_edges, k_shadow}, "add:Shadow",
         k_shadow, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectsWindow e;
        ASSERT_TRUE(e.w);
        for (std::size_t k : c.before) {
            Effect fx = e.def(k);
            // Without this change a shadow that the button left untouched would still equal the
            // default, and the reset row would pass without any reset.
            if (auto* s = std::get_if<core::EffectShadow>(&fx)) s->blur = 77;  // not the default
            e.doc.effects.push_back(fx);
        }
        // Taken after the list is filled, so the later comparison measures the click and not the
        // setup.
        const auto revision = e.doc.revision();
        e.w->draw(2);
        ASSERT_TRUE(e.w->click(c.button));
        ASSERT_EQ(e.doc.effects.size(), c.expect_size);
        EXPECT_EQ(e.doc.effects[c.expect_index], e.def(c.kind));
        EXPECT_EQ(undo_labels(e.doc), std::vector<std::string>{"Add Effect"});
        EXPECT_GT(e.doc.revision(), revision);
        e.doc.undo();
        EXPECT_EQ(e.doc.effects.size(), c.before.size());
    }
}

TEST(EffectsPanel, MoveUpRemoveAndRemoveAll) {
    EffectsWindow e;
    ASSERT_TRUE(e.w);
    // Assigning the list directly records no undo step, so the labels checked below come from the
    // clicks alone.
    e.doc.effects = {e.def(k_border), e.def(k_shadow), e.def(k_edges)};
    e.w->draw(2);
    EXPECT_TRUE(e.w->has("remove:0"));
    EXPECT_FALSE(e.w->has("move-up:0"));  // the first has no Move up
    EXPECT_TRUE(e.w->has("fx:2"));

    // Border, shadow, edges becomes shadow, border, edges. The number in a button's name is the
    // row's current position, so remove:1 below takes out the border that has just moved down.
    ASSERT_TRUE(e.w->click("move-up:1"));
    ASSERT_EQ(e.doc.effects.size(), 3u);
    EXPECT_EQ(e.doc.effects[0].index(), k_shadow);
    EXPECT_EQ(e.doc.effects[1].index(), k_border);
    EXPECT_EQ(undo_labels(e.doc), std::vector<std::string>{"Edit Effect"});

    ASSERT_TRUE(e.w->click("remove:1"));
    ASSERT_EQ(e.doc.effects.size(), 2u);
    EXPECT_EQ(e.doc.effects[1].index(), k_edges);  // the next one moved up

    ASSERT_TRUE(e.w->click("Remove all effects"));
    EXPECT_TRUE(e.doc.effects.empty());
    // Labels run from oldest to newest. Removing a single effect counts as an edit; clearing the
    // list has a label of its own.
    EXPECT_EQ(undo_labels(e.doc),
              (std::vector<std::string>{"Edit Effect", "Edit Effect", "Remove Effects"}));
    // One undo brings back the list as it was just before the clearing, shadow and edges, not the
    // three effects of the start.
    e.doc.undo();
    EXPECT_EQ(e.doc.effects.size(), 2u);
}

TEST(EffectsPanel, RemovingTheOnlyEffectHidesRemoveAllInTheSameFrame) {
    EffectsWindow e;
    ASSERT_TRUE(e.w);
    e.w->draw(2);
    EXPECT_FALSE(e.w->has("Remove all effects"));  // an empty list: add row only
    EXPECT_FALSE(e.w->has("fx:0"));
    e.doc.effects = {e.def(k_border)};
    e.w->draw(2);
    EXPECT_TRUE(e.w->has("Remove all effects"));
    auto r = e.w->find("remove:0");
    ASSERT_TRUE(r);
    // The pointer is driven by hand, one frame per step, so that the checks run right after the
    // frame that handles the release. A further frame would hide a button that lingered for one
    // frame too long.
    e.w->h->move(e.w->id, r->box.x + r->box.w / 2, r->box.y + r->box.h / 2);
    e.w->draw();
    e.w->h->press(e.w->id, r->box.x + r->box.w / 2, r->box.y + r->box.h / 2);
    e.w->draw();
    e.w->h->release(e.w->id, r->box.x + r->box.w / 2, r->box.y + r->box.h / 2);
    e.w->draw();  // the frame of the click
    EXPECT_TRUE(e.doc.effects.empty());
    EXPECT_FALSE(e.w->has("Remove all effects"));
}

TEST(EffectsPanel, RandomizeAddsThePrimeWithWrapAround) {
    struct Case {
        std::uint32_t seed, expect;
    };
    // The seed is an unsigned 32-bit number, so the sum wraps at 4294967296. 4294967295 + 7919
    // passes it by 7918, and 4294959377 + 7919 meets it exactly, giving 0.
    for (const Case c : {Case{0, 7919}, Case{4294967295u, 7918}, Case{4294959377u, 0}}) {
        EffectsWindow e;
        ASSERT_TRUE(e.w);
        Effect fx = e.def(k_edges);
        std::get<core::EffectEdges>(fx).seed = c.seed;
        e.doc.effects = {fx};
        e.w->draw(2);
        ASSERT_TRUE(e.w->click("Randomize"));
        EXPECT_EQ(std::get<core::EffectEdges>(e.doc.effects[0]).seed, c.expect) << c.seed;
        EXPECT_EQ(undo_labels(e.doc), std::vector<std::string>{"Edit Effect"});
    }
}

// A drag is one undo step of its own, taken at its first change; undo then
// reverts the drag alone, not the edit before it.
TEST(EffectsPanel, ASliderDragIsOneUndoStep) {
    EffectsWindow e;
    ASSERT_TRUE(e.w);
    e.doc.effects = {e.def(k_border)};
    e.w->draw(2);
    const float before = std::get<core::EffectBorder>(e.doc.effects[0]).width;
    e.w->drag_slider("Width", 0.1f, 0.8f);
    const float after = std::get<core::EffectBorder>(e.doc.effects[0]).width;
    EXPECT_NE(after, before);
    EXPECT_EQ(undo_labels(e.doc), std::vector<std::string>{"Edit Effect"});
    // A second drag of the same slider must not merge with the first, though both carry the same
    // label.
    e.w->drag_slider("Width", 0.8f, 0.3f);
    EXPECT_EQ(undo_labels(e.doc), (std::vector<std::string>{"Edit Effect", "Edit Effect"}));
    // The values are compared exactly: the first undo must land on the width between the two
    // drags, the second on the one before both.
    e.doc.undo();
    EXPECT_EQ(std::get<core::EffectBorder>(e.doc.effects[0]).width, after);
    e.doc.undo();
    EXPECT_EQ(std::get<core::EffectBorder>(e.doc.effects[0]).width, before);
}

// The handle never covers the value: at the low end, half-way and the high
// end of the track, the value is drawn where the handle is not.
TEST(EffectsPanel, ASlidersValueStaysClearOfItsHandle) {
    EffectsWindow e;
    ASSERT_TRUE(e.w);
    for (const float width : {1.0f, 30.5f, 60.0f}) {  // the Width slider runs 1 to 60
        SCOPED_TRACE(width);
        core::EffectBorder border = std::get<core::EffectBorder>(e.def(k_border));
        border.width = width;
        e.doc.effects = {border};
        e.w->draw(2);
        const auto track = e.w->find("Width");
        const auto value = e.w->find("value Width");
        ASSERT_TRUE(track);
        ASSERT_TRUE(value);
        EXPECT_GE(value->box.x, track->box.x);
        EXPECT_LE(value->box.right(), track->box.right());
        // ImGui's handle: at least 10 points wide, centred where the value lies.
        const float t = (width - 1) / 59;
        // The centre stays 7 points inside either end of the track. For width 30.5, t is 29.5 / 59
        // = 0.5, so on a track 214 points wide the centre lies 107 points from its left edge.
        const float handle = track->box.x + 7 + t * (track->box.w - 14);
        // The value must lie wholly on one side. Half of a 10 point handle is 5, so a distance of
        // 7 leaves 2 points of clearance.
        EXPECT_TRUE(value->box.right() < handle - 7 || value->box.x > handle + 7)
            << "value " << value->box.x << "–" << value->box.right() << ", handle at " << handle;
        // 30.5 has an exact float form, so the comparison is reliable. The picture is for viewing;
        // failing to take it does not fail the test.
        if (width == 30.5f)
            if (auto shot = e.w->h->screenshot(e.w->id))
                (void)frame::write_png(*shot, std::filesystem::path(QY_BUILD_DIR) /
                                                  "effects_slider_values.png");
    }
}

TEST(EffectsPanel, WatermarkEditorFollowsItsSource) {
    for (bool image : {false, true}) {
        SCOPED_TRACE(image ? "image source" : "text source");
        EffectsWindow e;
        ASSERT_TRUE(e.w);
        Effect fx = e.def(k_watermark);
        // A reference into fx, so the source has to be replaced before fx is copied into the
        // document. The text run keeps the default source.
        auto& wm = std::get<core::EffectWatermark>(fx);
        if (image)
            wm.source = core::WatermarkImage{
                core::ImageRef::make(QY_MUST(core::RgbaImage::create(4, 4))), 1.0f};
        e.doc.effects = {fx};
        e.w->draw(2);
        EXPECT_EQ(e.w->has("wm-text"), !image);
        EXPECT_EQ(e.w->has("Scale"), image);
        // These controls belong to the watermark itself and must show for either source.
        for (const char* label : {"wm-anchor", "Opacity", "Tile", "Underlay (behind image)"})
            EXPECT_TRUE(e.w->has(label)) << label;
    }
}

TEST(EffectsPanel, ACaptureInfoWithEveryFieldClearedStays) {
    EffectsWindow e;
    ASSERT_TRUE(e.w);
    Effect fx = e.def(8);
    // Starts with a single field switched on, so one click on its box clears the last one. The
    // effect must then remain in the list with nothing selected, not be dropped as empty.
    std::get<core::EffectCaptureInfo>(fx).fields = core::CaptureInfoFields{true};
    e.doc.effects = {fx};
    e.w->draw(2);
    ASSERT_TRUE(e.w->click("Date & time"));
    ASSERT_EQ(e.doc.effects.size(), 1u);
    EXPECT_EQ(std::get<core::EffectCaptureInfo>(e.doc.effects[0]).fields, core::CaptureInfoFields{});
}

}  // namespace
}  // namespace qy::app::test
