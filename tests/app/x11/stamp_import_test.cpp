// Import Stamp with real picture files (a raster stamp survives a restart
// through its kept PNG) and the FTP dialog's password on its way to curl.

#include "app/shell/stamp_store.hpp"
#include "app_fixture.hpp"

#include <fstream>
#include <thread>

namespace qy::app::test {
namespace {

using namespace application;
using namespace model;

struct StampRun : AppRun {
    std::shared_ptr<AnswerDialogs> dialogs = std::make_shared<AnswerDialogs>();
    StampRun() { file_dialogs = dialogs; }
    // Runs Import Stamp answered with `path`; the toast it shows, if any.
    std::string import(const std::filesystem::path& path) {
        // The answer must be in place before the action is queued, because the dialog is asked
        // while next_toast() runs the app.
        dialogs->answers = {path.string()};
        app->model.pending.push_back(action::ImportStamp{});
        auto t = next_toast();
        // Cleared so that the next import cannot pick up this one's toast.
        app->model.toasts.clear();
        return t;
    }
    // Null when there is no Stamp style yet or it holds another kind of object. The pointer leads
    // into the settings, so fetch it again after each import.
    const core::StampSource* stamp_source() const {
        const auto style = app->model.settings.current_styles.find(core::Tool::Stamp);
        if (style == app->model.settings.current_styles.end()) return nullptr;
        const auto* s = std::get_if<core::StampObj>(&style->second.kind);
        return s ? &s->source : nullptr;
    }
};

// Gives each pixel of a small picture its own colour, so swapped rows, columns or channels show
// up. Red stays within a byte up to x = 8 and green up to y = 6; an 8 by 6 picture peaks at 210
// and 200.
core::RgbaImage pattern(std::uint32_t w, std::uint32_t h) {
    auto img = *core::RgbaImage::create(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.row(y) + x * 4;
            p[0] = static_cast<std::uint8_t>(x * 30);
            p[1] = static_cast<std::uint8_t>(y * 40);
            p[2] = 7;
            // Column 0 is fully transparent but still has colour: pixel (0, 1) is 0, 40, 7 with
            // alpha 0. A round trip that drops colour under zero alpha would fail the comparison.
            p[3] = static_cast<std::uint8_t>(x == 0 ? 0 : 255);
        }
    return img;
}

// Sizes are compared first, so that std::equal never reads past the end of a row in the smaller
// picture.
bool same_pixels(const core::RgbaImage& a, const core::RgbaImage& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (std::uint32_t y = 0; y < a.height(); ++y)
        if (!std::equal(a.row(y), a.row(y) + a.width() * 4, b.row(y))) return false;
    return true;
}

TEST(ImportStamp, ARasterStampIsKeptAndComesBackAfterARestart) {
    StampRun r;
    ASSERT_TRUE(r.start());
    const auto picture = pattern(8, 6);
    const auto png = r.dir.path / "logo.png";
    ASSERT_TRUE(frame::write_png(picture, png));

    EXPECT_EQ(r.import(png), "Click on the canvas to place the stamp");
    EXPECT_EQ(r.dialogs->last_open.filter_name, "Images");
    EXPECT_EQ(r.dialogs->last_open.extensions,
              (std::vector<std::string>{"png", "jpg", "jpeg", "svg", "gif", "webp"}));
    EXPECT_FALSE(r.dialogs->last_open.multiple);
    EXPECT_EQ(r.app->model.tool, core::Tool::Stamp);
    const auto* source = r.stamp_source();
    ASSERT_NE(source, nullptr);
    const auto* image = std::get_if<core::ImageStamp>(source);
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(same_pixels(image->image.image(), picture));

    // The settings file holds only the id; the kept PNG gives the pixels back.
    const auto id = image->image.id();
    const auto stamps = shell::stamps_dir(r.settings_path());
    EXPECT_TRUE(std::filesystem::exists(stamps / (id + ".png")));
    ASSERT_TRUE(r.app->model.settings.save_to(r.settings_path()));
    shell::Settings reread = shell::Settings::load_from(r.settings_path());
    // The return value counts the stamps whose pixels were found: 1 here, and 0 below once the PNG
    // is deleted.
    EXPECT_EQ(shell::resolve_stamp_pictures(reread, stamps), 1u);
    const auto& back = std::get<core::StampObj>(reread.current_styles.at(core::Tool::Stamp).kind);
    const auto& kept = std::get<core::ImageStamp>(back.source).image;
    EXPECT_EQ(kept.id(), id);
    EXPECT_TRUE(same_pixels(kept.image(), picture));

    // Without its file the placeholder stays (and nothing breaks).
    std::filesystem::remove(stamps / (id + ".png"));
    shell::Settings bare = shell::Settings::load_from(r.settings_path());
    EXPECT_EQ(shell::resolve_stamp_pictures(bare, stamps), 0u);
}

TEST(ImportStamp, SvgByExtensionInAnyCaseAndUnreadableFilesEndSilently) {
    StampRun r;
    ASSERT_TRUE(r.start());
    const std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"><rect width=\"4\" "
        "height=\"4\"/></svg>";
    const auto svg_path = r.dir.path / "Star.SVG";
    { std::ofstream(svg_path) << svg; }
    EXPECT_EQ(r.import(svg_path), "Click on the canvas to place the stamp");
    ASSERT_NE(r.stamp_source(), nullptr);
    const auto* text = std::get_if<core::SvgStamp>(r.stamp_source());
    ASSERT_NE(text, nullptr);
    // The SVG is kept as its source text, byte for byte, and not as pixels.
    EXPECT_EQ(text->svg, svg);

    // A successful import switches the tool to Stamp, so starting from Arrow shows that the failed
    // one left it alone.
    r.app->model.tool = core::Tool::Arrow;
    const auto broken = r.dir.path / "broken.png";
    { std::ofstream(broken) << "not a picture"; }
    EXPECT_EQ(r.import(broken), "");
    EXPECT_EQ(r.app->model.tool, core::Tool::Arrow);
    EXPECT_EQ(r.import(r.dir.path / "missing.svg"), "");
    ASSERT_NE(std::get_if<core::SvgStamp>(r.stamp_source()), nullptr) << "the style is unchanged";

    // A cancelled dialog does nothing.
    r.dialogs->answers = {""};
    r.app->model.pending.push_back(action::ImportStamp{});
    r.frame(3);
    EXPECT_TRUE(r.app->model.toasts.empty());
}

// The password typed in the FTP dialog reaches curl on its standard input,
// never its command line, and is not kept in the settings.
TEST(FtpDialog, ThePasswordGoesToCurlOnItsInputOnly) {
    StampRun r;
    const auto bin = r.dir.path / "bin";
    std::filesystem::create_directories(bin);
    const auto log = r.dir.path / "curl.txt";
    {
        // The script logs each argument on its own line behind "arg ", then appends its standard
        // input. The prefix lets the checks below tell the two routes apart in one file.
        std::ofstream f(bin / "curl");
        f << "#!/bin/sh\nfor a in \"$@\"; do printf 'arg %s\\n' \"$a\"; done >> '" << log.string()
          << "'\ncat >> '" << log.string() << "'\n";
    }
    std::filesystem::permissions(bin / "curl", std::filesystem::perms::owner_all);
    const std::string old_path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    // Started only after PATH is changed, so the app's environment already finds the script ahead
    // of any installed curl.
    ASSERT_TRUE(r.start());
    r.app->model.tabs.open_item(EditorDoc(core::Document::create(solid(10, 10, {1, 2, 3, 255}))));
    r.app->model.tabs.active = 0;
    r.app->model.show_library = false;
    // The password holds a quote and a backslash, the two characters that need escaping inside a
    // quoted curl config value.
    r.app->model.dialog = dialog::FtpUpload{"ftp://example.invalid/up/", "me", "se\"cr\\et"};
    r.h->settle(5);
    ASSERT_TRUE(r.h->click_item(r.id, "Upload"));
    std::string uploaded;
    // Sleeps for up to 4 seconds in total, plus the time the frames take. Either outcome ends the
    // wait, so a failed upload is reported with its own text in the check below.
    for (int i = 0; i < 400; ++i) {
        r.frame();
        for (const auto& t : r.app->model.toasts)
            if (t.text.rfind("Uploaded", 0) == 0 || t.text.rfind("Upload failed", 0) == 0)
                uploaded = t.text;
        if (!uploaded.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the poll's period: the upload answers from a worker
    }
    ::setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ(uploaded.rfind("Uploaded to ftp://example.invalid/up/", 0), 0u) << uploaded;
    std::ifstream f(log);
    const std::string calls{std::istreambuf_iterator<char>(f), {}};
    // The typed se"cr\et must arrive as se\"cr\\et, each special character with a backslash before
    // it.
    EXPECT_NE(calls.find("user = \"me:se\\\"cr\\\\et\"\n"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("arg me"), std::string::npos) << "no user on the command line";
    EXPECT_EQ(r.app->model.settings.ftp_user, "me");
    ASSERT_TRUE(r.app->model.settings.save_to(r.settings_path()));
    std::ifstream s(r.settings_path());
    const std::string stored{std::istreambuf_iterator<char>(s), {}};
    // The file is searched for the escaped pieces on either side of the password's special
    // characters, cr\\et and se\".
    EXPECT_EQ(stored.find("cr\\\\et"), std::string::npos);
    EXPECT_EQ(stored.find("se\\\""), std::string::npos);
}

}  // namespace
}  // namespace qy::app::test
