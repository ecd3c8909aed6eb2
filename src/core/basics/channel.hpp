#pragma once
// An unbounded queue between threads: any number of senders, one receiver.
// The receiver can tell when every sender is gone, and a sender whose
// receiver is gone drops what it sends (it learns so from send()).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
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
    std::condition_variable ready;
    std::deque<T> queue;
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

    // Queues `value`; false (and the value is dropped) when the receiver is
    // gone.
    bool send(T value) const {
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->receiver_alive) return false;
            m_state->queue.push_back(std::move(value));
        }
        m_state->ready.notify_one();
        return true;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();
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
        std::lock_guard lock(m_state->mutex);
        m_state->receiver_alive = false;
        m_state->queue.clear();
    }

    // Everything waiting now, in the order it was sent; never blocks.
    std::vector<T> drain() {
        std::vector<T> out;
        std::lock_guard lock(m_state->mutex);
        out.reserve(m_state->queue.size());
        for (auto& v : m_state->queue) out.push_back(std::move(v));
        m_state->queue.clear();
        return out;
    }

    // The next value, waiting for one; empty once the queue is empty and
    // every sender is gone.
    std::optional<T> recv() {
        std::unique_lock lock(m_state->mutex);
        m_state->ready.wait(lock, [&] { return !m_state->queue.empty() || m_state->senders == 0; });
        if (m_state->queue.empty()) return std::nullopt;
        T v = std::move(m_state->queue.front());
        m_state->queue.pop_front();
        return v;
    }

    // As recv(), waiting at most `timeout`; empty as well when it passes
    // (disconnected() tells the two apart).
    template <class Rep, class Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(m_state->mutex);
        m_state->ready.wait_for(lock, timeout,
                                [&] { return !m_state->queue.empty() || m_state->senders == 0; });
        if (m_state->queue.empty()) return std::nullopt;
        T v = std::move(m_state->queue.front());
        m_state->queue.pop_front();
        return v;
    }

    // Whether no sender is left (values may still be queued).
    bool disconnected() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->senders == 0;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    Sender<T> tx(state);
    Receiver<T> rx(std::move(state));
    return {std::move(tx), std::move(rx)};
}

}  // namespace qy::core
