#include "app/model/job.hpp"

#include <chrono>
#include <condition_variable>

namespace qy::app::model {

Job::Job() = default;
Job::Job(const Job&) = default;
Job::Job(Job&&) noexcept = default;
Job& Job::operator=(const Job&) = default;
Job& Job::operator=(Job&&) noexcept = default;
Job::~Job() = default;

struct JobChannel::Sender::Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Job> queue;
    bool closed = false;
    std::function<void()> wake;
};

bool JobChannel::Sender::send(Job job) const {
    {
        // The wake-up runs under the lock, so it never outlives the frame
        // that the closing receiver detaches.
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->closed) return false;
        m_shared->queue.push_back(std::move(job));
        if (m_shared->wake) m_shared->wake();
    }
    m_shared->ready.notify_all();
    return true;
}

void JobChannel::Sender::set_wake(std::function<void()> wake) const {
    std::lock_guard lock(m_shared->mutex);
    m_shared->wake = std::move(wake);
}

JobChannel::JobChannel() : m_shared(std::make_shared<Sender::Shared>()) {}

JobChannel::~JobChannel() {
    std::lock_guard lock(m_shared->mutex);
    m_shared->closed = true;
    m_shared->queue.clear();
    m_shared->wake = nullptr;
}

std::vector<Job> JobChannel::drain() {
    std::lock_guard lock(m_shared->mutex);
    std::vector<Job> out(std::make_move_iterator(m_shared->queue.begin()),
                         std::make_move_iterator(m_shared->queue.end()));
    m_shared->queue.clear();
    return out;
}

bool JobChannel::wait(double seconds) {
    std::unique_lock lock(m_shared->mutex);
    return m_shared->ready.wait_for(lock, std::chrono::duration<double>(seconds),
                                    [&] { return !m_shared->queue.empty(); });
}

std::function<void(const Result<std::string>&)> send_video_saved(JobChannel::Sender jobs) {
    return [jobs = std::move(jobs)](const Result<std::string>& result) {
        job::VideoSaved saved;
        if (result)
            saved.result = *result;
        else
            saved.result = Failed{result.error().to_string()};
        (void)jobs.send(std::move(saved));
    };
}

}  // namespace qy::app::model
