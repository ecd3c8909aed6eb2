// A region capture with the real program, as a user makes one: `quillotype`
// started on a fresh home folder, the region preset's global shortcut
// pressed with xdotool, the overlay dragged, Enter; the capture is shown in
// the editor and stored in the library; after Quit and a new start it is
// shown again. Between the two an arrow is drawn on the capture with the
// pointer: it is autosaved into the library's project file and drawn again
// after the restart. (This test sees the program only from outside.)

#include "capture/x11/x11_fixtures.hpp"
#include "core/model/document.hpp"
#include "core/export/open.hpp"
#include "core/basics/file.hpp"
#include "core/model/object.hpp"
#include "core/formats/project.hpp"
#include "support/run_tool.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qy::app::test {
namespace {

namespace fs = std::filesystem;
using qy::capture::test::Child;
using qy::capture::test::eventually;
using qy::capture::test::pattern_at;
using qy::capture::test::run;

// Whether the process has ended: gone, or a zombie nobody reaped yet.
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

// The children of `parent` run as the capture helper.
std::vector<pid_t> helper_children(pid_t parent) {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid != parent || state == "Z") continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        const std::string args((std::istreambuf_iterator<char>(cmdline)), {});
        if (args.find(std::string("--capture-helper") + '\0') != std::string::npos)
            out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

std::optional<pid_t> helper_child(pid_t parent) {
    const auto all = helper_children(parent);
    if (all.empty()) return std::nullopt;
    return all.front();
}

bool visible(const std::string& name) {
    return run({"sh", "-c", "xdotool search --onlyvisible --name '" + name + "' >/dev/null"}) == 0;
}

// Where the screen shows the pattern window's pixels (50, 50) to (349, 249)
// unscaled, the top-left of that block; checked at a grid of points, with
// room for the canvas's texture filtering. Up to `misses` grid points may
// differ (an annotation drawn over the capture covers some).
std::optional<std::pair<std::uint32_t, std::uint32_t>> find_capture(const core::RgbaImage& shot,
                                                                    int misses = 0) {
    auto same = [&](std::uint32_t sx, std::uint32_t sy, std::uint32_t x, std::uint32_t y) {
        const auto p = shot.pixel(sx + x, sy + y);
        const auto want = pattern_at(x + 50, y + 50);
        return std::abs(p.r - want[0]) <= 8 && std::abs(p.g - want[1]) <= 8 &&
               std::abs(p.b - want[2]) <= 8;
    };
    if (shot.width() < 300 || shot.height() < 200) return std::nullopt;
    for (std::uint32_t sy = 0; sy + 200 <= shot.height(); ++sy)
        for (std::uint32_t sx = 0; sx + 300 <= shot.width(); ++sx) {
            if (!same(sx, sy, 0, 0) || !same(sx, sy, 1, 0) || !same(sx, sy, 0, 1)) continue;
            int missed = 0;
            for (std::uint32_t y = 0; y < 200 && missed <= misses; y += 13)
                for (std::uint32_t x = 0; x < 300 && missed <= misses; x += 17)
                    missed += same(sx, sy, x, y) ? 0 : 1;
            if (missed <= misses && same(sx, sy, 299, 199)) return std::pair{sx, sy};
        }
    return std::nullopt;
}

// Whether a shot of the main window shows a frame the program drew. A window
// just mapped again holds whatever the screen had there until its first
// frame is presented, and here that was the pattern window the capture was
// made of: the capture would be "found" where the editor never put it. The
// program paints its corners (menu bar, side panel); the bare screen there is
// black.
bool program_drew(const core::RgbaImage& shot) {
    if (shot.width() < 8 || shot.height() < 8) return false;
    auto painted = [&](std::uint32_t x, std::uint32_t y) {
        const auto p = shot.pixel(x, y);
        return p.r > 10 || p.g > 10 || p.b > 10;
    };
    return painted(2, 2) && painted(2, shot.height() - 3);
}

// Standard output of a shell command.
std::string run_output(const std::string& command) { return qy::test::shell_output(command); }

// The arrow tool's default stroke colour.
constexpr std::array<int, 3> k_arrow_red{255, 59, 48};

bool near_red(const core::RgbaImage& shot, std::uint32_t x, std::uint32_t y) {
    if (x >= shot.width() || y >= shot.height()) return false;
    const auto p = shot.pixel(x, y);
    return std::abs(p.r - k_arrow_red[0]) <= 24 && std::abs(p.g - k_arrow_red[1]) <= 24 &&
           std::abs(p.b - k_arrow_red[2]) <= 24;
}

// How many of twelve points along the middle of the line from `a` to `b`
// (window coordinates, 30 % to 85 % of the way: the shaft, not the head) show
// the arrow's red. A selected arrow's middle handle covers one or two.
int arrow_hits(const core::RgbaImage& shot, std::array<std::uint32_t, 2> a,
               std::array<std::uint32_t, 2> b) {
    int hits = 0;
    for (int i = 30; i <= 85; i += 5) {
        const auto x = static_cast<std::uint32_t>(a[0] + (static_cast<double>(b[0]) - a[0]) * i / 100);
        const auto y = static_cast<std::uint32_t>(a[1] + (static_cast<double>(b[1]) - a[1]) * i / 100);
        hits += near_red(shot, x, y) ? 1 : 0;
    }
    return hits;
}

bool arrow_between(const core::RgbaImage& shot, std::array<std::uint32_t, 2> a,
                   std::array<std::uint32_t, 2> b) {
    return arrow_hits(shot, a, b) >= 8;
}

// The project files under the library folder.
std::vector<fs::path> projects(const fs::path& root) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec))
        if (it->path().extension() == ".qyproj") out.push_back(it->path());
    return out;
}

// How many arrows the library's single project holds (-1: no single
// readable project).
int arrows_on_disk(const fs::path& root) {
    const auto files = projects(root);
    if (files.size() != 1) return -1;
    auto doc = core::project::load(files[0]);
    if (!doc) return -1;
    int n = 0;
    for (const auto& o : doc->objects) n += std::holds_alternative<core::ArrowObj>(o.kind) ? 1 : 0;
    return n;
}

// The main window's inner area's top-left on the screen.
std::optional<std::array<int, 2>> main_window_origin() {
    const auto out = run_output(
        "xdotool search --onlyvisible --name '^Quillotype$' | head -n1 | "
        "xargs -r xdotool getwindowgeometry --shell");
    const auto px = out.find("\nX="), py = out.find("\nY=");
    if (px == std::string::npos || py == std::string::npos) return std::nullopt;
    return std::array<int, 2>{std::atoi(out.c_str() + px + 3), std::atoi(out.c_str() + py + 3)};
}

class CaptureProgram : public ::testing::Test {
protected:
    static constexpr const char* k_main = "Quillotype";
    static constexpr const char* k_overlay = "Quillotype Capture";

    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        m_dir = fs::temp_directory_path() / ("qy-program-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "home");
        // A fresh user: no library yet.
        for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                              "XDG_CACHE_HOME"})
            if (const char* old = std::getenv(v)) m_saved.emplace_back(v, old);
        ::setenv("HOME", (m_dir / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (m_dir / "state").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (m_dir / "cache").c_str(), 1);
        ::setenv("QUILLOTYPE_LOG", "warn,quillotype::shortcuts=info", 1);
        // The settings say only that the Capture window stays closed: it
        // shares its title with the capture overlay these tests look for.
        fs::create_directories(m_dir / "config" / "quillotype");
        std::ofstream(m_dir / "config" / "quillotype" / "settings.json")
            << R"({"show_capture_window_on_start": false})";
    }
    void TearDown() override {
        m_program.reset();
        run({"xdotool", "mouseup", "1"});
        for (const auto& [name, value] : m_saved) ::setenv(name.c_str(), value.c_str(), 1);
        if (!m_dir.empty()) fs::remove_all(m_dir);
    }

    fs::path library() const { return m_dir / "home" / "Pictures" / "Quillotype"; }

    bool start_program(const std::string& log_name) {
        const std::string log = (m_dir / log_name).string();
        const auto from = m_records.mark();
        m_program = Child::spawn({"sh", "-c", "exec '" + std::string(QY_PROGRAM) + "' 2>'" + log + "'"});
        if (!m_program) return false;
        if (!eventually([] { return visible("^Quillotype$"); }, std::chrono::seconds(60)))
            return false;
        // The first frames build the fonts and the empty state.
        return m_records.wait_handled(k_main, from, std::chrono::seconds(60));
    }

    // The main window as the X server shows it, kept in the build folder.
    core::RgbaImage main_window_shot(const std::string& name) {
        const std::string path = std::string(QY_BUILD_DIR) + "/" + name;
        run({"sh", "-c",
             "import -window \"$(xdotool search --onlyvisible --name '^Quillotype$' | head -n1)\" '" +
                 path + "'"});
        auto image = core::export_::open_image(path);
        EXPECT_TRUE(image) << image.error().to_string();
        return image ? std::move(*image) : core::RgbaImage();
    }

    std::string index() const {
        auto text = core::file::read_text(library() / "library.json", 1 << 20);
        return text ? *text : std::string();
    }

    static void focus_main_window() {
        run({"sh", "-c",
             "xdotool search --onlyvisible --name '^Quillotype$' | head -n1 | "
             "xargs -r xdotool windowfocus --sync"});
    }

    // The helper the program started ahead, once it waits for a capture.
    std::optional<pid_t> waiting_helper() {
        std::optional<pid_t> pid;
        const bool waits = eventually(
            [&] {
                pid = helper_child(m_program->pid());
                if (!pid) return false;
                std::ifstream in(m_records.path());
                const std::string record = std::to_string(*pid) + " capture helper waiting";
                for (std::string line; std::getline(in, line);)
                    if (line == record) return true;
                return false;
            },
            std::chrono::seconds(90));
        return waits ? pid : std::nullopt;
    }

    void quit() {
        focus_main_window();
        ASSERT_EQ(run({"xdotool", "key", "ctrl+q"}), 0);
        EXPECT_EQ(m_program->wait_exit(), 0);
        m_program.reset();
    }

    void open_overlay(const std::string& log_name, const std::string& keys);
    void kill_program_and_expect_helpers_gone(const std::vector<pid_t>& serving);

    fs::path m_dir;
    std::vector<std::pair<std::string, std::string>> m_saved;
    std::optional<Child> m_program;
    qy::test::Records m_records;
};

TEST_F(CaptureProgram, ShortcutDragAndEnterShowTheCaptureAndItIsBackAfterARestart) {
    auto client =
        qy::capture::test::start_client({"--window", "50", "50", "600", "400", "--pattern"});
    ASSERT_TRUE(client);
    ASSERT_TRUE(start_program("first.log")) << "the main window did not appear";
    // The window can show before its shortcuts are grabbed on a loaded
    // machine: a press before then goes to the focused program instead.
    ASSERT_TRUE(eventually(
        [&] { return run_output("cat '" + (m_dir / "first.log").string() + "'").find("preset shortcuts registered") != std::string::npos; },
        std::chrono::seconds(60)))
        << "the shortcuts were never registered";

    // "Region Image" has Ctrl+Shift+S; pressed while another program has
    // the focus (in our own window the keys are the editor's Save As).
    ASSERT_EQ(run({"xdotool", "windowfocus", "--sync", std::to_string(client->ids.front())}), 0);
    const auto before_overlay = m_records.mark();
    ASSERT_EQ(run({"xdotool", "key", "ctrl+shift+s"}), 0);
    const bool overlay = eventually([] { return visible("^Quillotype Capture$"); }, std::chrono::seconds(60));
    if (!overlay) (void)main_window_shot("program-no-overlay.png");
    ASSERT_TRUE(overlay) << "the overlay did not appear (see program-no-overlay.png); the program's log:\n"
        << run_output("cat '" + (m_dir / "first.log").string() + "'") << "windows:\n"
        << run_output("for w in $(xdotool search --name Quillotype); do xdotool getwindowname $w; done")
        << "focus: " << run_output("xdotool getwindowfocus getwindowname")
        << "processes:\n" << run_output("ps -eo pid,ppid,etime,comm | grep [q]uillotype");
    EXPECT_FALSE(visible("^Quillotype$")) << "the main window hides while capturing";
    // The overlay's first frames upload the frozen screen and the fonts.
    ASSERT_TRUE(m_records.wait_handled(k_overlay, before_overlay, std::chrono::seconds(60)))
        << "the overlay never drew";
    // A slow drag: the overlay draws every step before the next.
    // The region preset answers on the release.
    ASSERT_TRUE(qy::test::xdotool_drag(m_records, k_overlay, {100, 100}, {400, 300}, 2, true));
    ASSERT_EQ(run({"xdotool", "key", "Return"}), 0);

    ASSERT_TRUE(eventually([&] { return index().find("\"id\"") != std::string::npos; },
                           std::chrono::seconds(60)))
        << "the capture is not in the library";
    const std::string entry = index();
    EXPECT_NE(entry.find("\"kind\": \"image\""), std::string::npos) << entry;
    EXPECT_NE(entry.find("\"capture_type\": \"region\""), std::string::npos) << entry;
    EXPECT_NE(entry.find("\"width\": 300"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\"height\": 200"), std::string::npos) << entry;
    ASSERT_TRUE(eventually([] { return visible("^Quillotype$"); })) << "the main window is back";
    // The pattern must come from the capture alone now: its window gone
    // from the server (what it covered shows no pattern either way).
    const std::string client_window = std::to_string(client->ids.front());
    client.reset();
    ASSERT_TRUE(eventually([&] { return run({"xdotool", "getwindowname", client_window}) != 0; }))
        << "the pattern window stays";
    // Where the editor shows it, from the shot that found it: a tab whose
    // picture is drawn again shows its tiles a few frames later.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> at;
    ASSERT_TRUE(eventually([&] {
        const auto shot = main_window_shot("program-capture-opened.png");
        at = program_drew(shot) ? find_capture(shot) : std::nullopt;
        return at.has_value();
    })) << "the editor does not show the capture (see program-capture-opened.png)";

    // An arrow, drawn as a user draws one: Alt+A picks the arrow tool, then
    // a drag across the capture.
    const auto origin = main_window_origin();
    ASSERT_TRUE(origin) << "no geometry for the main window";
    const std::array<std::uint32_t, 2> from{at->first + 60, at->second + 50};
    const std::array<std::uint32_t, 2> to{at->first + 240, at->second + 150};
    focus_main_window();
    const auto before_tool = m_records.mark();
    ASSERT_EQ(run({"xdotool", "key", "alt+a"}), 0);
    ASSERT_TRUE(m_records.wait_handled(k_main, before_tool));
    auto on_screen = [&](std::array<std::uint32_t, 2> p) {
        return std::pair{static_cast<int>(p[0]) + (*origin)[0], static_cast<int>(p[1]) + (*origin)[1]};
    };
    ASSERT_TRUE(qy::test::xdotool_drag(m_records, k_main, on_screen(from), on_screen(to), 4));
    // Moved off the canvas, so no hover mark sits on the line.
    ASSERT_EQ(run({"xdotool", "mousemove", "0", "0"}), 0);
    int hits = 0;
    EXPECT_TRUE(eventually([&] {
        hits = arrow_hits(main_window_shot("program-arrow-drawn.png"), from, to);
        return hits >= 8;
    })) << "no arrow on the canvas: " << hits
        << " of 12 points on the line are red (see program-arrow-drawn.png); dragged from ("
        << from[0] << ", " << from[1] << ") in the window at (" << (*origin)[0] << ", "
        << (*origin)[1] << ")";
    // The autosave writes it into the library's project a few seconds later.
    EXPECT_TRUE(eventually([&] { return arrows_on_disk(library()) == 1; }, std::chrono::seconds(30)))
        << "the arrow is not in the project file (" << arrows_on_disk(library()) << ")";

    quit();
    EXPECT_EQ(arrows_on_disk(library()), 1);
    ASSERT_TRUE(start_program("second.log")) << "the main window did not appear again";
    // The reopened tab is drawn once its project file has been read, arrow
    // and all, where it was drawn.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> again;
    EXPECT_TRUE(eventually([&] {
        const auto shot = main_window_shot("program-capture-reopened.png");
        again = program_drew(shot) ? find_capture(shot, 40) : std::nullopt;
        return again && arrow_between(shot, {again->first + 60, again->second + 50},
                                      {again->first + 240, again->second + 150});
    })) << "the capture with its arrow is not shown after the restart (see "
           "program-capture-reopened.png)";
    quit();
}

}  // namespace
}  // namespace qy::app::test

namespace qy::app::test {
namespace {

// The helper waiting for the next capture goes with the program, whether it
// quits or is killed; so does one serving a capture, the overlay on the
// screen or a recording running.
TEST_F(CaptureProgram, TheHelperStartedAheadEndsWithTheProgram) {
    ASSERT_TRUE(start_program("quit.log")) << "the main window did not appear";
    auto helper = waiting_helper();
    ASSERT_TRUE(helper) << "no helper started ahead";
    quit();
    EXPECT_TRUE(eventually([&] { return process_gone(*helper); }, std::chrono::seconds(20)))
        << "the helper outlived the program that quit";

    ASSERT_TRUE(start_program("killed.log")) << "the main window did not appear";
    helper = waiting_helper();
    ASSERT_TRUE(helper) << "no helper started ahead";
    ASSERT_EQ(::kill(m_program->pid(), SIGKILL), 0);
    m_program->wait_exit();
    m_program.reset();
    EXPECT_TRUE(eventually([&] { return process_gone(*helper); }, std::chrono::seconds(20)))
        << "the helper outlived the program that was killed";
}

// The preset with `keys` pressed while another program has the focus, and
// its overlay up and drawn.
void CaptureProgram::open_overlay(const std::string& log_name, const std::string& keys) {
    const std::string log = (m_dir / log_name).string();
    ASSERT_TRUE(eventually(
        [&] { return run_output("cat '" + log + "'").find("preset shortcuts registered") != std::string::npos; },
        std::chrono::seconds(60)))
        << "the shortcuts were never registered";
    auto client = qy::capture::test::start_client({"--window", "50", "50", "600", "400", "--pattern"});
    ASSERT_TRUE(client);
    ASSERT_EQ(run({"xdotool", "windowfocus", "--sync", std::to_string(client->ids.front())}), 0);
    const auto before = m_records.mark();
    ASSERT_EQ(run({"xdotool", "key", keys}), 0);
    ASSERT_TRUE(eventually([] { return visible("^Quillotype Capture$"); }, std::chrono::seconds(60)))
        << "the overlay did not appear";
    ASSERT_TRUE(m_records.wait_handled(k_overlay, before, std::chrono::seconds(60))) << "the overlay never drew";
}

// Kills the program and waits for every helper it had started to end.
void CaptureProgram::kill_program_and_expect_helpers_gone(const std::vector<pid_t>& serving) {
    auto helpers = helper_children(m_program->pid());
    for (const pid_t pid : serving)
        EXPECT_NE(std::find(helpers.begin(), helpers.end(), pid), helpers.end())
            << "helper " << pid << " is not the program's";
    ASSERT_FALSE(helpers.empty());
    ASSERT_EQ(::kill(m_program->pid(), SIGKILL), 0);
    m_program->wait_exit();
    m_program.reset();
    for (const pid_t pid : helpers)
        EXPECT_TRUE(eventually([&] { return process_gone(pid); }, std::chrono::seconds(20)))
            << "helper " << pid << " outlived the program that was killed";
}

TEST_F(CaptureProgram, TheHelperShowingTheOverlayEndsWhenTheProgramIsKilled) {
    ASSERT_TRUE(start_program("overlay.log")) << "the main window did not appear";
    const auto helper = waiting_helper();
    ASSERT_TRUE(helper) << "no helper started ahead";
    ASSERT_NO_FATAL_FAILURE(open_overlay("overlay.log", "ctrl+shift+s"));
    // The overlay is the warm helper's: the press handed it the request.
    kill_program_and_expect_helpers_gone({*helper});
    EXPECT_TRUE(eventually([] { return !visible("^Quillotype Capture$"); })) << "the overlay stays";
}

// A suite of its own, so it runs in a shard apart from the suites that load
// test sources into the sound server the recorder lists its inputs from.
using CaptureProgramRecording = CaptureProgram;

TEST_F(CaptureProgramRecording, TheHelperRecordingEndsWhenTheProgramIsKilled) {
    // The recording starts as soon as the region is chosen.
    std::ofstream(m_dir / "config" / "quillotype" / "settings.json")
        << R"({"show_capture_window_on_start": false, "auto_start_recording": true, "video_countdown": false})";
    ASSERT_TRUE(start_program("recording.log")) << "the main window did not appear";
    ASSERT_TRUE(waiting_helper()) << "no helper started ahead";
    ASSERT_NO_FATAL_FAILURE(open_overlay("recording.log", "ctrl+shift+v"));
    const auto before = m_records.mark();
    // "Screen Video" answers with the region on the release.
    ASSERT_TRUE(qy::test::xdotool_drag(m_records, k_overlay, {100, 100}, {400, 300}, 2, true));
    // The toolbar reports the whole seconds it drew; on a loaded machine its
    // first frame of the recording can come seconds in (its border windows
    // open first), so any second from the first on shows the recording runs.
    ASSERT_TRUE(m_records.wait_recording_shown(1, before, std::chrono::seconds(120)))
        << "the recording did not run; the program's log:\n"
        << run_output("cat '" + (m_dir / "recording.log").string() + "'") << "windows:\n"
        << run_output("for w in $(xdotool search --onlyvisible --name Quillotype); do xdotool getwindowname $w; done");
    const pid_t recorder = m_records.recording_shown(before).pid;
    kill_program_and_expect_helpers_gone({recorder});
    EXPECT_TRUE(eventually([] { return !visible("^Quillotype Recorder$"); })) << "the toolbar stays";
}

}  // namespace
}  // namespace qy::app::test
