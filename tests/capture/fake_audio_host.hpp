/*
 * Answers device queries from plain fields and lets a test play the part of the sound device.
 * Building a stream stores its data callback in the host, starting it sets the running flag, and
 * from then on feed() passes samples to the callback; destroying the stream clears both. Host and
 * stream share this state under one mutex. The stream refers back to the host, so the host must
 * outlive it.
 */
#pragma once
// An audio host for tests: devices, defaults and configurations as the test
// sets them, and streams the test feeds samples into by hand.

#include "capture/video/audio/host.hpp"

#include <condition_variable>
#include <functional>
#include <cstring>
#include <map>
#include <mutex>

namespace qy::capture::test {

namespace audio = qy::capture::video::audio;

// There is one callback and one running flag for the whole host, so it models a single stream at a
// time. Fields such as list and config_error are read without the lock; set them before another
// thread uses the host.
class FakeAudioHost : public audio::Host {
public:
    std::vector<audio::DeviceInfo> list;
    std::optional<std::string> list_error;
    std::optional<audio::DeviceInfo> input;
    std::optional<audio::DeviceInfo> output;
    audio::StreamConfig config{2, 48000, audio::SampleFormat::I16};
    // Each one makes its own step fail before that step changes anything: a failed configuration
    // query, for example, does not record the device name.
    std::optional<std::string> config_error, open_error, start_error;
    // While set, start() waits until release().
    bool hold_start = false;
    // Run by start() once the stream runs: the device delivering during setup.
    std::function<void(const audio::DataCallback&)> on_start;

    Result<std::vector<audio::DeviceInfo>> devices() override {
        if (list_error) return fail("{}", *list_error);
        return list;
    }
    std::optional<audio::DeviceInfo> default_input() override { return input; }
    std::optional<audio::DeviceInfo> default_output() override { return output; }
    Result<audio::StreamConfig> default_input_config(const audio::DeviceInfo& d) override {
        if (config_error) return fail("{}", *config_error);
        std::lock_guard lock(m_mutex);
        // Keeps the device whose configuration was asked for last, for opened_name().
        opened = d.name;
        return config;
    }
    Result<std::unique_ptr<audio::InputStream>> build_input_stream(const audio::DeviceInfo&,
                                                                   const audio::StreamConfig&,
                                                                   audio::DataCallback data,
                                                                   audio::ErrorCallback) override {
        if (open_error) return fail("{}", *open_error);
        std::lock_guard lock(m_mutex);
        m_data = std::move(data);
        return std::unique_ptr<audio::InputStream>(std::make_unique<Stream>(*this));
    }

    // Hands samples to the running stream's callback; false without one.
    template <class S>
    bool feed(const std::vector<S>& samples) {
        // The lock is held while the callback runs, so the stream cannot be destroyed halfway
        // through a delivery. The callback must not call the host's locking methods or destroy the
        // stream, as the mutex is not recursive.
        std::lock_guard lock(m_mutex);
        if (!m_data || !m_started) return false;
        // The bytes are a view of the caller's vector, valid only during the call. Three 16-bit
        // samples arrive as 6 bytes.
        m_data({reinterpret_cast<const std::byte*>(samples.data()), samples.size() * sizeof(S)});
        return true;
    }
    bool started() {
        std::lock_guard lock(m_mutex);
        return m_started;
    }
    void release() {
        std::lock_guard lock(m_mutex);
        hold_start = false;
        m_cv.notify_all();
    }
    std::string opened_name() {
        std::lock_guard lock(m_mutex);
        return opened;
    }

private:
    struct Stream : audio::InputStream {
        explicit Stream(FakeAudioHost& h) : host(h) {}
        ~Stream() override {
            std::lock_guard lock(host.m_mutex);
            host.m_data = nullptr;
            host.m_started = false;
        }
        Result<void> start() override {
            if (host.start_error) return fail("{}", *host.start_error);
            std::unique_lock lock(host.m_mutex);
            // Waiting gives up the mutex, so release() can get in; feed() returns false meanwhile
            // because the stream is not yet marked as started.
            host.m_cv.wait(lock, [&] { return !host.hold_start; });
            host.m_started = true;
            // Runs with the mutex held, so the hook must deliver through the callback it is given;
            // calling feed() from it would lock the mutex twice.
            if (host.on_start) host.on_start(host.m_data);
            return ok();
        }
        FakeAudioHost& host;
    };

    std::mutex m_mutex;
    std::condition_variable m_cv;
    audio::DataCallback m_data;
    bool m_started = false;
    std::string opened;
};

inline audio::DeviceInfo dev(std::string name, std::optional<std::string> display = std::nullopt,
                             bool input = true) {
    // Must come before the return, which moves name away.
    if (!display) display = name;
    return audio::DeviceInfo{std::move(name), std::move(display), input};
}

}  // namespace qy::capture::test
