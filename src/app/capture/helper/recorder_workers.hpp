#pragma once
// The recorder toolbar's two worker threads: one starts the pipeline, one
// finishes the file. Each leaves its one result in a slot of its own that the
// toolbar empties on a later frame; neither ever blocks the GUI thread.

#include "app/capture/helper/recording.hpp"
#include "core/basics/error.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace qy::app::capture_ui::helper {

// A result or its error, stored once by a worker and taken once by the
// toolbar, each under the slot's lock.
template <typename T>
class WorkerSlot {
public:
    using Value = Result<T>;
    void store(Value v) {
        std::lock_guard lock(m_mutex);
        m_value = std::move(v);
    }
    std::optional<Value> take() {
        std::lock_guard lock(m_mutex);
        std::optional<Value> out = std::move(m_value);
        m_value.reset();
        return out;
    }

private:
    std::mutex m_mutex;
    std::optional<Value> m_value;
};

using StartSlot = WorkerSlot<RecordingRun>;
using StopSlot = WorkerSlot<RecordingInfo>;

// Runs a job on a new detached thread; throws std::system_error when the
// system refuses one, as std::thread does. Tests pass their own.
using Spawner = std::function<void(std::function<void()> job)>;
void spawn_detached(std::function<void()> job);

// Starts the pipeline on its own thread; the slot then gets the run, or
// the error with its causes joined by ": ". Fails with "failed to spawn
// thread: {error}" when no thread can be made.
Result<void> start_recorder(const PipelineStarter& starter, RecordOptions options,
                            std::shared_ptr<StartSlot> slot, const Spawner& spawn = spawn_detached);
// Finishes the recording on its own thread; the slot gets the file's
// RecordingInfo or the error text, and only then is the recorder released.
// The same error when no thread can be made (the recorder is then cancelled).
Result<void> stop_recorder(std::unique_ptr<RecordingRun> recorder, std::shared_ptr<StopSlot> slot,
                           const Spawner& spawn = spawn_detached);

// Waits until no worker holds a recorder any more, at most `timeout`; false
// when one still does. The helper waits so that no file is cut short when it
// exits.
bool wait_for_recorder_workers(std::chrono::milliseconds timeout);

}  // namespace qy::app::capture_ui::helper
