#include "app/capture/helper/recorder_workers.hpp"

#include <condition_variable>
#include <system_error>
#include <thread>

namespace qy::app::capture_ui::helper {

namespace {

// Workers alive, for the helper's wait before it exits.
struct Census {
    std::mutex mutex;
    std::condition_variable changed;
    int alive = 0;
};

Census& census() {
    static Census* c = new Census;  // outlives detached workers at exit
    return *c;
}

void enter() {
    std::lock_guard lock(census().mutex);
    ++census().alive;
}

void leave() {
    Census& c = census();
    {
        std::lock_guard lock(c.mutex);
        --c.alive;
    }
    c.changed.notify_all();
}

// Spawns the job counted as alive until it returns; the spawn's own error
// text when the system refuses a thread.
Result<void> spawn_counted(const Spawner& spawn, std::function<void()> job) {
    enter();
    try {
        spawn([job = std::move(job)] {
            job();
            leave();
        });
    } catch (const std::system_error& e) {
        leave();
        return fail("failed to spawn thread: {}", e.what());
    }
    return ok();
}

}  // namespace

void spawn_detached(std::function<void()> job) { std::thread(std::move(job)).detach(); }

Result<void> start_recorder(const PipelineStarter& starter, RecordOptions options,
                            std::shared_ptr<StartSlot> slot, const Spawner& spawn) {
    return spawn_counted(spawn, [starter, options = std::move(options), slot = std::move(slot)]() mutable {
        auto pipeline = starter(options);
        if (pipeline)
            slot->store(RecordingRun(std::move(options), std::move(*pipeline)));
        else
            slot->store(fail(std::move(pipeline).error()));
    });
}

Result<void> stop_recorder(std::unique_ptr<RecordingRun> recorder, std::shared_ptr<StopSlot> slot,
                           const Spawner& spawn) {
    // The job owns the recorder through a shared handle, so that a refused
    // spawn leaves it here to cancel.
    auto held = std::make_shared<std::unique_ptr<RecordingRun>>(std::move(recorder));
    auto spawned = spawn_counted(spawn, [held, slot = std::move(slot)] {
        auto info = (*held)->stop();
        if (info)
            slot->store(std::move(*info));
        else
            slot->store(fail(std::move(info).error()));
        held->reset();  // after the result is stored
    });
    if (!spawned && *held) (*held)->cancel();
    return spawned;
}

bool wait_for_recorder_workers(std::chrono::milliseconds timeout) {
    Census& c = census();
    std::unique_lock lock(c.mutex);
    return c.changed.wait_for(lock, timeout, [&] { return c.alive == 0; });
}

}  // namespace qy::app::capture_ui::helper
