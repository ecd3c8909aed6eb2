// The selection overlay's windows in this process, drawn frame by frame,
// with input the X server has handled before the frame layer reads it: a
// hand quicker than the frames (or a loaded machine) puts presses, motion
// and releases between a frame's reading of its events and its drawing, or
// all within one frame.

#include "app/capture/helper/overlay_window.hpp"
#include "app/capture/helper/protocol.hpp"
#include "app/capture/helper/select.hpp"
#include "app/frame/test_harness.hpp"
#include "capture/screen/monitors.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace qy::app::capture_ui::helper {
namespace {

namespace fs = std::filesystem;

struct Input {
    enum class Kind { Move, Press, Release, Frame, FrameUnread } kind;
    int x = 0, y = 0;
};
Input move(int x, int y) { return {Input::Kind::Move, x, y}; }
constexpr Input press{Input::Kind::Press};
constexpr Input release{Input::Kind::Release};
// A frame that reads all the input so far.
constexpr Input frame_read{Input::Kind::Frame};
// A frame drawn before the frame layer reads the input so far: it sees the
// input only as the server's pointer and button state.
constexpr Input frame_unread{Input::Kind::FrameUnread};

struct Case {
    const char* name;
    std::vector<Input> inputs;
    core::IRect region;
};

class OverlayInput : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        m_dir = fs::temp_directory_path() / ("qy-overlay-input-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        if (!m_dir.empty()) fs::remove_all(m_dir);
    }

    // An image-mode region overlay over the real monitor, one window listed
    // at (50, 50) 600 × 400 for clicks to pick.
    Overlay overlay() const {
        SelectRequest request;
        request.mode = core::CaptureMode::Image;
        request.selection = core::SelectionKind::Region{};
        request.output_dir = m_dir.string();
        FrozenScreens screens;
        auto monitors = qy::capture::screen::monitors();
        EXPECT_TRUE(monitors && !monitors->empty());
        const auto& m = monitors->front();
        screens.monitors.emplace_back(m, core::RgbaImage::create(m.width, m.height).value());
        qy::capture::WindowInfo w;
        w.title = "Target";
        w.x = 50, w.y = 50, w.width = 600, w.height = 400;
        w.pid = 1;
        screens.windows.push_back(w);
        return prepare_overlay(request, std::move(screens), 0).value();
    }

    // Shows the overlay, sends the case's input and checks its answer.
    void play(const Case& c) const {
        auto h = frame::Harness::create();
        ASSERT_TRUE(h) << h.error().to_string();
        Overlay o = overlay();
        auto slot = o.slot;
        auto ids = show_overlay_on((*h)->frame(), std::move(o));
        ASSERT_TRUE(ids && ids->size() == 1) << (ids ? "" : ids.error().to_string());
        const frame::WindowId id = ids->front();
        // The pointer starts away from the gesture with the button up, and
        // the frozen screen is on the window before any input.
        ASSERT_TRUE((*h)->x_button(1, false));
        ASSERT_TRUE((*h)->x_move(960, 540));
        (*h)->draw(3);
        for (const Input& in : c.inputs) {
            switch (in.kind) {
                case Input::Kind::Move:
                    ASSERT_TRUE((*h)->x_move_unread(in.x, in.y));
                    break;
                case Input::Kind::Press:
                case Input::Kind::Release:
                    ASSERT_TRUE((*h)->x_button_unread(1, in.kind == Input::Kind::Press));
                    break;
                case Input::Kind::Frame:
                    ASSERT_TRUE((*h)->x_read());
                    break;
                case Input::Kind::FrameUnread:
                    (*h)->frame().draw_now(id);
                    break;
            }
        }
        // Every event read at once; a few frames more take the ones a frame
        // holds back for the next (a button's second change).
        ASSERT_TRUE((*h)->x_read());
        std::optional<HelperResponse> answer = slot->take();
        for (int i = 0; i < 10 && !answer; ++i) {
            (*h)->draw();
            answer = slot->take();
        }
        ASSERT_TRUE(answer) << "the overlay did not answer";
        const auto* image = std::get_if<ImageResult>(&*answer);
        ASSERT_TRUE(image) << encode_response(*answer);
        EXPECT_EQ(image->region, c.region);
    }

    fs::path m_dir;
};

TEST_F(OverlayInput, GesturesFasterThanTheFramesKeepTheirOrderAndPlaces) {
    const Case cases[] = {
        {"a whole drag between two frames",
         {move(100, 100), press, move(250, 200), move(400, 300), release},
         {100, 100, 300, 200}},
        {"a press and the first move read only after a frame that polled them",
         {move(100, 100), press, move(250, 200), frame_unread, move(400, 300), release},
         {100, 100, 300, 200}},
        {"a release read only after a frame that polled it",
         {move(100, 100), press, frame_read, move(400, 300), release, frame_unread},
         {100, 100, 300, 200}},
        // The window under a click is picked, not a region to where the
        // pointer went next.
        {"a click, then the pointer away, all between two frames",
         {move(100, 100), press, release, move(400, 300)},
         {50, 50, 600, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play(c);
    }
}

}  // namespace
}  // namespace qy::app::capture_ui::helper
