#include "capture/video/audio/recorder.hpp"
#include "core/basics/log.hpp"

#include <chrono>
#include <mutex>
#include <thread>

namespace qy::capture::video::audio {

std::vector<std::string> list_input_devices(Host& host) {
    auto devices = host.devices();
    if (!devices) {
        log::warn(k_log_target, "cannot list audio input devices: {}", devices.error().to_string());
        return {};
    }
    std::vector<std::string> names;
    for (const auto& d : *devices)
        if (d.supports_input && d.display_name) names.push_back(*d.display_name);
    return names;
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
};

DeviceCache& cache() {
    // Never destroyed: a refresh may still run while the process exits.
    static auto* c = new DeviceCache;
    return *c;
}

void refresh(DeviceCache& c) {
    auto names = list_input_devices(*default_host());
    std::lock_guard lock(c.mutex);
    c.names = std::move(names);
    c.listed = AudioClock::now();
    c.filled = true;
    c.refreshing = false;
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
