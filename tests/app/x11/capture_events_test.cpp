// What the application does with capture answers: helper scripts and
// queued answers over real PNG files, a library folder and the main window.

#include "app/capture/helper/protocol.hpp"
#include "app_fixture.hpp"
#include "capture/video/webcam/feed.hpp"
#include "core/formats/project.hpp"
#include "core/formats/zip.hpp"
#include "core/render/render.hpp"

#include <sys/stat.h>
#include <zlib.h>

#include <fstream>
#include <thread>

namespace qy::app::test {
namespace {

namespace fs = std::filesystem;
namespace helper = capture_ui::helper;
using model::EditorDoc;
using model::VideoDoc;

// The defaults of make() matter to the tests: the clipboard copy is on unless a test clears
// copy_to_clipboard, and there is no repetition, so starting this preset also ends a pending
// time-lapse.
core::CapturePreset region_preset() {
    return core::CapturePreset::make("Region", core::CaptureMode::Image,
                                     core::SelectionKind::Region{});
}

bool main_visible(AppRun& run) { return frame::Context(run.h->window(run.id)).visible(); }

// The whole text must match, so a toast with a path in it has to be spelled out in full. Toasts
// left from an earlier step of the same run match too; clear the list when a check must see a
// fresh one.
bool has_toast(AppRun& run, std::string_view text) {
    for (const auto& t : run.app->model.toasts)
        if (t.text == text) return true;
    return false;
}

// Streamed into assertions so that a failure names the toasts that did appear; the brackets keep
// neighbouring texts apart.
std::string toast_texts(AppRun& run) {
    std::string all;
    for (const auto& t : run.app->model.toasts) all += "[" + t.text + "]";
    return all;
}

// A PNG where the helper would write it.
std::string capture_png(AppRun& run, const std::string& name, std::uint32_t w = 60,
                        std::uint32_t h = 40) {
    const auto path = run.dir.path / name;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns a string.
    EXPECT_TRUE(frame::write_png(solid(w, h, {200, 30, 40, 255}), path).has_value());
    return path.string();
}

// The region is the same for every picture and matches only the default 60 × 40 PNG. Tests pass
// larger or smaller files with it, since the document takes its size from the decoded picture and
// not from this rectangle.
helper::ImageResult image_result(std::string path) {
    helper::ImageResult r;
    r.path = std::move(path);
    r.region = {10, 20, 60, 40};
    return r;
}

// [SECTION] Image answers

TEST(CaptureEvents, ImageFromTheHelperBecomesTheActiveLibraryCapture) {
    AppRun run;
    auto& library = run.make_library();
    const fs::path helper_script = run.dir.path / "helper.sh";
    const fs::path share_folder = run.dir.path / "shared";
    fs::create_directories(share_folder);
    // The script creates this file when it runs. The source picture stays under another name, so
    // deleting the answer's file does not touch it.
    const std::string written = (run.dir.path / "out" / "capture.png").string();
    fs::create_directories(run.dir.path / "out");
    const std::string source = capture_png(run, "source.png");

    helper::ImageResult r = image_result(written);
    r.scale = 2.0f;
    r.capture_type = core::CaptureType::Window;
    r.app_name = "Editor";
    r.window_title = "notes.txt";
    r.cursor = std::array<float, 2>{100, 50};
    // The answer is encoded by the protocol's own result_line, so the test follows a change of the
    // wire format. The temporary stream closes at the end of the statement, which puts the whole
    // line on disk before the script reads it.
    std::ofstream(run.dir.path / "answer.txt") << helper::result_line(r) << "\n";
    // The copy comes before the cat: once the answer is printed the application may open the
    // picture, so the file has to be complete by then. The paths stand in single quotes and must
    // not contain one themselves.
    std::ofstream(helper_script) << "#!/bin/sh\ncp '" << source << "' '" << written << "'\ncat '"
                                 << (run.dir.path / "answer.txt").string() << "'\n";
    ::chmod(helper_script.c_str(), 0755);
    // This test runs a real child process instead of queueing answers, so the controller is
    // replaced before start().
    run.controller = std::make_shared<capture_ui::HelperCaptures>(
        capture_ui::HelperProgram{helper_script});

    core::CapturePreset preset = region_preset();
    // The border makes the flattened picture wider than the 60-pixel capture, which the clipboard
    // check below depends on.
    preset.effects.push_back(core::Effect{core::Effect::Border{{0, 0, 0, 255}, 6}});
    preset.share.push_back(core::ShareDestination::File{share_folder.string(), "shared",
                                                        core::ImageFormat::Png, false});
    ASSERT_TRUE(run.start({}, false, [](shell::Settings& s) { s.hide_while_capturing = true; }));
    // Taken before the capture because the test checks an increase by one and not a fixed number.
    const auto counter = run.app->model.settings.capture_counter;

    run.app->model.pending.emplace_back(vocabulary::action::CaptureWithPreset{preset});
    run.frame();
    EXPECT_FALSE(main_visible(run)) << "hidden while the helper runs";
    // The helper is a separate process, so its answer arrives after an unknown number of frames. A
    // fixed count of frames would make the test depend on the machine's speed.
    ASSERT_TRUE(pump_until(run, [&] { return !run.app->model.tabs.items.empty(); }));

    EXPECT_FALSE(fs::exists(written)) << "the helper's file is deleted once read";
    ASSERT_EQ(library.entries.size(), 1u);
    const auto* image =
        std::get_if<EditorDoc>(&run.app->model.tabs.items[run.app->model.tabs.active]);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(run.app->model.tabs.active, 0u);
    EXPECT_FALSE(run.app->model.show_library);
    EXPECT_EQ(image->library_id, library.entries[0].e.id);
    const auto& doc = image->document;
    EXPECT_EQ(doc.base.width(), 60u);
    EXPECT_EQ(doc.meta.capture_type, core::CaptureType::Window);
    EXPECT_EQ(doc.meta.app_name, "Editor");
    EXPECT_EQ(doc.meta.window_title, "notes.txt");
    EXPECT_EQ(doc.meta.scale_factor, 2.0f);
    // The document carries the effects of the preset that started the capture; the helper's answer
    // does not contain them.
    EXPECT_EQ(doc.effects, preset.effects);

    // The pointer at scale 2: a 64-pixel picture whose tip (14, 4 of 64) is
    // on the pointer.
    ASSERT_EQ(doc.objects.size(), 1u);
    const auto* cursor = std::get_if<core::ImageObj>(&doc.objects[0].kind);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->role, core::ImageRole::Cursor);
    // The answer's pointer is (100, 50), so the corner is 100 - 14 = 86 and 50 - 4 = 46. Neither
    // the region's origin (10, 20) nor the scale is applied to the position; the scale shows in
    // the size of 64.
    EXPECT_EQ(cursor->rect, (core::Rect{86, 46, 64, 64}));
    EXPECT_EQ(cursor->image.image().width(), 64u);
    EXPECT_EQ(doc.objects[0].rotation, 0.0f);
    EXPECT_EQ(doc.objects[0].opacity, 1.0f);

    EXPECT_EQ(run.app->model.settings.capture_counter, counter + 1);
    // The region is remembered just as the answer gave it, not multiplied by the scale of 2.
    EXPECT_EQ(run.app->model.settings.last_region, (core::IRect{10, 20, 60, 40}));
    ASSERT_TRUE(run.clipboard->held.has_value());
    // Equal widths alone would also hold for a copy without effects if the border added nothing,
    // so the width is checked to be above 60 as well. The scale is 2, yet the copy is not halved,
    // because this test leaves scale_down_retina_on_share alone.
    const auto flat = core::render::flatten(doc);
    EXPECT_EQ(run.clipboard->held->width(), flat.width()) << "the copy carries the effects";
    EXPECT_GT(flat.width(), 60u);
    // The share is written off the GUI thread and reported by a job.
    EXPECT_TRUE(pump_until(run, [&] {
        return has_toast(run, "Saved " + (share_folder / "shared.png").string());
    })) << toast_texts(run);
    EXPECT_TRUE(fs::exists(share_folder / "shared.png"));
    EXPECT_TRUE(main_visible(run)) << "shown again after the capture";
}

// The helper's PNG with a text chunk after the header: bytes our encoder
// never writes, so a project entry equal to them was not encoded again.
std::vector<std::uint8_t> marked_capture_png(AppRun& run, const std::string& name) {
    const auto path = capture_png(run, name, 33, 21);
    std::ifstream in(path, std::ios::binary);
    // The empty braces make the end-of-stream iterator, so the whole file is read.
    std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(in)), {});
    // The zero byte between keyword and text is added as a char of its own; inside a string
    // literal it would end the C string and cut off the rest. The body is 4 + 6 + 1 + 6 = 17
    // bytes.
    const std::string body = std::string("tEXt") + "Source" + '\0' + "helper";
    // A PNG chunk's length counts the data without the 4-byte type, here 17 - 4 = 13. It is a
    // big-endian 32-bit number, and writing just the last byte works while the data stays below
    // 256 bytes.
    std::vector<std::uint8_t> chunk{0, 0, 0, static_cast<std::uint8_t>(body.size() - 4)};
    chunk.insert(chunk.end(), body.begin(), body.end());
    // The checksum covers the type and the data but not the length field, so it is taken over body
    // and not over chunk.
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                           static_cast<uInt>(body.size()));
    // The checksum is stored big-endian: the shifts 24, 16, 8 and 0 put out the highest byte
    // first.
    for (int s = 24; s >= 0; s -= 8) chunk.push_back(static_cast<std::uint8_t>(crc >> s));
    // The signature has 8 bytes and the header chunk 4 + 4 + 13 + 4 = 25, together 33. That this
    // is also the picture's width is chance; the offset stays 33 for a picture of another size.
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // signature + IHDR
    // Overwrites the file that capture_png wrote, so the bytes returned are the ones the
    // application will read.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return png;
}

// Follows one picture from the helper's file into the saved project. The tab's library id leads to
// the entry, the entry to the project file, and the zip inside it to base.png, which must equal
// the marked bytes.
TEST(CaptureEvents, TheHelpersPngIsStoredAsTheProjectsBaseImage) {
    AppRun run;  // the real library store
    ASSERT_TRUE(run.start());
    ASSERT_NE(run.app->model.library, nullptr);
    const std::string path = (run.dir.path / "marked.png").string();
    const auto png = marked_capture_png(run, "marked.png");
    auto preset = region_preset();
    preset.copy_to_clipboard = false;
    run.captures->answer(image_result(path), preset);
    ASSERT_TRUE(pump_until(run, [&] { return !run.app->model.tabs.items.empty(); }))
        << toast_texts(run);
    EXPECT_FALSE(fs::exists(path));

    const auto& tab = std::get<EditorDoc>(run.app->model.tabs.items[0]);
    ASSERT_TRUE(tab.library_id.has_value());
    const auto entry = run.app->model.library->get(*tab.library_id);
    ASSERT_TRUE(entry.has_value());
    // The entry stores its file relative to the library's root, so the root has to be put in
    // front.
    const auto project_path = run.library_root() / entry->file;
    std::ifstream in(project_path, std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    auto archive = QY_MUST(core::zip::Reader::open(file));
    EXPECT_EQ(QY_MUST(archive.read("base.png")), png) << "the helper's bytes, not encoded again";
    const auto stored = QY_MUST(core::project::load(project_path));
    // Equal bytes do not show that the picture can still be used, so the project is also loaded
    // and its pixels compared with the drawn colour and with the open tab.
    EXPECT_EQ(stored.base.image(), solid(33, 21, {200, 30, 40, 255}));
    EXPECT_EQ(stored.base.image(), tab.document.base.image());
}

// Sends the same answer under three open_in values, each in a fresh run with one older capture
// already open. Which tab is active, and whether the toast appears, then depends on that value
// alone.
TEST(CaptureEvents, OpenInDecidesTheTabAndTheToast) {
    struct Case {
        core::OpenIn open_in;
        bool becomes_active;
        const char* toast;
    };
    const Case cases[] = {
        {core::OpenIn::Editor, true, nullptr},
        {core::OpenIn::LibraryOnly, false, "Capture saved to the Library"},
        {core::OpenIn::None, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.open_in));
        AppRun run;
        auto& library = run.make_library();
        // Added before start(), which opens it as the first tab. Without an older tab, a capture
        // that must not become active could not be told from one that does.
        ASSERT_TRUE(library.add_file("old", core::Document::create(solid(8, 8, {0, 0, 0, 255}))));
        ASSERT_TRUE(run.start());
        ASSERT_EQ(run.app->model.tabs.items.size(), 1u);
        auto preset = region_preset();
        preset.open_in = c.open_in;
        preset.copy_to_clipboard = false;
        run.captures->answer(image_result(capture_png(run, "a.png")), preset);
        run.frame();
        // A tab and a library entry are added in all three cases, even for None; the setting
        // decides just the place, the focus and the toast.
        ASSERT_EQ(run.app->model.tabs.items.size(), 2u);
        ASSERT_EQ(library.entries.size(), 2u);
        // A capture that becomes active goes in front, at index 0, and pushes the old tab to 1.
        // Otherwise it goes behind the old tab. The active index is 0 both ways, so the identity
        // has to be compared as well.
        const std::size_t fresh = c.becomes_active ? 0 : 1;
        EXPECT_EQ(model::library_identity(run.app->model.tabs.items[fresh]),
                  library.entries[1].e.id);
        EXPECT_EQ(run.app->model.tabs.active, 0u);
        EXPECT_EQ(model::library_identity(run.app->model.tabs.items[run.app->model.tabs.active]),
                  c.becomes_active ? library.entries[1].e.id : "old");
        EXPECT_EQ(has_toast(run, "Capture saved to the Library"), c.toast != nullptr);
        EXPECT_FALSE(run.clipboard->held.has_value());
    }
}

TEST(CaptureEvents, ClipboardCopyIsScaledByTheCapturesOwnFactor) {
    AppRun run;
    ASSERT_TRUE(run.start({}, false, [](shell::Settings& s) { s.scale_down_retina_on_share = true; }));
    // An active 1x image must not decide how a 2x capture is scaled.
    run.app->model.tabs.add_capture(core::Document::create(solid(10, 10, {1, 2, 3, 255})), model::Tabs::Show::Now);
    // Odd sizes show the rounding: 801 / 2 = 400.5 becomes 401 and 601 / 2 = 300.5 becomes 301.
    // Scaling by the active image's factor of 1 would leave 801 × 601.
    auto r = image_result(capture_png(run, "hidpi.png", 801, 601));
    r.scale = 2.0f;
    run.captures->answer(r, region_preset());
    run.frame();
    ASSERT_TRUE(run.clipboard->held.has_value());
    EXPECT_EQ(run.clipboard->held->width(), 401u);
    EXPECT_EQ(run.clipboard->held->height(), 301u);
}

// Goes through four answers in one run: an unreadable picture, Done, Cancelled and an error. The
// time-lapse is started again after the steps that end it, so each check begins from a known
// state.
TEST(CaptureEvents, FailuresAreShownAndEndTheTimeLapse) {
    AppRun run;
    ASSERT_TRUE(run.start());
    auto repeating = region_preset();
    // The interval and count make this preset start a time-lapse; without them there would be
    // nothing for a failure to end.
    repeating.delay.repeat_interval = 30;
    repeating.delay.repeat_count = 3;
    run.captures->hides = true;

    // An unreadable picture: a toast, the window back, the file kept.
    const auto broken = run.dir.path / "broken.png";
    std::ofstream(broken) << "not a picture";
    run.app->model.pending.emplace_back(vocabulary::action::CaptureWithPreset{repeating});
    run.frame();
    ASSERT_TRUE(run.app->model.timelapse.has_value());
    EXPECT_FALSE(main_visible(run));
    run.captures->answer(image_result(broken.string()), repeating);
    run.frame();
    EXPECT_FALSE(run.app->model.timelapse.has_value());
    // A picture that was read is deleted, but one that could not be read stays on disk, so the
    // user's capture is not lost.
    EXPECT_TRUE(fs::exists(broken));
    EXPECT_TRUE(main_visible(run));
    ASSERT_FALSE(run.app->model.toasts.empty());
    // Just the beginning is compared, because the reason after it comes from the failed read.
    EXPECT_TRUE(run.app->model.toasts.back().text.starts_with("Could not read capture: "))
        << toast_texts(run);
    EXPECT_TRUE(run.app->model.tabs.items.empty());

    // Done keeps the repetition; Cancelled ends it.
    run.app->model.pending.emplace_back(vocabulary::action::CaptureWithPreset{repeating});
    run.frame();
    run.captures->answer(helper::response::Done{}, repeating);
    run.frame();
    EXPECT_TRUE(run.app->model.timelapse.has_value());
    EXPECT_TRUE(main_visible(run));
    // No new capture is started for this answer: the repetition that Done left in place is the one
    // that must end here.
    run.captures->answer(helper::response::Cancelled{}, repeating);
    run.frame();
    EXPECT_FALSE(run.app->model.timelapse.has_value());

    // An error replaces the open dialog.
    run.app->model.pending.emplace_back(vocabulary::action::CaptureWithPreset{repeating});
    run.frame();
    // An unrelated dialog is open when the error comes in, so the check for a Message below shows
    // that it was replaced and not merely that a dialog exists.
    run.app->model.dialog = vocabulary::dialog::TextResult{"Grab Text", "hello"};
    run.captures->answer(helper::HelperResponse::error("no screen"), repeating);
    run.frame();
    EXPECT_FALSE(run.app->model.timelapse.has_value());
    ASSERT_TRUE(run.app->model.dialog.has_value());
    const auto* message = std::get_if<vocabulary::dialog::Message>(&*run.app->model.dialog);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->title, "Capture failed");
    EXPECT_EQ(message->message, "no screen");
    EXPECT_TRUE(main_visible(run));
}

// [SECTION] Steps

TEST(CaptureEvents, StepsOpenInStepOrderAndUnreadableOnesAreLeftOut) {
    AppRun run;
    auto& library = run.make_library();
    ASSERT_TRUE(run.start());
    auto steps = [&](std::vector<std::string> paths) {
        helper::response::Steps s;
        // The items keep the order of the paths, and that order is what the tabs are compared with
        // later.
        for (auto& p : paths) s.items.push_back(helper::StepItem{p, {5, 5}, "Files", "files"});
        return s;
    };
    run.captures->answer(steps({(run.dir.path / "gone-1.png").string(),
                                (run.dir.path / "gone-2.png").string()}),
                         region_preset());
    run.frame();
    EXPECT_TRUE(run.app->model.tabs.items.empty());
    // The count is reported even when no step could be read; otherwise the capture would end
    // without a sign.
    EXPECT_TRUE(has_toast(run, "Step Capture: 0 steps added")) << toast_texts(run);

    // The widths 11 and 22 tell the two steps apart in the tabs, and the missing file is placed
    // between them to show that a gap does not stop the steps after it.
    const auto first = capture_png(run, "one.png", 11, 5);
    const auto second = capture_png(run, "two.png", 22, 5);
    run.captures->answer(steps({first, (run.dir.path / "gone.png").string(), second}),
                         region_preset());
    run.frame();
    ASSERT_EQ(run.app->model.tabs.items.size(), 2u);
    // Unlike single captures, where the newest goes in front, the first step stays at index 0 and
    // is the active one.
    EXPECT_EQ(run.app->model.tabs.active, 0u);
    EXPECT_EQ(std::get<EditorDoc>(run.app->model.tabs.items[0]).document.base.width(), 11u);
    EXPECT_EQ(std::get<EditorDoc>(run.app->model.tabs.items[1]).document.base.width(), 22u);
    EXPECT_EQ(library.entries.size(), 2u);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(has_toast(run, "Step Capture: 2 steps added")) << toast_texts(run);
}

// [SECTION] Two-run captures

TEST(CaptureEvents, StartVideoAsksForARecordingWithTheCountdownRule) {
    struct Case {
        bool setting, preset, countdown;
    };
    // All four combinations: the countdown runs only when both the setting and the preset ask for
    // it.
    for (const Case c : {Case{true, true, true}, Case{true, false, false},
                         Case{false, true, false}, Case{false, false, false}}) {
        SCOPED_TRACE(testing::Message() << c.setting << c.preset);
        AppRun run;
        ASSERT_TRUE(run.start({}, false, [&](shell::Settings& s) {
            s.video_countdown = c.setting;
            s.auto_start_recording = true;
        }));
        auto preset = region_preset();
        preset.mode = core::CaptureMode::Video;
        preset.video.countdown = c.preset;
        preset.video.fps = 24;
        run.captures->answer(helper::response::StartVideo{{5, 6, 300, 200}}, preset);
        run.frame();
        ASSERT_EQ(run.captures->spawned().size(), 1u);
        const auto* record = std::get_if<helper::RecordRequest>(&run.captures->spawned()[0]);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->region, (core::IRect{5, 6, 300, 200}));
        EXPECT_EQ(record->video, preset.video);
        EXPECT_EQ(record->countdown, c.countdown);
        EXPECT_TRUE(record->auto_start);
        EXPECT_TRUE(record->output.ends_with(".mp4"));
        EXPECT_EQ(run.app->model.settings.last_region, (core::IRect{5, 6, 300, 200}));
    }

    AppRun run;
    ASSERT_TRUE(run.start());
    // Kept so that the check further down shows a real change and not a default that already had
    // the expected value.
    const auto before = run.app->model.settings.last_region;
    run.captures->answer(helper::response::StartScrolling{{1, 2, 3, 4}, true}, region_preset());
    run.captures->answer(helper::response::StartPanoramic{{7, 8, 9, 10}}, region_preset());
    run.frame();
    ASSERT_EQ(run.captures->spawned().size(), 2u);
    const auto* scrolling = std::get_if<helper::request::Scrolling>(&run.captures->spawned()[0]);
    ASSERT_NE(scrolling, nullptr);
    EXPECT_TRUE(scrolling->horizontal);
    EXPECT_TRUE(scrolling->output.ends_with(".png"));
    EXPECT_TRUE(std::holds_alternative<helper::request::Panoramic>(run.captures->spawned()[1]));
    EXPECT_NE(run.app->model.settings.last_region, before);
    // Both answers are handled in one frame in the order they were queued, so the panoramic
    // region, being the later, is the one remembered.
    EXPECT_EQ(run.app->model.settings.last_region, (core::IRect{7, 8, 9, 10}));
}

// Sends recordings back with unchanged and then changed options, and last lets the library refuse
// one. The settings file serves as the sign of a save.
TEST(CaptureEvents, RecordingsJoinTheLibraryAndChangedOptionsUpdateThePreset) {
    AppRun run;
    auto& library = run.make_library();
    ASSERT_TRUE(run.start());
    auto& presets = run.app->model.settings.presets;
    // A copy of a stored preset and not region_preset(), because the changed options are written
    // back to the presets with the same id.
    core::CapturePreset recorder = presets.front();
    recorder.open_in = core::OpenIn::Editor;

    helper::response::Video video;
    video.path = (run.dir.path / "movie.mp4").string();
    video.width = 320;
    video.height = 200;
    video.video = recorder.video;  // unchanged: nothing is saved
    // With the file gone, its absence after the first answer shows that nothing was saved, and its
    // presence after the later ones that something was.
    fs::remove(run.settings_path());
    run.captures->answer(video, recorder);
    run.frame();
    EXPECT_FALSE(fs::exists(run.settings_path()));
    ASSERT_EQ(run.app->model.tabs.items.size(), 1u);
    const auto* tab = std::get_if<VideoDoc>(&run.app->model.tabs.items[0]);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->library_id, library.entries.back().e.id);
    // The tab refers to the file under the library's root, not to the path the recorder reported.
    EXPECT_EQ(tab->path, (library.root() / "movie.mp4").string());
    EXPECT_EQ(library.entries.back().e.kind, model::ItemKind::Video);

    // Changed in the recorder's toolbar: every preset with that id, saved,
    // and the Capture window's working copy when it is that preset.
    run.app->model.capture_window.working = presets.front();
    video.video->fps = 12;
    video.path = (run.dir.path / "movie.gif").string();
    run.captures->answer(video, recorder);
    video.path = (run.dir.path / "movie.GIF").string();
    run.captures->answer(video, recorder);
    run.frame();
    EXPECT_EQ(presets.front().video.fps, 12u);
    EXPECT_EQ(run.app->model.capture_window.working.video.fps, 12u);
    EXPECT_TRUE(fs::exists(run.settings_path()));
    ASSERT_EQ(library.entries.size(), 3u);
    EXPECT_EQ(library.entries[1].e.kind, model::ItemKind::Gif);
    // The ending is compared with its case: movie.gif is filed as a Gif, while movie.GIF counts as
    // a Video.
    EXPECT_EQ(library.entries[2].e.kind, model::ItemKind::Video);

    // A refused recording that is not opened is never left untold.
    library.refuse_media = true;
    recorder.open_in = core::OpenIn::LibraryOnly;
    run.captures->answer(video, recorder);
    run.frame();
    EXPECT_TRUE(has_toast(run, "Recording kept at " + video.path)) << toast_texts(run);
}

// [SECTION] Starting and the time-lapse

TEST(CaptureEvents, TimeLapseRepeatsOnTheClockAndWaitsForARunningCapture) {
    AppRun run;
    ASSERT_TRUE(run.start());
    auto preset = region_preset();
    preset.delay.enabled = true;
    preset.delay.seconds = 5;
    preset.delay.repeat_interval = 30;
    preset.delay.repeat_count = 3;
    const auto& started = run.captures->started();

    // The test sets the clock itself. The first capture begins at 100, its countdown takes 5
    // seconds and the interval 30, so the next is due at 100 + 5 + 30 = 135.
    run.clock->now = 100;
    run.app->model.pending.emplace_back(vocabulary::action::CaptureWithPreset{preset});
    run.frame();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], preset) << "the first capture keeps its countdown";

    run.at(134.9);
    EXPECT_EQ(started.size(), 1u);
    run.at(135);
    ASSERT_EQ(started.size(), 2u);
    // Repetitions run a changed copy of the preset. They have no countdown, they carry no interval
    // that would start a time-lapse of their own, and they go to the library without taking the
    // focus.
    EXPECT_FALSE(started[1].delay.enabled);
    EXPECT_FALSE(started[1].delay.repeat_interval.has_value());
    EXPECT_EQ(started[1].open_in, core::OpenIn::LibraryOnly);
    ASSERT_TRUE(run.app->model.timelapse.has_value());

    // Due while a capture runs: it waits for the answer.
    run.captures->held_busy = true;
    // Due again at 135 + 30 = 165, but a busy controller must not be given a second capture.
    run.at(165);
    EXPECT_EQ(started.size(), 2u);
    run.captures->held_busy = false;
    run.at(165.25);
    ASSERT_EQ(started.size(), 3u);
    // The repeat count of 3 includes the first capture: the starts are at 100, 135 and 165.25.
    EXPECT_FALSE(run.app->model.timelapse.has_value()) << "the last repetition has started";

    // A preset without repetition drops a pending one.
    run.app->model.pending.emplace_back(vocabulary::action::CaptureWithPreset{preset});
    run.frame();
    ASSERT_TRUE(run.app->model.timelapse.has_value());
    run.app->model.pending.emplace_back(vocabulary::action::CaptureWithPreset{region_preset()});
    run.frame();
    EXPECT_FALSE(run.app->model.timelapse.has_value());
}

// The picture comes straight from the clipboard, so no capture is started. The unusual width of 7
// shows that the new tab holds that picture.
TEST(CaptureEvents, ClipboardPresetsStartNoHelper) {
    AppRun run;
    ASSERT_TRUE(run.start());
    run.clipboard->held = solid(7, 3, {9, 9, 9, 255});
    auto preset = core::CapturePreset::make("Clipboard", core::CaptureMode::Image,
                                            core::SelectionKind::Clipboard{});
    run.app->model.pending.emplace_back(vocabulary::action::CaptureWithPreset{preset});
    run.frame(2);
    EXPECT_TRUE(run.captures->started().empty());
    ASSERT_EQ(run.app->model.tabs.items.size(), 1u);
    EXPECT_EQ(std::get<EditorDoc>(run.app->model.tabs.items[0]).document.base.width(), 7u);
}

// [SECTION] Webcam photos

namespace webcam = qy::capture::video::webcam;

// One camera streaming a 4 × 2 RGB picture at about 30 frames a second.
class ScriptedCameras final : public webcam::CameraBackend {
public:
    Result<std::vector<std::string>> list() override {
        return std::vector<std::string>{"Scripted Camera"};
    }
    Result<std::unique_ptr<webcam::Camera>> open(std::uint32_t index) override {
        // Any index is accepted, even though list() names one camera, so a test can ask for camera
        // 2 and check that the request got here.
        opened.push_back(index);
        return std::unique_ptr<webcam::Camera>(std::make_unique<Camera>());
    }
    std::vector<std::uint32_t> opened;  // read once the photo is back

private:
    class Camera final : public webcam::Camera {
    public:
        Result<void> start() override { return ok(); }
        Result<std::optional<webcam::Frame>> read() override {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the test double's pacing: a camera's frame rate
            // Each read hands out a copy of the same picture, so it does not matter which frame
            // the photo is taken from.
            return std::optional<webcam::Frame>{
                webcam::Frame{webcam::PixelFormat::Rgb24, 4, 2, 0, m_rgb}};
        }
        Result<void> stop() override { return ok(); }

    private:
        std::vector<std::uint8_t> m_rgb = [] {
            std::vector<std::uint8_t> rgb;
            // 4 × 2 pixels make 8 rounds of 3 bytes, 24 in all, which is what an Rgb24 frame of
            // this size needs without padding.
            for (int i = 0; i < 8; ++i) rgb.insert(rgb.end(), {10, 200, 30});
            return rgb;
        }();
    };
};

// Uses the machine's own cameras and not the scripted ones, so it can run only where none is
// attached.
TEST(CaptureEvents, WebcamPhotoWithoutACameraSaysSo) {
    if (!qy::capture::video::webcam_devices().empty()) GTEST_SKIP() << "this machine has a camera";
    AppRun run;
    ASSERT_TRUE(run.start());
    run.frame(2);
    ASSERT_TRUE(run.h->click_item(run.id, "menu:Capture"));
    ASSERT_TRUE(run.h->click_item(run.id, "Webcam Photo"));
    EXPECT_TRUE(has_toast(run, "Taking a webcam photo…")) << toast_texts(run);
    // The failure is reported some frames after the click, so the test waits for its toast; the
    // first toast is there at once.
    ASSERT_TRUE(pump_until(run, [&] { return has_toast(run, "Webcam photo failed: no camera found"); }))
        << toast_texts(run);
    EXPECT_TRUE(run.app->model.tabs.items.empty());
    EXPECT_TRUE(run.captures->started().empty()) << "no capture helper runs for the webcam";
}

TEST(CaptureEvents, WebcamPhotosOpenAsTheActiveLibraryCapture) {
    auto cameras = std::make_shared<ScriptedCameras>();
    AppRun run;
    // Set before start(), so that the application takes photos with the scripted camera and not
    // with one on the machine.
    run.cameras = cameras;
    auto& library = run.make_library();
    ASSERT_TRUE(run.start());
    run.frame(2);
    // Once from the menu, once from a preset that captures with the webcam;
    // each photo goes in front of the tab before it.
    const core::CapturePreset webcam_preset = core::CapturePreset::make(
        "Webcam", core::CaptureMode::Image, core::SelectionKind::Webcam{});
    for (const bool from_preset : {false, true}) {
        SCOPED_TRACE(from_preset ? "preset" : "menu");
        // Tabs and library entries grow together by one per photo, so this one count serves for
        // both checks.
        const std::size_t before = run.app->model.tabs.items.size();
        if (from_preset) {
            // The camera chosen in the Capture window takes the photo.
            run.app->model.capture_window.working.video.webcam_device = 2;
            // The preset queues the command for the next frame.
            run.app->model.pending.emplace_back(
                vocabulary::action::CaptureWithPreset{webcam_preset});
            // Two frames: the first takes the preset and queues the webcam command, the second
            // carries it out.
            run.frame(2);
        } else {
            ASSERT_TRUE(run.h->click_item(run.id, "menu:Capture"));
            ASSERT_TRUE(run.h->click_item(run.id, "Webcam Photo"));
        }
        EXPECT_TRUE(has_toast(run, "Taking a webcam photo…")) << toast_texts(run);
        ASSERT_TRUE(pump_until(run, [&] { return run.app->model.tabs.items.size() == before + 1; }))
            << toast_texts(run);
        EXPECT_EQ(run.app->model.tabs.active, 0u);
        EXPECT_FALSE(run.app->model.show_library);
        const auto* photo = std::get_if<EditorDoc>(&run.app->model.tabs.items[0]);
        ASSERT_NE(photo, nullptr);
        EXPECT_EQ(photo->document.meta.capture_type, core::CaptureType::Webcam);
        EXPECT_EQ(photo->document.base.width(), 4u);
        // (3, 1) is the last pixel of the 4 × 2 picture, so a wrong row length would show here.
        // The camera sends no alpha, and the document has it fully opaque.
        EXPECT_EQ(photo->document.base.image().pixel(3, 1), (core::Rgba8{10, 200, 30, 255}));
        ASSERT_EQ(library.entries.size(), before + 1);
        EXPECT_EQ(photo->library_id, library.entries.back().e.id);
        // Without this the toast from the menu's photo would still match in the second pass, and
        // the check there would prove nothing.
        run.app->model.toasts.clear();
    }
    // The menu's photo opened camera 0, before a device was chosen. The preset's photo opened 2,
    // the device of the Capture window's working copy and not one set in webcam_preset.
    EXPECT_EQ(cameras->opened, (std::vector<std::uint32_t>{0, 2}));
    EXPECT_TRUE(run.captures->started().empty());
}

}  // namespace
}  // namespace qy::app::test
