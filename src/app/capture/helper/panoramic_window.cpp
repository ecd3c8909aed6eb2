/*
 * Draws a small session panel with two states, told apart by whether m_session is set: first
 * choosing a direction, then capturing until Stop or Cancel. Each frame, ui() draws the border and
 * the panel and hands the middle part to choosing() or capturing(). Cancelling and stopping both
 * end through finish(). serve_panoramic makes the result slot, shares it with the window, and
 * turns the slot and the outcome of the run into one response.
 */
#include "app/capture/helper/panoramic_window.hpp"

#include "app/capture/helper/border.hpp"
#include "app/capture/helper/placement.hpp"
#include "app/capture/helper/save_result.hpp"
#include "app/capture/helper/session_window.hpp"
#include "capture/panoramic.hpp"
#include "capture/screen/monitors.hpp"

#include <chrono>
#include <cmath>

namespace qy::app::capture_ui::helper {

namespace {

using qy::capture::scrolling::PanoramicSession;
using qy::capture::stitch::Direction;

constexpr int k_width = 300;
constexpr int k_height = 330;
constexpr const char* k_texture = "pano-preview";
// The shortest time between two previews. The panel asks for a redraw every 0.1 s, so only about
// every fourth or fifth redraw rebuilds the picture.
constexpr auto k_preview_period = std::chrono::milliseconds(400);

class PanoramicApp final : public SessionApp {
public:
    PanoramicApp(core::IRect region, std::string output, std::shared_ptr<ResultSlot> result)
        : SessionApp(std::move(result)), m_region(region), m_output(std::move(output)),
          m_last_preview(std::chrono::steady_clock::now()) {}

    void ui(frame::Context& ctx) override {
        show_border(ctx, m_region, k_border_blue);
        begin_session_panel();
        heading("Panoramic Capture");
        if (!m_session)
            choosing(ctx);
        else
            capturing(ctx);
        if (m_error) error_label(*m_error);
        end_session_panel();
        // Asks for the next frame even without input here, so the length and preview keep moving
        // while the user scrolls the content in another window.
        ctx.request_redraw_after(0.1);
    }

private:
    void choosing(frame::Context& ctx) {
        ImGui::TextWrapped("Press Start, then slowly scroll or pan the content inside the blue frame.");
        if (ImGui::Selectable("Vertical", m_direction == Direction::Vertical, 0, ImVec2(80, 0)))
            m_direction = Direction::Vertical;
        ImGui::SameLine();
        if (ImGui::Selectable("Horizontal", m_direction == Direction::Horizontal, 0, ImVec2(80, 0)))
            m_direction = Direction::Horizontal;
        const bool start = primary_button("Start", k_start_fill);
        ImGui::SameLine();
        const bool cancel = ImGui::Button("Cancel");
        if (start) {
            auto session = PanoramicSession::start(m_region, m_direction);
            // On failure m_session stays null, so the panel remains in choosing() with the error
            // below it and Start can be pressed again.
            if (session)
                m_session = std::move(*session);
            else
                m_error = chained(session.error());
        } else if (cancel) {
            finish(ctx, HelperResponse::Cancelled{});
        }
    }

    void capturing(frame::Context& ctx) {
        ImGui::Text("%llu px captured", static_cast<unsigned long long>(m_session->captured_length()));
        const auto now = std::chrono::steady_clock::now();
        if (now > m_last_preview && now - m_last_preview > k_preview_period) {
            // Set before the preview is asked for, so one that fails also waits a full period
            // instead of being retried on each redraw.
            m_last_preview = now;
            if (auto preview = m_session->preview()) set_preview_texture(ctx, k_texture, *preview);
        }
        const bool stop = primary_button("■ Stop", k_stop_fill);
        ImGui::SameLine();
        const bool cancel = ImGui::Button("Cancel");
        show_fitted_texture(ctx, k_texture);
        // Acts only after the whole panel is drawn. Both branches leave m_session null, so nothing
        // later in this frame may use it.
        if (cancel) {
            m_session->cancel();
            m_session.reset();
            finish(ctx, HelperResponse::Cancelled{});
        } else if (stop) {
            // stop() has to hand over the picture before the session is released.
            auto image = m_session->stop();
            m_session.reset();
            if (image)
                finish(ctx, save_result(*image, m_output, m_region, core::CaptureType::Panoramic));
            else
                finish(ctx, HelperResponse::error(chained(image.error())));
        }
    }

    core::IRect m_region;
    std::string m_output;
    Direction m_direction = Direction::Vertical;
    std::unique_ptr<PanoramicSession> m_session;
    std::chrono::steady_clock::time_point m_last_preview;
    std::optional<std::string> m_error;
};

}  // namespace

Result<void> run_panoramic(const core::IRect& region, const std::string& output, std::shared_ptr<ResultSlot> result) {
    std::vector<qy::capture::MonitorInfo> list;
    // A failed listing does not stop the capture: the list stays empty and placement goes on
    // without it.
    if (auto m = qy::capture::screen::monitors()) list = std::move(*m);
    const auto monitor = qy::capture::screen::monitor_at(list, region.x, region.y);
    // Placement compares logical pixels, so the overlap check must come before window_position
    // scales the spot.
    const core::Point spot =
        keep_clear(panoramic_spot(region, monitor), k_width, k_height, region, monitor, list);
    const auto [x, y] = window_position(spot, monitor);
    auto options = session_window("Quillotype Panoramic", x, y, k_width, k_height);
    // Captures by value, so the app gets its own region and path and a share of the slot, whenever
    // it is built.
    return run_session_window(options, [region, output, result](frame::Context&) {
        return std::make_unique<PanoramicApp>(region, output, result);
    });
}

HelperResponse serve_panoramic(const core::IRect& region, const std::string& output) {
    auto slot = std::make_shared<ResultSlot>();
    const auto ran = run_panoramic(region, output, slot);
    return answer_of(*slot, ran);
}

}  // namespace qy::app::capture_ui::helper
