#pragma once
// A named thread whose result (or whether it threw) is collected by joining
// it: the recording's threads as the pipeline holds them.

#include "core/basics/error.hpp"
#include "core/basics/log.hpp"

#include <pthread.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace qy::capture::video::recorder {

inline constexpr std::string_view k_log_target = "qy_capture::video::recorder";

// What a thread that returns nothing gives its joiner.
struct Done {};

template <class T>
class JoinHandle {
public:
    // Starts `body` on a thread named `name` (at most 15 bytes). Fails
    // with the system's reason when no thread can be made.
    template <class F>
    static Result<JoinHandle> spawn(const char* name, F&& body) {
        auto slot = std::make_shared<std::optional<T>>();
        try {
            std::thread thread([name, slot, body = std::forward<F>(body)]() mutable {
                pthread_setname_np(pthread_self(), name);
                try {
                    if constexpr (std::is_same_v<T, Done>) {
                        body();
                        slot->emplace();
                    } else {
                        slot->emplace(body());
                    }
                } catch (const std::exception& e) {
                    // Left empty: the joiner reports that the thread failed.
                    log::warn(k_log_target, "{} thread failed: {}", name, e.what());
                } catch (...) {
                    log::warn(k_log_target, "{} thread failed", name);
                }
            });
            return JoinHandle(std::move(thread), std::move(slot));
        } catch (const std::system_error& e) {
            return fail("{}", e.what());
        }
    }

    JoinHandle(JoinHandle&&) noexcept = default;
    JoinHandle& operator=(JoinHandle&& other) noexcept {
        if (this != &other) {
            (void)join();
            m_thread = std::move(other.m_thread);
            m_slot = std::move(other.m_slot);
        }
        return *this;
    }
    // A handle dropped unjoined waits for its thread rather than leave it
    // running on state that is about to go.
    ~JoinHandle() { (void)join(); }

    // Waits for the thread: its result, or nothing when it threw.
    std::optional<T> join() {
        if (!m_thread.joinable()) return std::nullopt;
        m_thread.join();
        return std::move(*m_slot);
    }

private:
    JoinHandle(std::thread thread, std::shared_ptr<std::optional<T>> slot)
        : m_thread(std::move(thread)), m_slot(std::move(slot)) {}

    std::thread m_thread;
    std::shared_ptr<std::optional<T>> m_slot;
};

}  // namespace qy::capture::video::recorder
