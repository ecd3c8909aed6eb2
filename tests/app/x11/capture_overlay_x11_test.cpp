// The selection overlay as a user meets it: the real helper process freezes
// the screen, xdotool drags a region and presses keys, and the answer line
// and the saved picture are checked.

#include "app/capture/helper/protocol.hpp"
#include "helper_answer.hpp"
#include "capture/screen/region_grabber.hpp"
#include "capture/x11/x11_fixtures.hpp"
#include "core/export/open.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qy::app::capture_ui::helper {
namespace {

namespace fs = std::filesystem;
using qy::capture::test::Child;
using qy::capture::test::eventually;
using qy::capture::test::run;

class OverlayX11 : public ::testing::Test {
protected:
    static constexpr const char* k_title = "Quillotype Capture";

    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        m_dir = fs::temp_directory_path() / ("qy-overlay-x11-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_config = m_dir / "config";
    }
    void TearDown() override {
        if (!m_dir.empty()) fs::remove_all(m_dir);
    }

    // Starts the helper for `request` and waits for its overlay window.
    std::optional<Child> start_helper(const HelperRequest& request, bool expect_window = true) {
        const fs::path path = m_dir / "request.json";
        std::ofstream(path) << encode_request(request);
        ::setenv("QUILLOTYPE_LOG", "off", 1);
        ::setenv("XDG_CONFIG_HOME", m_config.c_str(), 1);
        auto child = Child::spawn({QY_PROGRAM, "--capture-helper", path.string()});
        if (!child || !expect_window) return child;
        const bool shown = eventually(
            [] {
                return run({"sh", "-c",
                            "xdotool search --onlyvisible --name 'Quillotype Capture' "
                            ">/dev/null"}) == 0;
            },
            std::chrono::seconds(60));
        if (!shown) return std::nullopt;
        // Input sent from now on is the overlay's even before it draws; the
        // help box's white text shows it has drawn and taken the focus.
        if (!eventually([] { return help_shown(); }, std::chrono::seconds(60))) return std::nullopt;
        if (!m_records.wait_handled(k_title)) return std::nullopt;
        return child;
    }

    // Whether the help box at the top of the screen shows white text.
    static bool help_shown() {
        auto band = qy::capture::screen::capture_region(qy::core::IRect{700, 30, 520, 60});
        if (!band) return false;
        for (std::uint32_t y = 0; y < band->height(); ++y)
            for (std::uint32_t x = 0; x < band->width(); ++x)
                if (const auto p = band->pixel(x, y); p.r == 255 && p.g == 255 && p.b == 255)
                    return true;
        return false;
    }

    static HelperResponse answer_of(Child& child) { return read_answer(child, HelperResponse(response::Cancelled{})); }

    SelectRequest select(core::CaptureMode mode, core::SelectionKind kind) const {
        SelectRequest r;
        r.mode = mode;
        r.selection = std::move(kind);
        r.output_dir = m_dir.string();
        r.show_help = true;
        return r;
    }

    fs::path m_dir;
    fs::path m_config;
    qy::test::Records m_records;
};

TEST_F(OverlayX11, DragAndEnterSaveTheFrozenPixels) {
    auto client =
        qy::capture::test::start_client({"--window", "50", "50", "600", "400", "--pattern"});
    ASSERT_TRUE(client);
    auto helper =
        start_helper(select(core::CaptureMode::AllInOne, core::SelectionKind::Region{}));
    ASSERT_TRUE(helper) << "the overlay window did not appear";
    // A slow drag: the overlay draws every step before the next.
    ASSERT_TRUE(qy::test::xdotool_drag(m_records, k_title, {100, 100}, {400, 300}, 2));
    // The toolbar and handles are on screen now: keep a picture of them.
    run({"sh", "-c",
         "command -v import >/dev/null && import -window root '" + std::string(QY_BUILD_DIR) +
         "/overlay-region.png' 2>/dev/null || true"});
    // Inside the region, clear of its frame and handles, the overlay shows
    // the frozen picture undimmed: the grabbed pixels exactly.
    auto shown = qy::capture::screen::capture_region(qy::core::IRect{120, 120, 200, 140});
    ASSERT_TRUE(shown) << shown.error().to_string();
    for (std::uint32_t y = 0; y < shown->height(); ++y)
        for (std::uint32_t x = 0; x < shown->width(); ++x) {
            const auto want = qy::capture::test::pattern_at(x + 70, y + 70);
            const auto got = shown->pixel(x, y);
            ASSERT_EQ((std::array<std::uint8_t, 3>{got.r, got.g, got.b}),
                      (std::array<std::uint8_t, 3>{want[0], want[1], want[2]}))
                << "shown at " << x + 120 << "," << y + 120;
        }
    ASSERT_EQ(run({"xdotool", "key", "Return"}), 0);
    const auto answer = answer_of(*helper);
    const auto* image = std::get_if<ImageResult>(&answer);
    ASSERT_TRUE(image) << encode_response(answer);
    EXPECT_EQ(image->region, (core::IRect{100, 100, 300, 200}));
    EXPECT_EQ(image->capture_type, core::CaptureType::Region);
    auto saved = core::export_::open_image(image->path);
    ASSERT_TRUE(saved) << saved.error().to_string();
    ASSERT_EQ(saved->width(), 300u);
    ASSERT_EQ(saved->height(), 200u);
    // Screen (100, 100) is the fixture window's pixel (50, 50).
    for (auto [x, y] : {std::pair{0u, 0u}, {299u, 199u}, {120u, 77u}}) {
        const auto want = qy::capture::test::pattern_at(x + 50, y + 50);
        const auto got = saved->pixel(x, y);
        EXPECT_EQ((std::array<std::uint8_t, 4>{got.r, got.g, got.b, got.a}), want)
            << "at " << x << "," << y;
    }
}

// A flick of the hand: press, motion and release reach the overlay within
// one frame, and still make the dragged region rather than a click.
TEST_F(OverlayX11, AQuickDragWithoutPausesSelectsTheDraggedRegion) {
    auto helper = start_helper(select(core::CaptureMode::Image, core::SelectionKind::Region{}));
    ASSERT_TRUE(helper) << "the overlay window did not appear";
    ASSERT_EQ(run({"xdotool", "mousemove", "100", "100", "mousedown", "1", "mousemove", "250",
                   "200", "mousemove", "400", "300", "mouseup", "1"}),
              0);
    const auto answer = answer_of(*helper);
    const auto* image = std::get_if<ImageResult>(&answer);
    ASSERT_TRUE(image) << encode_response(answer);
    EXPECT_EQ(image->region, (core::IRect{100, 100, 300, 200}));
}

TEST_F(OverlayX11, EscapeCancels) {
    auto helper = start_helper(select(core::CaptureMode::Image, core::SelectionKind::Region{}));
    ASSERT_TRUE(helper) << "the overlay window did not appear";
    ASSERT_EQ(run({"xdotool", "key", "Escape"}), 0);
    const auto answer = answer_of(*helper);
    EXPECT_TRUE(std::holds_alternative<response::Cancelled>(answer)) << encode_response(answer);
}

TEST_F(OverlayX11, FullscreenAnswersWithoutAWindow) {
    auto helper =
        start_helper(select(core::CaptureMode::Image, core::SelectionKind::Fullscreen{}), false);
    ASSERT_TRUE(helper);
    const auto answer = answer_of(*helper);
    const auto* image = std::get_if<ImageResult>(&answer);
    ASSERT_TRUE(image) << encode_response(answer);
    EXPECT_EQ(image->capture_type, core::CaptureType::Fullscreen);
    auto saved = core::export_::open_image(image->path);
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_EQ(saved->width(), image->region.w);
}

}  // namespace
}  // namespace qy::app::capture_ui::helper
