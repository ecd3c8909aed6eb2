#pragma once
// One client connection to the Wayland compositor: the registry's globals
// (wl_shm, wlr-screencopy, xdg-output) and every wl_output with what the
// compositor says of it. Every wait on the compositor is bounded, so a
// compositor that hangs or disappears gives an error, never a stuck caller;
// after either the connection counts as broken and is opened anew by its
// owner.

#include "capture/platform/wayland/screencopy_protocol.hpp"
#include "core/basics/error.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct zxdg_output_manager_v1;
struct zxdg_output_v1;

namespace qy::capture::platform::wayland {

// A wl_shm buffer kept for repeated copies of one output.
struct ShmBuffer {
    ~ShmBuffer();
    std::uint32_t format = 0, width = 0, height = 0, stride = 0;
    std::size_t size = 0;
    void* data = nullptr;
    wl_buffer* buffer = nullptr;
};

struct Output {
    ~Output();
    std::uint32_t global = 0;  // registry name: stable for the compositor's life
    std::uint32_t version = 0;
    wl_output* output = nullptr;
    zxdg_output_v1* xdg = nullptr;
    std::string name;         // wl_output (v4) or xdg-output name
    std::int32_t geometry_x = 0, geometry_y = 0;
    std::int32_t transform = 0;
    std::int32_t mode_width = 0, mode_height = 0;  // current mode, physical
    std::int32_t integer_scale = 1;
    bool has_logical = false;
    std::int32_t logical_x = 0, logical_y = 0, logical_width = 0, logical_height = 0;
    std::unique_ptr<ShmBuffer> buffer;  // the last screen copy's buffer
};

class Connection {
public:
    static constexpr std::chrono::milliseconds k_timeout{10000};

    // Connects to the compositor WAYLAND_DISPLAY names (wayland-0 when unset)
    // and reads its globals and outputs. `timeout` bounds every wait on it.
    static Result<std::unique_ptr<Connection>> create(std::chrono::milliseconds timeout = k_timeout);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A protocol error, a lost socket or an unanswered wait happened.
    bool broken() const;

    // Processes what the compositor has sent until `done` holds; fails when
    // the connection breaks or its time-out passes first.
    Result<void> dispatch_until(const std::function<bool()>& done, std::string_view what);
    // Every request sent so far answered (outputs' changes read, too).
    Result<void> roundtrip();

    const std::vector<std::unique_ptr<Output>>& outputs() const { return m_outputs; }
    Output* output(std::uint32_t global);
    wl_shm* shm() const { return m_shm; }
    ScreencopyManager* screencopy() const { return m_screencopy; }
    bool has_xdg_output() const { return m_xdg_manager != nullptr; }

    // Registry callbacks (public for the C listeners).
    void on_global(std::uint32_t name, std::string_view interface, std::uint32_t version);
    void on_global_remove(std::uint32_t name);

private:
    Connection() = default;
    Error lost(std::string_view what);
    void add_xdg_output(Output& o);

    wl_display* m_display = nullptr;
    wl_registry* m_registry = nullptr;
    wl_shm* m_shm = nullptr;
    ScreencopyManager* m_screencopy = nullptr;
    zxdg_output_manager_v1* m_xdg_manager = nullptr;
    std::vector<std::unique_ptr<Output>> m_outputs;
    bool m_failed = false;
    std::chrono::milliseconds m_timeout = k_timeout;
};

// The physical size of an output's picture: its current mode, turned by
// its transform.
std::pair<std::int32_t, std::int32_t> physical_size(const Output& o);

}  // namespace qy::capture::platform::wayland
