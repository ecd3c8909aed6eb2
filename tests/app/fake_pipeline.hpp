#pragma once
// A recording pipeline that records nothing: it keeps the clock, pause and
// the self-stop flag as a real one does, starts and stops when the test lets
// it (or after a set time), and counts what was done to it. Its start and
// stop run on the toolbar's real worker threads.

#include "app/capture/helper/recording.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace qy::app::capture_ui::helper::test {

struct FakeRecording {
    using Clock = std::chrono::steady_clock;

    // What the next starts and stops do.
    std::mutex mutex;
    std::optional<std::string> start_error;  // fail with this, under a context phrase
    std::chrono::milliseconds start_delay{0};
    std::chrono::milliseconds stop_delay{0};
    std::optional<std::string> stop_error;
    std::optional<std::string> last_error;
    // While set, a start, a stop or a pipeline's destructor waits until
    // the test lets go of it, so a test sees the worker busy for certain.
    bool hold_start = false, hold_stop = false, hold_release = false;
    std::condition_variable holds_changed;

    std::atomic<int> starts{0}, cancels{0}, stops{0}, releases{0}, pauses{0}, resumes{0};
    std::atomic<int> marks_calls{0}, marks_given{0};
    std::atomic<bool> finish_now{false};
    std::optional<RecordOptions> last_options;

    void let_go(bool FakeRecording::*hold) {
        {
            std::lock_guard lock(mutex);
            this->*hold = false;
        }
        holds_changed.notify_all();
    }
    void open_release() { let_go(&FakeRecording::hold_release); }
    void let_all_go() {
        for (auto hold : {&FakeRecording::hold_start, &FakeRecording::hold_stop, &FakeRecording::hold_release})
            let_go(hold);
    }
    void wait_while(std::unique_lock<std::mutex>& lock, bool FakeRecording::*hold) {
        holds_changed.wait(lock, [&] { return !(this->*hold); });
    }
};

class FakePipeline final : public PipelineControls {
public:
    FakePipeline(std::shared_ptr<FakeRecording> rec, RecordOptions options)
        : m_rec(std::move(rec)), m_options(std::move(options)), m_started(FakeRecording::Clock::now()) {}
    ~FakePipeline() override {
        std::unique_lock lock(m_rec->mutex);
        m_rec->wait_while(lock, &FakeRecording::hold_release);
        ++m_rec->releases;
    }

    Clock clock() override {
        std::lock_guard lock(m_mutex);
        return {to_duration(elapsed_locked()), m_paused_at.has_value()};
    }
    void pause() override {
        std::lock_guard lock(m_mutex);
        if (!m_paused_at) m_paused_at = FakeRecording::Clock::now();
        ++m_rec->pauses;
    }
    void resume() override {
        std::lock_guard lock(m_mutex);
        if (m_paused_at) m_paused_total += FakeRecording::Clock::now() - *std::exchange(m_paused_at, std::nullopt);
        ++m_rec->resumes;
    }
    bool is_finished() override {
        if (m_rec->finish_now) return true;
        if (!m_options.max_duration) return false;
        std::lock_guard lock(m_mutex);
        return elapsed_locked() >= *m_options.max_duration;
    }
    std::optional<std::string> last_error() override {
        std::lock_guard lock(m_rec->mutex);
        return m_rec->last_error;
    }
    void set_screen_marks(std::span<const ScreenMark> marks) override {
        ++m_rec->marks_calls;
        m_rec->marks_given += static_cast<int>(marks.size());
    }
    void cancel() override { ++m_rec->cancels; }
    Result<RecordingInfo> stop() override {
        std::chrono::milliseconds delay;
        std::optional<std::string> error;
        {
            std::unique_lock lock(m_rec->mutex);
            m_rec->wait_while(lock, &FakeRecording::hold_stop);
            delay = m_rec->stop_delay;
            error = m_rec->stop_error;
        }
        // A pipeline that stopped itself at the limit recorded no further.
        Duration length = clock().elapsed;
        if (m_options.max_duration && length > *m_options.max_duration) length = *m_options.max_duration;
        std::this_thread::sleep_for(delay);  // the test double's pacing: a slow stop
        ++m_rec->stops;
        if (error) return fail("{}", *error);
        RecordingInfo info;
        info.path = m_options.output;
        info.duration = length;
        info.width = m_options.region.w;
        info.height = m_options.region.h;
        return info;
    }

private:
    FakeRecording::Clock::duration elapsed_locked() const {
        const auto end = m_paused_at.value_or(FakeRecording::Clock::now());
        return end - m_started - m_paused_total;
    }
    static Duration to_duration(FakeRecording::Clock::duration d) {
        return d.count() <= 0 ? Duration{0} : std::chrono::duration_cast<Duration>(d);
    }

    std::shared_ptr<FakeRecording> m_rec;
    RecordOptions m_options;
    std::mutex m_mutex;
    FakeRecording::Clock::time_point m_started;
    FakeRecording::Clock::duration m_paused_total{};
    std::optional<FakeRecording::Clock::time_point> m_paused_at;
};

inline PipelineStarter fake_starter(std::shared_ptr<FakeRecording> rec) {
    return [rec](const RecordOptions& options) -> Result<std::unique_ptr<PipelineControls>> {
        std::chrono::milliseconds delay;
        std::optional<std::string> error;
        {
            std::unique_lock lock(rec->mutex);
            rec->wait_while(lock, &FakeRecording::hold_start);
            delay = rec->start_delay;
            error = rec->start_error;
            rec->last_options = options;
        }
        std::this_thread::sleep_for(delay);  // the test double's pacing: a slow start
        ++rec->starts;
        if (error) {
            Error e = qy::error("{}", *error);
            e.context("opening the microphone");
            return fail(std::move(e));
        }
        return std::unique_ptr<PipelineControls>(std::make_unique<FakePipeline>(rec, options));
    };
}

}  // namespace qy::app::capture_ui::helper::test
