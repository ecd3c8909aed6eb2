#pragma once
// The one way the model starts a worker: a detached thread of its own (the
// worker answers through the job channel). A thread that cannot start (the
// system is out of threads or memory) is logged and reported instead of
// ending the program: the caller hears false, or the failure it asked for
// arrives through the channel as the worker's own answer would.

#include "app/model/job.hpp"

#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace qy::app::model {

// Logs that no thread could be started for `what`.
void log_no_thread(std::string_view what, const std::system_error& error);

// Starts `work` on a detached thread; false (logged) when none could start.
// An lvalue `work` is copied, so the caller may still run it itself.
template <class F>
[[nodiscard]] bool spawn_job(std::string_view what, F&& work) {
    try {
        std::thread(std::forward<F>(work)).detach();
        return true;
    } catch (const std::system_error& e) {
        log_no_thread(what, e);
        return false;
    }
}

// As above; when no thread could start, `failed` is sent on `tx` instead,
// so the part waiting for the worker's answer gets a failure.
template <class F>
bool spawn_job(std::string_view what, const JobChannel::Sender& tx, Job failed, F&& work) {
    if (spawn_job(what, std::forward<F>(work))) return true;
    (void)tx.send(std::move(failed));
    return false;
}

}  // namespace qy::app::model
