/*
 * Runs one step capture from start to answer: it places a small window, records clicks beside it
 * and writes the pictures to a folder. run_steps starts the session and hands it to StepsApp,
 * which owns it while the window is up. Finish stops the session and sends its steps through
 * save_steps, while Cancel stops it and drops them. Either way the response goes into the slot
 * that serve_steps reads after the window has closed.
 */
#include "app/capture/helper/steps_window.hpp"

#include "app/capture/helper/session_window.hpp"
#include "capture/screen/monitors.hpp"
#include "core/export/formats.hpp"
#include "core/basics/log.hpp"
#include "app/capture/helper/picture_file.hpp"
#include "core/basics/temp_files.hpp"

#include <filesystem>

namespace qy::app::capture_ui::helper {

namespace {

constexpr std::string_view k_target = "quillotype::capture::steps";
// The position and the excluded area repeat these sizes as plain numbers: 354 is 330 plus a gap of
// 24, 338 is 330 plus 4 on each side, and 140 is 92 plus 40 above and 8 below. Change them
// together.
constexpr int k_width = 330;
constexpr int k_height = 92;

class StepsApp final : public SessionApp {
public:
    StepsApp(std::string output, std::shared_ptr<ResultSlot> result,
             std::unique_ptr<qy::capture::step_capture::StepCaptureSession> session)
        : SessionApp(std::move(result)), m_output(std::move(output)), m_session(std::move(session)) {}

    void ui(frame::Context& ctx) override {
        const std::size_t count = m_session ? m_session->step_count() : 0;
        begin_session_panel();
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + 7, at.y + 7 + 1), 6,
                                                    shell::to_imgui(k_stop_fill));
        // Drawing on the draw list takes no layout space, so this reserves the dot's place and
        // keeps the heading from covering it.
        ImGui::Dummy(ImVec2(14, 14));
        ImGui::SameLine();
        heading(fmt::format("Step Capture — {} step(s)", count).c_str(), 13);
        weak_label("Click through your workflow. Each click takes a screenshot.");
        if (m_session && m_session->start_error()) error_label(*m_session->start_error());
        const bool finish_clicked = primary_button("■ Finish", k_stop_fill);
        ImGui::SameLine();
        const bool cancel_clicked = ImGui::Button("Cancel");
        end_session_panel();

        // Clicks are acted on only after the panel is closed, so its begin and end stay paired on
        // every path.
        if (finish_clicked) {
            std::vector<qy::capture::step_capture::Step> steps;
            std::optional<std::string> start_error;
            // Taking the session out leaves m_session null, so it cannot be stopped twice if
            // another frame is drawn before the window closes. The error is copied because the
            // session is destroyed at the end of this block.
            if (auto session = std::exchange(m_session, nullptr)) {
                start_error = session->start_error();
                steps = session->stop();
            }
            // A session that never watched cannot answer "nothing clicked".
            if (steps.empty() && start_error)
                finish(ctx, HelperResponse::error(*start_error));
            else
                finish(ctx, save_steps(std::move(steps), m_output));
        } else if (cancel_clicked) {
            if (auto session = std::exchange(m_session, nullptr)) (void)session->stop();
            finish(ctx, HelperResponse::Cancelled{});
        }
        // Steps come from clicks outside this window, which give it no event to redraw on; waking
        // every 0.2 s keeps the count current.
        ctx.request_redraw_after(0.2);
    }

private:
    std::string m_output;
    // Null once Finish or Cancel has taken it.
    std::unique_ptr<qy::capture::step_capture::StepCaptureSession> m_session;
};

}  // namespace

core::IPoint steps_position(const std::optional<std::vector<qy::capture::MonitorInfo>>& monitors) {
    if (monitors)
        for (const auto& m : *monitors)
            if (m.is_primary)
                return {static_cast<int>(std::int64_t{m.x} + m.width - 354), static_cast<int>(std::int64_t{m.y} + 48)};
    // The same corner for a 1920 wide monitor at the origin: 1920 − 354 = 1566.
    return {1566, 48};
}

// For a window at (1566, 48) this starts at (1562, 8) and reaches (1900, 148), while the window
// itself ends at (1896, 140).
qy::core::IRect steps_excluded_area(core::IPoint p) {
    return {static_cast<std::int32_t>(std::int64_t{p.x} - 4), static_cast<std::int32_t>(std::int64_t{p.y} - 40),
            338, 140};
}

HelperResponse save_steps(std::vector<qy::capture::step_capture::Step> steps, const std::string& dir,
                          const std::function<std::string()>& fresh_id) {
    if (steps.empty()) return HelperResponse::Cancelled{};
    HelperResponse::Steps answer;
    std::optional<std::string> first_error;
    for (std::size_t n = 0; n < steps.size(); ++n) {
        auto& step = steps[n];
        const std::string id = fresh_id ? fresh_id() : core::fresh_uuid_hex();
        // n is the index among the steps taken, so a skipped step leaves a gap: if the second of
        // three fails, the files end in 0 and 2. It also keeps names apart when fresh_id repeats
        // itself.
        auto saved = write_picture(dir, fmt::format("step-{}-{}.png", id, n), step.image);
        if (!saved) {
            const std::string why = saved.error().to_string();
            log::warn(k_target, "skipping step {}: {}", n, why);
            if (!first_error) first_error = why;
            continue;
        }
        answer.items.push_back({std::move(*saved),
                                {static_cast<float>(step.click.first), static_cast<float>(step.click.second)},
                                std::move(step.title),
                                std::move(step.app)});
    }
    // Steps were not empty, so having no items means each write failed and first_error is set.
    if (answer.items.empty()) return HelperResponse::error("saving step: " + *first_error);
    return answer;
}

Result<void> run_steps(const std::string& output_dir, std::shared_ptr<ResultSlot> result) {
    std::optional<std::vector<qy::capture::MonitorInfo>> list;
    // A failed listing leaves the list empty, and steps_position falls back to its fixed place.
    if (auto m = qy::capture::screen::monitors()) list = std::move(*m);
    const auto position = steps_position(list);
    // Needs the position first, as the session is told at its start which area to ignore.
    auto session = qy::capture::step_capture::StepCaptureSession::start({steps_excluded_area(position)});
    // The session moves into the window's app; shared so the factory stays copyable.
    auto holder = std::make_shared<std::unique_ptr<qy::capture::step_capture::StepCaptureSession>>(
        std::move(session));
    return run_session_window(
        session_window("Quillotype Step Capture", position.x, position.y, k_width, k_height),
        [output_dir, result, holder](frame::Context&) {
            // Empties the holder, so the factory can supply the session only once.
            return std::make_unique<StepsApp>(output_dir, result, std::move(*holder));
        });
}

HelperResponse serve_steps(const std::string& output_dir) {
    auto slot = std::make_shared<ResultSlot>();
    const auto ran = run_steps(output_dir, slot);
    return answer_of(*slot, ran);
}

}  // namespace qy::app::capture_ui::helper
