// The selection overlay on two monitors (the Xorg server with the dummy
// driver that scripts/test.sh starts and names in QY_TEST_TWO_MONITOR_DISPLAY,
// its screen split into LEFT 1024x768+0+0 and RIGHT 1024x768+1024+0): one
// window per monitor, what each draws, checked on the screen's own pixels,
// the picture a drag saves, and the all-screens picture across a gap.

#include "scoped_dpi.hpp"
#include "app/capture/helper/protocol.hpp"
#include "helper_answer.hpp"
#include "capture/x11/x11_fixtures.hpp"
#include "core/export/open.hpp"
#include "support/wait.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace qy::app::capture_ui::helper {
namespace {

namespace fs = std::filesystem;
using qy::capture::test::Child;
using qy::capture::test::DisplayScope;
using qy::capture::test::eventually;
using qy::capture::test::pattern_at;
using qy::capture::test::run;
using Px = std::array<int, 3>;

// The frozen screen's pixel at (x, y): a pattern window covers both monitors.
Px frozen(int x, int y) {
    const auto p = pattern_at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    return {p[0], p[1], p[2]};
}

// `c` under a black of premultiplied `alpha`, as the dimming colours draw.
Px under_black(Px c, int alpha) {
    for (int& v : c) v = static_cast<int>(std::lround(v * (255.0 - alpha) / 255.0));
    return c;
}

constexpr Px k_accent{255, 138, 31};
constexpr Px k_white{255, 255, 255};
constexpr Px k_toolbar_back{37, 38, 41};

class OverlayTwoMonitors : public ::testing::Test {
protected:
    static constexpr const char* k_title = "Quillotype Capture";

    void SetUp() override {
        const char* d = std::getenv("QY_TEST_TWO_MONITOR_DISPLAY");
        if (!d || !*d)
            GTEST_SKIP() << "QY_TEST_TWO_MONITOR_DISPLAY is not set (scripts/test.sh sets it when "
                            "Xorg with the dummy driver starts): two-monitor overlay tests not run";
        m_scope.emplace(d);
        m_dir = fs::temp_directory_path() / ("qy-overlay-2mon-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        ::setenv("QUILLOTYPE_LOG", "off", 1);
        ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        m_client = qy::capture::test::start_client(
            {"--window", "0", "0", "2048", "768", "--pattern"});
        ASSERT_TRUE(m_client);
    }
    void TearDown() override {
        if (!m_scope) return;
        run({"xdotool", "mouseup", "1"});
        if (m_moved_right) set_right_monitor("1024/270x768/200+1024+0");
        m_client.reset();
        m_scope.reset();
        fs::remove_all(m_dir);
    }

    void set_right_monitor(const std::string& geometry) {
        run({"xrandr", "--delmonitor", "RIGHT"});
        ASSERT_EQ(run({"xrandr", "--setmonitor", "RIGHT", geometry, "none"}), 0);
        m_moved_right = true;
    }

    std::optional<Child> start_helper(core::SelectionKind kind, bool expect_windows) {
        SelectRequest r;
        r.mode = core::CaptureMode::AllInOne;
        r.selection = std::move(kind);
        r.output_dir = m_dir.string();
        r.show_help = true;
        const fs::path path = m_dir / "request.json";
        std::ofstream(path) << encode_request(HelperRequest(r));
        auto child = Child::spawn({QY_PROGRAM, "--capture-helper", path.string()});
        if (!child || !expect_windows) return child;
        if (!eventually([] { return overlay_windows().size() == 2; }, std::chrono::seconds(60)))
            return std::nullopt;
        // The first frame uploads the frozen screens and the fonts.
        if (!m_records.wait_handled(k_title, 0, std::chrono::seconds(60))) return std::nullopt;
        return child;
    }

    // The visible overlay windows' geometry as "WxH+X+Y", sorted.
    static std::vector<std::string> overlay_windows() {
        auto c = Child::spawn({"sh", "-c",
                               "for w in $(xdotool search --onlyvisible --name "
                               "'^Quillotype Capture$'); do xwininfo -id $w | awk "
                               "'/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} "
                               "/Width:/{w=$2} /Height:/{h=$2} END{print w \"x\" h \"+\" x \"+\" "
                               "y}'; done | sort"});
        std::vector<std::string> out;
        if (!c) return out;
        while (auto line = c->read_line(std::chrono::seconds(10)))
            if (!line->empty()) out.push_back(*line);
        c->wait_exit();
        return out;
    }

    static HelperResponse answer_of(Child& child) { return read_answer(child, HelperResponse(response::Cancelled{})); }

    // The whole screen as the X server shows it now, kept in the build folder.
    core::RgbaImage screenshot(const std::string& name) {
        const std::string path = std::string(QY_BUILD_DIR) + "/" + name;
        EXPECT_EQ(run({"import", "-window", "root", path}), 0);
        auto image = core::export_::open_image(path);
        EXPECT_TRUE(image) << image.error().to_string();
        return image ? std::move(*image) : core::RgbaImage();
    }

    // The screen once it shows `samples` (the helper's windows draw their
    // first frames a moment after they map, later on a loaded machine), or
    // as it is after 15 s; the caller checks the samples on it.
    template <class Samples>
    core::RgbaImage settled_screenshot(const std::string& name, const Samples& samples) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        for (;;) {
            auto shot = screenshot(name);
            if (mismatches(shot, samples).empty() || std::chrono::steady_clock::now() > deadline) return shot;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the poll's period
        }
    }

    std::optional<DisplayScope> m_scope;
    std::optional<qy::capture::test::Client> m_client;
    fs::path m_dir;
    bool m_moved_right = false;
    qy::test::Records m_records;
};

struct Sample {
    const char* what;
    int x, y;
    Px want;
    int tolerance;
};

// The samples that the picture does not show as wanted.
std::vector<std::string> mismatches(const core::RgbaImage& shot, const std::vector<Sample>& samples) {
    std::vector<std::string> out;
    if (shot.width() != 2048u) return {"a screenshot " + std::to_string(shot.width()) + " wide"};
    for (const auto& s : samples) {
        const auto p = shot.pixel(static_cast<std::uint32_t>(s.x), static_cast<std::uint32_t>(s.y));
        const Px got{p.r, p.g, p.b};
        bool near = true;
        for (int i = 0; i < 3; ++i) near = near && std::abs(got[i] - s.want[i]) <= s.tolerance;
        if (!near)
            out.push_back(fmt::format("{} at {},{}: got {},{},{} want {},{},{}", s.what, s.x, s.y, got[0],
                                      got[1], got[2], s.want[0], s.want[1], s.want[2]));
    }
    return out;
}

void expect_samples(const core::RgbaImage& shot, const std::vector<Sample>& samples) {
    for (const auto& m : mismatches(shot, samples)) ADD_FAILURE() << m;
}

TEST_F(OverlayTwoMonitors, EachMonitorGetsAWindowAndTheDragSavesTheFrozenPixels) {
    ASSERT_EQ(run({"xdotool", "mousemove", "300", "500"}), 0);
    auto helper = start_helper(core::SelectionKind::Region{}, true);
    ASSERT_TRUE(helper) << "the overlay windows did not appear";
    EXPECT_EQ(overlay_windows(),
              (std::vector<std::string>{"1024x768+0+0", "1024x768+1024+0"}));

    // Nothing selected: the pointer's crosshairs and magnifier on the left
    // monitor, the help box on the home (left) one. The pattern window under
    // the pointer is the hovered window, highlighted (undimmed) up to the
    // edges of the pointer's monitor; the other monitor is dimmed lightly.
    // The magnifier's box is at the pointer + (24, 24): 15 x 15 frozen pixels
    // of 9 points each, centred on the pointer's pixel.
    {
        constexpr int bx = 324, by = 524;
        const std::vector<Sample> samples{
            {"hovered window, undimmed", 900, 300, frozen(900, 300), 0},
            {"hovered window outline", 900, 1, k_accent, 3},
            {"light dim, right", 1500, 500, under_black(frozen(1500, 500), 55), 2},
            {"vertical crosshair", 300, 200, k_accent, 3},
            {"horizontal crosshair", 700, 500, k_accent, 3},
            {"no crosshair on the other monitor", 1500, 500, under_black(frozen(1500, 500), 55), 2},
            {"magnifier cell (0, 0)", bx + 4, by + 4, frozen(300 - 7, 500 - 7), 0},
            {"magnifier cell (3, 11)", bx + 27 + 4, by + 99 + 4, frozen(300 - 4, 500 + 4), 0},
            {"magnifier centre cell", bx + 67, by + 67, frozen(300, 500), 0},
            {"magnifier centre outline", bx + 63, by + 67, k_accent, 40},
            {"magnifier frame", bx - 2, by + 100, under_black(frozen(322, 624), 220), 2},
            {"magnifier border", bx + 100, by, k_white, 40},
            {"help box", 512, 40, under_black(frozen(512, 40), 200), 2},
        };
        const auto shot = settled_screenshot("overlay-two-monitors-pointer.png", samples);
        expect_samples(shot, samples);
    }

    // A slow drag: the overlay draws every step before the next.
    ASSERT_TRUE(qy::test::xdotool_drag(m_records, k_title, {100, 100}, {400, 300}, 2));

    // A region from (100, 100) to (400, 300): heavy dimming around it on its
    // monitor, light on the other; its outline, handles, size label above it
    // and the toolbar below it, centred under it. No crosshairs, magnifier
    // or help any more.
    {
        const std::vector<Sample> samples{
            {"inside the region", 250, 250, frozen(250, 250), 0},
            {"heavy dim, left", 900, 300, under_black(frozen(900, 300), 110), 2},
            {"light dim, right", 1500, 300, under_black(frozen(1500, 300), 55), 2},
            {"outline, top", 180, 100, k_accent, 3},
            {"outline, left", 100, 180, k_accent, 3},
            {"handle, top-left", 100, 100, k_white, 3},
            {"handle, top middle", 250, 100, k_white, 3},
            {"handle, bottom-right", 400, 300, k_white, 3},
            {"size label box", 102, 87, under_black(under_black(frozen(102, 87), 110), 200), 2},
            {"toolbar", 250, 312, k_toolbar_back, 1},
            {"no help box", 512, 40, under_black(frozen(512, 40), 110), 2},
            {"no magnifier", 430, 430, under_black(frozen(430, 430), 110), 2},
        };
        const auto shot = settled_screenshot("overlay-two-monitors-region.png", samples);
        expect_samples(shot, samples);
    }

    ASSERT_EQ(run({"xdotool", "key", "Return"}), 0);
    const auto answer = answer_of(*helper);
    const auto* image = std::get_if<ImageResult>(&answer);
    ASSERT_TRUE(image) << encode_response(answer);
    EXPECT_EQ(image->region, (core::IRect{100, 100, 300, 200}));
    auto saved = core::export_::open_image(image->path);
    ASSERT_TRUE(saved) << saved.error().to_string();
    ASSERT_EQ(saved->width(), 300u);
    ASSERT_EQ(saved->height(), 200u);
    for (auto [x, y] : {std::pair{0, 0}, {299, 199}, {120, 77}}) {
        const auto got = saved->pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        EXPECT_EQ((Px{got.r, got.g, got.b}), frozen(x + 100, y + 100)) << "at " << x << "," << y;
    }
}

TEST_F(OverlayTwoMonitors, AllScreensAcrossAGapLeavesItBlack) {
    // RIGHT moved 100 pixels further right (and made narrower so it stays on
    // the screen): columns 1024 to 1123 belong to no monitor.
    set_right_monitor("924/244x768/200+1124+0");
    auto helper = start_helper(core::SelectionKind::AllScreens{}, false);
    ASSERT_TRUE(helper);
    const auto answer = answer_of(*helper);
    const auto* image = std::get_if<ImageResult>(&answer);
    ASSERT_TRUE(image) << encode_response(answer);
    EXPECT_EQ(image->region, (core::IRect{0, 0, 2048, 768}));
    EXPECT_EQ(image->window_title, std::optional<std::string>("All Screens"));
    auto saved = core::export_::open_image(image->path);
    ASSERT_TRUE(saved) << saved.error().to_string();
    ASSERT_EQ(saved->width(), 2048u);
    ASSERT_EQ(saved->height(), 768u);
    struct Column {
        int x;
        bool black;
    };
    for (const auto [x, black] : {Column{1023, false}, {1024, true}, {1070, true}, {1123, true},
                                 {1124, false}, {2047, false}}) {
        for (int y : {0, 400, 767}) {
            const auto got =
                saved->pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
            const Px want = black ? Px{0, 0, 0} : frozen(x, y);
            EXPECT_EQ((Px{got.r, got.g, got.b}), want)
                << "at " << x << "," << y;
            EXPECT_EQ(got.a, 255);
        }
    }
}

TEST_F(OverlayTwoMonitors, OnADenseScreenEachWindowStillCoversItsMonitorInPixels) {
    // At twice the dpi the monitors are 512 x 384 logical pixels each and the
    // UI draws at 2 pixels per point, but the windows cover the monitors'
    // device pixels exactly (the right one, outside every output, is a
    // borderless window of its own size), not the logical origin and size.
    test::ScopedXftDpi dpi(192);
    ASSERT_EQ(run({"xdotool", "mousemove", "1300", "500"}), 0);
    auto helper = start_helper(core::SelectionKind::Region{}, true);
    ASSERT_TRUE(helper) << "the overlay windows did not appear";
    EXPECT_EQ(overlay_windows(),
              (std::vector<std::string>{"1024x768+0+0", "1024x768+1024+0"}));
    ASSERT_EQ(run({"xdotool", "key", "Escape"}), 0);
    EXPECT_TRUE(std::holds_alternative<response::Cancelled>(answer_of(*helper)));
}

}  // namespace
}  // namespace qy::app::capture_ui::helper
