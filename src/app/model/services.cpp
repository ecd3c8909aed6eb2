/*
 * Holds the out-of-line parts of the service types: the steady clock read, a capture controller
 * that runs nothing, and the copy and move operations of the service bundle. In the controller,
 * start and spawn append to records that the caller reads back, while answers go the other way,
 * queued by answer and drained by poll.
 */
#include "app/model/services.hpp"

#include "app/shell/settings.hpp"

namespace qy::app::model {

std::chrono::steady_clock::time_point Clock::monotonic() const {
    return std::chrono::steady_clock::now();
}

QueuedCaptures::QueuedCaptures() = default;
QueuedCaptures::~QueuedCaptures() = default;

void QueuedCaptures::start(const core::CapturePreset& preset, const shell::Settings&) {
    m_started.push_back(preset);
    m_last = preset;
    if (hides && m_hooks.hide_main_window) {
        m_hooks.hide_main_window();
        m_hidden = true;
    }
}

void QueuedCaptures::spawn(capture_ui::HelperRequest request, core::CapturePreset) {
    m_spawned.push_back(std::move(request));
}

void QueuedCaptures::answer(capture_ui::HelperResponse response, const core::CapturePreset& preset) {
    // The event owns its own copy of the preset and is queued before the wake hook runs, so a poll
    // it causes finds the answer.
    m_answers.push_back(
        capture_ui::CaptureEvent{std::move(response), std::make_unique<core::CapturePreset>(preset)});
    if (m_hooks.wake) m_hooks.wake();
}

std::vector<capture_ui::CaptureEvent> QueuedCaptures::poll() {
    auto out = std::move(m_answers);
    // A moved-from vector has no guaranteed content, so it is cleared explicitly before the next
    // answer is queued.
    m_answers.clear();
    return out;
}

Services::Services() = default;
Services::Services(const Services&) = default;
Services::Services(Services&&) noexcept = default;
Services& Services::operator=(const Services&) = default;
Services& Services::operator=(Services&&) noexcept = default;
Services::~Services() = default;

}  // namespace qy::app::model
