// The recorder's windows on a real X server: the frame round the region (its
// strips' geometry, clicks passing through, recolouring in place), and the
// toolbar driven through its states by real X input against the stand-in
// pipeline, with a contact sheet of every state in the build folder. Every
// check waits for what it looks at (a mapped window, a drawn pixel, a
// worker held until the test lets it go), never for a fixed time.

#include "app/capture/helper/border.hpp"
#include "app/capture/helper/recorder_window.hpp"
#include "app/fake_pipeline.hpp"
#include "app/frame/window.hpp"
#include "capture/screen/region_grabber.hpp"
#include "capture/x11/x11_fixtures.hpp"
#include "test_apps.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <system_error>

namespace qy::app::capture_ui::helper {
namespace {

using namespace std::chrono_literals;
using qy::capture::test::Child;
using qy::capture::test::run;
using test::FakeRecording;
using Steady = std::chrono::steady_clock;

// Every visible window called `name`: its id and geometry.
std::map<std::string, std::array<int, 4>> windows_named(const std::string& name) {
    std::map<std::string, std::array<int, 4>> out;
    auto child = Child::spawn({"sh", "-c",
                               "for w in $(xdotool search --onlyvisible --name '^" + name +
                                   "$'); do echo WINDOW=$w; xdotool getwindowgeometry --shell $w; done"});
    if (!child) return out;
    std::string id;
    std::array<int, 4> g{};
    while (auto line = child->read_line(10s)) {
        auto value = [&](const char* key) { return std::stoi(line->substr(std::strlen(key))); };
        if (line->starts_with("WINDOW=")) id = line->substr(7);
        if (line->starts_with("X=")) g[0] = value("X=");
        if (line->starts_with("Y=")) g[1] = value("Y=");
        if (line->starts_with("WIDTH=")) g[2] = value("WIDTH=");
        if (line->starts_with("HEIGHT=")) {
            g[3] = value("HEIGHT=");
            out[id] = g;
        }
    }
    child->wait_exit();
    return out;
}

std::set<std::array<int, 4>> geometries(const std::map<std::string, std::array<int, 4>>& windows) {
    std::set<std::array<int, 4>> out;
    for (const auto& [id, g] : windows) out.insert(g);
    return out;
}

// Draws what is due for a while, as the program's loop would.
void pump_for(frame::Harness& h, std::chrono::milliseconds time) {
    const auto until = Steady::now() + time;
    while (Steady::now() < until) {
        h.frame().pump(frame::Frame::Redraw::Due);
        std::this_thread::sleep_for(5ms);  // paced as the program's own loop waits
    }
}

template <typename Pred>
bool pump_until(frame::Harness& h, Pred pred, std::chrono::milliseconds limit = 10s) {
    const auto until = Steady::now() + limit;
    while (Steady::now() < until) {
        if (pred()) return true;
        h.frame().pump(frame::Frame::Redraw::Due);
        std::this_thread::sleep_for(5ms);  // the poll's period: the pipeline's threads
    }
    return pred();
}

// The colour of the screen at a point, as a grab sees it.
std::array<std::uint8_t, 3> screen_color(int x, int y) {
    auto img = qy::capture::screen::capture_region(qy::core::IRect{x, y, 1, 1});
    if (!img) return {0, 0, 0};
    const auto p = img->pixel(0, 0);
    return {p.r, p.g, p.b};
}

std::array<std::uint8_t, 3> rgb_of(shell::Color32 c) { return {c.r, c.g, c.b}; }

// Whether the screen shows `c` at a point within the limit, drawing what is
// due meanwhile: a window's first frames may lag on a loaded machine.
bool shows(frame::Harness& h, int x, int y, shell::Color32 c, std::chrono::milliseconds limit = 20s) {
    return pump_until(h, [&] { return screen_color(x, y) == rgb_of(c); }, limit);
}

// Whether the visible windows called `name` come to have these geometries.
bool placed(frame::Harness& h, const std::string& name, const std::set<std::array<int, 4>>& want,
            std::chrono::milliseconds limit = 20s) {
    return pump_until(h, [&] { return geometries(windows_named(name)) == want; }, limit);
}

// An X key going down and up, through the harness's XTest input.
void tap_key(frame::Harness& h, std::uint32_t keysym) {
    ASSERT_TRUE(h.x_key(keysym, true));
    ASSERT_TRUE(h.x_key(keysym, false));
}

class BorderX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        m_h = app::test::make_harness();
        ASSERT_TRUE(m_h);
    }
    std::unique_ptr<frame::Harness> m_h;
};

TEST_F(BorderX11, FourStripsOutsideTheRegionThatClicksPassThrough) {
    // The window below the frame, where the click should land.
    frame::WindowId below_id = 0;
    auto* below = app::test::open_scripted(*m_h, app::test::small_window("Below"), &below_id);
    ASSERT_TRUE(below);
    int presses = 0;
    below->on_ui = [&](frame::Context& ctx) {
        for (const auto& e : ctx.input().events())
            if (e.kind == frame::Event::Kind::PointerButton && e.pressed) ++presses;
    };

    shell::Color32 colour = shell::rgb(255, 138, 31);
    bool shown = true;
    frame::WindowOptions owner_window = app::test::small_window("Owner", 1200, 700);
    auto* owner = app::test::open_scripted(*m_h, owner_window);
    ASSERT_TRUE(owner);
    owner->on_ui = [&](frame::Context& ctx) {
        if (shown) show_border(ctx, core::IRect{100, 50, 640, 480}, colour);
        ctx.request_redraw_after(0.05);
    };
    m_h->draw(3);

    ASSERT_TRUE(placed(*m_h, "Quillotype Border",
                       {{97, 47, 646, 3}, {97, 530, 646, 3}, {97, 50, 3, 480}, {740, 50, 3, 480}}));
    const auto strips = windows_named("Quillotype Border");
    EXPECT_TRUE(shows(*m_h, 300, 48, colour));
    EXPECT_TRUE(shows(*m_h, 98, 300, colour));
    EXPECT_NE(screen_color(300, 52), rgb_of(colour)) << "the region itself stays uncovered";
    // The frame as the screen shows it, for a look: a 3-pixel orange line
    // round the region's top-left part, the corner covered.
    auto corner = qy::capture::screen::capture_region(qy::core::IRect{80, 30, 220, 160});
    ASSERT_TRUE(corner);
    ASSERT_TRUE(frame::write_png(*corner, std::filesystem::path(QY_BUILD_DIR) / "recording-border.png"));

    // A click on the top strip reaches the window below it.
    ASSERT_TRUE(m_h->x_click(300, 48));
    EXPECT_TRUE(pump_until(*m_h, [&] { return presses > 0; }, 5s));

    // Recoloured in the next frame, by the same four windows.
    colour = shell::rgb(255, 59, 48);
    m_h->draw(2);
    EXPECT_TRUE(shows(*m_h, 741, 300, colour));
    EXPECT_EQ(windows_named("Quillotype Border"), strips);

    // A frame that does not ask for them closes them.
    shown = false;
    m_h->draw(2);
    EXPECT_TRUE(placed(*m_h, "Quillotype Border", {}));
}

TEST_F(BorderX11, StripsHaveNoTaskbarEntry) {
    auto* owner = app::test::open_scripted(*m_h, app::test::small_window("Owner", 1200, 700));
    ASSERT_TRUE(owner);
    owner->on_ui = [&](frame::Context& ctx) { show_border(ctx, core::IRect{0, 0, 200, 100}, shell::rgb(1, 2, 3)); };
    m_h->draw(2);
    auto child = Child::spawn({"sh", "-c",
                               "for w in $(xdotool search --name '^Quillotype Border$'); do "
                               "xprop -id $w _NET_WM_STATE; done"});
    ASSERT_TRUE(child);
    int skipping = 0;
    while (auto line = child->read_line(10s))
        if (line->find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos) ++skipping;
    child->wait_exit();
    EXPECT_EQ(skipping, 4);
}

// The toolbar in this process, against the stand-in pipeline; the clicks are
// real X input through XTest.
class RecorderX11 : public ::testing::Test {
protected:
    static constexpr core::IRect k_region{200, 150, 640, 360};

    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        m_h = app::test::make_harness();
        ASSERT_TRUE(m_h);
        m_rec = std::make_shared<FakeRecording>();
        m_result = std::make_shared<ResultSlot>();
    }
    void TearDown() override {
        if (m_rec) {
            m_rec->let_all_go();
            EXPECT_TRUE(wait_for_recorder_workers(10s));
        }
    }

    RecorderApp* open(RecordRequest request, Spawner spawn = spawn_detached) {
        RecorderSetup setup;
        setup.starter = test::fake_starter(m_rec);
        setup.spawn = std::move(spawn);
        setup.input_devices = {"Built-in Microphone"};
        setup.cameras = m_cameras;
        qy::capture::MonitorInfo m;
        m.width = 1920;
        m.height = 1080;
        m.scale = 1;
        m.is_primary = true;
        setup.monitor = m;
        RecorderApp* raw = nullptr;
        auto id = m_h->open(recorder_window(request.region, setup.monitor), [&](frame::Context&) {
            auto app = std::make_unique<RecorderApp>(request, m_result, std::move(setup));
            raw = app.get();
            m_opened_in = app->state().index();
            std::this_thread::sleep_for(m_slow_open);  // the test double's pacing: a slow open
            return app;
        });
        EXPECT_TRUE(id) << (id ? "" : id.error().to_string());
        if (!id) return nullptr;
        m_id = *id;
        // Clicks go where the server has the window: mapped, then drawn.
        EXPECT_TRUE(pump_until(*m_h, [&] {
            return !open_now() || glfwGetWindowAttrib(m_h->window(m_id).glfw(), GLFW_VISIBLE);
        }, 20s));
        m_h->draw(2);
        return raw;
    }
    static RecordRequest request(bool auto_start = false, bool countdown = false) {
        RecordRequest r;
        r.region = k_region;
        r.output = "/tmp/qy-recorder-test.mp4";
        r.auto_start = auto_start;
        r.countdown = countdown;
        return r;
    }

    bool open_now() const { return m_h->frame().window(m_id) != nullptr; }
    bool has(std::string_view label) { return open_now() && m_h->find(m_id, label).has_value(); }

    // A real click in the middle of the widget called `label`; the frames
    // that see its press and its release are drawn when this returns.
    void click(std::string_view label) {
        m_h->draw();
        const auto item = m_h->find(m_id, label);
        ASSERT_TRUE(item) << "no widget " << label;
        const auto [wx, wy] = m_h->screen_position(m_id);
        const int x = wx + static_cast<int>(item->box.x + item->box.w / 2);
        const int y = wy + static_cast<int>(item->box.y + item->box.h / 2);
        ASSERT_TRUE(m_h->x_click(x, y));
    }

    template <typename S>
    bool in() const {
        return m_app && std::holds_alternative<S>(m_app->state());
    }
    template <typename S>
    bool reaches(std::chrono::milliseconds limit = 10s) {
        return pump_until(*m_h, [&] { return in<S>(); }, limit);
    }

    HelperResponse answer() {
        EXPECT_TRUE(pump_until(*m_h, [&] { return !open_now(); }));
        auto got = m_result->take();
        return got ? *got : HelperResponse(response::Error{"no answer"});
    }

    // The toolbar as drawn now, kept for the contact sheet.
    void snap(const std::string& caption) {
        auto shot = m_h->screenshot(m_id);
        ASSERT_TRUE(shot) << shot.error().to_string();
        m_sheet.emplace_back(caption, std::move(*shot));
    }
    void write_sheet(const std::string& name) {
        std::uint32_t w = 0, h = 0;
        for (const auto& [c, img] : m_sheet) w = std::max(w, img.width()), h += img.height() + 8;
        auto sheet = core::RgbaImage::create(w + 16, h + 8);
        ASSERT_TRUE(sheet);
        for (std::uint32_t y = 0; y < sheet->height(); ++y)
            for (std::uint32_t x = 0; x < sheet->width(); ++x) sheet->set_pixel(x, y, {120, 130, 140, 255});
        std::uint32_t top = 8;
        for (const auto& [c, img] : m_sheet) {
            for (std::uint32_t y = 0; y < img.height(); ++y)
                for (std::uint32_t x = 0; x < img.width(); ++x) {
                    const auto p = img.pixel(x, y);
                    const auto b = sheet->pixel(8 + x, top + y);
                    auto mix = [&](std::uint8_t s, std::uint8_t d) {
                        return static_cast<std::uint8_t>((s * p.a + d * (255 - p.a)) / 255);
                    };
                    sheet->set_pixel(8 + x, top + y, {mix(p.r, b.r), mix(p.g, b.g), mix(p.b, b.b), 255});
                }
            top += img.height() + 8;
        }
        ASSERT_TRUE(frame::write_png(*sheet, std::filesystem::path(QY_BUILD_DIR) / name));
    }

    std::unique_ptr<frame::Harness> m_h;
    std::shared_ptr<FakeRecording> m_rec;
    std::shared_ptr<ResultSlot> m_result;
    frame::WindowId m_id = 0;
    RecorderApp* m_app = nullptr;
    std::size_t m_opened_in = 0;  // the state the last toolbar opened in
    std::chrono::milliseconds m_slow_open{0};  // a window that takes this long to open
    std::vector<std::string> m_cameras{"Test Camera"};  // the process's camera list
    std::vector<std::pair<std::string, core::RgbaImage>> m_sheet;
};

// Where the strips of k_region are: a point on the top one.
constexpr int k_top_x = 400, k_top_y = 148;

TEST_F(RecorderX11, OpensIdleCountingDownOrStartingAsTheRequestSays) {
    struct Case {
        bool auto_start, countdown;
        std::size_t state;
    };
    for (const Case c : {Case{true, true, 1}, Case{true, false, 2}, Case{false, true, 0}, Case{false, false, 0}}) {
        SCOPED_TRACE(testing::Message() << c.auto_start << c.countdown);
        m_rec->hold_start = true;  // still starting when looked at
        m_result = std::make_shared<ResultSlot>();
        // A window slower to open than the countdown still counts it down
        // in full: from its first frame, not from the request.
        m_slow_open = c.state == 1 ? 3500ms : 0ms;
        m_app = open(request(c.auto_start, c.countdown));
        ASSERT_TRUE(m_app);
        EXPECT_EQ(m_opened_in, c.state);
        EXPECT_EQ(m_app->state().index(), c.state);
        m_h->request_close(m_id);
        m_rec->let_go(&FakeRecording::hold_start);
        EXPECT_TRUE(pump_until(*m_h, [&] { return !open_now(); }));
        EXPECT_TRUE(wait_for_recorder_workers(10s));
    }
}

TEST_F(RecorderX11, CountdownCountsThreeTwoOneThenStarts) {
    m_app = open(request(false, true));
    ASSERT_TRUE(m_app);
    click("Record");
    const auto t0 = Steady::now();
    // The labels in the order they showed (opening a window under load may
    // take longer than a second, so the first may be gone already).
    std::vector<std::string> seen;
    EXPECT_TRUE(pump_until(*m_h, [&] {
        for (const char* label : {"Recording starts in 3", "Recording starts in 2", "Recording starts in 1"})
            if (has(label) && (seen.empty() || seen.back() != label)) seen.push_back(label);
        return in<rec_state::Recording>();
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"Recording starts in 3", "Recording starts in 2",
                                              "Recording starts in 1"}));
    EXPECT_GE(Steady::now() - t0, 2800ms);
    EXPECT_EQ(m_rec->starts, 1);
}

TEST_F(RecorderX11, AFailedStartShowsItsTextInIdleAndTheBarGrows) {
    m_rec->start_error = "no such device";
    m_app = open(request());
    ASSERT_TRUE(m_app);
    click("Record");
    ASSERT_TRUE(in<rec_state::Starting>() || in<rec_state::Idle>());
    EXPECT_TRUE(pump_until(*m_h, [&] { return m_app->error().has_value(); }));
    EXPECT_TRUE(in<rec_state::Idle>());
    EXPECT_EQ(m_app->error(), "opening the microphone: no such device");
    EXPECT_EQ(m_app->size(), (ToolbarSize{470, 80}));
    EXPECT_TRUE(placed(*m_h, "Quillotype Recorder", {{285, 522, 470, 80}}));
    snap("Idle after a failed start");
    write_sheet("recorder-failed-start.png");
    // Record again clears the text.
    {
        std::lock_guard lock(m_rec->mutex);
        m_rec->start_error.reset();
    }
    click("Record");
    EXPECT_TRUE(reaches<rec_state::Recording>());
    EXPECT_FALSE(m_app->error());
}

TEST_F(RecorderX11, RecordPauseDrawStopAnswersVideoWithTheToolbarsOptions) {
    m_rec->hold_start = true;
    m_rec->hold_stop = true;
    m_app = open(request());
    ASSERT_TRUE(m_app);
    EXPECT_TRUE(shows(*m_h, k_top_x, k_top_y, k_waiting_orange));
    snap("Idle");
    click("Webcam overlay: Off");
    click("Webcam options");
    EXPECT_EQ(m_app->size(), (ToolbarSize{575, 100}));
    snap("Idle, webcam options");
    click("Webcam overlay: On");
    EXPECT_EQ(m_app->size(), (ToolbarSize{470, 58})) << "the webcam off closes its options";
    click("Record cursor: On");
    EXPECT_FALSE(m_app->video().record_cursor);

    click("Record");
    ASSERT_TRUE(in<rec_state::Starting>());
    EXPECT_TRUE(has("Starting\u2026"));
    snap("Starting");
    m_rec->let_go(&FakeRecording::hold_start);
    ASSERT_TRUE(reaches<rec_state::Recording>());
    EXPECT_TRUE(shows(*m_h, k_top_x, k_top_y, k_recording_red));
    EXPECT_GT(m_rec->marks_calls, 0);
    snap("Recording");

    click("Pause");
    EXPECT_TRUE(has("Paused"));
    EXPECT_TRUE(shows(*m_h, k_top_x, k_top_y, k_paused_amber));
    snap("Paused");
    click("Resume");
    EXPECT_FALSE(has("Paused"));

    click("Screen Draw: draw on the screen while recording");
    ASSERT_TRUE(m_app->screen_draw());
    EXPECT_EQ(m_app->size(), (ToolbarSize{575, 100}));
    EXPECT_TRUE(placed(*m_h, "Quillotype Screen Draw", {{200, 150, 640, 360}}));
    // A drag in each tool, picked on the palette, across the drawing window.
    int row = 0;
    for (const char* tool : {"Pen (1)", "Highlighter (2)", "Arrow (3)", "Rectangle (4)", "Ellipse (5)"}) {
        SCOPED_TRACE(tool);
        click(tool);
        const int y = 190 + 60 * row++;
        ASSERT_TRUE(m_h->x_move(260, y));
        ASSERT_TRUE(m_h->x_button(1, true));
        for (int x = 300; x <= 500; x += 50) ASSERT_TRUE(m_h->x_move(x, y + (x - 260) / 5));
        ASSERT_TRUE(m_h->x_button(1, false));
    }
    const auto& marks = m_app->screen_draw()->marks();
    ASSERT_EQ(marks.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(static_cast<int>(marks[i].mark.tool), i);
    EXPECT_GT(marks[0].mark.points.size(), 3u);
    EXPECT_EQ(marks[3].mark.points.size(), 2u);
    EXPECT_EQ(m_rec->marks_given, 0) << "marks reach the video through the screen only";
    snap("Drawing on the screen");
    // The drawing window as the recording's grabs see it, once its last
    // frame is on the screen: a red pen pixel where the first stroke ran.
    EXPECT_TRUE(pump_until(*m_h, [] {
        const auto pen = screen_color(400, 190 + 28);
        return pen[0] > 200 && pen[1] < 100;
    }, 20s));
    auto drawn = qy::capture::screen::capture_region(qy::core::IRect{200, 150, 640, 360});
    ASSERT_TRUE(drawn);
    ASSERT_TRUE(frame::write_png(*drawn, std::filesystem::path(QY_BUILD_DIR) / "recorder-screen-draw.png"));
    // A red pen pixel where the first stroke ran.
    const auto pen = drawn->pixel(400 - 200, 190 + 28 - 150);
    EXPECT_GT(pen.r, 200);
    EXPECT_LT(pen.g, 100);

    // Escape stops drawing, not the recording.
    tap_key(*m_h, 0xff1b);
    EXPECT_TRUE(pump_until(*m_h, [&] { return m_app->screen_draw() == nullptr; }, 5s));
    EXPECT_TRUE(in<rec_state::Recording>());
    EXPECT_TRUE(placed(*m_h, "Quillotype Screen Draw", {}));

    click("Stop recording");
    ASSERT_TRUE(in<rec_state::Finishing>());
    // While the file is written the bar keeps drawing and has not answered.
    const auto frames = m_h->frame().stats().frames;
    EXPECT_TRUE(pump_until(*m_h, [&] { return m_h->frame().stats().frames >= frames + 5; }));
    EXPECT_TRUE(in<rec_state::Finishing>());
    EXPECT_TRUE(has("Finishing recording\u2026"));
    EXPECT_FALSE(m_result->take());
    snap("Finishing");
    write_sheet("recorder-contact-sheet.png");

    m_rec->let_go(&FakeRecording::hold_stop);
    const auto got = answer();
    const auto* video = std::get_if<HelperResponse::Video>(&got);
    ASSERT_TRUE(video) << encode_response(got);
    EXPECT_EQ(video->path, "/tmp/qy-recorder-test.mp4");
    EXPECT_EQ(video->width, 640u);
    ASSERT_TRUE(video->video);
    EXPECT_FALSE(video->video->record_cursor);
    EXPECT_FALSE(video->video->webcam);
    EXPECT_GT(video->duration_secs, 1.0f);
    EXPECT_EQ(m_rec->stops, 1);
}

// The camera button names the chosen position of the process's camera
// list and steps through it; the recording opens the camera at that
// position, as the webcam feed counts them. Without cameras (this machine's
// own list when it has none) it says so and the other options still work.
TEST_F(RecorderX11, TheCameraButtonStepsThroughTheListAndTheRecordingOpensThatPosition) {
    const struct {
        const char* name;
        std::vector<std::string> cameras;
        std::vector<std::uint32_t> steps;  // the positions after each click on the camera
        bool only_without_a_camera = false;
    } cases[] = {
        {"three cameras", {"Integrated Camera", "USB Document Camera 1080p", "Back"}, {2, 0, 1}},
        {"none", {}, {}},
        {"this machine's own list", webcam_ui::cameras(), {}, true},
    };
    for (const auto& c : cases) {
        if (c.only_without_a_camera && !c.cameras.empty()) continue;  // this machine has a camera
        SCOPED_TRACE(c.name);
        m_rec = std::make_shared<FakeRecording>();
        m_result = std::make_shared<ResultSlot>();
        m_cameras = c.cameras;
        RecordRequest r = request();
        r.video.webcam = true;
        r.video.webcam_device = 1;
        m_app = open(r);
        ASSERT_TRUE(m_app);
        click("Webcam options");
        EXPECT_EQ(has("No camera"), c.cameras.empty());
        EXPECT_EQ(has("webcam-next"), !c.cameras.empty());
        std::vector<std::uint32_t> seen;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            click("webcam-next");
            seen.push_back(m_app->video().webcam_device);
        }
        EXPECT_EQ(seen, c.steps);
        click("Top left");
        EXPECT_EQ(m_app->video().webcam_corner, core::WebcamCorner::TopLeft);

        click("Record");
        ASSERT_TRUE(reaches<rec_state::Recording>());
        {
            std::lock_guard lock(m_rec->mutex);
            ASSERT_TRUE(m_rec->last_options && m_rec->last_options->webcam);
            EXPECT_EQ(m_rec->last_options->webcam->device, c.steps.empty() ? 1u : c.steps.back());
            EXPECT_EQ(m_rec->last_options->webcam->corner, core::WebcamCorner::TopLeft);
        }
        click("Stop recording");
        const auto got = answer();
        const auto* video = std::get_if<HelperResponse::Video>(&got);
        ASSERT_TRUE(video) << encode_response(got);
        ASSERT_TRUE(video->video);
        EXPECT_EQ(video->video->webcam_device, c.steps.empty() ? 1u : c.steps.back())
            << "the answer carries the camera back to the Capture window";
        EXPECT_TRUE(wait_for_recorder_workers(10s));
    }
}

TEST_F(RecorderX11, DeleteAndCancelAnswerCancelled) {
    m_app = open(request(true, false));
    ASSERT_TRUE(reaches<rec_state::Recording>());
    click("Delete recording");
    EXPECT_TRUE(std::holds_alternative<HelperResponse::Cancelled>(answer()));
    EXPECT_EQ(m_rec->cancels, 1);
    EXPECT_EQ(m_rec->stops, 0);

    m_result = std::make_shared<ResultSlot>();
    m_app = open(request());
    click("Cancel");
    EXPECT_TRUE(std::holds_alternative<HelperResponse::Cancelled>(answer()));

    m_result = std::make_shared<ResultSlot>();
    m_app = open(request(false, true));
    click("Record");
    ASSERT_TRUE(in<rec_state::Countdown>());
    snap("Countdown");
    write_sheet("recorder-countdown.png");
    click("Cancel");
    EXPECT_TRUE(std::holds_alternative<HelperResponse::Cancelled>(answer()));
    EXPECT_EQ(m_rec->starts, 1) << "the countdown never started anything";
}

TEST_F(RecorderX11, ClosingWhileAWorkerRunsWaitsForIt) {
    // Finishing: the file is kept and answered.
    m_rec->hold_stop = true;
    m_app = open(request(true, false));
    ASSERT_TRUE(reaches<rec_state::Recording>());
    click("Stop recording");
    ASSERT_TRUE(in<rec_state::Finishing>());
    m_h->request_close(m_id);
    pump_for(*m_h, 200ms);
    EXPECT_TRUE(open_now()) << "the window waits for the file";
    m_rec->let_go(&FakeRecording::hold_stop);
    const auto got = answer();
    EXPECT_TRUE(std::holds_alternative<HelperResponse::Video>(got)) << encode_response(got);

    // Starting: the pipeline that comes up is cancelled, and nothing answered.
    m_result = std::make_shared<ResultSlot>();
    m_rec->hold_start = true;
    m_app = open(request(true, false));
    ASSERT_TRUE(in<rec_state::Starting>());
    m_h->request_close(m_id);
    pump_for(*m_h, 200ms);
    EXPECT_TRUE(open_now());
    m_rec->let_go(&FakeRecording::hold_start);
    EXPECT_TRUE(pump_until(*m_h, [&] { return !open_now(); }));
    EXPECT_FALSE(m_result->take()) << "closed without an answer";
    EXPECT_EQ(m_rec->starts, 2);
    EXPECT_EQ(m_rec->cancels, 1);

    // Recording: cancelled at once.
    m_result = std::make_shared<ResultSlot>();
    m_app = open(request(true, false));
    ASSERT_TRUE(reaches<rec_state::Recording>());
    m_h->request_close(m_id);
    pump_until(*m_h, [&] { return !open_now(); });
    EXPECT_FALSE(m_result->take());
    EXPECT_EQ(m_rec->cancels, 2);
}

TEST_F(RecorderX11, RestartStartsAfreshOnTheStartThreadAndAFailureLandsInIdle) {
    m_app = open(request(true, false));
    ASSERT_TRUE(reaches<rec_state::Recording>());
    click("Pause");
    {
        std::lock_guard lock(m_rec->mutex);
        m_rec->hold_start = true;
    }
    click("Restart recording");
    EXPECT_TRUE(in<rec_state::Starting>());
    m_rec->let_go(&FakeRecording::hold_start);
    ASSERT_TRUE(reaches<rec_state::Recording>());
    EXPECT_FALSE(has("Paused")) << "a fresh recording is not paused";
    const auto clock = std::get<rec_state::Recording>(m_app->state()).recorder->clock();
    EXPECT_FALSE(clock.paused);
    EXPECT_LT(seconds_of(clock.elapsed), 2.0) << "the clock starts again";
    EXPECT_EQ(m_rec->starts, 2);
    EXPECT_EQ(m_rec->cancels, 1);

    {
        std::lock_guard lock(m_rec->mutex);
        m_rec->start_error = "camera busy";
    }
    click("Restart recording");
    EXPECT_TRUE(pump_until(*m_h, [&] { return in<rec_state::Idle>(); }));
    EXPECT_EQ(m_app->error(), "opening the microphone: camera busy");
    EXPECT_TRUE(pump_until(*m_h, [&] { return has("Record"); }, 3s)) << "Record can be pressed again";
}

TEST_F(RecorderX11, TheMaximumDurationStopsByItself) {
    auto r = request(true, false);
    r.video.max_duration_secs = 1;
    m_app = open(r);
    const auto got = answer();
    const auto* video = std::get_if<HelperResponse::Video>(&got);
    ASSERT_TRUE(video) << encode_response(got);
    EXPECT_NEAR(video->duration_secs, 1.0, 0.01);
}

TEST_F(RecorderX11, AWriteFailureStopsTheBarAsStopDoesAndShowsWhy) {
    // The recorder ends itself on a full disk, before its limit.
    const std::string why = "video writing failed: writing video payload: No space left on device";
    m_rec->hold_stop = true;
    auto r = request(true, false);
    r.video.max_duration_secs = 30;
    m_app = open(r);
    ASSERT_TRUE(reaches<rec_state::Recording>());
    {
        std::lock_guard lock(m_rec->mutex);
        m_rec->last_error = why;
    }
    m_rec->finish_now = true;
    ASSERT_TRUE(reaches<rec_state::Finishing>());
    EXPECT_EQ(m_app->error(), why);
    EXPECT_EQ(m_app->size(), (ToolbarSize{470, 80})) << "the bar grows for the reason";
    m_h->draw(2);
    EXPECT_TRUE(has("Finishing recording\u2026"));
    snap("Finishing after a full disk");
    write_sheet("recorder-write-failure.png");
    EXPECT_EQ(m_rec->stops, 0);
    m_rec->let_go(&FakeRecording::hold_stop);
    const auto got = answer();
    ASSERT_TRUE(std::holds_alternative<HelperResponse::Video>(got)) << encode_response(got);
    EXPECT_EQ(m_rec->stops, 1);
    EXPECT_EQ(m_rec->cancels, 0);
}

TEST_F(RecorderX11, ARefusedThreadAnswersAnError) {
    m_app = open(request(), [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    click("Record");
    const auto got = answer();
    const auto* error = std::get_if<response::Error>(&got);
    ASSERT_TRUE(error) << encode_response(got);
    EXPECT_TRUE(error->message.starts_with("failed to spawn thread: ")) << error->message;
}

}  // namespace
}  // namespace qy::app::capture_ui::helper
