// The output dialogs' applies without a window, over real files: Export in
// every format (read back) and Batch Convert's job (failures, names that
// never replace a file, two jobs at once, effects, the status).

#include "app/model/batch_convert.hpp"
#include "app/model/output_dialogs.hpp"
#include "core/export/formats.hpp"
#include "core/export/open.hpp"
#include "core/formats/project.hpp"
#include "core/render/render.hpp"
#include "model_run.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace qy::app::test {
namespace {

namespace fs = std::filesystem;
namespace dialog = vocabulary::dialog;
namespace action = vocabulary::action;
namespace apply = model::output_dialogs;
using qy::test::slurp;
using qy::test::write_text;
using core::ImageFormat;

// The document has one object on a plain opaque base, so later checks can tell an editable result
// (one object) from a flattened one (none) and compare the base size with w and h.
core::Document picture_doc(std::uint32_t w, std::uint32_t h) {
    auto doc = core::Document::create(solid(w, h, {30, 140, 90, 255}));
    doc.add_object(box_object({4, 4, 12, 10}));
    return doc;
}

// The dialogs object has to be in place before start(), because start() copies file_dialogs into
// the model's services. The constructor body runs after dialogs is initialised, so both pointers
// share one object and a test can queue answers while the model is asking.
struct OutputRun : ModelRun {
    std::shared_ptr<AnswerDialogs> dialogs = std::make_shared<AnswerDialogs>();
    OutputRun() { file_dialogs = dialogs; }
    template <class D>
    D* current() {
        // The pointer goes into the variant held by app->dialog, and it is null when no dialog is
        // open or another type is. It lasts only as long as that dialog does, so tests fetch it
        // again after stepping frames.
        return app->dialog ? std::get_if<D>(&*app->dialog) : nullptr;
    }
};

// [SECTION] Export

TEST(Export, EveryFormatWritesAFileThatReadsBack) {
    OutputRun r;
    ASSERT_TRUE(r.start());
    r.open(picture_doc(47, 33));
    for (const ImageFormat f : core::export_::k_image_formats) {
        const std::string ext(core::export_::extension(f));
        SCOPED_TRACE(ext);
        dialog::Export d{f, 80};
        // The request is recorded at once, which lets last_save be checked before the answer is
        // queued. The write and its toast come only once an answer has been given.
        apply::ask_export(*r.app, d);
        ASSERT_EQ(r.dialogs->last_save.filters.size(), 1u);
        EXPECT_EQ(r.dialogs->last_save.filters[0].name, core::export_::label(f));
        EXPECT_TRUE(r.dialogs->last_save.file_name.ends_with("." + ext)) << r.dialogs->last_save.file_name;
        const fs::path target = r.dir.path / ("out." + ext);
        r.dialogs->answers.push_back(target.string());
        EXPECT_EQ(r.next_toast(), "Exported " + target.string());
        ASSERT_TRUE(fs::exists(target));
        // A PDF is not opened again here. The external qpdf tool checks its structure, so it has
        // to be installed where the tests run, and the size and object checks below are skipped.
        if (f == ImageFormat::Pdf) {
            EXPECT_EQ(qy::test::run_command({"qpdf", "--check", target.string()}), 0);
            continue;
        }
        auto back = core::export_::open_document(target);
        ASSERT_TRUE(back) << back.error().to_string();
        // Width and height differ (47 and 33), so a format that swapped them would fail here.
        EXPECT_EQ(back->base.width(), 47u);
        EXPECT_EQ(back->base.height(), 33u);
        // A project keeps its objects editable; an image holds them as pixels.
        EXPECT_EQ(back->objects.size(), f == ImageFormat::Project ? 1u : 0u);
    }
}

TEST(Export, TheNameFollowsTheFormatAndFailuresAreToldInWords) {
    OutputRun r;
    // The pattern goes in through the edit callback because start() saves the settings before it
    // builds the model.
    ASSERT_TRUE(r.start({}, false, [](shell::Settings& s) { s.file_pattern = "shot {width}"; }));
    r.open(picture_doc(40, 30));

    // A project is proposed as "{stem}.qyproj".
    apply::ask_export(*r.app, dialog::Export{ImageFormat::Project});
    // The picture is 40 wide, so "shot {width}" gives the stem "shot 40", and the project's
    // extension is appended to it.
    EXPECT_EQ(r.dialogs->last_save.file_name, "shot 40.qyproj");
    r.dialogs->answers.push_back("");  // cancelled: nothing written, nothing said
    // No toast is expected, so there is nothing to wait for; a few frames give the model time to
    // take up the empty answer.
    r.frame(3);
    EXPECT_TRUE(r.app->toasts.empty());

    // JPEG bytes are never written under a typed ".png".
    apply::ask_export(*r.app, dialog::Export{ImageFormat::Jpeg, 70});
    r.dialogs->answers.push_back((r.dir.path / "x.png").string());
    EXPECT_EQ(r.next_toast(), "Exported " + (r.dir.path / "x.jpg").string());
    EXPECT_FALSE(fs::exists(r.dir.path / "x.png"));
    const std::string jpg = slurp(r.dir.path / "x.jpg");
    // The two index reads below need these bytes to exist, so a short file stops the test here.
    ASSERT_GE(jpg.size(), 3u);
    // FF D8 opens a JPEG stream, which shows that the content as well as the name is JPEG. The
    // cast matters because plain char may be signed, and then 0xFF would compare as -1.
    EXPECT_EQ(static_cast<unsigned char>(jpg[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(jpg[1]), 0xD8);

    // A folder removed before the answer: the failure with its reason.
    const fs::path gone = r.dir.path / "gone";
    // The folder exists when the dialog is asked and is gone when the answer arrives, so the
    // failure comes from the write itself. fs::remove is enough because the folder is still empty.
    fs::create_directories(gone);
    apply::ask_export(*r.app, dialog::Export{ImageFormat::Png});
    fs::remove(gone);
    r.dialogs->answers.push_back((gone / "a.png").string());
    const std::string toast = r.next_toast();
    EXPECT_TRUE(toast.starts_with("Export failed: ")) << toast;
    EXPECT_NE(toast.find("No such file or directory"), std::string::npos) << toast;

    // A video tab asks nothing.
    const int asked = r.dialogs->asked;
    // The picture's tab goes first, so the video tab is the only one and index 0 selects it. The
    // test creates no none.mp4; only the kind of tab matters here.
    r.app->tabs.items.clear();
    r.app->tabs.items.emplace_back(model::VideoDoc::open(r.dir.path / "none.mp4", std::nullopt));
    r.app->tabs.active = 0;
    apply::ask_export(*r.app, dialog::Export{ImageFormat::Png});
    // The count of requests is compared, since last_save would still hold the previous request
    // either way.
    EXPECT_EQ(r.dialogs->asked, asked);
}

// [SECTION] Batch Convert

struct BatchFiles {
    fs::path dir;
    std::vector<std::string> files;
    // Makes one good image (20x10), one text file with an image's name, and one 30x16 project with
    // an object and a shadow. EXPECT is used because the ASSERT macros return from the function,
    // which a constructor does not allow.
    explicit BatchFiles(const fs::path& d) : dir(d) {
        fs::create_directories(dir);
        EXPECT_TRUE(core::export_::save_image(solid(20, 10, {200, 0, 0, 255}), dir / "a.png", {}));
        write_text(dir / "b.png", "not a picture");
        auto doc = picture_doc(30, 16);
        doc.effects = {core::Effect::Shadow{}};
        EXPECT_TRUE(core::project::save(doc, dir / "c.qyproj"));
        // Tests pick inputs by position: 0 is the image, 1 the unreadable file, 2 the project.
        // Reordering this list changes what they check.
        files = {(dir / "a.png").string(), (dir / "b.png").string(), (dir / "c.qyproj").string()};
    }
};

// convert_files is called directly and returns its summary, so neither a model nor frames are
// needed.
TEST(BatchConvert, AFailedFileIsToldAndTheOthersConvert) {
    TempDir tmp;
    BatchFiles in(tmp.path / "in");
    // The bytes are read before the job runs, to be compared with the same file afterwards.
    const std::string before = slurp(in.dir / "a.png");
    model::BatchInput job{in.files, ImageFormat::Jpeg};
    job.output_folder = (tmp.path / "out").string();
    fs::create_directories(*job.output_folder);
    const std::string summary = model::convert_files(job);
    // The summary counts successes first, then failures, and gives the failed path before its
    // reason. With b.png bad, that is 2 converted and 1 failed.
    const std::string prefix = "Converted 2 file(s); 1 failed: " + in.files[1] + ": ";
    EXPECT_TRUE(summary.starts_with(prefix)) << summary;
    EXPECT_GT(summary.size(), prefix.size()) << "the reason follows the path";
    EXPECT_TRUE(fs::exists(tmp.path / "out" / "a.jpg"));
    EXPECT_TRUE(fs::exists(tmp.path / "out" / "c.jpg"));
    EXPECT_FALSE(fs::exists(tmp.path / "out" / "b.jpg")) << "a failed file leaves no empty output";
    EXPECT_EQ(slurp(in.dir / "a.png"), before) << "inputs are never modified";

    // In its own folder and format, shot.png becomes "shot 2.png".
    EXPECT_TRUE(core::export_::save_image(solid(8, 8, {0, 0, 255, 255}), tmp.path / "shot.png", {}));
    // With no output folder the result goes beside its source. The name shot.png is taken by the
    // source itself, so the number 2 is added.
    EXPECT_EQ(model::convert_files({{(tmp.path / "shot.png").string()}, ImageFormat::Png}),
              "Converted 1 file(s)");
    EXPECT_TRUE(fs::exists(tmp.path / "shot 2.png"));
}

TEST(BatchConvert, ScaleEffectsAndProjects) {
    TempDir tmp;
    BatchFiles in(tmp.path / "in");
    const fs::path out = tmp.path / "out";
    fs::create_directories(out);

    // A project at scale 0.5 keeps its size; given effects replace its own.
    model::BatchInput job{{in.files[2]}, ImageFormat::Project, out.string(), {}, 0.5f};
    // The project's own effect is a shadow. A border here makes it visible whether the given
    // effects replaced it or were added to it.
    job.effects = {core::Effect::Border{core::Color{0, 0, 0, 255}, 4.0f}};
    EXPECT_EQ(model::convert_files(job), "Converted 1 file(s)");
    auto project = core::project::load(out / "c.qyproj");
    ASSERT_TRUE(project) << project.error().to_string();
    // Still 30, where applying the scale would have given 15.
    EXPECT_EQ(project->base.width(), 30u);
    EXPECT_EQ(project->effects, job.effects);
    EXPECT_EQ(project->objects.size(), 1u);

    // Without effects the document keeps its own; images follow the scale.
    job = {{in.files[0], in.files[2]}, ImageFormat::Project, out.string(), {}, 0.5f};
    EXPECT_EQ(model::convert_files(job), "Converted 2 file(s)");
    // The first conversion left c.qyproj in this folder, so the second one of the same project
    // takes "c 2.qyproj".
    auto kept = core::project::load(out / "c 2.qyproj");
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->effects.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<core::Effect::Shadow>(kept->effects[0]));
    job = {{in.files[0]}, ImageFormat::Png, out.string(), {}, 0.5f};
    EXPECT_EQ(model::convert_files(job), "Converted 1 file(s)");
    auto half = core::export_::open_image(out / "a.png");
    ASSERT_TRUE(half);
    // 20x10 at scale 0.5 gives 10x5.
    EXPECT_EQ(half->width(), 10u);
    EXPECT_EQ(half->height(), 5u);
}

TEST(BatchConvert, TwoJobsAtOnceNeverWriteTheSameFile) {
    TempDir tmp;
    const fs::path out = tmp.path / "out";
    fs::create_directories(out);
    std::vector<std::string> files;
    // Six folders each hold a same.png, so all outputs want the name same.bmp in one folder. Names
    // therefore collide within a job as well as between the two jobs.
    for (int i = 0; i < 6; ++i) {
        const fs::path p = tmp.path / ("src" + std::to_string(i)) / "same.png";
        fs::create_directories(p.parent_path());
        EXPECT_TRUE(core::export_::save_image(solid(16, 16, {std::uint8_t(i * 40), 0, 0, 255}), p, {}));
        files.push_back(p.string());
    }
    // Both threads read this one const job. Each writes only its own summary string, and the
    // strings are read after both joins.
    const model::BatchInput job{files, ImageFormat::Bmp, out.string()};
    std::string first, second;
    std::thread a([&] { first = model::convert_files(job); });
    std::thread b([&] { second = model::convert_files(job); });
    a.join();
    b.join();
    EXPECT_EQ(first, "Converted 6 file(s)");
    EXPECT_EQ(second, "Converted 6 file(s)");
    std::size_t written = 0;
    for (const auto& e : fs::directory_iterator(out)) {
        ++written;
        // An empty file would mean that a name was reserved but its picture was not written there.
        EXPECT_GT(fs::file_size(e.path()), 0u) << e.path();
    }
    // Two jobs of six files make 12 outputs; fewer would mean that one conversion replaced
    // another's file.
    EXPECT_EQ(written, 12u) << "every conversion has a file of its own";
}

TEST(BatchConvert, OutputsOfOneStemAreNamedInTheListsOrder) {
    // Files are converted side by side; the names still follow the list,
    // and a corrupt file in the middle takes none.
    TempDir tmp;
    const fs::path out = tmp.path / "out";
    fs::create_directories(out);
    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i) {
        const fs::path p = tmp.path / ("src" + std::to_string(i)) / "same.png";
        fs::create_directories(p.parent_path());
        // The bad file sits in the middle so that a name wrongly spent on it would shift those
        // that follow.
        if (i == 5)
            write_text(p, "not a picture");
        else
            EXPECT_TRUE(core::export_::save_image(solid(64, 48, {std::uint8_t(i * 20), 0, 0, 255}), p, {}));
        files.push_back(p.string());
    }
    const std::string summary = model::convert_files({files, ImageFormat::Png, out.string()});
    EXPECT_TRUE(summary.starts_with("Converted 11 file(s); 1 failed: " + files[5] + ": ")) << summary;
    // n counts the names handed out, while i counts the inputs. Source 4 is "same 5.png", source 5
    // is skipped without advancing n, so source 6 is "same 6.png" and source 11 is "same 11.png".
    int n = 1;
    for (int i = 0; i < 12; ++i) {
        if (i == 5) continue;
        SCOPED_TRACE(i);
        const fs::path name = out / (n == 1 ? std::string("same.png") : "same " + std::to_string(n) + ".png");
        ++n;
        auto written = core::export_::open_image(name);
        ASSERT_TRUE(written) << name;
        // PNG is lossless, so the red value comes back exactly and shows which source got this
        // name.
        EXPECT_EQ(written->pixel(0, 0).r, i * 20);
    }
    EXPECT_FALSE(fs::exists(out / "same 12.png"));
}

TEST(BatchConvert, OutputsAreTheFlattenedDocumentsEncoded) {
    // A plain opaque picture skips the render; its bytes, a translucent
    // picture's and a picture with effects' are what encoding the flattened
    // document gives.
    TempDir tmp;
    core::RgbaImage opaque = solid(40, 30, {30, 140, 220, 255});
    // One pixel of another colour keeps the picture from being uniform, so misplaced pixels would
    // change the bytes.
    opaque.set_pixel(3, 4, {250, 10, 10, 255});
    core::RgbaImage translucent = opaque;
    // A single pixel with alpha 77 is enough to make the picture not opaque.
    translucent.set_pixel(5, 5, {201, 99, 33, 77});
    struct Case {
        const char* name;
        core::RgbaImage image;
        std::vector<core::Effect> effects;
    };
    const Case cases[] = {
        {"opaque", opaque, {}},
        {"translucent", translucent, {}},
        {"bordered", opaque, {core::Effect::Border{core::Color{0, 0, 0, 255}, 3.0f}}},
    };
    for (const auto& c : cases) {
        for (const ImageFormat format : {ImageFormat::Jpeg, ImageFormat::Png}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::string(core::export_::extension(format)));
            // Each case and format has its own folder, so every output keeps the plain stem "in"
            // and gets no number.
            const fs::path dir = tmp.path / c.name / std::string(core::export_::extension(format));
            fs::create_directories(dir);
            const fs::path in = dir / "in.png";
            ASSERT_TRUE(core::export_::save_image(c.image, in, {}));
            model::BatchInput job{{in.string()}, format, (dir / "out").string(), c.effects};
            fs::create_directories(dir / "out");
            ASSERT_EQ(model::convert_files(job), "Converted 1 file(s)");
            auto doc = core::export_::open_document(in);
            ASSERT_TRUE(doc);
            // Follows the job's rule: given effects replace the document's own, and an empty list
            // leaves them alone.
            if (!c.effects.empty()) doc->effects = c.effects;
            core::export_::EncodeOptions options;
            // JPEG has no alpha, so translucent pixels need a background. It has to match the one
            // the job encodes with, or the translucent case would differ.
            options.background = core::Color{255, 255, 255, 255};
            // The job's own default is used, so the comparison still holds if that default
            // changes.
            options.quality = job.quality;
            const auto want = core::export_::encode(core::render::flatten(*doc), format, options);
            ASSERT_TRUE(want);
            const std::string got =
                slurp(dir / "out" / ("in." + std::string(core::export_::extension(format))));
            // The comparison is byte for byte. It is wrapped in EXPECT_TRUE so that a failure does
            // not print two binary files.
            EXPECT_TRUE(got == std::string(want->begin(), want->end()));
        }
    }
}

TEST(BatchConvert, TheDialogHandsCopiesToTheJobAndTheStatusWaitsForIt) {
    OutputRun r;
    // The JPEG size comparison at the end of this test depends on this low quality.
    ASSERT_TRUE(r.start({}, false, [](shell::Settings& s) { s.jpeg_quality = 40; }));
    BatchFiles in(r.dir.path / "in");
    const fs::path out = r.dir.path / "out";
    fs::create_directories(out);
    auto doc = picture_doc(12, 12);
    // The open picture has a border while c.qyproj has a shadow, so the effect found in an output
    // tells which document it came from.
    doc.effects = {core::Effect::Border{core::Color{255, 0, 0, 255}, 3.0f}};
    r.open(std::move(doc));
    r.run(action::BatchConvert{});
    auto* d = r.current<dialog::BatchConvert>();
    ASSERT_NE(d, nullptr);

    // An empty list starts nothing.
    EXPECT_FALSE(apply::apply_batch_convert(*r.app, *d));
    // The refused call returns false and also leaves no status behind.
    EXPECT_FALSE(r.app->status);

    // Add Files appends in the answer's order (the same path again too);
    // a cancelled Output Folder… clears the folder chosen before.
    apply::ask_batch_files(*r.app);
    EXPECT_EQ(r.dialogs->last_open.filter_name, "Images");
    EXPECT_EQ(r.dialogs->last_open.extensions,
              (std::vector<std::string>{"png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff", "webp", "qyproj"}));
    r.dialogs->answers.push_back(in.files[2]);
    r.frame();
    d = r.current<dialog::BatchConvert>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->files, std::vector<std::string>{in.files[2]});
    apply::ask_output_folder(*r.app);
    r.dialogs->answers.push_back(out.string());
    r.frame();
    EXPECT_EQ(r.current<dialog::BatchConvert>()->output_folder, out.string());
    apply::ask_output_folder(*r.app);
    r.dialogs->answers.push_back("");
    r.frame();
    // The cancelled answer empties the optional, so the folder has to be chosen again below before
    // converting.
    EXPECT_FALSE(r.current<dialog::BatchConvert>()->output_folder);
    apply::ask_output_folder(*r.app);
    r.dialogs->answers.push_back(out.string());
    r.frame();

    // Convert with the current image's effects: the job got them (a copy:
    // the dialog changed later changes nothing).
    d = r.current<dialog::BatchConvert>();
    d->format = ImageFormat::Project;
    d->apply_effects = true;
    ASSERT_TRUE(apply::apply_batch_convert(*r.app, *d));
    // The status is set by the apply call itself, before any frame is stepped.
    EXPECT_EQ(r.app->status, "Converting 1 files\u2026");
    // Had the job kept a reference to the dialog's list, it would now find no files; the summary
    // below still counts one.
    d->files.clear();
    EXPECT_EQ(r.next_toast(), "Converted 1 file(s)");
    // The status is already cleared when the toast with the result appears.
    EXPECT_FALSE(r.app->status);
    auto converted = core::project::load(out / "c.qyproj");
    ASSERT_TRUE(converted);
    ASSERT_EQ(converted->effects.size(), 1u);
    // The border of the open picture has replaced the project's own shadow.
    EXPECT_TRUE(std::holds_alternative<core::Effect::Border>(converted->effects[0]));

    // With a video tab active the same option passes no effects.
    r.app->tabs.items.emplace_back(model::VideoDoc::open(r.dir.path / "none.mp4", std::nullopt));
    // Tab 0 still holds the bordered picture, so the effects must follow the active tab and not
    // just any open image.
    r.app->tabs.active = 1;
    dialog::BatchConvert video_tab{{in.files[2]}, ImageFormat::Project, true, 1.0f, out.string()};
    ASSERT_TRUE(apply::apply_batch_convert(*r.app, video_tab));
    EXPECT_EQ(r.next_toast(), "Converted 1 file(s)");
    // The earlier conversion took c.qyproj, so this one is numbered. With no effects passed, the
    // project keeps its shadow.
    auto own = core::project::load(out / "c 2.qyproj");
    ASSERT_TRUE(own);
    ASSERT_EQ(own->effects.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<core::Effect::Shadow>(own->effects[0]));

    // The quality is the settings': a JPEG at 40 is smaller than one at 95.
    r.app->tabs.active = 0;
    dialog::BatchConvert jpeg{{in.files[2]}, ImageFormat::Jpeg, false, 1.0f, out.string()};
    ASSERT_TRUE(apply::apply_batch_convert(*r.app, jpeg));
    EXPECT_EQ(r.next_toast(), "Converted 1 file(s)");
    // This job skips the dialog and the settings and sets its quality itself. Its own folder lets
    // both outputs be called c.jpg.
    model::BatchInput fine{{in.files[2]}, ImageFormat::Jpeg, (r.dir.path / "fine").string()};
    fine.quality = 95;
    fs::create_directories(*fine.output_folder);
    EXPECT_EQ(model::convert_files(fine), "Converted 1 file(s)");
    // Both files come from the same project at the same scale with its own effects, which leaves
    // the quality to account for the difference in size.
    EXPECT_LT(fs::file_size(out / "c.jpg"), fs::file_size(r.dir.path / "fine" / "c.jpg"));
}

}  // namespace
}  // namespace qy::app::test
