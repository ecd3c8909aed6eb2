/*
 * Runs a small session window whose remaining time is worked out afresh in each frame from a
 * steady clock, not counted down in steps, so late frames do not lengthen the wait. The window's
 * answer travels through a shared slot: serve_countdown creates it, the window is given it, and
 * the answer is read from it once the window's run has returned.
 */
#include "app/capture/helper/countdown.hpp"

#include "app/capture/helper/session_window.hpp"
#include "app/shell/icons.hpp"
#include "app/shell/palette.hpp"
#include "capture/screen/monitors.hpp"
#include "core/basics/numeric.hpp"

#include <chrono>
#include <cmath>
#include <string>

namespace qy::app::capture_ui::helper {

namespace {

constexpr int k_width = 180;
constexpr int k_height = 64;

class CountdownApp final : public SessionApp {
public:
    CountdownApp(std::uint32_t secs, std::shared_ptr<ResultSlot> result)
        : SessionApp(std::move(result)), m_secs(secs), m_started(std::chrono::steady_clock::now()) {}

    void ui(frame::Context& ctx) override {
        auto elapsed = std::chrono::steady_clock::now() - m_started;
        if (elapsed < std::chrono::steady_clock::duration::zero()) elapsed = {};
        const float remaining =
            static_cast<float>(m_secs) - std::chrono::duration<float>(elapsed).count();
        // There is no return here: the rest of the frame is still drawn, so the panel's begin and
        // end stay paired.
        if (remaining <= 0) finish(ctx, HelperResponse::Done{});

        begin_session_panel();
        const ImVec2 at = ImGui::GetCursorScreenPos();
        shell::DrawListPainter painter(ImGui::GetWindowDrawList());
        shell::paint(painter, at.x, at.y, 22, 22, static_cast<shell::Icon>(49), shell::k_white);
        ImGui::Dummy(ImVec2(22, 22));
        ImGui::SameLine(0, 6);
        ImGui::PushFont(shell::font({30, shell::Family::Proportional}));
        ImGui::PushStyleColor(ImGuiCol_Text, shell::to_imgui(shell::k_white));
        ImGui::TextUnformatted(std::to_string(countdown_label(remaining)).c_str());
        ImGui::PopStyleColor();
        ImGui::PopFont();
        ImGui::SameLine();
        if (ImGui::Button("Cancel")) finish(ctx, HelperResponse::Cancelled{});
        end_session_panel();
        // Asks for the next frame even without input; otherwise the number would stand still and
        // the end would pass unnoticed.
        ctx.request_redraw_after(0.1);
    }

private:
    std::uint32_t m_secs;
    std::chrono::steady_clock::time_point m_started;
};

}  // namespace

// On a 1920 by 1080 primary monitor at (0, 0) this gives 1920 - 204 = 1716 and 1080 - 136 = 944,
// the same as the fallback. 204 and 136 already contain the window's own 180 by 64, so they must
// change with it.
core::IPoint countdown_position(const std::optional<std::vector<qy::capture::MonitorInfo>>& monitors) {
    if (monitors)
        for (const auto& m : *monitors)
            if (m.is_primary)
                return {static_cast<int>(std::int64_t{m.x} + m.width - 204),
                        static_cast<int>(std::int64_t{m.y} + m.height - 136)};
    return {1716, 944};
}

std::uint32_t countdown_label(float remaining) {
    // Written as a negation so that NaN also gives 0. Above 0, 2.1 seconds left shows as 3.
    if (!(remaining > 0)) return 0;
    return saturate_cast<std::uint32_t>(std::ceil(remaining));
}

Result<void> run_countdown(std::uint32_t secs, std::shared_ptr<ResultSlot> result) {
    std::optional<std::vector<qy::capture::MonitorInfo>> list;
    // A failed monitor query is not an error: the list stays empty and the fixed position is used.
    if (auto m = qy::capture::screen::monitors()) list = std::move(*m);
    const auto [x, y] = countdown_position(list);
    return run_session_window(session_window("Quillotype Countdown", x, y, k_width, k_height),
                              [secs, result](frame::Context&) {
                                  return std::make_unique<CountdownApp>(secs, result);
                              });
}

HelperResponse serve_countdown(std::uint32_t secs) {
    auto slot = std::make_shared<ResultSlot>();
    const auto ran = run_countdown(secs, slot);
    return answer_of(*slot, ran);
}

}  // namespace qy::app::capture_ui::helper
