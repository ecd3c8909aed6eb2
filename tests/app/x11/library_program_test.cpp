// The Library view with the real program, as a user works it: `quillotype`
// started on a home folder whose library holds 30 captures, then with
// xdotool Ctrl+1, a search, the Images row, two Ctrl-clicked tiles trashed
// from their context menu, the Trash row, Ctrl+A, Restore, and a tile
// double-clicked open. The program is seen only from outside: its index on
// disk, its readiness records and screen grabs. Where to click is taken
// from the same view drawn in this process over an identical library.

#include "app_fixture.hpp"
#include "capture/x11/x11_fixtures.hpp"
#include "core/basics/file.hpp"
#include "core/export/open.hpp"
#include "core/formats/project.hpp"
#include "core/library/store.hpp"
#include "support/run_tool.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace qy::app::test {
namespace {

namespace fs = std::filesystem;
namespace lib = core::library;
using qy::capture::test::Child;
using qy::capture::test::eventually;
using qy::capture::test::run;

constexpr const char* k_main = "Quillotype";

// The picture of capture `i`'s project: a colour of its own, so the screen
// shows which capture the editor opened.
core::Rgba8 project_colour(int i) {
    return {static_cast<std::uint8_t>(30 + i * 7), static_cast<std::uint8_t>(220 - i * 5),
            static_cast<std::uint8_t>(70 + i * 6), 255};
}

// 30 captures at `root`: images (real projects), a few videos and GIFs,
// three applications, some flagged or tagged, over two months, one in the
// trash already (not a Terminal one). Every Terminal image is newer than
// every other capture of the month, so the search's listing is known.
void write_library(const fs::path& root, std::int64_t now) {
    auto library = lib::Library::open(root);
    ASSERT_TRUE(library) << library.error().to_string();
    const char* apps[] = {"Terminal", "Firefox", "Files"};
    for (int i = 0; i < 30; ++i) {
        lib::LibraryItem item;
        item.id = fmt::format("{:032x}", 0xe2e000 + i);
        const bool older = i >= 20;
        const std::string month = older ? "2026-11" : "2026-12";
        item.kind = i >= 10 && i % 5 == 0 ? lib::ItemKind::Video
                    : i >= 10 && i % 5 == 1 ? lib::ItemKind::Gif
                                            : lib::ItemKind::Image;
        item.file = "Captures/" + month + "/" + item.id +
                    (item.kind == lib::ItemKind::Image ? ".qyproj"
                     : item.kind == lib::ItemKind::Gif ? ".gif"
                                                       : ".mp4");
        item.created.unix_seconds = now - (older ? 35 * 86400 : 0) - i * 600;
        item.modified = item.created;
        item.capture_type = item.kind == lib::ItemKind::Image ? core::CaptureType::Region : core::CaptureType::Video;
        item.app_name = apps[i % 3];
        item.window_title = fmt::format("{} window {}", apps[i % 3], i);
        item.width = 400;
        item.height = 300;
        item.duration_secs = item.kind == lib::ItemKind::Video ? 12.5f : 0;
        item.flagged = i % 4 == 1;
        if (i % 7 == 2) item.tags = {"bug"};
        if (i == 28) item.trashed.emplace().unix_seconds = now - 3600;
        fs::create_directories(root / "Captures" / month);
        if (item.kind == lib::ItemKind::Image)
            ASSERT_TRUE(core::project::save(core::Document::create(solid(400, 300, project_colour(i))),
                                            root / item.file)
                            .has_value());
        else
            ASSERT_TRUE(core::file::replace(root / item.file, "not played here").has_value());
        library->write_thumbnail(item.id, solid(160, 120, {110, 110, static_cast<std::uint8_t>(120 + i), 255}));
        library->items.push_back(std::move(item));
    }
    ASSERT_TRUE(library->save().has_value());
}

ImVec2 centre(const frame::ItemRecord& r) { return ImVec2(r.box.x + r.box.w / 2, r.box.y + r.box.h / 2); }

// Where the widgets the user reaches lie in a 1280 × 820 main window, in
// window points, and which captures the two tiles show.
struct Layout {
    ImVec2 search, images, trash, restore, tile_a, tile_b, move_to_trash;
    std::string a, b;
    int index_a = -1;
};

// The same view drawn in this process over an identical library, put in
// each state the user's input will put the program in.
Layout probe_layout(std::int64_t now) {
    Layout l;
    AppRun probe;
    write_library(probe.library_root(), now);
    EXPECT_TRUE(probe.start());
    EXPECT_TRUE(probe.open_all());
    auto& view = probe.app->model.library_view;
    probe.app->model.show_library = true;
    auto at = [&](std::string_view label) {
        const auto r = probe.h->find(probe.id, label);
        EXPECT_TRUE(r) << label;
        return r ? centre(*r) : ImVec2(-1, -1);
    };
    probe.frame(3);
    l.search = at("lib-search");
    l.images = at("row:Images");
    l.trash = at("row:Trash");
    const auto panel = probe.h->find(probe.id, "lib-sidebar");
    const auto trash_row = probe.h->find(probe.id, "row:Trash");
    EXPECT_TRUE(panel && trash_row && trash_row->box.bottom() <= panel->box.bottom())
        << "the Trash row shows without scrolling the panel";

    view.query.text = "terminal";
    view.query.kind = lib::ItemKind::Image;
    probe.frame(3);
    const auto listing = view.listing(*probe.app->model.library->store());
    EXPECT_GE(listing.size(), 2u);
    if (listing.size() < 2) return l;
    l.a = listing[0]->id;
    l.b = listing[1]->id;
    l.index_a = std::stoi(l.a.substr(l.a.size() - 2), nullptr, 16);
    l.tile_a = at("tile:" + l.a);
    l.tile_b = at("tile:" + l.b);
    view.selected = {l.a, l.b};
    probe.frame(2);
    probe.h->click(probe.id, l.tile_b.x, l.tile_b.y, frame::PointerButton::Secondary);
    probe.frame(3);
    l.move_to_trash = at("Move to Trash");
    probe.h->tap(probe.id, frame::Key::Escape);

    view.query = {};
    view.query.text = "terminal";
    view.query.trash = true;
    view.selected = {l.a, l.b};
    probe.frame(3);
    l.restore = at("Restore");
    return l;
}

// Whether `shot` holds a w × h block of colour `c` (the editor's canvas
// showing a capture; the sidebar's cards and the tiles are smaller).
bool shows_block(const core::RgbaImage& shot, core::Rgba8 c, std::uint32_t w, std::uint32_t h) {
    auto is = [&](std::uint32_t x, std::uint32_t y) {
        const auto p = shot.pixel(x, y);
        return std::abs(p.r - c.r) <= 6 && std::abs(p.g - c.g) <= 6 && std::abs(p.b - c.b) <= 6;
    };
    for (std::uint32_t y = 0; y + h <= shot.height(); y += 8)
        for (std::uint32_t x = 0; x + w <= shot.width(); x += 8) {
            if (!is(x, y)) continue;
            bool all = true;
            for (std::uint32_t dy = 0; dy < h && all; dy += 10)
                for (std::uint32_t dx = 0; dx < w && all; dx += 10) all = is(x + dx, y + dy);
            if (all && is(x + w - 1, y + h - 1)) return true;
        }
    return false;
}

class LibraryProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        m_dir = fs::temp_directory_path() / ("qy-library-program-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "home");
        for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            if (const char* old = std::getenv(v)) m_saved.emplace_back(v, old);
        ::setenv("HOME", (m_dir / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (m_dir / "state").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (m_dir / "cache").c_str(), 1);
    }
    void TearDown() override {
        m_program.reset();
        for (const auto& [name, value] : m_saved) ::setenv(name.c_str(), value.c_str(), 1);
        if (!m_dir.empty()) fs::remove_all(m_dir);
    }

    // Where a fresh user's library is.
    fs::path library() const { return m_dir / "home" / "Pictures" / "Quillotype"; }

    bool start_program() {
        const std::string log = (m_dir / "program.log").string();
        const auto from = m_records.mark();
        m_program = Child::spawn({"sh", "-c", "exec '" + std::string(QY_PROGRAM) + "' 2>'" + log + "'"});
        if (!m_program) return false;
        if (!m_records.wait_frames(k_main, 2, from, std::chrono::seconds(60))) return false;
        if (!m_records.wait_handled(k_main, from, std::chrono::seconds(60))) return false;
        const auto out = qy::test::shell_output(
            "xdotool search --onlyvisible --name '^Quillotype$' | head -n1 | "
            "xargs -r xdotool getwindowgeometry --shell");
        const auto px = out.find("\nX="), py = out.find("\nY=");
        if (px == std::string::npos || py == std::string::npos) return false;
        m_origin = {std::atoi(out.c_str() + px + 3), std::atoi(out.c_str() + py + 3)};
        return run({"sh", "-c",
                    "xdotool search --onlyvisible --name '^Quillotype$' | head -n1 | "
                    "xargs -r xdotool windowfocus --sync"}) == 0;
    }

    std::pair<int, int> screen(ImVec2 p) const {
        return {m_origin[0] + static_cast<int>(p.x), m_origin[1] + static_cast<int>(p.y)};
    }
    // An xdotool command, then the program has handled it and drawn.
    bool sent(const std::vector<std::string>& argv) {
        const auto mark = m_records.mark();
        return run(argv) == 0 && m_records.wait_handled(k_main, mark);
    }
    bool key(const std::string& keys) { return sent({"xdotool", "key", keys}); }
    bool move_to(ImVec2 p) {
        const auto [x, y] = screen(p);
        // Beside it first: a move to where the pointer is sends nothing.
        return run({"xdotool", "mousemove", std::to_string(x + 1), std::to_string(y)}) == 0 &&
               sent({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    }
    // A click with `button`, the press seen by a frame before the release.
    bool click(ImVec2 p, int button = 1) {
        const std::string b = std::to_string(button);
        return move_to(p) && sent({"xdotool", "mousedown", b}) && sent({"xdotool", "mouseup", b});
    }
    bool double_click(ImVec2 p) {
        return move_to(p) && sent({"xdotool", "click", "--repeat", "2", "--delay", "60", "1"});
    }

    core::RgbaImage shot(const std::string& name) {
        const std::string path = std::string(QY_BUILD_DIR) + "/" + name;
        run({"sh", "-c", "import -window \"$(xdotool search --onlyvisible --name '^Quillotype$' | head -n1)\" '" +
                             path + "'"});
        auto image = core::export_::open_image(path);
        EXPECT_TRUE(image) << image.error().to_string();
        return image ? std::move(*image) : core::RgbaImage();
    }

    // The index as the program last wrote it.
    std::optional<lib::Library> on_disk() const {
        auto reread = lib::Library::open(library());
        if (!reread) return std::nullopt;
        return std::move(*reread);
    }
    bool trashed_on_disk(const std::string& id, bool trashed) const {
        const auto l = on_disk();
        const auto* item = l ? l->get(id) : nullptr;
        return item && item->in_trash() == trashed;
    }

    fs::path m_dir;
    std::vector<std::pair<std::string, std::string>> m_saved;
    std::optional<Child> m_program;
    std::array<int, 2> m_origin{0, 0};
    qy::test::Records m_records;
};

TEST_F(LibraryProgram, SearchTrashRestoreAndOpenWithTheKeyboardAndPointer) {
    const std::int64_t now = core::LocalDateTime::now().unix_seconds;
    const Layout at = probe_layout(now);
    ASSERT_FALSE(at.a.empty());
    write_library(library(), now);
    ASSERT_TRUE(start_program()) << "the main window did not appear";

    ASSERT_TRUE(key("ctrl+1"));
    shot("library-program-start.png");
    ASSERT_TRUE(click(at.search));
    ASSERT_TRUE(sent({"xdotool", "type", "--delay", "30", "terminal"}));
    ASSERT_TRUE(click(at.images));
    ASSERT_TRUE(sent({"xdotool", "keydown", "ctrl"}));
    ASSERT_TRUE(click(at.tile_a));
    ASSERT_TRUE(click(at.tile_b));
    ASSERT_TRUE(sent({"xdotool", "keyup", "ctrl"}));
    shot("library-program-two-selected.png");
    ASSERT_TRUE(click(at.tile_b, 3));
    shot("library-program-menu.png");
    ASSERT_TRUE(click(at.move_to_trash));
    // The index is written in the frame of the change.
    EXPECT_TRUE(eventually([&] { return trashed_on_disk(at.a, true) && trashed_on_disk(at.b, true); }))
        << "Move to Trash did not trash both in library.json";

    ASSERT_TRUE(click(at.trash));
    ASSERT_TRUE(key("ctrl+a"));
    shot("library-program-trash.png");
    ASSERT_TRUE(click(at.restore));
    EXPECT_TRUE(eventually([&] { return trashed_on_disk(at.a, false) && trashed_on_disk(at.b, false); }))
        << "Restore did not restore both in library.json";

    ASSERT_TRUE(click(at.images));
    ASSERT_TRUE(double_click(at.tile_a));
    // The editor shows the capture's own picture: it opened as the active tab.
    EXPECT_TRUE(eventually([&] {
        return shows_block(shot("library-program-opened.png"), project_colour(at.index_a), 300, 220);
    })) << "the double-clicked capture is not shown in the editor (see library-program-opened.png)";

    ASSERT_EQ(run({"xdotool", "key", "ctrl+q"}), 0);
    EXPECT_EQ(m_program->wait_exit(), 0);
    m_program.reset();
    EXPECT_TRUE(trashed_on_disk(at.a, false) && trashed_on_disk(at.b, false))
        << "library.json after quitting holds both restored";
    const auto l = on_disk();
    ASSERT_TRUE(l);
    EXPECT_EQ(l->items.size(), 30u);
    EXPECT_TRUE(l->get(fmt::format("{:032x}", 0xe2e000 + 28))->in_trash()) << "the one trashed before stays";
}

}  // namespace
}  // namespace qy::app::test
