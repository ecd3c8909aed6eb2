// Create from Template, Combine Images and Create Video from Images without
// a window: which captures the commands collect, what their dialogs open
// with, what their primary buttons make, and the slide show on disk.

#include "app/model/composition.hpp"
#include "app/model_run.hpp"
#include "support/run_tool.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace {

using namespace qy;
using namespace qy::app;
using app::test::ModelRun;
using app::test::solid;
namespace dialog = vocabulary::dialog;
namespace action = vocabulary::action;

core::Document doc_of(std::uint32_t w, std::uint32_t h, core::Rgba8 c) {
    return core::Document::create(solid(w, h, c));
}

struct CompositionRun : ModelRun {
    // A library kept in memory, or (`real`) the store itself, which moves
    // recordings into its folder.
    explicit CompositionRun(bool real = false) {
        // The in-memory library has to be in place before start() runs. With `real` this step is
        // left out, and the tests then reach the library through app->library.
        if (!real) make_library();
        // A constructor cannot use ASSERT_TRUE, which returns from the function it stands in, so a
        // failed start is recorded here and the test body still runs.
        EXPECT_TRUE(start());
    }
    // Runs the command and steps until the collected images have answered.
    void collect(vocabulary::Action a) {
        run(std::move(a));
        // The images arrive over later frames, so the loop steps the model until nothing is being
        // collected. A timeout leaves only this helper, not the calling test, which is why callers
        // check the dialog or toast themselves.
        ASSERT_TRUE(qy::test::poll_until([&] {
            frame();
            return !app->composition.collecting();
        }));
    }
    template <class D>
    D* open_dialog() {
        // Null means either that no dialog is open or that another kind is. The pointer leads into
        // app->dialog, so it is good only until the dialog is reset or replaced.
        return app->dialog ? std::get_if<D>(&*app->dialog) : nullptr;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes(
        const std::vector<core::RgbaImage>& images) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (const auto& i : images) out.emplace_back(i.width(), i.height());
        return out;
    }
};

using Sizes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The Library view's selection when it is shown and holds an image that
// opens (videos skipped), else the open image tabs in tab order.
TEST(SelectedImages, LibrarySelectionElseTheOpenImages) {
    CompositionRun r;
    // Each picture in this test has a size of its own, so the list of sizes alone tells which
    // captures were collected and in which order.
    ASSERT_TRUE(r.library->add_file("shot-a", doc_of(30, 20, {200, 0, 0, 255})));
    ASSERT_TRUE(r.library->add_file("shot-b", doc_of(40, 10, {0, 200, 0, 255})));
    const auto video =
        r.library->add_media(r.dir.path / "clip.mp4", model::ItemKind::Video,
                             core::CaptureMetadata::make_default(), 64, 48, 1, nullptr);
    ASSERT_TRUE(video);
    r.app->tabs.open_item(model::EditorDoc(doc_of(11, 12, {0, 0, 200, 255})));
    // Opened second, yet expected first in the fallback rows: tab order puts the newer tab ahead,
    // giving 13 by 14 before 11 by 12.
    r.app->tabs.open_item(model::EditorDoc(doc_of(13, 14, {0, 0, 200, 255})));

    struct Case {
        const char* name;
        bool show_library;
        std::vector<std::string> selected;
        Sizes expected;
    };
    // A selection counts only if it yields at least one image. A lone video or an id no longer in
    // the library falls back to the open tabs, just as a hidden Library view does.
    const Case cases[] = {
        {"video and two images", true, {*video, "shot-b", "shot-a"}, {{40, 10}, {30, 20}}},
        {"only a video", true, {*video}, {{13, 14}, {11, 12}}},
        {"a gone item", true, {"gone"}, {{13, 14}, {11, 12}}},
        {"library hidden", false, {"shot-a", "shot-b"}, {{13, 14}, {11, 12}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the reset, a dialog left open by the previous case could be mistaken for the
        // result of this one.
        r.app->dialog.reset();
        r.app->show_library = c.show_library;
        r.app->library_view.selected = c.selected;
        r.collect(action::CombineImages{});
        auto* d = r.open_dialog<dialog::CombineImages>();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(r.sizes(d->images), c.expected);
    }
}

// Combine needs two pictures, template and video one; too few give the
// toast and no dialog. The dialogs open with their defaults.
TEST(SelectedImages, EachCommandOpensItsDialogOrSaysWhatIsMissing) {
    CompositionRun r;
    r.collect(action::CreateFromTemplate{});
    EXPECT_EQ(r.next_toast(), "Open or select some captures first");
    r.collect(action::CreateVideoFromImages{});
    EXPECT_EQ(r.next_toast(), "Open or select some captures first");
    EXPECT_FALSE(r.app->dialog);

    r.app->tabs.open_item(model::EditorDoc(doc_of(20, 20, {9, 9, 9, 255})));
    // One open tab is below the two that combining needs, so this gives a toast. The same single
    // tab is enough for the video and template commands that follow.
    r.collect(action::CombineImages{});
    EXPECT_EQ(r.next_toast(),
              "Select two or more images in the Library (or open several captures)");
    EXPECT_FALSE(r.app->dialog);

    r.collect(action::CreateVideoFromImages{});
    auto* video = r.open_dialog<dialog::VideoFromImages>();
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->seconds_per_image, 3.0f);
    EXPECT_EQ(video->fps, 15u);
    EXPECT_EQ(video->images.size(), 1u);

    // The new dialog takes the place of the video one in app->dialog, so the `video` pointer must
    // not be used from here on.
    r.collect(action::CreateFromTemplate{});
    auto* from = r.open_dialog<dialog::FromTemplate>();
    ASSERT_NE(from, nullptr);
    EXPECT_EQ(from->template_id, "steps-vertical");
    EXPECT_EQ(from->title, "How to \u2026");

    r.app->tabs.open_item(model::EditorDoc(doc_of(20, 20, {9, 9, 9, 255})));
    r.collect(action::CombineImages{});
    auto* combine = r.open_dialog<dialog::CombineImages>();
    ASSERT_NE(combine, nullptr);
    EXPECT_EQ(combine->direction, 1);
    EXPECT_EQ(combine->spacing, 10u);
    EXPECT_EQ(combine->background, (core::Color{255, 255, 255, 255}));
}

TEST(CompositionApply, TemplateMakesTheActiveLibraryCapture) {
    CompositionRun r;
    dialog::FromTemplate d;
    d.template_id = "quick-tip";
    d.title = "  Save often ";
    d.images = {solid(500, 300, {10, 120, 30, 255})};
    // The dialog's values are handed over directly, without opening it, so this covers only what
    // the primary button makes.
    r.app->composition.create_from_template(d);
    ASSERT_EQ(r.app->tabs.items.size(), 1u);
    auto* image = r.app->tabs.active_image();
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->library_id);
    EXPECT_EQ(r.library->entries.size(), 1u);
    const auto& doc = image->document;
    EXPECT_EQ(doc.meta.capture_type, core::CaptureType::Template);
    // The title is kept exactly as typed, with its leading and trailing spaces, both in the
    // metadata and in the title object.
    EXPECT_EQ(doc.meta.window_title, std::optional<std::string>("  Save often "));
    ASSERT_EQ(doc.objects.size(), 3u);  // title, picture, tip: each its own object
    EXPECT_EQ(std::get<core::TextObj>(doc.objects[0].kind).text, "  Save often ");

    // Template ids are compared with case, so "Quick-Tip" matches no template. The call then does
    // nothing at all: no new tab and no toast.
    d.template_id = "Quick-Tip";
    d.images = {solid(500, 300, {10, 120, 30, 255})};
    r.app->composition.create_from_template(d);
    EXPECT_EQ(r.app->tabs.items.size(), 1u);
    EXPECT_TRUE(r.app->toasts.empty());
}

TEST(CompositionApply, CombineMakesACombinedCaptureOrToastsPastTheBudget) {
    CompositionRun r;
    dialog::CombineImages d;
    d.images = {solid(30, 20, {255, 0, 0, 255}), solid(10, 5, {0, 0, 255, 255})};
    r.app->composition.combine(d);
    auto* image = r.app->tabs.active_image();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->document.meta.capture_type, core::CaptureType::Combined);
    EXPECT_EQ(image->document.base.width(), 30u);
    // The dialog's default values stack the pictures: the height is 20 + 10 + 5 = 35 with the gap
    // of 10 between them, and the width is that of the wider one, 30.
    EXPECT_EQ(image->document.base.height(), 35u);

    d.direction = 0;
    d.spacing = 1u << 29;  // a strip past the pixel budget
    r.app->composition.combine(d);
    // The failed combine adds no tab, so the one counted here is still the capture made above.
    EXPECT_EQ(r.app->tabs.items.size(), 1u);
    const std::string toast = r.next_toast();
    // rfind with position 0 matches only at the very start, so this checks the prefix and leaves
    // the reason after it open.
    EXPECT_EQ(toast.rfind("Could not combine the images: ", 0), 0u) << toast;
}

// The canvases handed to the encoder: one size for all, each picture at half
// the difference (integer division) on opaque white.
TEST(SlideShow, CanvasesCentreEachPictureOnWhite) {
    struct Case {
        const char* name;
        Sizes sizes;
        std::uint32_t w, h;
        std::uint32_t x1, y1;  // where the second picture starts
    };
    // In the first row the second picture starts at (800 - 640) / 2 = 80 and (600 - 480) / 2 = 60.
    // In the second, (801 - 800) / 2 is 0, so the one spare column falls on the right edge.
    const Case cases[] = {
        {"800 x 600 and 640 x 480", {{800, 600}, {640, 480}}, 800, 600, 80, 60},
        {"801 wide", {{801, 600}, {800, 600}}, 801, 600, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<core::RgbaImage> images;
        for (auto [w, h] : c.sizes) images.push_back(solid(w, h, {20, 40, 200, 255}));
        auto frames = model::slide_canvases(std::move(images), 3.0f);
        ASSERT_TRUE(frames);
        ASSERT_EQ(frames->size(), 2u);
        const core::RgbaImage& second = (*frames)[1].image;
        EXPECT_EQ(second.width(), c.w);
        EXPECT_EQ(second.height(), c.h);
        EXPECT_EQ(second.pixel(c.x1, c.y1), (core::Rgba8{20, 40, 200, 255}));
        // With no left margin there is no pixel to look at, and c.x1 - 1 would wrap round to a
        // huge unsigned value.
        if (c.x1 > 0) EXPECT_EQ(second.pixel(c.x1 - 1, c.y1), (core::Rgba8{255, 255, 255, 255}));
        // The last pixel is white in both rows: it lies in the margin of the first, and in the
        // single spare column, x = 800, of the second.
        EXPECT_EQ(second.pixel(c.w - 1, c.h - 1), (core::Rgba8{255, 255, 255, 255}));
        EXPECT_EQ((*frames)[1].duration.seconds(), 3.0);
    }
    // Half-transparent black shows the white through: half grey, opaque.
    std::vector<core::RgbaImage> clear;
    clear.push_back(solid(4, 4, {0, 0, 0, 128}));
    auto frames = model::slide_canvases(std::move(clear), 1.0f);
    ASSERT_TRUE(frames);
    // Black at alpha 128 lets 255 - 128 = 127 parts of the white through, so each channel becomes
    // 127 and the alpha 255.
    EXPECT_EQ((*frames)[0].image.pixel(1, 1), (core::Rgba8{127, 127, 127, 255}));
}

// The raw RGBA frame shown at `seconds`, as ffmpeg decodes it.
std::string frame_at(const std::filesystem::path& video, double seconds) {
    // One frame is written to standard output as bare pixels, four bytes each with no header, so
    // an 800 by 600 frame is 1920000 bytes long. near() relies on this layout.
    return qy::test::run_tool({"ffmpeg", "-v", "error", "-ss", fmt::format("{}", seconds), "-i",
                               video.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                               "rgba", "-"})
        .output;
}

bool near(const std::string& frame, std::uint32_t width, std::uint32_t x, std::uint32_t y,
          core::Rgba8 c) {
    const std::size_t at = (std::size_t{y} * width + x) * 4;
    // An empty or cut-off frame, as from a failed decode, counts as no match instead of being read
    // past its end.
    if (frame.size() < at + 4) return false;
    auto close = [](char got, std::uint8_t want) {
        // The byte is made unsigned first, because where char is signed 200 would read as -56. The
        // tolerance of 12 allows for the colour shifts of video encoding, and alpha is not
        // compared.
        return std::abs(static_cast<int>(static_cast<std::uint8_t>(got)) - want) <= 12;
    };
    return close(frame[at], c.r) && close(frame[at + 1], c.g) && close(frame[at + 2], c.b);
}

// The whole road: the command collects the open images, the dialog's
// button hands them to the worker with the busy text, and the video joins
// the library and opens as the active tab.
TEST(SlideShow, CreateVideoOpensTheSlideShowAsTheActiveTab) {
    if (!qy::test::have_tool("ffprobe") || !qy::test::have_tool("ffmpeg"))
        GTEST_SKIP() << "no ffmpeg";
    CompositionRun r(true);
    r.app->tabs.open_item(model::EditorDoc(doc_of(640, 480, {200, 30, 30, 255})));
    r.app->tabs.open_item(model::EditorDoc(doc_of(800, 600, {30, 30, 200, 255})));
    r.collect(action::CreateVideoFromImages{});
    auto* d = r.open_dialog<dialog::VideoFromImages>();
    ASSERT_NE(d, nullptr);
    // The pictures, the seconds and the rate are taken out before the dialog is reset, since `d`
    // points into it and dangles afterwards.
    auto images = std::exchange(d->images, {});
    const float seconds = d->seconds_per_image;
    const std::uint32_t fps = d->fps;
    r.app->dialog.reset();
    r.app->composition.create_video_from_images(std::move(images), seconds, fps);
    // The busy text is set by the call itself, before any frame has run. It is gone again once the
    // video's tab is open.
    EXPECT_EQ(r.app->status, std::optional<std::string>("Creating video\u2026"));
    ASSERT_TRUE(qy::test::poll_until(
        [&] {
            r.frame();
            return r.app->tabs.active_video() != nullptr;
        },
        std::chrono::seconds(60)));
    EXPECT_FALSE(r.app->status);
    EXPECT_EQ(r.app->tabs.active, 0u);
    // Asking for up to five and getting one shows that the video is the only entry: the two
    // pictures were opened as tabs and never joined the library.
    const auto newest = r.app->library->newest(5);
    ASSERT_EQ(newest.size(), 1u);
    const auto entry = r.app->library->get(newest[0]);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->kind, model::ItemKind::Video);
    const auto file = r.app->tabs.active_video()->path;
    EXPECT_EQ(file, r.library_root() / entry->file);
    const auto probe = qy::test::run_tool({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                           "-show_entries", "stream=width,height:format=duration",
                                           "-of", "default=nw=1", file.string()});
    EXPECT_NE(probe.output.find("width=800"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("height=600"), std::string::npos) << probe.output;
    const auto at = probe.output.find("duration=");
    ASSERT_NE(at, std::string::npos) << probe.output;
    // "duration=" is 9 characters long, so the number starts at at + 9, and stod stops at the
    // line's end. Two pictures of 3 seconds each make 6.
    EXPECT_NEAR(std::stod(probe.output.substr(at + 9)), 6.0, 0.1) << probe.output;
    // The tabs' order: the 800 × 600 one first, then the 640 × 480 one at (80, 60).
    const std::string first = frame_at(file, 1.0), second = frame_at(file, 4.5);
    EXPECT_TRUE(near(first, 800, 400, 300, {30, 30, 200, 255}));
    EXPECT_TRUE(near(second, 800, 400, 300, {200, 30, 30, 255}));
    EXPECT_TRUE(near(second, 800, 40, 30, {255, 255, 255, 255}));
    // Four pixels inside the picture's corner at (80, 60), so that blur from encoding along the
    // edge does not upset the colour.
    EXPECT_TRUE(near(second, 800, 84, 64, {200, 30, 30, 255}));
}

}  // namespace
