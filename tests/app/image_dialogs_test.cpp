// The image dialogs' numbers and their applies, without a window: the
// sizes Resize Image's fields follow, each apply's one undo step (undone
// exactly), the targets beyond the pixel budget, Step Value's parse and
// New Image's blank capture.

#include "app/editor/editor_doc.hpp"
#include "app/model/image_dialogs.hpp"
#include "core/model/object/step_numbering.hpp"
#include "model_run.hpp"

#include <fstream>
#include <sstream>

namespace qy::app::test {
namespace {

namespace dialog = vocabulary::dialog;
namespace apply = model::image_dialogs;
using editor::EditorDoc;

// The channel values wrap at 256, but 7 and 5 are odd, so columns and rows stay distinct up to 256
// of them. The box gives the applies an object to carry along. Adding it records no undo step, and
// the tests below depend on that when they count steps from zero.
core::Document picture(std::uint32_t w, std::uint32_t h) {
    auto img = *core::RgbaImage::create(w, h);
    // Distinct pixels, so an undo that restored the wrong picture shows.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            img.set_pixel(x, y, {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 5), 90, 255});
    auto doc = core::Document::create(std::move(img));
    doc.add_object(box_object({4, 6, 10, 8}));
    return doc;
}

// An empty history gives an empty label, since back() may not be called on an empty list.
std::string last_label(const core::Document& doc) {
    const auto& undo = doc.history().undo;
    return undo.empty() ? "" : undo.back().label;
}

TEST(ResizeFields, FollowTheScaleAndTheBaseImageProportions) {
    struct Case {
        const char* name;
        std::uint32_t base_w, base_h;
        bool keep;
        char field;  // 's' scale, 'w' width, 'h' height
        float value;
        std::uint32_t want_w, want_h;
    };
    // Worked through: 50 % of 1001 × 501 is 500.5 × 250.5, which becomes 501 × 251. 1 % of 50 is
    // 0.5 and becomes 1. A width of 10 on a 1000 × 3 base would give a height of 0.03, which is
    // raised to 1.
    const Case cases[] = {
        {"50 % rounds halves away from zero", 1001, 501, true, 's', 50, 501, 251},
        {"1 % never gives 0", 50, 50, true, 's', 1, 1, 1},
        {"the scale moves both with proportions off", 200, 100, false, 's', 150, 300, 150},
        {"a typed width moves the height", 200, 100, true, 'w', 150, 150, 75},
        {"a typed height moves the width", 200, 100, true, 'h', 30, 60, 30},
        {"without proportions a width leaves the height", 200, 100, false, 'w', 150, 150, 100},
        {"a thin result is at least 1", 1000, 3, true, 'w', 10, 10, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at the base size. The edited field is written first and the matching function
        // called afterwards, because that function reads the new value and adjusts the others.
        dialog::ResizeImage d{.width = c.base_w, .height = c.base_h};
        d.keep_proportions = c.keep;
        switch (c.field) {
            case 's':
                d.scale = c.value;
                apply::scale_changed(d, c.base_w, c.base_h);
                break;
            case 'w':
                d.width = static_cast<std::uint32_t>(c.value);
                apply::width_changed(d, c.base_w, c.base_h);
                break;
            default:
                d.height = static_cast<std::uint32_t>(c.value);
                apply::height_changed(d, c.base_w, c.base_h);
        }
        EXPECT_EQ(d.width, c.want_w);
        EXPECT_EQ(d.height, c.want_h);
    }
    // The base image's ratio, not the last typed value: a width then a
    // height then a width again comes back to the base's proportions.
    dialog::ResizeImage d{.width = 300, .height = 200};
    // Both results come from the 300 × 200 base: a height of 50 gives 50 × 300 / 200 = 75, then a
    // width of 150 gives 150 × 200 / 300 = 100.
    d.height = 50;
    apply::height_changed(d, 300, 200);
    EXPECT_EQ(d.width, 75u);
    d.width = 150;
    apply::width_changed(d, 300, 200);
    EXPECT_EQ(d.height, 100u);
}

TEST(ImageApplies, EachTakesOneLabelledStepThatUndoesExactly) {
    struct Case {
        const char* label;
        // Returns the message to show when the change fails, or nothing when it went through.
        std::function<std::optional<std::string>(EditorDoc*)> apply;
        std::uint32_t want_w, want_h;
    };
    const Case cases[] = {
        {"Resize Image",
         [](EditorDoc* e) {
             return apply::apply_resize(e, {.width = 30, .height = 12, .filter = 0});
         },
         30, 12},
        {"Canvas Size",
         [](EditorDoc* e) {
             return apply::apply_canvas_size(e, {.width = 80, .height = 50, .anchor = 0,
                                                 .fill = {0, 255, 0, 255}});
         },
         80, 50},
        // 60 cos 30° + 24 sin 30° = 63.96, 60 sin 30° + 24 cos 30° = 50.78.
        {"Rotate", [](EditorDoc* e) { return apply::apply_rotate(e, 30.0f, {0, 0, 0, 255}); }, 64,
         51},
        // Turned by nothing, the image keeps its size and the step is taken.
        {"Rotate", [](EditorDoc* e) { return apply::apply_rotate(e, 0.0f, {0, 0, 0, 255}); }, 60,
         24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label + std::string(" to ") + std::to_string(c.want_w));
        EditorDoc e(picture(60, 24));
        // Both fields are set to the opposite of what is expected after the apply, so the checks
        // below would notice if it left them alone.
        e.crop = core::Rect{1, 1, 5, 5};
        e.fit_pending = false;
        // Copies of the pixels and objects, taken before the apply, to compare with what undo
        // brings back.
        const core::RgbaImage before = e.document.base.image();
        const auto objects = e.document.objects;
        EXPECT_EQ(c.apply(&e), std::nullopt);
        EXPECT_EQ(e.document.base.width(), c.want_w);
        EXPECT_EQ(e.document.base.height(), c.want_h);
        // Pixels, size and objects change together but must form one step, so that a single undo
        // restores them all.
        EXPECT_EQ(e.document.history().undo.size(), 1u);
        EXPECT_EQ(last_label(e.document), c.label);
        EXPECT_FALSE(e.crop) << "the crop frame of the old picture goes";
        EXPECT_TRUE(e.fit_pending) << "the view fits the new picture";
        e.undo();
        EXPECT_TRUE(e.document.base.image() == before);
        EXPECT_TRUE(e.document.objects == objects);
    }
}

TEST(ImageApplies, BeyondThePixelBudgetOrWithoutAnImageNothingChanges) {
    EditorDoc e(picture(60, 24));
    const core::RgbaImage before = e.document.base.image();
    // 900 million pixels. The refusal must come before a step is recorded, so the picture and the
    // empty history are checked after both attempts.
    const auto resize = apply::apply_resize(&e, {.width = 30000, .height = 30000});
    ASSERT_TRUE(resize);
    EXPECT_NE(resize->find("30000 × 30000"), std::string::npos) << *resize;
    const auto canvas = apply::apply_canvas_size(&e, {.width = 30000, .height = 30000});
    ASSERT_TRUE(canvas);
    EXPECT_NE(canvas->find("Could not"), std::string::npos) << *canvas;
    EXPECT_TRUE(e.document.base.image() == before);
    EXPECT_TRUE(e.document.history().undo.empty());
    // The same size is no change and no step, and no toast either.
    EXPECT_EQ(apply::apply_resize(&e, {.width = 60, .height = 24}), std::nullopt);
    EXPECT_TRUE(e.document.history().undo.empty());
    // No image (no tab, or a video): the applies do nothing.
    EXPECT_EQ(apply::apply_resize(nullptr, {.width = 10, .height = 10}), std::nullopt);
    EXPECT_EQ(apply::apply_rotate(nullptr, 10, {}), std::nullopt);
    EXPECT_FALSE(apply::apply_step_value(nullptr, {1, "3"}));
}

TEST(StepValue, ParsesInTheBadgesOwnSequenceAndRejectsWithoutAStep) {
    struct Case {
        core::StepSequence sequence;
        const char* text;
        std::optional<std::uint32_t> want;
    };
    // Text is read only in the badge's own sequence: "B" is no number and "7" is no letter value.
    // Letters go on after Z = 26 with AA = 27, and XIV is 10 + 4. Empty text and 10000 are
    // refused.
    const Case cases[] = {
        {core::StepSequence::Numbers, "12", 12},
        {core::StepSequence::Numbers, "B", std::nullopt},
        {core::StepSequence::Numbers, "10000", std::nullopt},
        {core::StepSequence::UpperLetters, "AA", 27},
        {core::StepSequence::UpperLetters, "7", std::nullopt},
        {core::StepSequence::UpperRoman, "XIV", 14},
        {core::StepSequence::Numbers, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EditorDoc e(picture(40, 40));
        core::StepObj step;
        step.center = {20, 20};
        step.size = 20;
        // The starting value, which must survive a rejected text and come back after undo.
        step.value = 4;
        step.sequence = c.sequence;
        core::Object o;
        o.kind = step;
        const std::uint64_t id = e.document.add_object(o);
        const auto opened = apply::step_value_dialog(e.document, id);
        ASSERT_TRUE(opened);
        // The dialog opens with the present value written in the badge's sequence, so 4 is offered
        // as "4", "D" or "IV".
        EXPECT_EQ(opened->text, core::format(c.sequence, 4));
        const bool changed = apply::apply_step_value(&e, {id, c.text});
        const auto& now = std::get<core::StepObj>(e.document.find(id)->kind);
        EXPECT_EQ(changed, c.want.has_value());
        EXPECT_EQ(now.value, c.want.value_or(4));
        EXPECT_EQ(e.document.history().undo.size(), c.want ? 1u : 0u);
        // A rejected text took no step, so there is nothing to undo.
        if (!c.want) continue;
        EXPECT_EQ(last_label(e.document), "Step Value");
        e.undo();
        // The badge is looked up again by id instead of through the earlier reference, which was
        // taken before undo changed the document.
        EXPECT_EQ(std::get<core::StepObj>(e.document.find(id)->kind).value, 4u);
    }
    // Not a step badge, or gone: no dialog and no change.
    EditorDoc e(picture(40, 40));
    // The box that picture() added: an object that exists but is not a step badge. The id 999
    // further down belongs to no object.
    const std::uint64_t box = e.document.objects.front().id;
    EXPECT_FALSE(apply::step_value_dialog(e.document, box));
    EXPECT_FALSE(apply::apply_step_value(&e, {box, "3"}));
    EXPECT_FALSE(apply::apply_step_value(&e, {999, "3"}));
    EXPECT_TRUE(e.document.history().undo.empty());
}

// A file that cannot be opened reads as an empty string, so the comparison of settings below also
// holds if none has been written yet.
std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(NewImage, A4MakesABlankActiveLibraryCaptureAndRemembersItsSize) {
    ModelRun r;
    r.make_library();
    ASSERT_TRUE(r.start());
    // Read after the start, so anything written while starting up does not count as a change.
    const std::string settings_before = file_text(r.settings_path());
    dialog::NewImage d{.width = 794, .height = 1123, .background = {10, 20, 30, 255}};
    // Besides building the document, this stores the size and colour in the settings in memory,
    // which are checked further down. The file on disk stays as it was.
    auto doc = apply::create_new_image(r.app->settings, d);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->base.width(), 794u);
    EXPECT_EQ(doc->base.height(), 1123u);
    EXPECT_EQ(doc->meta.capture_type, core::CaptureType::Blank);
    EXPECT_EQ(doc->canvas_color, (core::Color{10, 20, 30, 255}));
    // The background must reach the pixels as well as the canvas colour. The sample point lies
    // well inside the 794 × 1123 image.
    EXPECT_EQ(doc->base.image().pixel(400, 600), (core::Rgba8{10, 20, 30, 255}));
    // The document is moved into the tabs, so it is checked before this line and not used after
    // it. The returned id must lead to the library entry and also be the one held by the active
    // tab.
    const auto id = r.app->tabs.add_capture(std::move(*doc), model::Tabs::Show::Now);
    ASSERT_TRUE(id);
    ASSERT_TRUE(r.library->get(*id));
    auto* shown = r.app->tabs.active_image();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->library_id, id);
    EXPECT_EQ(r.app->settings.new_image_size, (std::pair<std::uint32_t, std::uint32_t>{794, 1123}));
    EXPECT_EQ(r.app->settings.new_image_color, (core::Color{10, 20, 30, 255}));
    EXPECT_EQ(file_text(r.settings_path()), settings_before) << "written by the periodic save";

    // Past the pixel budget: an error to show, and no capture.
    auto huge = apply::create_new_image(r.app->settings, {.width = 20000, .height = 20000});
    ASSERT_FALSE(huge);
    EXPECT_NE(huge.error().to_string().find("pixel budget"), std::string::npos);
}

}  // namespace
}  // namespace qy::app::test
