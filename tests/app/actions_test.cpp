// Commands through the model's queue without a window: document commands,
// copy and paste, saving and sharing with real files and recording programs
// on PATH.

#include "app/model/app_actions.hpp"
#include "app/model_run.hpp"
#include "app/fake_ftp_server.hpp"
#include "core/formats/codecs.hpp"
#include "core/export/open.hpp"
#include "app/shell/util.hpp"
#include "core/render/render.hpp"

#include <cstdio>
#include <fstream>
#include <span>
#include <thread>

namespace qy::app::test {
namespace {

using namespace model;

using ActionRun = ActionRunOf<ModelRun>;

// Builds a one-colour document with 8 by 8 boxes in a row, ten pixels apart from x = 5: three
// objects stand at x 5, 15 and 25, all at y 5. The boxes are added straight to the document rather
// than through a command, so tests can still expect an empty undo history after opening it.
core::Document doc_with(std::uint32_t w, std::uint32_t h, int objects) {
    auto d = core::Document::create(solid(w, h, {200, 10, 10, 255}));
    for (int i = 0; i < objects; ++i)
        d.add_object(box_object({float(5 + 10 * i), 5, 8, 8}));
    return d;
}

TEST(Actions, NavigationAndClosingTrashedLibraryTabs) {
    ActionRun r;
    ASSERT_TRUE(r.start());
    // With no tab open there is nothing to step to, so both commands must leave the index at 0
    // rather than wrap around an empty list.
    r.run(action::NextItem{});
    r.run(action::PreviousItem{});
    EXPECT_EQ(r.app->tabs.active, 0u);
    for (int i = 0; i < 5; ++i) {
        EditorDoc e(doc_with(10, 10, 0));
        e.library_id = "id" + std::to_string(4 - i);  // items end up as id0 … id4
        r.app->tabs.open_item(std::move(e));
    }
    ASSERT_EQ(r.app->tabs.items.size(), 5u);
    // The last of five tabs is the place to show wrapping both ways: Next goes from 4 to 0, and
    // Previous from there back to 4.
    r.app->tabs.active = 4;
    r.run(action::NextItem{});
    EXPECT_EQ(r.app->tabs.active, 0u);
    r.run(action::PreviousItem{});
    EXPECT_EQ(r.app->tabs.active, 4u);
    // The tabs to close are named by identity, taken before anything closes, so removing one does
    // not change which other one is meant.
    r.run(action::CloseLibraryItems{
        {*library_identity(r.app->tabs.items[1]), *library_identity(r.app->tabs.items[3])}});
    EXPECT_EQ(r.app->tabs.items.size(), 3u);
    // Tabs 1 and 3 both stood before the active tab 4, so its index drops by two, 4 - 2 = 2, and
    // stays on the last of the three left.
    EXPECT_EQ(r.app->tabs.active, 2u);
}

TEST(Actions, SelectionCommands) {
    ActionRun r;
    ASSERT_TRUE(r.start());
    auto doc = doc_with(50, 40, 3);
    auto arrow = core::ArrowObj{};
    core::Object line;
    // Line and arrow share one object type and differ only in the end head. The kind is copied
    // here, before the head is set below, so this object stays a plain line.
    line.kind = arrow;
    const auto line_id = doc.add_object(line);
    arrow.end_head = core::ArrowHead::Arrow;
    core::Object head;
    head.kind = arrow;
    head.locked = true;
    const auto arrow_id = doc.add_object(head);
    // The document is moved into its tab, so the ids were taken beforehand and every later check
    // goes through e.
    auto& e = r.open(std::move(doc));

    // The tool decides what Select All means: with the magic wand it makes a pixel selection over
    // the whole 50 by 40 image and leaves the objects alone, with the pointer it selects objects.
    r.app->tool = core::Tool::MagicWand;
    r.run(action::SelectAll{});
    ASSERT_TRUE(e.pixel_selection);
    EXPECT_EQ(e.pixel_selection->bounds(), (core::IRect{0, 0, 50, 40}));
    EXPECT_TRUE(e.selected.empty());

    r.app->tool = core::Tool::Pointer;
    r.run(action::SelectAll{});
    // Three boxes, the line and the arrow make five objects; without the locked arrow four remain.
    EXPECT_EQ(e.selected.size(), 4u) << "the locked arrow is left out";
    r.run(action::SelectAllOfKind{"Line"});
    EXPECT_EQ(e.selected, std::vector<std::uint64_t>{line_id});
    // Selecting by kind does take the locked arrow, unlike Select All above.
    r.run(action::SelectAllOfKind{"Arrow"});
    EXPECT_EQ(e.selected, std::vector<std::uint64_t>{arrow_id});

    r.run(action::DeselectAll{});
    EXPECT_TRUE(e.selected.empty());
    EXPECT_FALSE(e.pixel_selection);
    r.run(action::InvertSelection{});  // nothing inverted is everything
    ASSERT_TRUE(e.pixel_selection);
    r.run(action::InvertSelection{});  // everything inverted is nothing
    EXPECT_FALSE(e.pixel_selection);
    // None of the selection commands above may leave an undo step, since they change no content.
    EXPECT_TRUE(e.document.history().undo.empty());
}

TEST(Actions, DocumentCommandsAndTheirUndoSteps) {
    ActionRun r;
    ASSERT_TRUE(r.start());
    auto& e = r.open(doc_with(60, 50, 5));

    // Nothing to trim: no undo entry.
    r.run(action::Trim{});
    EXPECT_TRUE(e.document.history().undo.empty());
    // Z-order with nothing selected: no undo entry either.
    r.run(action::BringToFront{});
    EXPECT_TRUE(e.document.history().undo.empty());

    // Two objects that are not neighbours are flattened, leaving 5 - 2 = 3. Their ids no longer
    // name objects afterwards, so the selection has to be emptied too.
    e.selected = {e.document.objects[1].id, e.document.objects[3].id};
    r.run(action::Flatten{});
    EXPECT_EQ(e.document.objects.size(), 3u);
    EXPECT_TRUE(e.selected.empty());
    ASSERT_EQ(e.document.history().undo.size(), 1u);
    EXPECT_EQ(e.document.history().undo.back().label, "Flatten");

    e.selected = {e.document.objects[0].id};
    // Unlocking an object that is not locked keeps it selected, while locking it below also takes
    // it out of the selection.
    r.run(action::SetLocked{false});
    EXPECT_EQ(e.selected.size(), 1u);
    r.run(action::SetLocked{true});
    EXPECT_TRUE(e.document.objects[0].locked);
    EXPECT_TRUE(e.selected.empty());
    // The single entry is still the Flatten from before: locking and unlocking add no undo step.
    EXPECT_EQ(e.document.history().undo.size(), 1u);

    r.run(action::Rotate90{action::Turn::Clockwise});
    // A quarter turn swaps the sides, so the 60 by 50 image becomes 50 wide.
    EXPECT_EQ(e.document.base.width(), 50u);
    EXPECT_EQ(e.document.history().undo.back().label, "Rotate");
}

TEST(Actions, CropToSelectionOfObjectsUsesWholePixels) {
    ActionRun r;
    ASSERT_TRUE(r.start());
    auto doc = doc_with(100, 100, 0);
    // Two objects whose drawn boxes span (10.5, 20.2)–(30.1, 40.9).
    auto placed = [](float x0, float y0, float x1, float y1) {
        auto o = box_object({0, 0, 5, 5});
        const auto vb = o.visual_bounds();
        // An object's drawn box can be larger than its rectangle. The excess is measured on a 5 by
        // 5 box, taken off the wanted size, and the object is then moved by whatever offset
        // remains, so that the drawn box and not the rectangle lands on the given corners. This
        // relies on the excess being the same at any size.
        const float grow_x = vb.w - 5, grow_y = vb.h - 5;
        o.kind.set_rect({0, 0, x1 - x0 - grow_x, y1 - y0 - grow_y});
        const auto now = o.visual_bounds();
        o.kind.translate(x0 - now.x, y0 - now.y);
        return o;
    };
    const auto a = doc.add_object(placed(10.5f, 20.2f, 25, 35));
    const auto b = doc.add_object(placed(15, 25, 30.1f, 40.9f));
    auto& e = r.open(std::move(doc));
    e.selected = {a, b};
    r.run(action::CropToSelection{});
    // The crop takes in every pixel the joint box touches: across, 10.5 to 30.1 widens to 10 to
    // 31, which is 21; down, 20.2 to 40.9 widens to 20 to 41, also 21. Rounding to the nearest
    // would give a different size.
    EXPECT_EQ(e.document.base.width(), 21u);
    EXPECT_EQ(e.document.base.height(), 21u);
    EXPECT_EQ(e.document.history().undo.back().label, "Crop to Selection");

    // Nothing selected: nothing to crop to.
    auto& f = r.open(doc_with(100, 100, 2));
    r.run(action::CropToSelection{});
    EXPECT_EQ(f.document.base.width(), 100u);
    EXPECT_TRUE(f.document.history().undo.empty());
}

TEST(Actions, DialogsOpenWithTheirInitialValues) {
    ActionRun r;
    // The settings get unusual values before the start, so a dialog showing them must have read
    // them from there and not from its own defaults.
    ASSERT_TRUE(r.start({}, false, [](shell::Settings& s) {
        s.new_image_size = {321, 123};
        s.canvas_color = {1, 2, 3, 4};
        s.default_format = core::ImageFormat::Webp;
        s.jpeg_quality = 77;
    }));
    r.run(action::NewImage{});
    // The pointer reaches into the open dialog, so its fields are read before the next command
    // puts another dialog in its place.
    auto* n = std::get_if<dialog::NewImage>(&*r.app->dialog);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->width, 321u);
    EXPECT_EQ(n->height, 123u);

    r.open(doc_with(64, 48, 0));
    r.run(action::ResizeImage{});
    auto* rs = std::get_if<dialog::ResizeImage>(&*r.app->dialog);
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->width, 64u);
    EXPECT_EQ(rs->filter, 2);
    EXPECT_TRUE(rs->keep_proportions);

    r.run(action::CanvasSize{});
    auto* cs = std::get_if<dialog::CanvasSize>(&*r.app->dialog);
    ASSERT_TRUE(cs);
    EXPECT_EQ(cs->anchor, 4);
    // The fill offered for new canvas comes from the canvas colour in the settings, just as the
    // export format and quality below come from theirs.
    EXPECT_EQ(cs->fill, (core::Color{1, 2, 3, 4}));

    r.run(action::Export{});
    auto* ex = std::get_if<dialog::Export>(&*r.app->dialog);
    ASSERT_TRUE(ex);
    EXPECT_EQ(ex->format, core::ImageFormat::Webp);
    EXPECT_EQ(ex->quality, 77);

    r.run(action::RotateArbitrary{});
    ASSERT_TRUE(std::holds_alternative<dialog::RotateImage>(*r.app->dialog));
    EXPECT_FLOAT_EQ(std::get<dialog::RotateImage>(*r.app->dialog).angle, 15.0f);
}

TEST(Actions, CopyObjectsThenPasteThemUntilAnotherImageArrives) {
    ActionRun r;
    ASSERT_TRUE(r.start());
    auto doc = doc_with(100, 100, 0);
    auto o1 = box_object({12, 22, 10, 10});
    o1.kind = core::ShapeObj{core::ShapeKind::Rectangle, {12, 22, 10, 10}, std::nullopt,
                             core::Stroke{{0, 0, 0, 255}, 2}};
    const auto a = doc.add_object(o1);
    auto& e = r.open(std::move(doc));
    e.selected = {a};
    r.run(action::Copy{});
    ASSERT_TRUE(r.clipboard->held);
    const auto vb = e.document.find(a)->visual_bounds();
    // The copied picture covers whole pixels: the drawn box's left edge is rounded down and its
    // right edge up, so no part of the outline is cut off.
    EXPECT_EQ(r.clipboard->held->width(),
              std::uint32_t(std::ceil(vb.x + vb.w) - std::floor(vb.x)));
    // The stamp is the hash of the picture the clipboard now holds. While the two agree the
    // clipboard content is the app's own copy, and the Paste below brings back objects instead of
    // a picture.
    EXPECT_EQ(r.app->sharing.clipboard_stamp, hash_image(*r.clipboard->held));

    r.run(action::Paste{});
    EXPECT_EQ(e.document.objects.size(), 2u) << "the objects, not the picture";
    EXPECT_TRUE(std::holds_alternative<core::ShapeObj>(e.document.objects[1].kind));

    // Copy All flattens on a worker; a Paste right behind it waits for the
    // picture instead of pasting the objects again.
    r.app->pending = {action::CopyAll{}, action::Paste{}};
    // Frames have to keep running for the worker's result to be taken up and the waiting Paste to
    // go on. The loop ends once the third object appears, or after 400 rounds, at least two
    // seconds.
    for (int i = 0; i < 400 && e.document.objects.size() < 3; ++i) {
        r.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the poll's period: the copy is encoded on a worker
    }
    ASSERT_EQ(e.document.objects.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<core::ImageObj>(e.document.objects[2].kind));
    EXPECT_EQ(r.next_toast(), "Copied image to the clipboard");
}

TEST(Actions, SaveAsksOnceThenWritesSilentlyAndGivesABareNameTheProposedFormat) {
    ActionRun r;
    ASSERT_TRUE(r.start({}, false, [&](shell::Settings& s) {
        s.file_pattern = "Shot";
        s.default_save_folder = r.dir.path.string();
    }));
    auto& e = r.open(doc_with(30, 20, 1));
    const auto target = r.dir.path / "out.qyproj";
    // The dialog's answer is set before the command runs. Its extension makes this a project
    // although the proposed name was Shot.png.
    r.dialogs->answers = {target.string()};
    r.run(action::Save{});
    EXPECT_EQ(r.dialogs->asked, 1);
    EXPECT_EQ(r.dialogs->last_save.file_name, "Shot.png");
    EXPECT_EQ(r.dialogs->last_save.folder, r.dir.path.string());
    ASSERT_EQ(r.dialogs->last_save.filters.size(), 8u);
    EXPECT_EQ(r.dialogs->last_save.filters[1].name, "Quillotype Project (editable)");
    EXPECT_EQ(r.next_toast(), "Saved " + target.string());
    // The tab remembers the path, which is what lets the second Save write without asking.
    EXPECT_EQ(e.path, target.string());
    EXPECT_FALSE(e.document.has_unsaved_changes());
    EXPECT_EQ(r.app->settings.recent_files.front(), target.string());

    e.document.add_object(box_object({1, 1, 3, 3}));
    r.run(action::Save{});
    EXPECT_EQ(r.dialogs->asked, 1) << "the second Save does not ask";
    EXPECT_EQ(r.next_toast(), "Saved " + target.string());
    auto back = core::export_::open_document(target);
    ASSERT_TRUE(back.has_value());
    // The object from the start and the one added after the first save both come back as objects,
    // so the second Save really rewrote the project.
    EXPECT_EQ(back->objects.size(), 2u);

    // A name without a format's extension (a chooser that cannot say which
    // format was picked) is saved in the proposed one, PNG.
    const auto bare = r.dir.path / "noext";
    r.dialogs->answers = {bare.string()};
    r.run(action::SaveAs{});
    EXPECT_EQ(r.next_toast(), "Saved " + bare.string() + ".png");
    EXPECT_TRUE(core::export_::open_image(bare.string() + ".png").has_value());
    // The extension is added before writing, so no file is left under the bare name.
    EXPECT_FALSE(std::filesystem::exists(bare));

    r.dialogs->answers = {""};  // cancelled: nothing at all
    r.run(action::SaveAs{});
    // A few extra frames give a late message time to show up. The earlier messages were already
    // taken by next_toast, so anything left here would come from the cancelled dialog.
    r.frame(3);
    EXPECT_TRUE(r.app->toasts.empty());
}

// Each file-dialog answer goes to the question it answers: an Open opens
// the file, an "Open With" stores the program and opens nothing, and an
// answer to a dialog the model never asked for is taken for nothing.
TEST(Actions, AFileDialogAnswerGoesOnlyToTheQuestionItAnswers) {
    ActionRun r;
    ASSERT_TRUE(r.start());
    const auto png = r.dir.path / "shot.png";
    ASSERT_TRUE(core::export_::save_image(solid(6, 4, {9, 9, 9, 255}), png,
                                          core::export_::EncodeOptions{}));

    // No tab yet, so the share the choice queues has nothing to share.
    r.dialogs->answers = {"/bin/true"};
    r.app->sharing.choose_program();
    r.frame(2);
    EXPECT_EQ(r.dialogs->last_open.title, "Open With");
    // Must stop the test when the list is empty, because front() below needs an element.
    ASSERT_FALSE(r.app->settings.share_programs.empty());
    EXPECT_EQ(r.app->settings.share_programs.front(), "/bin/true");
    EXPECT_TRUE(r.app->tabs.items.empty()) << "a program is not opened as a file";

    r.dialogs->answers = {png.string()};
    r.run(action::Open{});
    r.frame();
    ASSERT_EQ(r.app->tabs.items.size(), 1u) << "the Open's answer opens";

    // A dialog opened around the model: its answer is no Open.
    r.dialogs->answers = {png.string()};
    r.dialogs->open({"Open", "", {}, false});
    r.frame(2);
    // Shows that the stray answer was really delivered; without this the unchanged tab count could
    // just mean it was still on its way.
    EXPECT_EQ(r.dialogs->answered, r.dialogs->asked);
    EXPECT_EQ(r.app->tabs.items.size(), 1u);
}

// [SECTION] Sharing

// A program on PATH that records its arguments (and standard input).
void write_recorder(const std::filesystem::path& dir, const std::string& name,
                    const std::filesystem::path& log, int status = 0,
                    const std::string& err = "") {
    std::ofstream f(dir / name);
    // Each argument goes on a line of its own and is appended, so several recorders can share one
    // log and the order of arguments can be checked across lines.
    f << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << log.string()
      << "'\n";
    if (!err.empty()) f << "printf '" << err << "\\n' >&2\n";
    f << "exit " << status << "\n";
    // Closed before it is used: this writes out the buffered text, and Linux can refuse to run a
    // script that is still open for writing.
    f.close();
    std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
}

// A file that does not exist yet reads as an empty string, so callers can poll a log before its
// first line is written.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p);
    return {std::istreambuf_iterator<char>(f), {}};
}

TEST(Actions, ShareToEveryDestinationKind) {
    ActionRun r;
    const auto bin = r.dir.path / "bin";
    std::filesystem::create_directories(bin);
    const auto log = r.dir.path / "calls.txt";
    write_recorder(bin, "lpr", log);
    write_recorder(bin, "xdg-email", log);
    write_recorder(bin, "viewer", log);
    // Kept so the search path can be put back for the upload. Until then the recorders' folder
    // stands in front, so lpr and xdg-email resolve to them while the shell's own tools are still
    // found.
    const std::string old_path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    const auto out = r.dir.path / "out";
    std::filesystem::create_directories(out);
    ASSERT_TRUE(r.start({}, false, [](shell::Settings& s) { s.file_pattern = "Pic"; }));
    r.open(doc_with(30, 20, 1));

    const core::ShareDestination file =
        core::ShareDestination::File{out.string(), "Name", core::ImageFormat::Png, false};
    r.run(action::Share{file});
    EXPECT_EQ(r.next_toast(), "Saved " + (out / "Name.png").string());
    r.run(action::Share{file});
    // Sharing under a name already taken picks the next free one instead of overwriting the first
    // file.
    EXPECT_EQ(r.next_toast(), "Saved " + (out / "Name 2.png").string());
    auto png = core::export_::open_document(out / "Name 2.png");
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->base.width(), 30u);

    // A missing folder asks even without "ask"; a project name writes a project.
    r.dialogs->answers = {(out / "chosen.qyproj").string()};
    r.run(action::Share{core::ShareDestination::File{(out / "missing").string(), "N",
                                                     core::ImageFormat::Png, false}});
    EXPECT_EQ(r.next_toast(), "Saved " + (out / "chosen.qyproj").string());
    EXPECT_EQ(r.dialogs->last_save.file_name, "N.png");
    ASSERT_TRUE(core::export_::open_document(out / "chosen.qyproj").has_value());

    r.run(action::Share{core::ShareDestination::Program{(bin / "viewer").string()}});
    EXPECT_EQ(r.next_toast(), "Opened in viewer");
    r.run(action::Print{});
    EXPECT_EQ(r.next_toast(), "Sent to the printer");
    r.run(action::Share{core::ShareDestination::Email{}});
    EXPECT_EQ(r.next_toast(), "Opened your mail app");
    // The mail program may still be running when its message appears, so the log is polled up to
    // 100 times, 20 ms apart, about two seconds in all.
    for (int i = 0; i < 100 && read_file(log).find("--attach") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the poll's period: the mail program is detached
    const auto calls = read_file(log);
    EXPECT_NE(calls.find("--subject\nCapture\n--attach\n"), std::string::npos) << calls;
    // Share files are fresh each time: "Pic.png", then "Pic 2.png", …
    EXPECT_NE(calls.find("/Pic"), std::string::npos) << calls;

    // Replaces the working lpr with one that fails, so the message must carry what the program
    // wrote to standard error.
    write_recorder(bin, "lpr", log, 1, "no printer here");
    r.run(action::Print{});
    EXPECT_EQ(r.next_toast(), "Share failed: no printer here");

    // A planted link at the share file's name is never written through.
    const auto victim = r.dir.path / "victim.txt";
    { std::ofstream(victim) << "keep"; }
    std::error_code ec;
    // Earlier shares may have left a file of this name, and creating a link fails where one
    // exists. The error code form keeps a missing file from throwing.
    std::filesystem::remove(shell::temp_dir() / "Pic.png", ec);
    std::filesystem::create_symlink(victim, shell::temp_dir() / "Pic.png");
    r.run(action::Share{core::ShareDestination::Program{(bin / "viewer").string()}});
    EXPECT_EQ(r.next_toast(), "Opened in viewer");
    EXPECT_EQ(read_file(victim), "keep");
    // Frees the name again; the upload below is expected to arrive as Pic.png.
    std::filesystem::remove(shell::temp_dir() / "Pic.png", ec);

    // FTP through the real curl, to a server address ending in a slash.
    ::setenv("PATH", old_path.c_str(), 1);
    {
        qy::test::FakeFtpServer server;
        r.run(action::Share{core::ShareDestination::Ftp{server.url(), ""}});
        EXPECT_EQ(r.next_toast(), "Uploading…");
        // An upload reports twice, once when it starts and once when it ends, so the second
        // message has to be waited for while the server is still alive in this block.
        const auto uploaded = r.next_toast();
        EXPECT_EQ(uploaded, "Uploaded to " + server.url() + "Pic.png");
        EXPECT_TRUE(server.stored().contains("Pic.png"));
    }

    r.run(action::Share{core::ShareDestination::Clipboard{}});
    EXPECT_EQ(r.next_toast(), "Copied to the clipboard");
    ASSERT_TRUE(r.clipboard->held);
}

}  // namespace
}  // namespace qy::app::test
