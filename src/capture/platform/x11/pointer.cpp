/*
 * Answers pointer queries over one stored connection. The mutex is held from connecting to reading
 * the reply, so callers take turns and the connection cannot be dropped in the middle of a query.
 */
#include "capture/platform/x11/pointer.hpp"

#include "capture/platform/x11/connection.hpp"

#include <mutex>

namespace qy::capture::platform::x11 {

namespace {

struct PointerConnection {
    std::mutex mutex;
    // Guarded by mutex; empty means the next query has to connect.
    std::optional<Connection> conn;
};

// The static is initialised once even when several threads make the first call together.
PointerConnection& store() {
    // Leaked on purpose: detached capture threads may poll during exit.
    static PointerConnection& s = *new PointerConnection;
    return s;
}

}  // namespace

std::optional<PointerState> query_pointer() {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    if (!s.conn) {
        s.conn = connect_default();
        if (!s.conn) return std::nullopt;
    }
    xcb_connection_t* c = s.conn->get();
    auto cookie = xcb_query_pointer(c, s.conn->root);
    xcb_generic_error_t* err = nullptr;
    Reply<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(c, cookie, &err));
    const bool failed = !reply || err;
    std::free(err);
    if (failed) {
        s.conn.reset();
        return std::nullopt;
    }
    return PointerState{reply->root_x, reply->root_y, reply->mask};
}

void drop_pointer_connection() {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    s.conn.reset();
}

}  // namespace qy::capture::platform::x11
