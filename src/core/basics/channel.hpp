#pragma once
// A queue between threads: any number of senders, one receiver, unbounded
// or holding at most a given number of values (a send then waits for room).
// The receiver can tell when every sender is gone, and a sender whose
// receiver is gone drops what it sends (it learns so from send()).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace qy::core {

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;  // a value came or the last sender left
    std::condition_variable room;   // a value left or the receiver did
    std::deque<T> queue;
    std::size_t capacity = std::numeric_limits<std::size_t>::max();
    std::size_t senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
public:
    Sender(const Sender& other) : m_state(other.m_state) { attach(); }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(m_state, other.m_state);
        return *this;
    }
    ~Sender() { detach(); }

    // Queues `value`, first waiting while a bounded channel is full; false
    // (and the value is dropped) when the receiver is gone, also while
    // waiting.
    bool send(T value) const {
        {
            std::unique_lock lock(m_state->mutex);
            m_state->room.wait(lock, [&] {
                return !m_state->receiver_alive || m_state->queue.size() < m_state->capacity;
            });
            if (!m_state->receiver_alive) return false;
            m_state->queue.push_back(std::move(value));
        }
        m_state->ready.notify_one();
        return true;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {
        attach();
    }
    void attach() {
        std::lock_guard lock(m_state->mutex);
        ++m_state->senders;
    }
    void detach() {
        if (!m_state) return;
        {
            std::lock_guard lock(m_state->mutex);
            --m_state->senders;
        }
        m_state->ready.notify_all();
    }

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <class T>
class Receiver {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
        if (!m_state) return;
        std::deque<T> left;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->receiver_alive = false;
            left.swap(m_state->queue);
        }
        m_state->room.notify_all();
    }

    // Everything waiting now, in the order it was sent; never blocks.
    std::vector<T> drain() {
        std::vector<T> out;
        std::lock_guard lock(m_state->mutex);
        out.reserve(m_state->queue.size());
        for (auto& v : m_state->queue) out.push_back(std::move(v));
        m_state->queue.clear();
        m_state->room.notify_all();
        return out;
    }

    // The next value, waiting for one; empty once the queue is empty and
    // every sender is gone.
    std::optional<T> recv() {
        std::unique_lock lock(m_state->mutex);
        m_state->ready.wait(lock, [&] { return !m_state->queue.empty() || m_state->senders == 0; });
        return pop(lock);
    }

    // As recv(), waiting at most `timeout`; empty as well when it passes
    // (disconnected() tells the two apart).
    template <class Rep, class Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(m_state->mutex);
        m_state->ready.wait_for(lock, timeout,
                                [&] { return !m_state->queue.empty() || m_state->senders == 0; });
        return pop(lock);
    }

    // Whether no sender is left (values may still be queued).
    bool disconnected() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->senders == 0;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}

    std::optional<T> pop(std::unique_lock<std::mutex>& lock) {
        if (m_state->queue.empty()) return std::nullopt;
        T v = std::move(m_state->queue.front());
        m_state->queue.pop_front();
        lock.unlock();
        m_state->room.notify_one();
        return v;
    }

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

// A channel holding at most `capacity` values (at least 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>();
    state->capacity = capacity == 0 ? 1 : capacity;
    Sender<T> tx(state);
    Receiver<T> rx(std::move(state));
    return {std::move(tx), std::move(rx)};
}

// A channel holding any number of values.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    return make_channel<T>(std::numeric_limits<std::size_t>::max());
}

}  // namespace qy::core
