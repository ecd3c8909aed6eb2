/*
 * Lists the root window's viewable children over a connection that lasts for one call. The first
 * pass over the children asks for their attributes, the second asks for the details of those that
 * qualify, and the third collects these and builds the result. Replies are read in the order their
 * requests were sent, and the front-to-back order set in the first pass carries through to the
 * result.
 */
#include "capture/platform/x11/fallback_windows.hpp"

#include "capture/platform/x11/connection.hpp"
#include "core/export/filenames.hpp"

#include <cstring>
#include <optional>

namespace qy::capture::platform::x11 {

namespace {

// Text of a GetProperty reply: none when the reply failed or is empty.
std::optional<std::string> reply_text(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* err = nullptr;
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, cookie, &err));
    std::free(err);
    if (!r) return std::nullopt;
    const int len = xcb_get_property_value_length(r.get());
    // An empty value counts as none, which lets an empty _NET_WM_NAME fall through to WM_NAME.
    if (len <= 0) return std::nullopt;
    return core::export_::lossy_utf8(std::string_view(
        static_cast<const char*>(xcb_get_property_value(r.get())), static_cast<std::size_t>(len)));
}

// Only sends the request; reply_text must collect the cookie later on the same connection. The
// limit is 1024 units of four bytes, so 4096 bytes.
xcb_get_property_cookie_t ask_text(xcb_connection_t* c, xcb_window_t w, xcb_atom_t a) {
    return xcb_get_property(c, 0, w, a, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
}

// Every request of one child, sent before any reply is read: the walk costs
// two round trips in all instead of several per child.
struct Pending {
    xcb_window_t id = 0;
    xcb_get_geometry_cookie_t geometry{};
    xcb_translate_coordinates_cookie_t origin{};
    // Empty when the server lacks the atom: no request was sent, so there is no reply to collect.
    std::optional<xcb_get_property_cookie_t> net_name;
    xcb_get_property_cookie_t name{};
    xcb_get_property_cookie_t wm_class{};
    std::optional<xcb_get_property_cookie_t> pid;
};

}  // namespace

std::vector<RawWindow> fallback_windows() {
    std::vector<RawWindow> out;
    auto conn = connect_default();
    if (!conn) return out;
    xcb_connection_t* c = conn->get();

    xcb_generic_error_t* err = nullptr;
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, conn->root), &err));
    std::free(err);
    if (!tree) return out;
    // An atom the server does not know cannot be set on any window, so its requests are left out
    // for the whole walk.
    const auto net_name = atom(c, "_NET_WM_NAME");
    const auto net_pid = atom(c, "_NET_WM_PID");

    // Points into the tree reply, which therefore has to outlive the loop below.
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    // Children come bottom to top; walk them from the last to go front to back.
    std::vector<std::pair<xcb_window_t, xcb_get_window_attributes_cookie_t>> attrs;
    attrs.reserve(static_cast<std::size_t>(n));
    for (int i = n - 1; i >= 0; --i)
        attrs.emplace_back(children[i], xcb_get_window_attributes(c, children[i]));

    std::vector<Pending> pending;
    for (auto& [id, cookie] : attrs) {
        // Reset before each read, so the free after it cannot see a pointer that was freed before.
        err = nullptr;
        Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, cookie, &err));
        std::free(err);
        // A child destroyed since the tree was read gives an error and no reply, and is passed
        // over here.
        if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE || a->override_redirect) continue;
        Pending p;
        p.id = id;
        p.geometry = xcb_get_geometry(c, id);
        // Maps the window's own (0, 0) to the root. That corner lies inside the border, while
        // GetGeometry reports the outer one: a window at 10 with a border of 2 gives 12 here.
        p.origin = xcb_translate_coordinates(c, id, conn->root, 0, 0);
        if (net_name) p.net_name = ask_text(c, id, *net_name);
        p.name = ask_text(c, id, XCB_ATOM_WM_NAME);
        p.wm_class = ask_text(c, id, XCB_ATOM_WM_CLASS);
        if (net_pid) p.pid = xcb_get_property(c, 0, id, *net_pid, XCB_ATOM_CARDINAL, 0, 1);
        pending.push_back(p);
    }

    for (const Pending& p : pending) {
        err = nullptr;
        Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, p.geometry, &err));
        std::free(err);
        err = nullptr;
        Reply<xcb_translate_coordinates_reply_t> o(
            xcb_translate_coordinates_reply(c, p.origin, &err));
        std::free(err);
        std::optional<std::string> title;
        if (p.net_name) title = reply_text(c, *p.net_name);
        // Every reply is read even for a skipped child, so none is left queued.
        auto plain = reply_text(c, p.name);
        auto cls = reply_text(c, p.wm_class);
        std::uint32_t pid = 0;
        if (p.pid) {
            err = nullptr;
            Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, *p.pid, &err));
            std::free(err);
            // Both tests keep the copy within a real 32-bit value; otherwise pid stays 0.
            if (r && r->format == 32 && xcb_get_property_value_length(r.get()) >= 4)
                std::memcpy(&pid, xcb_get_property_value(r.get()), 4);
        }
        // Only a missing geometry drops the child at this stage, as there is no size to report. A
        // failed translation falls back to the geometry's position, and missing texts become empty
        // strings.
        if (!g) continue;

        RawWindow w;
        w.id = p.id;
        w.x = g->x;
        w.y = g->y;
        if (o) {
            w.x = o->dst_x;
            w.y = o->dst_y;
        }
        w.width = g->width;
        w.height = g->height;
        if (!title) title = std::move(plain);
        w.title = strip_trailing_nuls(title.value_or(""));
        w.app_name = cls ? wm_class_name(*cls) : std::string{};
        w.pid = pid;
        out.push_back(std::move(w));
    }
    return out;
}

}  // namespace qy::capture::platform::x11
