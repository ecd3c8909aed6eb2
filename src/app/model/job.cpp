#include "app/model/job.hpp"

#include "core/basics/channel.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

namespace qy::app::model {

Job::Job() = default;
Job::Job(const Job&) = default;
Job::Job(Job&&) noexcept = default;
Job& Job::operator=(const Job&) = default;
Job& Job::operator=(Job&&) noexcept = default;
Job::~Job() = default;

struct JobChannel::Sender::Shared {
    explicit Shared(std::pair<core::Sender<Job>, core::Receiver<Job>> channel)
        : tx(std::move(channel.first)), rx(std::move(channel.second)) {}
    core::Sender<Job> tx;
    // Only the GUI thread touches the receiver; the channel's closing
    // drops it, so later sends learn that nobody listens.
    std::optional<core::Receiver<Job>> rx;
    std::mutex wake_mutex;
    std::function<void()> wake;
};

bool JobChannel::Sender::send(Job job) const {
    if (!m_shared->tx.send(std::move(job))) return false;
    // The wake-up runs under its lock, so it never outlives the frame that
    // the closing receiver detaches.
    std::lock_guard lock(m_shared->wake_mutex);
    if (m_shared->wake) m_shared->wake();
    return true;
}

void JobChannel::Sender::set_wake(std::function<void()> wake) const {
    std::lock_guard lock(m_shared->wake_mutex);
    m_shared->wake = std::move(wake);
}

JobChannel::JobChannel() : m_shared(std::make_shared<Sender::Shared>(core::make_channel<Job>())) {}

JobChannel::~JobChannel() {
    std::lock_guard lock(m_shared->wake_mutex);
    m_shared->rx.reset();
    m_shared->wake = nullptr;
}

std::vector<Job> JobChannel::drain() { return m_shared->rx->drain(); }

std::vector<Job> JobChannel::drain_within(double seconds) {
    std::vector<Job> out = drain();
    if (!out.empty()) return out;
    // The channel holds a sender of its own, so this waits out the time.
    if (auto first = m_shared->rx->recv_for(std::chrono::duration<double>(seconds)))
        out.push_back(std::move(*first));
    for (auto& job : drain()) out.push_back(std::move(job));
    return out;
}

std::function<void(const Result<std::string>&)> send_video_saved(JobChannel::Sender jobs) {
    return [jobs = std::move(jobs)](const Result<std::string>& result) {
        (void)jobs.send(job::VideoSaved{result});
    };
}

}  // namespace qy::app::model
