/*
 * Supplies the default clock, which reads GUI time from the frame and monotonic time from the
 * steady clock, and a capture controller that only logs and records requests.
 */
#include "app/application/services.hpp"

#include "app/frame/frame.hpp"
#include "core/log.hpp"

namespace qy::app::application {

double Clock::gui_time(frame::Context& context) const { return context.time(); }

std::chrono::steady_clock::time_point Clock::monotonic() const {
    return std::chrono::steady_clock::now();
}

void QueuedCaptures::start(const core::CapturePreset& preset, const Settings&) {
    log::info("quillotype::capture", "capture \"{}\" requested; capturing is not built yet",
              preset.name);
    // Both members hold copies, so later changes to the caller's preset do not reach them.
    m_started.push_back(preset);
    m_last = preset;
}

}  // namespace qy::app::application
