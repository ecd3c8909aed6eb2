/*
 * Answers monitor, pixel and window questions from the X server, over a connection opened when
 * first needed and replaced once broken. list_monitors also stores the scale and the primary
 * flags, so it has to run before the monitor getters give meaningful answers. Pixels go through a
 * grabber that has its own connection. Window calls read properties that clients and the window
 * manager publish. Nothing here takes a lock, so calls on one instance must not overlap.
 */
#include "capture/platform/x11/x11_backend.hpp"

#include <xcb/randr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace qy::capture::platform::x11 {

namespace {

// A carriage return is removed only at the end, where a CRLF line leaves it after the split at the
// newline.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Takes ownership of err: the code goes into the message first, then err is freed, so callers must
// not use it again. A null err means that no reply came at all.
Error x11_error(std::string_view what, xcb_generic_error_t* err) {
    Error e = err ? error("X11 error {}", int{err->error_code}) : error("no reply");
    std::free(err);
    return std::move(e.context(std::string(what)));
}

}  // namespace

// Walks the text line by line, and the first Xft.dpi entry decides: a bad number there gives none,
// and later lines are not tried. "Xft.dpi: 144" gives 144 / 96 = 1.5.
std::optional<float> xft_scale(std::string_view resources) {
    while (!resources.empty()) {
        const auto nl = resources.find('\n');
        // Without a newline nl is npos and substr takes everything left, so the last line needs no
        // terminator.
        std::string_view line = trim(resources.substr(0, nl));
        resources = nl == std::string_view::npos ? std::string_view{} : resources.substr(nl + 1);
        if (!line.starts_with("Xft.dpi")) continue;
        line = trim(line.substr(7));
        // Only blanks may stand between the name and its colon, so a longer name such as
        // "Xft.dpiX: 96" is passed over.
        if (line.empty() || line.front() != ':') continue;
        line = trim(line.substr(1));
        double dpi = 0;
        // Parsing ignores the locale and stops at the first character that is not part of the
        // number; what follows is not checked, so "120abc" reads as 120.
        const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), dpi);
        if (ec != std::errc{} || !std::isfinite(dpi) || dpi <= 0) return std::nullopt;
        const float s = static_cast<float>(dpi / 96.0);
        // Tested again as a float: a tiny positive double can become 0 and a huge one infinity.
        if (!std::isfinite(s) || !(s > 0)) return std::nullopt;
        return s;
    }
    return std::nullopt;
}

X11Backend::X11Backend() = default;
X11Backend::~X11Backend() = default;

// Every method that talks to the server directly starts here, which is how a lost connection gets
// replaced without the caller's help.
Result<Connection*> X11Backend::connection() {
    if (m_conn && !m_conn->broken()) return &*m_conn;
    m_conn.reset();
    // Atom numbers belong to one run of the server. After a restart the same name may have another
    // number, so the cache goes with the connection.
    m_atoms.clear();
    m_conn = connect_default();
    if (!m_conn) return fail("cannot connect to the X server");
    return &*m_conn;
}

std::optional<xcb_atom_t> X11Backend::cached_atom(std::string_view name) {
    if (auto it = m_atoms.find(name); it != m_atoms.end()) return it->second;
    auto c = connection();
    if (!c) return std::nullopt;
    // Absent atoms are asked again next time: a window manager may start.
    auto a = atom((*c)->get(), name);
    if (a) m_atoms.emplace(std::string(name), *a);
    return a;
}

// [SECTION] Monitors

Result<std::vector<platform::MonitorHandle>> X11Backend::list_monitors() {
    Connection* c = QY_TRY(connection());
    xcb_connection_t* x = c->get();

    // 16384 units are 64 KiB; an entry beyond that point is not seen.
    auto res = get_property(x, c->root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 16384);
    // Reset first, so that a removed Xft.dpi entry does not leave the previous scale in place.
    m_scale = 1.0f;
    if (res)
        m_scale = xft_scale(std::string_view(reinterpret_cast<const char*>(res->bytes.data()),
                                             res->bytes.size()))
                      .value_or(1.0f);

    std::vector<platform::MonitorHandle> out;
    // Rebuilt along with the list, so a monitor that has gone is no longer known to
    // monitor_is_primary.
    m_primary.clear();
    // xcb owns and caches this reply, so it must not be wrapped in Reply, which would free it.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(x, &xcb_randr_id);
    if (ext && ext->present) {
        // GetMonitors arrived with RandR 1.5. A server that answers 1.4 skips the block and ends
        // up with the single whole-screen monitor.
        Reply<xcb_randr_query_version_reply_t> ver(
            xcb_randr_query_version_reply(x, xcb_randr_query_version(x, 1, 5), nullptr));
        if (ver &&
            (ver->major_version > 1 || (ver->major_version == 1 && ver->minor_version >= 5))) {
            xcb_generic_error_t* err = nullptr;
            Reply<xcb_randr_get_monitors_reply_t> mons(
                xcb_randr_get_monitors_reply(x, xcb_randr_get_monitors(x, c->root, 1), &err));
            // A refused request is an error and does not fall back to the whole screen.
            if (!mons) return fail(x11_error("RandR GetMonitors", err));
            for (auto it = xcb_randr_get_monitors_monitors_iterator(mons.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                const auto* m = it.data;
                if (m->width == 0 || m->height == 0) continue;
                // The name atom serves as the key, which monitor_name later turns into text. A
                // real atom is never 0, so key 0 is free to mean the whole screen.
                out.push_back({m->name, m->x, m->y, m->width, m->height});
                m_primary[m->name] = m->primary != 0;
            }
        }
    }
    if (out.empty()) {
        // No RandR 1.5 (or no monitors in it): the screen is one monitor.
        out.push_back({0, 0, 0, c->screen->width_in_pixels, c->screen->height_in_pixels});
        m_primary[0] = true;
    }
    return out;
}

std::uint32_t X11Backend::monitor_id(const platform::MonitorHandle& m) {
    // Keys made by list_monitors are 32-bit atoms or 0, so the narrowing loses nothing.
    return static_cast<std::uint32_t>(m.key);
}

Result<std::string> X11Backend::monitor_name(const platform::MonitorHandle& m) {
    if (m.key == 0) return fail("the screen has no monitor name");
    Connection* c = QY_TRY(connection());
    xcb_generic_error_t* err = nullptr;
    Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(
        c->get(), xcb_get_atom_name(c->get(), static_cast<xcb_atom_t>(m.key)), &err));
    if (!reply) return fail(x11_error("GetAtomName", err));
    // The name in the reply has no terminating NUL, so its length has to be passed along.
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

// Returns what the last list_monitors found, or 1 before the first; a changed Xft.dpi shows only
// after the next listing.
Result<float> X11Backend::monitor_scale(const platform::MonitorHandle&) { return m_scale; }

// Handles hold physical pixels. The four getters each convert the whole rectangle with m_scale and
// pick one field, so their answers belong together only while no new listing changes the scale
// between them.
Result<std::int32_t> X11Backend::monitor_x(const platform::MonitorHandle& m) {
    return platform::logical_geometry(m.x, m.y, m.width, m.height, m_scale).x;
}
Result<std::int32_t> X11Backend::monitor_y(const platform::MonitorHandle& m) {
    return platform::logical_geometry(m.x, m.y, m.width, m.height, m_scale).y;
}
Result<std::uint32_t> X11Backend::monitor_width(const platform::MonitorHandle& m) {
    return platform::logical_geometry(m.x, m.y, m.width, m.height, m_scale).w;
}
Result<std::uint32_t> X11Backend::monitor_height(const platform::MonitorHandle& m) {
    return platform::logical_geometry(m.x, m.y, m.width, m.height, m_scale).h;
}

Result<bool> X11Backend::monitor_is_primary(const platform::MonitorHandle& m) {
    auto it = m_primary.find(m.key);
    // An unknown key is an error rather than false, so a stale handle is not mistaken for a
    // secondary monitor.
    if (it == m_primary.end()) return fail("monitor not listed by this connection");
    return it->second;
}

// [SECTION] Pixels

Result<X11Grabber*> X11Backend::grabber() {
    if (m_grabber) return &*m_grabber;
    // Creation is tried once per backend. A failure is remembered, so later captures fail at once
    // instead of connecting again.
    if (!m_grabber_tried) {
        m_grabber_tried = true;
        m_grabber = X11Grabber::create();
    }
    if (!m_grabber) return fail("the X server's pixel format is not supported");
    return &*m_grabber;
}

Result<core::RgbaImage> X11Backend::capture_monitor(const platform::MonitorHandle& m) {
    X11Grabber* g = QY_TRY(grabber());
    // Physical root coordinates go in unscaled, so the image has the monitor's full pixel size.
    return g->grab({m.x, m.y, m.width, m.height});
}

Result<core::RgbaImage> X11Backend::capture_monitor_region(const platform::MonitorHandle& m,
                                                           std::uint32_t x, std::uint32_t y,
                                                           std::uint32_t width,
                                                           std::uint32_t height) {
    // Summed in 64 bits: in 32 bits x 4294967295 plus width 2 would wrap to 1 and pass. A region
    // may end exactly at the edge, such as 1820 plus 100 on a width of 1920.
    if (std::uint64_t{x} + width > m.width || std::uint64_t{y} + height > m.height)
        return fail("region lies outside the monitor");
    X11Grabber* g = QY_TRY(grabber());
    // x and y count from the monitor's corner: 100 on a monitor that starts at 1920 grabs from
    // 2020.
    return g->grab({core::sat_add(m.x, x), core::sat_add(m.y, y), width, height});
}

// [SECTION] Windows

Result<std::vector<platform::WindowHandle>> X11Backend::list_windows() {
    Connection* c = QY_TRY(connection());
    xcb_connection_t* x = c->get();
    // A window list is only trusted while the manager that wrote it runs:
    // its check window must exist and point at itself.
    const auto check = cached_atom("_NET_SUPPORTING_WM_CHECK");
    const auto stacking = cached_atom("_NET_CLIENT_LIST_STACKING");
    if (!check || !stacking) return fail("no EWMH window manager");
    const auto wm = cardinal_list(x, c->root, *check, XCB_ATOM_WINDOW, 1);
    if (wm.empty()) return fail("no EWMH window manager");
    // A manager that has died can leave its id on the root. That id then names no window, or one
    // that does not point back at itself.
    const auto self = cardinal_list(x, wm[0], *check, XCB_ATOM_WINDOW, 1);
    if (self.empty() || self[0] != wm[0]) return fail("no EWMH window manager");

    // Reads at most 65536 ids. An unreadable list looks the same as an empty one and gives an
    // empty result, not a failure.
    auto ids = cardinal_list(x, c->root, *stacking, XCB_ATOM_WINDOW, 1u << 16);
    std::vector<platform::WindowHandle> out;
    out.reserve(ids.size());
    // The list runs bottom to top.
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) out.push_back({*it});
    return out;
}

Result<bool> X11Backend::window_minimized(platform::WindowHandle w) {
    Connection* c = QY_TRY(connection());
    const auto state = cached_atom("_NET_WM_STATE");
    const auto hidden = cached_atom("_NET_WM_STATE_HIDDEN");
    // If either atom does not exist on the server, no window can carry the state.
    if (!state || !hidden) return false;
    auto p = get_property(c->get(), w.id, *state, XCB_ATOM_ATOM, 64);
    if (!p) return fail("reading _NET_WM_STATE");
    // A window without the property replies with format 0 and counts as not minimized; only a
    // failed read is an error.
    if (p->format != 32) return false;
    // The bound keeps each four-byte copy inside the value: 10 bytes are read at 0 and 4, and the
    // last two are left.
    for (std::size_t i = 0; i + 4 <= p->bytes.size(); i += 4) {
        std::uint32_t a;
        std::memcpy(&a, p->bytes.data() + i, 4);
        if (a == *hidden) return true;
    }
    return false;
}

// Asks for the window's (0, 0) in root coordinates. This stays right when a window manager has put
// the window inside a frame, where GetGeometry's x and y count from that frame.
Result<xcb_translate_coordinates_reply_t> X11Backend::origin(platform::WindowHandle w) {
    Connection* c = QY_TRY(connection());
    xcb_generic_error_t* err = nullptr;
    Reply<xcb_translate_coordinates_reply_t> r(xcb_translate_coordinates_reply(
        c->get(), xcb_translate_coordinates(c->get(), w.id, c->root, 0, 0), &err));
    if (!r) return fail(x11_error("TranslateCoordinates", err));
    // The struct is fixed in size with no data behind it, so this copy is complete once the reply
    // is freed.
    return *r;
}

Result<xcb_get_geometry_reply_t> X11Backend::geometry(platform::WindowHandle w) {
    Connection* c = QY_TRY(connection());
    xcb_generic_error_t* err = nullptr;
    Reply<xcb_get_geometry_reply_t> r(
        xcb_get_geometry_reply(c->get(), xcb_get_geometry(c->get(), w.id), &err));
    if (!r) return fail(x11_error("GetGeometry", err));
    return *r;
}

// Each getter makes its own round trip, so the x and y of a moving window may come from different
// moments.
Result<std::int32_t> X11Backend::window_x(platform::WindowHandle w) {
    return QY_TRY(origin(w)).dst_x;
}
Result<std::int32_t> X11Backend::window_y(platform::WindowHandle w) {
    return QY_TRY(origin(w)).dst_y;
}
Result<std::uint32_t> X11Backend::window_width(platform::WindowHandle w) {
    return QY_TRY(geometry(w)).width;
}
Result<std::uint32_t> X11Backend::window_height(platform::WindowHandle w) {
    return QY_TRY(geometry(w)).height;
}

Result<std::uint32_t> X11Backend::window_pid(platform::WindowHandle w) {
    Connection* c = QY_TRY(connection());
    const auto pid_atom = cached_atom("_NET_WM_PID");
    if (!pid_atom) return fail("no _NET_WM_PID");
    const auto v = cardinal_list(c->get(), w.id, *pid_atom, XCB_ATOM_CARDINAL, 1);
    // A missing property or one of another type comes back as an empty list, and so as a failure
    // rather than a pid of 0.
    if (v.empty()) return fail("no _NET_WM_PID");
    return v[0];
}

Result<std::string> X11Backend::window_app_name(platform::WindowHandle w) {
    Connection* c = QY_TRY(connection());
    auto v = text_property(c->get(), w.id, XCB_ATOM_WM_CLASS);
    if (!v) return fail("no WM_CLASS");
    return wm_class_name(*v);
}

Result<std::string> X11Backend::window_title(platform::WindowHandle w) {
    Connection* c = QY_TRY(connection());
    std::optional<std::string> t;
    if (const auto net_name = cached_atom("_NET_WM_NAME"))
        t = text_property(c->get(), w.id, *net_name);
    // text_property gives none for an empty value too, so WM_NAME also covers a window whose
    // _NET_WM_NAME is empty.
    if (!t) t = text_property(c->get(), w.id, XCB_ATOM_WM_NAME);
    if (!t) return fail("no title");
    return strip_trailing_nuls(std::move(*t));
}

Result<bool> X11Backend::window_is_focused(platform::WindowHandle w) {
    Connection* c = QY_TRY(connection());
    const auto active = cached_atom("_NET_ACTIVE_WINDOW");
    if (!active) return fail("no _NET_ACTIVE_WINDOW");
    const auto v = cardinal_list(c->get(), c->root, *active, XCB_ATOM_WINDOW, 1);
    if (v.empty()) return fail("no _NET_ACTIVE_WINDOW");
    // When no window is active the manager writes None, which matches no real window, so the
    // answer is then false.
    return v[0] == w.id;
}

}  // namespace qy::capture::platform::x11
