#include "capture/video/audio/recorder.hpp"
#include "core/basics/log.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

namespace qy::capture::video::audio {

namespace {

Result<std::vector<std::string>> listing(Host& host) {
    auto devices = host.devices();
    if (!devices) return Failure{std::move(devices).error()};
    std::vector<std::string> names;
    for (const auto& d : *devices)
        if (d.supports_input && d.display_name) names.push_back(*d.display_name);
    return names;
}

void warn_unlisted(const std::string& why) {
    log::warn(k_log_target, "cannot list audio input devices: {}", why);
}

}  // namespace

std::vector<std::string> list_input_devices(Host& host) {
    auto names = listing(host);
    if (!names) {
        warn_unlisted(names.error().to_string());
        return {};
    }
    return std::move(*names);
}

namespace {

// A listing is a server round trip, and the Capture window asks on every
// frame it draws the microphone picker: later calls answer from here.
struct DeviceCache {
    std::mutex mutex;
    std::vector<std::string> names;
    AudioClock::time_point listed{};
    bool filled = false;
    bool refreshing = false;
    // Why the last listing failed: the same failure again is not logged
    // again, or an open Capture window would log it every 2 s.
    std::optional<std::string> failure;
};

DeviceCache& cache() {
    // Never destroyed: a refresh may still run while the process exits.
    static auto* c = new DeviceCache;
    return *c;
}

void refresh(DeviceCache& c) {
    auto names = listing(*default_host());
    std::optional<std::string> failure;
    if (!names) failure = names.error().to_string();
    bool repeated = false;
    {
        std::lock_guard lock(c.mutex);
        repeated = failure && c.failure == failure;
        c.failure = failure;
        c.names = names ? std::move(*names) : std::vector<std::string>{};
        c.listed = AudioClock::now();
        c.filled = true;
        c.refreshing = false;
    }
    if (failure && !repeated) warn_unlisted(*failure);
}

}  // namespace

std::vector<std::string> input_devices() {
    DeviceCache& c = cache();
    {
        std::lock_guard lock(c.mutex);
        if (c.filled) {
            if (!c.refreshing && AudioClock::now() - c.listed > std::chrono::seconds(2)) {
                c.refreshing = true;
                try {
                    std::thread([&c] { refresh(c); }).detach();
                } catch (const std::system_error&) {
                    c.refreshing = false;
                }
            }
            return c.names;
        }
    }
    refresh(c);
    std::lock_guard lock(c.mutex);
    return c.names;
}

}  // namespace qy::capture::video::audio
