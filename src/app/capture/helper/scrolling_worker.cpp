/*
 * Scrolls the window under the pointer step by step, stitches the grabbed frames into one page and
 * turns the outcome into a single HelperResponse. run_scrolling_worker opens the grabber and the
 * XTest connection, puts the pointer at the region's centre and moves both into a ScreenTarget;
 * scroll_and_stitch then runs loop, which reaches the screen only through ScrollTarget. The
 * pointer must be in place first, because wheel events go to whatever lies under it.
 */
#include "app/capture/helper/scrolling_worker.hpp"

#include "app/capture/helper/save_result.hpp"
#include "capture/platform/session.hpp"
#include "capture/screen/region_grabber.hpp"
#include "capture/screen/stable_grab.hpp"
#include "core/basics/log.hpp"
#include "core/basics/numeric.hpp"
#include "core/basics/readiness.hpp"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace qy::app::capture_ui::helper {

namespace {

using namespace std::chrono_literals;
using qy::capture::stitch::Direction;
using qy::capture::stitch::PushOutcome;
using qy::capture::stitch::Stitcher;

constexpr std::string_view k_target = "qy_capture::scrolling";
constexpr auto k_scroll_wait = 180ms;

// The preview is made before the lock is taken, so the window waits for no more than a move. It
// replaces one the window hasn't taken yet.
void publish(ScrollShared& shared, const Stitcher& s) {
    core::RgbaImage p = s.preview(480);
    std::lock_guard lock(shared.preview_mutex);
    shared.preview = std::move(p);
}

// Pointer moves and wheel steps through the XTest extension.
class XTestInput {
public:
    static Result<XTestInput> open() {
        XTestInput in;
        in.m_conn = xcb_connect(nullptr, nullptr);
        if (!in.m_conn || xcb_connection_has_error(in.m_conn))
            return fail(qy::capture::screen::input_err("cannot connect to the X server"));
        auto* r = xcb_test_get_version_reply(in.m_conn, xcb_test_get_version(in.m_conn, 2, 2), nullptr);
        if (!r) return fail(qy::capture::screen::input_err("the X server has no XTEST extension"));
        std::free(r);
        in.m_root = xcb_setup_roots_iterator(xcb_get_setup(in.m_conn)).data->root;
        return in;
    }
    XTestInput() = default;
    // Leaves the source without a connection, so only one object disconnects it.
    XTestInput(XTestInput&& o) noexcept : m_conn(std::exchange(o.m_conn, nullptr)), m_root(o.m_root) {}
    ~XTestInput() {
        if (m_conn) xcb_disconnect(m_conn);
    }

    Result<void> move_to(std::int32_t x, std::int32_t y) {
        // X carries these coordinates as signed 16-bit numbers: 40000 would wrap to -25536, while
        // the clamp stops it at 32767.
        xcb_test_fake_input(m_conn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root,
                            static_cast<std::int16_t>(std::clamp(x, -32768, 32767)),
                            static_cast<std::int16_t>(std::clamp(y, -32768, 32767)), 0);
        return sync();
    }
    // Buttons 5 / 4 (down / up) and 7 / 6 (right / left).
    Result<void> wheel(bool horizontal, std::int32_t steps) {
        const std::uint8_t button = horizontal ? (steps > 0 ? 7 : 6) : (steps > 0 ? 5 : 4);
        for (std::int32_t i = 0; i < std::abs(steps); ++i) {
            xcb_test_fake_input(m_conn, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            xcb_test_fake_input(m_conn, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        }
        return sync();
    }

private:
    // The focus query serves as a round trip: waiting for its reply flushes the queued events, and
    // the reply comes after the server has handled them. Its content is dropped; a broken
    // connection shows in the check.
    Result<void> sync() {
        std::free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
        if (xcb_connection_has_error(m_conn))
            return fail(qy::capture::screen::input_err("the X connection failed"));
        return {};
    }
    xcb_connection_t* m_conn = nullptr;
    xcb_window_t m_root = 0;
};

class ScreenTarget final : public ScrollTarget {
public:
    ScreenTarget(qy::capture::screen::RegionGrabber g, XTestInput in, bool horizontal, std::string output,
                 core::IRect region)
        : m_grabber(std::move(g)), m_input(std::move(in)), m_horizontal(horizontal),
          m_output(std::move(output)), m_region(region) {}
    Result<core::RgbaImage> grab() override { return qy::capture::screen::grab_stable(m_grabber, 180ms); }
    Result<void> scroll(std::int32_t steps) override { return m_input.wheel(m_horizontal, steps); }
    void sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
    HelperResponse save(const core::RgbaImage& image) override {
        return save_result(image, m_output, m_region, core::CaptureType::Scrolling);
    }
    XTestInput& input() { return m_input; }
    const qy::capture::screen::RegionGrabber& grabber() const { return m_grabber; }

private:
    qy::capture::screen::RegionGrabber m_grabber;
    XTestInput m_input;
    bool m_horizontal;
    std::string m_output;
    core::IRect m_region;
};

// Returns the page so far at the end of the content, at the length limit, on Stop or when matching
// fails for good. A failed grab or scroll, or a changed frame size, gives an error instead. Only
// an append clears still and misses.
Result<core::RgbaImage> loop(ScrollTarget& t, Stitcher& s, bool horizontal, ScrollShared& shared) {
    std::int32_t lines = 3, sign = 1;
    float pixels_per_line = 0;
    bool hint_known = false, still = false;
    std::uint32_t misses = 0;
    {
        auto first = QY_TRY(t.grab());
        (void)s.push_detailed(first, std::nullopt);
        publish(shared, s);
        readiness::report("looked scrolling");
    }
    while (!shared.stop.load()) {
        if (s.stitched_length() > k_scroll_limit - 1) break;
        const std::int32_t step = lines * sign;
        QY_TRY(t.scroll(step));
        t.sleep(k_scroll_wait);
        auto frame = QY_TRY(t.grab());
        std::optional<std::int32_t> hint;
        if (hint_known) hint = saturate_round<std::int32_t>(static_cast<float>(lines) * pixels_per_line);
        PushOutcome out = s.push_detailed(frame, hint);
        // Content that reacts late gets a second wait and grab, without another scroll, before the
        // round counts as unchanged.
        if (out.kind == PushOutcome::Kind::Unchanged) {
            t.sleep(k_scroll_wait);
            frame = QY_TRY(t.grab());
            out = s.push_detailed(frame, hint);
        }
        switch (out.kind) {
        case PushOutcome::Kind::First:
        case PushOutcome::Kind::Appended: {
            if (auto shift = s.last_shift(); shift && *shift > 0) {
                // Three lines that moved the page 120 pixels give 40 a line. With a frame of 800
                // and 100 of header and footer the band is 700; half of it, 350, holds 8 whole
                // lines, so the next hint is 320. Moving at most about half the band keeps an
                // overlap to match on.
                pixels_per_line = static_cast<float>(*shift) / static_cast<float>(lines);
                const std::int64_t along = horizontal ? frame.width() : frame.height();
                std::int64_t band = along - s.header_rows() - s.footer_rows();
                band = std::max<std::int64_t>(band, 16);
                lines = std::clamp(static_cast<std::int32_t>(std::floor(static_cast<float>(band) * 0.5f /
                                                                        pixels_per_line)),
                                   1, 25);
                hint_known = true;
            }
            publish(shared, s);
            misses = 0;
            still = false;
            break;
        }
        // The first round without progress is forgiven; a second one before any append is taken as
        // the end of the content.
        case PushOutcome::Kind::Unchanged:
        unchanged:
            if (still) return s.result_limited(k_scroll_limit);
            still = true;
            break;
        case PushOutcome::Kind::Backwards:
            // Once the stitcher counts two frames, moving backwards is treated as no progress.
            // Before that the wheel is taken to run the other way: the sign flips, and a step of 3
            // is taken back with -3.
            if (s.frames() >= 2) goto unchanged;
            sign = -sign;
            QY_TRY(t.scroll(lines * sign));
            t.sleep(k_scroll_wait);
            break;
        case PushOutcome::Kind::NoMatch:
            // Gives up on the fourth miss since the last append, or on the second if the step is
            // already one line. From 8 lines the retries use 4, 2 and 1; from 3 lines there is a
            // single retry, with 1.
            if (misses + 1 > 3 || (lines == 1 && misses + 1 >= 2)) {
                log::info(k_target, "scrolling capture: content no longer matches, stopping");
                return s.result_limited(k_scroll_limit);
            }
            ++misses;
            // Goes back to where the last matching frame was, so the smaller step starts from
            // there.
            QY_TRY(t.scroll(-step));
            t.sleep(k_scroll_wait);
            lines = std::max(1, lines / 2);
            break;
        case PushOutcome::Kind::SizeMismatch:
            return fail("the captured region changed size");
        }
    }
    return s.result_limited(k_scroll_limit);
}

}  // namespace

HelperResponse scroll_and_stitch(ScrollTarget& target, bool horizontal, ScrollShared& shared) {
    Stitcher s(horizontal ? Direction::Horizontal : Direction::Vertical);
    auto image = loop(target, s, horizontal, shared);
    // Tested before the result, so Stop wins over both a finished page and an error, and nothing
    // is saved.
    if (shared.stop.load()) return HelperResponse::Cancelled{};
    if (!image) return HelperResponse::error(image.error().to_string());
    return target.save(*image);
}

void run_scrolling_worker(const std::string& output, const core::IRect& region, bool horizontal,
                          std::shared_ptr<ScrollShared> shared) {
    auto answer = [&]() -> HelperResponse {
        std::this_thread::sleep_for(400ms);
        auto grabber = qy::capture::screen::RegionGrabber::create(region);
        if (!grabber) return shared->stop ? HelperResponse::Cancelled{} : HelperResponse::error(grabber.error().to_string());
        auto input = XTestInput::open();
        if (!input) return shared->stop ? HelperResponse::Cancelled{} : HelperResponse::error(input.error().to_string());
        const qy::core::IRect g = grabber->rect();
        // The sum is 64-bit so that a region near the integer limit can't overflow. For x 100 and
        // width 801 the centre is 500, and a scale of 1.5 makes it 750.
        std::int64_t cx = std::min<std::int64_t>(std::int64_t{g.x} + g.w / 2, std::numeric_limits<std::int32_t>::max());
        std::int64_t cy = std::min<std::int64_t>(std::int64_t{g.y} + g.h / 2, std::numeric_limits<std::int32_t>::max());
        const float scale = qy::capture::platform::global_scale();
        if (std::fabs(scale - 1.0f) >= std::numeric_limits<float>::epsilon()) {
            cx = saturate_round<std::int32_t>(static_cast<float>(cx) * scale);
            cy = saturate_round<std::int32_t>(static_cast<float>(cy) * scale);
        }
        if (auto moved = input->move_to(static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cy)); !moved)
            return shared->stop ? HelperResponse::Cancelled{} : HelperResponse::error(moved.error().to_string());
        std::this_thread::sleep_for(150ms);
        ScreenTarget target(std::move(*grabber), std::move(*input), horizontal, output, region);
        return scroll_and_stitch(target, horizontal, *shared);
    }();
    // Each path above ends here, so the window gets an answer even when the setup fails.
    std::lock_guard lock(shared->response_mutex);
    shared->response = std::move(answer);
}

}  // namespace qy::app::capture_ui::helper
