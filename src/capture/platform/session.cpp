#include "capture/platform/session.hpp"

#include "capture/platform/backend.hpp"
#include "core/json/writer.hpp"

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace qy::capture::platform {

namespace {

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Environment values are bytes; one that is not UTF-8 counts as absent.
const char* utf8_env(const char* name) {
    const char* v = std::getenv(name);
    return (v && json::valid_utf8(v)) ? v : nullptr;
}

ScaleCache& global_cache() {
    // Leaked on purpose: detached capture threads may still ask at exit.
    static ScaleCache& cache = *new ScaleCache;
    return cache;
}

}  // namespace

bool is_wayland() {
    if (const char* t = utf8_env("XDG_SESSION_TYPE"); t && ascii_lower(t) == "wayland") return true;
    if (const char* d = utf8_env("WAYLAND_DISPLAY"))
        return ascii_lower(d).find("wayland") != std::string::npos;
    return false;
}

float first_monitor_scale(platform::Backend& backend) {
    auto list = backend.list_monitors();
    if (!list || list->empty()) return 1.0f;
    auto s = backend.monitor_scale(list->front());
    if (!s || !std::isfinite(*s) || !(*s > 0)) return 1.0f;
    return *s;
}

float ScaleCache::get(platform::Backend& backend, Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    // A stamp in the future (a clock that went back) also counts as fresh.
    if (m_value && now - m_value->first < k_lifetime) return m_value->second;
    const float s = first_monitor_scale(backend);
    m_value = std::pair{now, s};
    return s;
}

void ScaleCache::invalidate() {
    std::lock_guard lock(m_mutex);
    m_value.reset();
}

float global_scale() {
    return global_cache().get(platform::thread_backend(), ScaleCache::Clock::now());
}

void invalidate_global_scale() { global_cache().invalidate(); }

}  // namespace qy::capture::platform
