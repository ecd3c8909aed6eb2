/*
 * Keeps the worker count and the thread-start failure log behind the spawn_job templates.
 */
#include "app/model/spawn_job.hpp"

#include "core/basics/log.hpp"

namespace qy::app::model {

void log_no_thread(std::string_view what, const std::system_error& error) {
    log::error("quillotype::app", "{}: no thread could be started: {}", what, error.what());
}

std::atomic<int>& detail::running_jobs() {
    // Static because detached workers keep a reference and decrement it after the spawning call
    // has returned.
    static std::atomic<int> running{0};
    return running;
}

}  // namespace qy::app::model
