/*
 * Opens a Wayland connection, binds the globals it knows and keeps one record per output. The
 * listeners are plain callbacks that get their object back through the data pointer: registry
 * events go to the Connection, output events write straight into an Output. Here they run inside
 * dispatch_until, on the thread that waits, and roundtrip uses that wait to learn when the
 * compositor has caught up. After a timeout or a lost connection the object stays failed, and
 * later waits return an error at once.
 */
#include "capture/platform/wayland/connection.hpp"

#include "xdg-output-unstable-v1-client-protocol.h"

#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qy::capture::platform::wayland {

namespace {

using Clock = std::chrono::steady_clock;

// [SECTION] Listeners

void output_geometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t,
                     std::int32_t, std::int32_t, const char*, const char*,
                     std::int32_t transform) {
    auto* o = static_cast<Output*>(data);
    o->geometry_x = x;
    o->geometry_y = y;
    o->transform = transform;
}

void output_mode(void* data, wl_output*, std::uint32_t flags, std::int32_t w, std::int32_t h,
                 std::int32_t) {
    // A compositor may announce several modes; just the one in use gives the size.
    if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
    auto* o = static_cast<Output*>(data);
    o->mode_width = w;
    o->mode_height = h;
}

// Nothing to do: each value is stored as its event comes, and the roundtrips in create() tell when
// the first set is in.
void output_done(void*, wl_output*) {}

void output_scale(void* data, wl_output*, std::int32_t factor) {
    static_cast<Output*>(data)->integer_scale = factor;
}

void output_name(void* data, wl_output*, const char* name) {
    static_cast<Output*>(data)->name = name ? name : "";
}

void output_description(void*, wl_output*, const char*) {}

// The slots follow the protocol's event order. libwayland aborts on an event whose slot is null,
// so ignored events need an empty function too.
const wl_output_listener k_output_listener = {output_geometry, output_mode,  output_done,
                                              output_scale,    output_name, output_description};

void xdg_position(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
    auto* o = static_cast<Output*>(data);
    o->logical_x = x;
    o->logical_y = y;
    o->has_logical = true;
}

void xdg_size(void* data, zxdg_output_v1*, std::int32_t w, std::int32_t h) {
    auto* o = static_cast<Output*>(data);
    o->logical_width = w;
    o->logical_height = h;
    o->has_logical = true;
}

void xdg_done(void*, zxdg_output_v1*) {}

void xdg_name(void* data, zxdg_output_v1*, const char* name) {
    auto* o = static_cast<Output*>(data);
    // The name from wl_output wins in either order: output_name overwrites, while this fills only
    // an empty name. Outputs bound below version 4 send no name of their own, so theirs comes from
    // here.
    if (o->name.empty() && name) o->name = name;
}

void xdg_description(void*, zxdg_output_v1*, const char*) {}

const zxdg_output_v1_listener k_xdg_listener = {xdg_position, xdg_size, xdg_done, xdg_name,
                                                xdg_description};

void registry_global(void* data, wl_registry*, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    static_cast<Connection*>(data)->on_global(name, interface, version);
}

void registry_global_remove(void* data, wl_registry*, std::uint32_t name) {
    static_cast<Connection*>(data)->on_global_remove(name);
}

const wl_registry_listener k_registry_listener = {registry_global, registry_global_remove};

// `data` is the flag in roundtrip's stack frame.
void sync_done(void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }
const wl_callback_listener k_sync_listener = {sync_done};

}  // namespace

// Each part is released only if it was set, so a half-built buffer can be destroyed too.
ShmBuffer::~ShmBuffer() {
    if (buffer) wl_buffer_destroy(buffer);
    if (data) munmap(data, size);
}

// The buffer and the xdg output go before the output itself. The release request exists only from
// a certain wl_output version on, and sending it to an older object would be a protocol error, so
// those are destroyed on the client side alone.
Output::~Output() {
    buffer.reset();
    if (xdg) zxdg_output_v1_destroy(xdg);
    if (output) {
        if (version >= WL_OUTPUT_RELEASE_SINCE_VERSION)
            wl_output_release(output);
        else
            wl_output_destroy(output);
    }
}

// A 1920x1080 mode gives 1080x1920 under transform 1 and stays 1920x1080 under transform 2, a half
// turn.
std::pair<std::int32_t, std::int32_t> physical_size(const Output& o) {
    // The odd transforms turn the picture by 90 or 270 degrees.
    if (o.transform & 1) return {o.mode_height, o.mode_width};
    return {o.mode_width, o.mode_height};
}

// Each roundtrip gets the full timeout, so this can take up to about twice `timeout`. wl_shm is
// required, while a compositor without screencopy or xdg-output still yields a connection.
Result<std::unique_ptr<Connection>> Connection::create(std::chrono::milliseconds timeout) {
    std::unique_ptr<Connection> c(new Connection);
    c->m_timeout = timeout;
    c->m_display = wl_display_connect(nullptr);
    if (!c->m_display)
        return fail("cannot connect to the Wayland compositor: {}", std::strerror(errno));
    c->m_registry = wl_display_get_registry(c->m_display);
    // The registry keeps this raw pointer, so the Connection must stay at one address; moving the
    // unique_ptr does not change it.
    wl_registry_add_listener(c->m_registry, &k_registry_listener, c.get());
    // The first answer lists the globals; the second what the outputs bound
    // from them say of themselves.
    QY_TRY_CTX(c->roundtrip(), "reading the Wayland globals");
    QY_TRY_CTX(c->roundtrip(), "reading the Wayland outputs");
    if (!c->m_shm) return fail("the Wayland compositor offers no wl_shm");
    return c;
}

// Everything made on the display goes before the display is disconnected. The null tests let this
// also clean up after a create() that stopped midway.
Connection::~Connection() {
    m_outputs.clear();
    if (m_screencopy) screencopy_manager_destroy(m_screencopy);
    if (m_xdg_manager) zxdg_output_manager_v1_destroy(m_xdg_manager);
    if (m_shm) wl_shm_destroy(m_shm);
    if (m_registry) wl_registry_destroy(m_registry);
    if (m_display) wl_display_disconnect(m_display);
}

// Runs for the globals listed at the start and for ones that appear later. Binding takes the lower
// of two versions: more than announced is a protocol error, and more than `max` could bring events
// the listeners have no slot for. A wl_output announced as 5 is bound as 4. Of the managers and
// wl_shm the first one wins; each wl_output adds a record.
void Connection::on_global(std::uint32_t name, std::string_view interface,
                           std::uint32_t version) {
    auto bind = [&](const wl_interface* iface, std::uint32_t max) {
        return wl_registry_bind(m_registry, name, iface, std::min(version, max));
    };
    if (interface == wl_shm_interface.name && !m_shm) {
        m_shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
    } else if (interface == screencopy_manager_interface.name && !m_screencopy) {
        m_screencopy =
            static_cast<ScreencopyManager*>(bind(&screencopy_manager_interface, k_screencopy_version));
    } else if (interface == zxdg_output_manager_v1_interface.name && !m_xdg_manager) {
        m_xdg_manager = static_cast<zxdg_output_manager_v1*>(bind(&zxdg_output_manager_v1_interface, 3));
        // Globals come in any order, so outputs seen before the manager get their xdg output now.
        for (auto& o : m_outputs) add_xdg_output(*o);
    } else if (interface == wl_output_interface.name) {
        auto o = std::make_unique<Output>();
        o->global = name;
        o->version = std::min<std::uint32_t>(version, 4);
        o->output = static_cast<wl_output*>(bind(&wl_output_interface, 4));
        // The listener holds the Output's address, so the record lives on the heap and stays put
        // when the vector grows.
        wl_output_add_listener(o->output, &k_output_listener, o.get());
        add_xdg_output(*o);
        m_outputs.push_back(std::move(o));
    }
}

// Called when an output appears and when the manager does; whichever comes first finds its partner
// missing, and the later one makes the pair. The xdg test prevents a second object.
void Connection::add_xdg_output(Output& o) {
    if (!m_xdg_manager || o.xdg) return;
    o.xdg = zxdg_output_manager_v1_get_xdg_output(m_xdg_manager, o.output);
    zxdg_output_v1_add_listener(o.xdg, &k_xdg_listener, &o);
}

// Destroys the record during event dispatch, so a pointer from output() can dangle after a wait.
// Keep the global's number and look it up again.
void Connection::on_global_remove(std::uint32_t name) {
    std::erase_if(m_outputs, [&](const auto& o) { return o->global == name; });
}

Output* Connection::output(std::uint32_t global) {
    for (auto& o : m_outputs)
        if (o->global == global) return o.get();
    return nullptr;
}

// m_failed is needed besides libwayland's own error, because a timeout leaves that at 0.
bool Connection::broken() const { return m_failed || wl_display_get_error(m_display) != 0; }

// Prefers the error libwayland stored, then errno, then EPIPE, so the text never reports error 0.
Error Connection::lost(std::string_view what) {
    m_failed = true;
    const int code = wl_display_get_error(m_display);
    return error("the Wayland connection was lost while {}: {}", what,
                 std::strerror(code ? code : (errno ? errno : EPIPE)));
}

// Runs libwayland's read cycle until `done` holds. The condition is tested after each dispatch and
// before the deadline, so an answer already queued counts even when time is up. Once
// wl_display_prepare_read succeeds, every path must read the events or cancel the read, or other
// readers of the display would be left waiting.
Result<void> Connection::dispatch_until(const std::function<bool()>& done, std::string_view what) {
    const std::chrono::milliseconds timeout = m_timeout;
    if (broken()) return fail(lost(what));
    const auto deadline = Clock::now() + timeout;
    const int fd = wl_display_get_fd(m_display);
    while (true) {
        if (wl_display_dispatch_pending(m_display) < 0) return fail(lost(what));
        if (done()) return {};
        if (wl_display_prepare_read(m_display) != 0) continue;  // events queued meanwhile
        // Requests first; a full socket is waited on like a slow answer.
        short events = POLLIN;
        if (wl_display_flush(m_display) < 0) {
            if (errno != EAGAIN) {
                wl_display_cancel_read(m_display);
                return fail(lost(what));
            }
            // Wakes when the socket can be written again. A wake-up for that alone cancels the
            // read below and loops back to flush the rest.
            events |= POLLOUT;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            wl_display_cancel_read(m_display);
            // Makes broken() true, so later waits fail at once instead of each running out its own
            // timeout.
            m_failed = true;
            return fail("the Wayland compositor did not answer within {} ms while {}",
                        timeout.count(), what);
        }
        pollfd p{fd, events, 0};
        // Polls for at most one second, then checks the deadline again: 2500 ms left becomes waits
        // of about 1000, 1000 and 500 ms. The cap also keeps the value within int.
        const int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
        if (r <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) {
            wl_display_cancel_read(m_display);
            // A signal that interrupts poll just starts another round.
            if (r < 0 && errno != EINTR) return fail(lost(what));
            continue;
        }
        if (wl_display_read_events(m_display) < 0) return fail(lost(what));
    }
}

// The compositor handles requests in order, so once the sync callback fires, the events caused by
// earlier requests have arrived as well.
Result<void> Connection::roundtrip() {
    bool answered = false;
    wl_callback* cb = wl_display_sync(m_display);
    wl_callback_add_listener(cb, &k_sync_listener, &answered);
    auto r = dispatch_until([&] { return answered; }, "waiting for the compositor");
    // Runs after a failure too: the listener points at `answered`, which ends with this function,
    // so no later event may reach it.
    wl_callback_destroy(cb);
    return r;
}

}  // namespace qy::capture::platform::wayland
