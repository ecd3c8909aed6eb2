// The session windows as the user meets them: the real helper process runs
// the countdown and the step capture, xdotool clicks, and the answer line
// and the saved pictures are checked.

#include "app/capture/helper/protocol.hpp"
#include "helper_answer.hpp"
#include "app/frame/test_harness.hpp"
#include "capture/screen/region_grabber.hpp"
#include "capture/synthetic_page.hpp"
#include "capture/x11/x11_fixtures.hpp"
#include "core/export/open.hpp"
#include "support/regex.hpp"
#include "support/wait.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qy::app::capture_ui::helper {
namespace {

namespace fs = std::filesystem;
using qy::capture::test::Child;
using qy::capture::test::window_geometry;
using qy::capture::test::eventually;
using qy::capture::test::run;
using Clock = std::chrono::steady_clock;

class SessionsX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        m_dir = fs::temp_directory_path() / ("qy-sessions-x11-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        if (!m_dir.empty()) fs::remove_all(m_dir);
    }

    std::optional<Child> start_helper(const HelperRequest& request) {
        const fs::path path = m_dir / "request.json";
        std::ofstream(path) << encode_request(request);
        ::setenv("QUILLOTYPE_LOG", "off", 1);
        ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        return Child::spawn({QY_PROGRAM, "--capture-helper", path.string()});
    }

    // Waits for the window and for its process to have drawn it.
    std::optional<std::array<int, 4>> shown(const std::string& name) {
        std::optional<std::array<int, 4>> g;
        eventually([&] { return (g = window_geometry(name)).has_value(); }, std::chrono::seconds(60));
        if (g && !m_records.wait_handled(name)) {
            ADD_FAILURE() << name << " was never drawn";
            return std::nullopt;
        }
        return g;
    }
    // A click on the helper's window called `title` that its frames have
    // seen pressed and released.
    int click_at(const std::string& title, int x, int y) {
        return qy::test::window_click(m_records, title, x, y) ? 0 : 1;
    }

    static HelperResponse answer_of(Child& child) { return read_answer(child, HelperResponse(response::Error{"no answer"})); }

    fs::path m_dir;
    qy::test::Records m_records;
};

TEST_F(SessionsX11, CountdownAnswersDoneWhenTheTimeIsUp) {
    for (std::uint32_t secs : {0u, 2u}) {
        SCOPED_TRACE(secs);
        const auto t0 = Clock::now();
        auto helper = start_helper(HelperRequest::Countdown{secs});
        ASSERT_TRUE(helper);
        const auto answer = answer_of(*helper);
        EXPECT_TRUE(std::holds_alternative<HelperResponse::Done>(answer)) << encode_response(answer);
        // Not before the time is up (the window itself takes a moment to open).
        EXPECT_GE(Clock::now() - t0, std::chrono::seconds(secs));
    }
}

TEST_F(SessionsX11, CountdownCancelInTheCornerOfTheScreen) {
    auto helper = start_helper(HelperRequest::Countdown{30});
    ASSERT_TRUE(helper);
    const auto g = shown("Quillotype Countdown");
    ASSERT_TRUE(g);
    // The one 1920 × 1080 monitor: 24 px from the right, 72 px from the bottom.
    EXPECT_EQ(*g, (std::array{1716, 944, 180, 64}));
    run({"sh", "-c",
         "import -window root -crop 200x84+1706+934 '" + std::string(QY_BUILD_DIR) + "/countdown.png' 2>/dev/null || true"});
    ASSERT_EQ(click_at("Quillotype Countdown", (*g)[0] + 106, (*g)[1] + 21), 0);
    const auto answer = answer_of(*helper);
    EXPECT_TRUE(std::holds_alternative<HelperResponse::Cancelled>(answer)) << encode_response(answer);
}

class StepsX11 : public SessionsX11 {
protected:
    static constexpr const char* k_title = "Quillotype Step Capture";
    // "■ Finish" sits at the left of the window's button row.
    int finish_on(const std::array<int, 4>& g) { return click_at(k_title, g[0] + 40, g[1] + 70); }
    // Shown, and its session's thread has taken its first look at the button.
    std::optional<std::array<int, 4>> watching() {
        auto g = shown(k_title);
        if (g && !m_records.wait("looked step-capture")) {
            ADD_FAILURE() << "the step session never looked at the button";
            return std::nullopt;
        }
        return g;
    }
};

TEST_F(StepsX11, ThreeClicksThenFinishGiveThreeSteps) {
    auto client = qy::capture::test::start_client(
        {"--window", "100", "100", "600", "400", "--pattern", "--net-name", "Workflow"});
    ASSERT_TRUE(client);
    auto helper = start_helper(HelperRequest::StepCapture{m_dir.string()});
    ASSERT_TRUE(helper);
    const auto g = watching();
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, (std::array{1566, 48, 330, 92}));
    // Each click held until the session has seen it go down and up: its
    // step is taken by then.
    for (auto [x, y] : {std::pair{200, 150}, {400, 300}, {650, 450}})
        ASSERT_TRUE(qy::test::held_click(m_records, x, y, "step-capture"));
    run({"sh", "-c",
         "import -window root -crop 340x100+1561+43 '" + std::string(QY_BUILD_DIR) + "/steps-window.png' 2>/dev/null || true"});
    ASSERT_EQ(finish_on(*g), 0);
    const auto answer = answer_of(*helper);
    const auto* steps = std::get_if<HelperResponse::Steps>(&answer);
    ASSERT_TRUE(steps) << encode_response(answer);
    ASSERT_EQ(steps->items.size(), 3u);
    const std::string name = "step-[0-9a-f]{32}-([0-9])\\.png";
    const std::array<std::array<float, 2>, 3> clicks{{{200, 150}, {400, 300}, {650, 450}}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& item = steps->items[i];
        const std::string file = fs::path(item.path).filename().string();
        const auto m = qy::test::regex_match(file, name);
        ASSERT_TRUE(m) << file;
        EXPECT_EQ(m->groups[1], std::to_string(i));
        EXPECT_EQ(item.click, clicks[i]);
        EXPECT_EQ(item.title, "Workflow");
        auto saved = core::export_::open_image(item.path);
        ASSERT_TRUE(saved) << saved.error().to_string();
        EXPECT_EQ(saved->width(), 1920u);
        // The monitor's picture: the fixture's pattern under the click.
        const auto x = static_cast<std::uint32_t>(clicks[i][0]), y = static_cast<std::uint32_t>(clicks[i][1]);
        const auto want = qy::capture::test::pattern_at(x - 100, y - 100);
        const auto got = saved->pixel(x, y);
        EXPECT_EQ((std::array{got.r, got.g, got.b}), (std::array{want[0], want[1], want[2]}));
    }
}

TEST_F(StepsX11, FinishWithoutClicksCancels) {
    auto helper = start_helper(HelperRequest::StepCapture{m_dir.string()});
    ASSERT_TRUE(helper);
    const auto g = watching();
    ASSERT_TRUE(g);
    ASSERT_EQ(finish_on(*g), 0);
    const auto answer = answer_of(*helper);
    EXPECT_TRUE(std::holds_alternative<HelperResponse::Cancelled>(answer)) << encode_response(answer);
    for (const auto& e : fs::directory_iterator(m_dir)) EXPECT_NE(e.path().extension(), ".png");
}

}  // namespace
}  // namespace qy::app::capture_ui::helper

namespace qy::app::capture_ui::helper {
namespace {

// The scroll fixture: the synthetic page in a window at (100, 100), 600 ×
// 400 with a 50-row header and a 30-row footer, 40 rows per wheel step.
struct ScrollFixture {
    static constexpr int k_x = 100, k_y = 100, k_w = 600, k_h = 400, k_step = 40;
    static constexpr std::uint32_t k_rows = 4000;
    Child child;

    static std::optional<ScrollFixture> start(std::uint32_t rows = k_rows) {
        auto child = Child::spawn({QY_SCROLL_FIXTURE, std::to_string(k_x), std::to_string(k_y),
                                   std::to_string(k_w), std::to_string(k_h), std::to_string(rows),
                                   std::to_string(k_step), "50", "30"});
        if (!child) return std::nullopt;
        auto line = child->read_line(std::chrono::seconds(20));
        if (!line || !line->starts_with("ready")) return std::nullopt;
        return ScrollFixture{std::move(*child)};
    }
    static qy::test::SyntheticPage page(std::uint32_t rows = k_rows) {
        qy::test::SceneOptions o;
        o.width = k_w;
        o.height = k_h;
        o.header = 50;
        o.footer = 30;
        o.scrollbar = 0;
        return qy::test::SyntheticPage(o, rows);
    }
};

// Rows of `got` from `from` on that differ from page rows starting at `page_row`.
int wrong_rows(const core::RgbaImage& got, std::uint32_t from, const core::RgbaImage& page,
               std::uint32_t page_row, std::uint32_t count) {
    int wrong = 0;
    for (std::uint32_t i = 0; i < count; ++i)
        if (std::memcmp(got.row(from + i), page.row(page_row + i), got.stride()) != 0) ++wrong;
    return wrong;
}

class PanoramicX11 : public SessionsX11 {
protected:
    // The window's pixels as they are on the screen now.
    static std::optional<core::RgbaImage> window_pixels(const std::array<int, 4>& g) {
        auto shot = qy::capture::screen::capture_region(qy::core::IRect{
            g[0], g[1], static_cast<std::uint32_t>(g[2]), static_cast<std::uint32_t>(g[3])});
        if (!shot) return std::nullopt;
        return std::move(*shot);
    }
    // Whether the window shows a pixel of colour `rgb` (a button's fill).
    static bool shows(const std::array<int, 4>& g, std::array<std::uint8_t, 3> rgb) {
        const auto px = window_pixels(g);
        if (!px) return false;
        for (std::uint32_t y = 0; y < px->height(); ++y)
            for (std::uint32_t x = 0; x < px->width(); ++x) {
                const auto p = px->pixel(x, y);
                if (std::array{p.r, p.g, p.b} == rgb) return true;
            }
        return false;
    }
};

constexpr std::array<std::uint8_t, 3> k_start_blue{10, 132, 255};
constexpr std::array<std::uint8_t, 3> k_stop_red{255, 59, 48};

TEST_F(PanoramicX11, WheelScrollsAreStitchedIntoThePage) {
    auto fixture = ScrollFixture::start();
    ASSERT_TRUE(fixture);
    const std::string out = (m_dir / "pano.png").string();
    auto helper = start_helper(HelperRequest::Panoramic{
        core::IRect{ScrollFixture::k_x, ScrollFixture::k_y, ScrollFixture::k_w, ScrollFixture::k_h}, out});
    ASSERT_TRUE(helper);
    const auto g = shown("Quillotype Panoramic");
    ASSERT_TRUE(g);
    // Room on the right: 12 px beside the region, at its top.
    EXPECT_EQ(*g, (std::array{712, 100, 300, 330}));
    // The pointer off the window, so no button is drawn hovered.
    ASSERT_EQ(run({"xdotool", "mousemove", "0", "0"}), 0);
    ASSERT_TRUE(eventually([&] { return shows(*g, k_start_blue); })) << "no Start button";
    ASSERT_EQ(click_at("Quillotype Panoramic", (*g)[0] + 32, (*g)[1] + 91), 0);  // Start
    // The Stop button shows once the first frame is stitched.
    ASSERT_TRUE(eventually([&] { return shows(*g, k_stop_red); })) << "the capture did not start";
    constexpr int k_steps = 6;
    for (int i = 0; i < k_steps; ++i) {
        SCOPED_TRACE(i);
        // Scrolled as the window asks, slowly: each step once the window
        // shows the last one stitched (its length and preview change).
        const auto before = window_pixels(*g);
        ASSERT_TRUE(before);
        // --sync waits until the pointer has moved, and would wait forever
        // were it already in place: every step moves it by a row.
        ASSERT_EQ(run({"xdotool", "mousemove", "--sync", "400", std::to_string(300 + i % 2), "click", "5"}), 0);
        ASSERT_TRUE(eventually([&] {
            const auto now = window_pixels(*g);
            return now && now->bytes() != before->bytes();
        })) << "the wheel step was not stitched";
    }
    run({"sh", "-c",
         "import -window root -crop 320x350+702+90 '" + std::string(QY_BUILD_DIR) + "/panoramic-window.png' 2>/dev/null || true"});
    ASSERT_EQ(click_at("Quillotype Panoramic", (*g)[0] + 38, (*g)[1] + 60), 0);  // ■ Stop
    const auto answer = answer_of(*helper);
    const auto* image = std::get_if<ImageResult>(&answer);
    ASSERT_TRUE(image) << encode_response(answer);
    EXPECT_EQ(image->capture_type, core::CaptureType::Panoramic);
    EXPECT_EQ(image->path, out);
    auto saved = core::export_::open_image(out);
    ASSERT_TRUE(saved) << saved.error().to_string();
    const auto page = ScrollFixture::page();
    const std::uint32_t content = page.view_rows() + k_steps * ScrollFixture::k_step;
    ASSERT_EQ(saved->width(), 600u);
    ASSERT_EQ(saved->height(), 50 + content + 30);
    EXPECT_EQ(wrong_rows(*saved, 50, page.page(), 0, content), 0);
}

TEST_F(PanoramicX11, AFailedStartStaysAndCancelAnswersCancelled) {
    // Just right of the only monitor: nothing there to grab, and the window
    // still opens on the monitor, left of the region.
    auto helper = start_helper(HelperRequest::Panoramic{core::IRect{1930, 100, 300, 200}, (m_dir / "p.png").string()});
    ASSERT_TRUE(helper);
    const auto g = shown("Quillotype Panoramic");
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, (std::array{1618, 100, 300, 330}));
    ASSERT_EQ(click_at("Quillotype Panoramic", (*g)[0] + 32, (*g)[1] + 91), 0);  // Start fails
    run({"sh", "-c",
         "import -window root -crop 300x330+" + std::to_string((*g)[0]) + "+" + std::to_string((*g)[1]) +
             " '" + std::string(QY_BUILD_DIR) + "/panoramic-failed-start.png' 2>/dev/null || true"});
    // and again: the window is still choosing
    ASSERT_EQ(click_at("Quillotype Panoramic", (*g)[0] + 32, (*g)[1] + 91), 0);
    ASSERT_EQ(click_at("Quillotype Panoramic", (*g)[0] + 90, (*g)[1] + 91), 0);  // Cancel
    const auto answer = answer_of(*helper);
    EXPECT_TRUE(std::holds_alternative<HelperResponse::Cancelled>(answer)) << encode_response(answer);
    EXPECT_FALSE(fs::exists(m_dir / "p.png"));
}

}  // namespace
}  // namespace qy::app::capture_ui::helper

namespace qy::app::capture_ui::helper {
namespace {

class ScrollingX11 : public SessionsX11 {
protected:
    HelperRequest request(const std::string& out) const {
        return HelperRequest::Scrolling{
            core::IRect{ScrollFixture::k_x, ScrollFixture::k_y, ScrollFixture::k_w, ScrollFixture::k_h}, out, false};
    }
};

TEST_F(ScrollingX11, TheWholePageIsScrolledAndStitched) {
    constexpr std::uint32_t k_rows = 2000;
    auto fixture = ScrollFixture::start(k_rows);
    ASSERT_TRUE(fixture);
    const std::string out = (m_dir / "page.png").string();
    auto helper = start_helper(request(out));
    ASSERT_TRUE(helper);
    const auto answer = answer_of(*helper);
    const auto* image = std::get_if<ImageResult>(&answer);
    ASSERT_TRUE(image) << encode_response(answer);
    EXPECT_EQ(image->capture_type, core::CaptureType::Scrolling);
    auto saved = core::export_::open_image(out);
    ASSERT_TRUE(saved) << saved.error().to_string();
    // The header, every row of the page once, the footer.
    ASSERT_EQ(saved->width(), 600u);
    ASSERT_EQ(saved->height(), 50 + k_rows + 30);
    const auto page = ScrollFixture::page(k_rows);
    EXPECT_EQ(wrong_rows(*saved, 50, page.page(), 0, k_rows), 0);
}

TEST_F(ScrollingX11, StopCancelsAndSavesNothing) {
    auto fixture = ScrollFixture::start(20000);
    ASSERT_TRUE(fixture);
    const std::string out = (m_dir / "page.png").string();
    auto helper = start_helper(request(out));
    ASSERT_TRUE(helper);
    // The capture runs from the start, so Stop is clicked as soon as the
    // window is drawn: a moment later the page may be done.
    std::optional<std::array<int, 4>> g;
    ASSERT_TRUE(eventually([&] { return (g = window_geometry("Quillotype Scrolling Capture")).has_value(); },
                           std::chrono::seconds(60)));
    // Room on the right: 12 px beside the region, at its top.
    EXPECT_EQ(*g, (std::array{712, 100, 260, 300}));
    // Framed in blue just outside the region on all four sides, drawn in
    // the frame that draws the window. One grab a look: the page scrolls
    // meanwhile, and on a loaded machine it may end before Stop.
    const qy::core::IRect around{90, 90, 900, 420};
    std::optional<qy::core::RgbaImage> shot;
    std::string wrong;
    EXPECT_TRUE(eventually([&] {
        shot.reset();
        auto grabbed = qy::capture::screen::capture_region(around);
        if (!grabbed) return false;
        wrong.clear();
        for (auto [x, y] : {std::pair{400, 98}, {400, 501}, {98, 300}, {701, 300}}) {
            const auto p = grabbed->pixel(static_cast<std::uint32_t>(x - around.x),
                                          static_cast<std::uint32_t>(y - around.y));
            if (p.r != 45 || p.g != 127 || p.b != 249)
                wrong += fmt::format(" {},{} is {},{},{}", x, y, int(p.r), int(p.g), int(p.b));
        }
        shot = std::move(*grabbed);
        return wrong.empty();
    }, std::chrono::seconds(30))) << wrong;
    ASSERT_EQ(click_at("Quillotype Scrolling Capture", (*g)[0] + 31, (*g)[1] + 59), 0);  // Stop
    const auto answer = answer_of(*helper);
    if (shot) (void)frame::write_png(*shot, fs::path(QY_BUILD_DIR) / "scrolling-window.png");
    EXPECT_TRUE(std::holds_alternative<HelperResponse::Cancelled>(answer)) << encode_response(answer);
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace qy::app::capture_ui::helper
