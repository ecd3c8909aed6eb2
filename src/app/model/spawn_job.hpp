#pragma once
// The one way the model starts a worker: a detached thread of its own (the
// worker answers through the job channel). A thread that cannot start (the
// system is out of threads or memory) is logged and reported instead of
// ending the program: the caller hears false, or the failure it asked for
// arrives through the channel as the worker's own answer would.

#include "app/model/job.hpp"

#include <atomic>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace qy::app::model {

// Logs that no thread could be started for `what`.
void log_no_thread(std::string_view what, const std::system_error& error);

namespace detail {
std::atomic<int>& running_jobs();
}  // namespace detail

// How many workers started by spawn_job are still running: a test that
// changes the process environment (setenv) between runs waits for none,
// since a worker may be reading it.
inline int running_jobs() { return detail::running_jobs().load(std::memory_order_acquire); }

// Starts `work` on a detached thread; false (logged) when none could start.
// An lvalue `work` is copied, so the caller may still run it itself.
template <class F>
[[nodiscard]] bool spawn_job(std::string_view what, F&& work) {
    std::atomic<int>& running = detail::running_jobs();
    running.fetch_add(1, std::memory_order_acq_rel);
    try {
        std::thread([work = std::forward<F>(work), &running]() mutable {
            work();
            running.fetch_sub(1, std::memory_order_acq_rel);
        }).detach();
        return true;
    } catch (const std::system_error& e) {
        running.fetch_sub(1, std::memory_order_acq_rel);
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
