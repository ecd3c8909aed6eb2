#include "app/model/services.hpp"

#include "app/shell/settings.hpp"

namespace qy::app::model {

std::chrono::steady_clock::time_point Clock::monotonic() const {
    return std::chrono::steady_clock::now();
}

HelperCaptures::HelperCaptures(capture::HelperProgram program) : m_program(std::move(program)) {}
HelperCaptures::~HelperCaptures() = default;

void HelperCaptures::attach(capture::CaptureHooks hooks) {
    m_controller = std::make_unique<capture::CaptureController>(std::move(hooks), m_program);
}
bool HelperCaptures::busy() const { return m_controller && m_controller->busy(); }
void HelperCaptures::start(const core::CapturePreset& preset, const Settings& settings) {
    if (m_controller) m_controller->start(preset, settings);
}
void HelperCaptures::spawn(capture::HelperRequest request, core::CapturePreset preset) {
    if (m_controller)
        m_controller->spawn(std::move(request),
                            std::make_unique<core::CapturePreset>(std::move(preset)),
                            std::chrono::milliseconds(0));
}
std::vector<capture::CaptureEvent> HelperCaptures::poll() {
    return m_controller ? m_controller->poll() : std::vector<capture::CaptureEvent>{};
}
bool HelperCaptures::main_hidden() const { return m_controller && m_controller->main_hidden(); }
void HelperCaptures::set_main_hidden(bool hidden) {
    if (m_controller) m_controller->set_main_hidden(hidden);
}
std::optional<core::CapturePreset> HelperCaptures::last_started() const {
    return m_controller ? m_controller->last_preset() : std::nullopt;
}

void QueuedCaptures::start(const core::CapturePreset& preset, const Settings&) {
    m_started.push_back(preset);
    m_last = preset;
    if (hides && m_hooks.hide_main_window) {
        m_hooks.hide_main_window();
        m_hidden = true;
    }
}

void QueuedCaptures::spawn(capture::HelperRequest request, core::CapturePreset) {
    m_spawned.push_back(std::move(request));
}

void QueuedCaptures::answer(capture::HelperResponse response, const core::CapturePreset& preset) {
    m_answers.push_back(
        capture::CaptureEvent{std::move(response), std::make_unique<core::CapturePreset>(preset)});
    if (m_hooks.wake) m_hooks.wake();
}

std::vector<capture::CaptureEvent> QueuedCaptures::poll() {
    auto out = std::move(m_answers);
    m_answers.clear();
    return out;
}

}  // namespace qy::app::model
