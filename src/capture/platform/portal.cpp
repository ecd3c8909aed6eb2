/*
 * Talks to the desktop portal through libdbus, on a session bus connection opened afresh for each
 * query or request. portal_request predicts the path of the request object, subscribes to its
 * Response signal, sends the call and then polls until the signal, a cancel, the deadline or a
 * lost bus ends the wait. Options become D-Bus variants through AppendValue on the way out, and
 * read_response copies the answer into plain strings on the way back. The only state kept between
 * calls is a counter that keeps request tokens distinct. file_uri_path turns a file URI into a
 * local path and needs no bus.
 */
#include "capture/platform/portal.hpp"

#include <dbus/dbus.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace qy::capture::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* k_bus_name = "org.freedesktop.portal.Desktop";
// Both the object the calls go to and the prefix of the request paths built below.
constexpr const char* k_object = "/org/freedesktop/portal/desktop";
constexpr const char* k_request = "org.freedesktop.portal.Request";

// Fit only for private connections: libdbus wants these closed before the last reference goes,
// while a shared one must not be closed by its user.
struct ConnectionCloser {
    void operator()(DBusConnection* c) const {
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
};
struct MessageUnref {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Bus = std::unique_ptr<DBusConnection, ConnectionCloser>;
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// Pairs dbus_error_init with dbus_error_free, so an early return releases the message too. The
// message stays null until a call fails and fills it in, which is why text() has a fallback.
struct BusError {
    DBusError e;
    BusError() { dbus_error_init(&e); }
    ~BusError() { dbus_error_free(&e); }
    std::string text() const { return e.message ? e.message : "unknown D-Bus error"; }
};

// The value of one hex digit, or -1 for other characters, so callers test for a negative result.
// 'f' gives 'f' - 'a' + 10 = 15.
int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A private connection: the application's other D-Bus users never see our
// messages, and closing it leaves theirs alone.
Result<Bus> session_bus() {
    BusError err;
    Bus bus(dbus_bus_get_private(DBUS_BUS_SESSION, &err.e));
    if (!bus) return fail("cannot reach the session bus for the desktop portal: {}", err.text());
    // By default libdbus ends the whole process when a bus connection drops; here a lost bus must
    // only fail the request.
    dbus_connection_set_exit_on_disconnect(bus.get(), false);
    return bus;
}

// Writes one option value as the variant half of a dictionary entry; the type held by the
// PortalOption picks the overload. Containers must be closed in the reverse order of opening, and
// the signature given to a variant must match exactly what is appended into it. A new alternative
// in PortalOption needs its own overload here.
struct AppendValue {
    DBusMessageIter* entry;
    void operator()(const std::string& s) const {
        DBusMessageIter v;
        // libdbus takes the address of the value, which for a string is the address of a char
        // pointer, and copies the text into the message. D-Bus strings must be valid UTF-8.
        const char* c = s.c_str();
        dbus_message_iter_open_container(entry, DBUS_TYPE_VARIANT, "s", &v);
        dbus_message_iter_append_basic(&v, DBUS_TYPE_STRING, &c);
        dbus_message_iter_close_container(entry, &v);
    }
    void operator()(bool b) const {
        DBusMessageIter v;
        // libdbus reads a boolean as 32 bits, so the bool is widened before its address is passed.
        const dbus_bool_t d = b;
        dbus_message_iter_open_container(entry, DBUS_TYPE_VARIANT, "b", &v);
        dbus_message_iter_append_basic(&v, DBUS_TYPE_BOOLEAN, &d);
        dbus_message_iter_close_container(entry, &v);
    }
    void operator()(const std::vector<std::uint8_t>& bytes) const {
        DBusMessageIter v, array;
        // The bytes go in exactly as given, with no terminator added; a caller whose option needs
        // one puts it in the vector.
        const unsigned char* data = bytes.data();
        dbus_message_iter_open_container(entry, DBUS_TYPE_VARIANT, "ay", &v);
        dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, "y", &array);
        dbus_message_iter_append_fixed_array(&array, DBUS_TYPE_BYTE, &data,
                                             static_cast<int>(bytes.size()));
        dbus_message_iter_close_container(&v, &array);
        dbus_message_iter_close_container(entry, &v);
    }
    void operator()(const std::vector<PortalFilter>& filters) const {
        DBusMessageIter v, list;
        // The variant is told the full type, the array just its element type. Both are opened even
        // when there are no filters, so an empty list is still a well-typed value.
        dbus_message_iter_open_container(entry, DBUS_TYPE_VARIANT, "a(sa(us))", &v);
        dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, "(sa(us))", &list);
        for (const auto& f : filters) append_filter(&list, f);
        dbus_message_iter_close_container(&v, &list);
        dbus_message_iter_close_container(entry, &v);
    }
    void operator()(const PortalFilter& f) const {
        DBusMessageIter v;
        dbus_message_iter_open_container(entry, DBUS_TYPE_VARIANT, "(sa(us))", &v);
        append_filter(&v, f);
        dbus_message_iter_close_container(entry, &v);
    }
    // Shared by the list and the single filter, so both get the same layout. A filter "Images"
    // with the globs *.png and *.jpg becomes ("Images", [(0, "*.png"), (0, "*.jpg")]).
    static void append_filter(DBusMessageIter* into, const PortalFilter& f) {
        DBusMessageIter filter, globs;
        const char* name = f.name.c_str();
        // Structs and dictionary entries take no signature of their own; libdbus works it out from
        // the enclosing type.
        dbus_message_iter_open_container(into, DBUS_TYPE_STRUCT, nullptr, &filter);
        dbus_message_iter_append_basic(&filter, DBUS_TYPE_STRING, &name);
        dbus_message_iter_open_container(&filter, DBUS_TYPE_ARRAY, "(us)", &globs);
        for (const auto& g : f.globs) {
            DBusMessageIter pair;
            const dbus_uint32_t kind = 0;  // a glob, not a MIME type
            const char* glob = g.c_str();
            dbus_message_iter_open_container(&globs, DBUS_TYPE_STRUCT, nullptr, &pair);
            dbus_message_iter_append_basic(&pair, DBUS_TYPE_UINT32, &kind);
            dbus_message_iter_append_basic(&pair, DBUS_TYPE_STRING, &glob);
            dbus_message_iter_close_container(&globs, &pair);
        }
        dbus_message_iter_close_container(&filter, &globs);
        dbus_message_iter_close_container(into, &filter);
    }
};

void append_option(DBusMessageIter* dict, const std::string& key, const PortalOption& value) {
    DBusMessageIter entry;
    const char* k = key.c_str();
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &k);
    std::visit(AppendValue{&entry}, value);
    dbus_message_iter_close_container(dict, &entry);
}

// The response code and the "uri", "uris" and "current_filter" entries of a
// Response(u, a{sv}).
PortalResponse read_response(DBusMessage* m) {
    // A body that does not start with a number keeps the default code 2, and one without a
    // dictionary keeps its code with empty results. Strings are copied because libdbus only lends
    // pointers into the message, which the caller releases once this returns.
    PortalResponse r;
    DBusMessageIter it;
    if (!dbus_message_iter_init(m, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UINT32)
        return r;
    dbus_uint32_t code = 2;
    dbus_message_iter_get_basic(&it, &code);
    r.code = code;
    if (!dbus_message_iter_next(&it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY)
        return r;
    DBusMessageIter dict;
    dbus_message_iter_recurse(&it, &dict);
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY;
         dbus_message_iter_next(&dict)) {
        DBusMessageIter entry, variant;
        // The entry iterator stands on the key; one step further is the variant, which is entered
        // in turn to reach the value.
        dbus_message_iter_recurse(&dict, &entry);
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        if (!key || !dbus_message_iter_next(&entry)) continue;
        dbus_message_iter_recurse(&entry, &variant);
        const std::string_view k(key);
        // The type is tested before reading because dbus_message_iter_get_basic writes whatever
        // the argument holds through the pointer. A known key with a value of another type is
        // passed over like an unknown key.
        if (k == "uri" && dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_STRING) {
            const char* uri = nullptr;
            dbus_message_iter_get_basic(&variant, &uri);
            if (uri) r.uri = uri;
        } else if (k == "uris" && dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_ARRAY) {
            DBusMessageIter list;
            dbus_message_iter_recurse(&variant, &list);
            for (; dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRING;
                 dbus_message_iter_next(&list)) {
                const char* uri = nullptr;
                dbus_message_iter_get_basic(&list, &uri);
                if (uri) r.uris.emplace_back(uri);
            }
        } else if (k == "current_filter" &&
                   dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_STRUCT) {
            // Just the first field, the name, is taken; the globs after it are not read.
            DBusMessageIter filter;
            dbus_message_iter_recurse(&variant, &filter);
            if (dbus_message_iter_get_arg_type(&filter) == DBUS_TYPE_STRING) {
                const char* name = nullptr;
                dbus_message_iter_get_basic(&filter, &name);
                if (name) r.current_filter = name;
            }
        }
    }
    return r;
}

// Asks the portal to drop a request that is no longer awaited, without waiting for a reply. The
// flush matters: portal_request returns right after this, which closes the connection, and a
// message still queued then would be lost.
void close_request(DBusConnection* bus, const std::string& path) {
    Message m(dbus_message_new_method_call(k_bus_name, path.c_str(), k_request, "Close"));
    if (!m) return;
    dbus_connection_send(bus, m.get(), nullptr);
    dbus_connection_flush(bus);
}

}  // namespace

// Has to agree with the path the portal builds, since portal_request subscribes to it before any
// handle is known. Sender ":1.42" and token "qy7_0" give
// "/org/freedesktop/portal/desktop/request/1_42/qy7_0".
std::string portal_request_path(std::string_view sender, std::string_view token) {
    std::string s(sender);
    if (!s.empty() && s.front() == ':') s.erase(0, 1);
    for (char& c : s)
        if (c == '.') c = '_';
    return fmt::format("{}/request/{}/{}", k_object, s, token);
}

Result<std::filesystem::path> file_uri_path(std::string_view uri) {
    constexpr std::string_view scheme = "file://";
    if (!uri.starts_with(scheme)) return fail("the portal gave no file URI: {}", uri);
    std::string_view rest = uri.substr(scheme.size());
    // Only the local host: an empty authority or "localhost".
    if (rest.starts_with("localhost/")) rest.remove_prefix(9);
    if (!rest.starts_with('/')) return fail("the portal's file is not on this machine: {}", uri);
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        // An escape cut off by the end of the text counts as malformed: in "/a%4" the second digit
        // is missing, so h2 is -1.
        const int h1 = i + 1 < rest.size() ? hex(rest[i + 1]) : -1;
        const int h2 = i + 2 < rest.size() ? hex(rest[i + 2]) : -1;
        if (h1 < 0 || h2 < 0) return fail("malformed file URI: {}", uri);
        // %20 is 2 * 16 + 0 = 32, a space. Escapes stand for bytes, so a UTF-8 letter written as
        // two escapes comes out as its two bytes.
        const char c = static_cast<char>(h1 * 16 + h2);
        // A zero byte would end the path early wherever it is passed on as a C string.
        if (c == '\0') return fail("malformed file URI: {}", uri);
        path += c;
        // Skips the two digits; the loop's own increment passes the percent sign.
        i += 2;
    }
    return std::filesystem::path(path);
}

// A failure along the way, from no bus to an unreadable reply, reads as no portal. Nothing is
// started here: the second query asks which services the bus could launch, and waits at most 2 s
// for the list.
bool portal_available() {
    auto bus = session_bus();
    if (!bus) return false;
    BusError err;
    if (dbus_bus_name_has_owner(bus->get(), k_bus_name, &err.e)) return true;
    // Not running yet, but the bus can start it.
    Message call(dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "ListActivatableNames"));
    if (!call) return false;
    Message reply(dbus_connection_send_with_reply_and_block(bus->get(), call.get(), 2000, &err.e));
    if (!reply) return false;
    char** names = nullptr;
    int count = 0;
    if (!dbus_message_get_args(reply.get(), &err.e, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &names,
                               &count, DBUS_TYPE_INVALID))
        return false;
    bool found = false;
    for (int i = 0; i < count; ++i)
        if (std::string_view(names[i]) == k_bus_name) found = true;
    // libdbus allocated the array for the caller, so it is freed once the names have been
    // compared.
    dbus_free_string_array(names);
    return found;
}

// Two answers come back: the method reply with the request's handle, then the Response signal with
// the result. A response in which the user cancelled is still a successful return with its code;
// errors stand for a failed call, a timeout or a lost bus. This blocks the calling thread, so
// `cancel` has to be set from another one.
Result<PortalResponse> portal_request(const PortalCall& request, std::chrono::milliseconds timeout,
                                      const std::atomic<bool>* cancel) {
    // Taken before connecting, so set-up time counts against the timeout as well.
    const auto deadline = Clock::now() + timeout;
    BusError err;
    auto bus = QY_TRY(session_bus());
    const char* sender = dbus_bus_get_unique_name(bus.get());
    if (!sender) return fail("the session bus gave no name");

    static std::atomic<std::uint32_t> counter{0};
    // Process id plus counter, such as "qy1234_0", keeps tokens apart between processes and
    // between threads that call at once.
    const std::string token = fmt::format("qy{}_{}", getpid(), counter.fetch_add(1));
    std::string path = portal_request_path(sender, token);
    // Listen before asking, so an answer that comes at once is not missed.
    auto match = [](const std::string& p) {
        return fmt::format("type='signal',interface='{}',member='Response',path='{}'", k_request, p);
    };
    // Given an error to fill, libdbus waits for the bus to confirm the rule, so it is in force
    // before the call goes out.
    dbus_bus_add_match(bus.get(), match(path).c_str(), &err.e);
    if (dbus_error_is_set(&err.e)) return fail("cannot listen for the portal's answer: {}", err.text());

    Message call(dbus_message_new_method_call(k_bus_name, k_object, request.interface.c_str(),
                                              request.method.c_str()));
    if (!call) return fail("out of memory");
    DBusMessageIter args, dict;
    dbus_message_iter_init_append(call.get(), &args);
    for (const auto& s : request.leading) {
        const char* c = s.c_str();
        dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &c);
    }
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
    // Tells the portal which token to use in the request's path, which is what makes the predicted
    // path come true.
    append_option(&dict, "handle_token", token);
    for (const auto& [key, value] : request.options) append_option(&dict, key, value);
    dbus_message_iter_close_container(&args, &dict);

    // Clamped at 0 because libdbus takes a timeout of -1 to mean its default, not "no time left".
    const auto ms_left = [&] {
        return static_cast<int>(std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    };
    // This reply only hands over the request object, so it gets at most 25 s: with 120 s left the
    // wait is 25 s, with 10 s left it is 10 s. A Response that arrives meanwhile stays queued for
    // the loop below.
    Message reply(dbus_connection_send_with_reply_and_block(bus.get(), call.get(),
                                                            std::min(ms_left(), 25000), &err.e));
    if (!reply) return fail("the desktop portal did not take the request: {}", err.text());
    const char* handle = nullptr;
    if (!dbus_message_get_args(reply.get(), &err.e, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID))
        return fail("the desktop portal answered oddly: {}", err.text());
    if (handle && path != handle) {
        // An old portal that picks its own path.
        dbus_bus_remove_match(bus.get(), match(path).c_str(), nullptr);
        // The handle points into the reply message, so the path takes a copy.
        path = handle;
        dbus_bus_add_match(bus.get(), match(path).c_str(), nullptr);
    }

    // Each round checks the deadline, then the cancel flag, then reads the socket and empties the
    // queue. Other messages are popped and dropped, since nobody else uses this connection.
    for (;;) {
        const int left = ms_left();
        if (left <= 0) {
            close_request(bus.get(), path);
            return fail("the desktop portal did not answer within {} s", timeout.count() / 1000);
        }
        // A cancel is not an error: the caller gets a default response, code 2 with empty results.
        if (cancel && cancel->load()) {
            close_request(bus.get(), path);
            return PortalResponse{};
        }
        // Short waits, so a cancel is seen soon.
        if (!dbus_connection_read_write(bus.get(), std::min(left, 200)))
            return fail("the session bus closed while waiting for the desktop portal");
        while (Message m{dbus_connection_pop_message(bus.get())})
            if (dbus_message_is_signal(m.get(), k_request, "Response") &&
                dbus_message_has_path(m.get(), path.c_str()))
                return read_response(m.get());
    }
}

}  // namespace qy::capture::platform
