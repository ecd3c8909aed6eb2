#include "capture/video/recorder/pipeline.hpp"

#include <utility>

namespace qy::capture::video::recorder {

Pipeline::Pipeline(Pipeline&& other) noexcept
    : microphone(std::exchange(other.microphone, std::nullopt)),
      system(std::exchange(other.system, std::nullopt)),
      shared(std::move(other.shared)),
      capture(std::exchange(other.capture, std::nullopt)),
      encoder(std::exchange(other.encoder, std::nullopt)) {}

Pipeline& Pipeline::operator=(Pipeline&& other) noexcept {
    if (this != &other) {
        cancel();
        microphone = std::exchange(other.microphone, std::nullopt);
        system = std::exchange(other.system, std::nullopt);
        shared = std::move(other.shared);
        capture = std::exchange(other.capture, std::nullopt);
        encoder = std::exchange(other.encoder, std::nullopt);
    }
    return *this;
}

Pipeline::~Pipeline() { cancel(); }

void Pipeline::begin() {
    shared->begin([&](Instant at, const std::unique_lock<std::mutex>& clock_lock) {
        if (microphone) audio::set_start_time(microphone->start_time(), at, clock_lock);
        if (system) audio::set_start_time(system->start_time(), at, clock_lock);
    });
}

Result<EncodeOutput> Pipeline::join_threads() {
    if (shared) shared->stop.store(true);
    if (auto thread = std::exchange(capture, std::nullopt)) (void)thread->join();
    auto thread = std::exchange(encoder, std::nullopt);
    if (!thread) return fail("recording already finished");
    auto result = thread->join();
    if (!result) return fail("encoder thread panicked");
    return std::move(*result);
}

void Pipeline::cancel() {
    if (capture || encoder) (void)join_threads();
    if (auto mic = std::exchange(microphone, std::nullopt)) std::move(*mic).cancel();
    if (auto sys = std::exchange(system, std::nullopt)) std::move(*sys).cancel();
}

}  // namespace qy::capture::video::recorder
