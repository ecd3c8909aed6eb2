/*
 * Runs a scrolling capture as two sides that meet in one ScrollShared: a detached worker thread
 * scrolls and stitches, while the window's ui takes, once a frame, whatever preview or answer the
 * worker has left. Stop travels the other way, as a flag the worker looks at. The worker's answer
 * is handed to finish, and serve_scrolling reads the outcome from the result slot once
 * run_scrolling has returned.
 */
#include "app/capture/helper/scrolling_window.hpp"

#include "app/capture/helper/border.hpp"
#include "app/capture/helper/placement.hpp"
#include "app/capture/helper/scrolling_worker.hpp"
#include "app/capture/helper/session_window.hpp"
#include "app/shell/palette.hpp"
#include "capture/screen/monitors.hpp"

#include <cmath>
#include <system_error>
#include <thread>

namespace qy::app::capture_ui::helper {

namespace {

constexpr int k_width = 260;
constexpr int k_height = 300;
constexpr const char* k_texture = "scroll-preview";

class ScrollingApp final : public SessionApp {
public:
    ScrollingApp(core::IRect region, std::shared_ptr<ScrollShared> shared, std::shared_ptr<ResultSlot> result)
        : SessionApp(std::move(result)), m_region(region), m_shared(std::move(shared)) {}

    void ui(frame::Context& ctx) override {
        std::optional<HelperResponse> answer;
        {
            // The exchange empties the slot under the lock, so an answer is handed on once, and
            // finish runs after the lock is released.
            std::lock_guard lock(m_shared->response_mutex);
            answer = std::exchange(m_shared->response, std::nullopt);
        }
        if (answer) finish(ctx, std::move(*answer));
        show_border(ctx, m_region, k_border_blue);
        begin_session_panel();
        spinner(ctx);
        ImGui::SameLine();
        heading("Scrolling capture…", 13);
        weak_label("Don't move the mouse until it finishes.");
        // Only raises the flag: the window stays until the worker has stored its answer.
        if (ImGui::Button("Stop")) m_shared->stop = true;
        std::optional<core::RgbaImage> preview;
        {
            std::lock_guard lock(m_shared->preview_mutex);
            preview = std::exchange(m_shared->preview, std::nullopt);
        }
        if (preview) set_preview_texture(ctx, k_texture, *preview);
        show_fitted_texture(ctx, k_texture);
        end_session_panel();
        // The worker doesn't wake the window, so without this timer a preview or answer could wait
        // until some input causes a frame.
        ctx.request_redraw_after(0.1);
    }

private:
    static void spinner(frame::Context& ctx) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // Six radians a second is about one turn a second; the arc covers 4.2 of the circle's 6.28
        // radians, and the gap makes the turning visible.
        const float r = 6, t = static_cast<float>(ctx.time()) * 6.0f;
        ImGui::GetWindowDrawList()->PathArcTo(ImVec2(at.x + 7, at.y + 8), r, t, t + 4.2f, 16);
        ImGui::GetWindowDrawList()->PathStroke(shell::to_imgui(shell::k_white), 0, 2);
        ImGui::Dummy(ImVec2(14, 14));
    }

    core::IRect m_region;
    std::shared_ptr<ScrollShared> m_shared;
};

}  // namespace

Result<void> run_scrolling(const core::IRect& region, const std::string& output, bool horizontal,
                           std::shared_ptr<ResultSlot> result) {
    std::vector<qy::capture::MonitorInfo> list;
    if (auto m = qy::capture::screen::monitors()) list = std::move(*m);
    const auto monitor = qy::capture::screen::monitor_at(list, region.x, region.y);
    const core::Point spot =
        keep_clear(scrolling_spot(region, monitor), k_width, k_height, region, monitor, list);
    // Owned by both sides, because the detached thread may outlive this function and the window.
    auto shared = std::make_shared<ScrollShared>();
    try {
        std::thread([output, region, horizontal, shared] {
            run_scrolling_worker(output, region, horizontal, shared);
        }).detach();
    } catch (const std::system_error& e) {
        // Answered, not fatal: the application shows it like any failure.
        result->offer(HelperResponse::error(fmt::format("failed to spawn thread: {}", e.what())));
        // Success here means only that the slot holds an answer; no window is opened.
        return {};
    }
    const auto [x, y] = window_position(spot, monitor);
    auto options = session_window("Quillotype Scrolling Capture", x, y, k_width, k_height);
    return run_session_window(options, [region, shared, result](frame::Context&) {
        return std::make_unique<ScrollingApp>(region, shared, result);
    });
}

HelperResponse serve_scrolling(const core::IRect& region, const std::string& output, bool horizontal) {
    auto slot = std::make_shared<ResultSlot>();
    const auto ran = run_scrolling(region, output, horizontal, slot);
    return answer_of(*slot, ran);
}

}  // namespace qy::app::capture_ui::helper
