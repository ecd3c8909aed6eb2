#include "capture/platform/wayland/portal_screenshot.hpp"

#include "core/export/open.hpp"

#include <dbus/dbus.h>

#include <atomic>
#include <memory>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace qy::capture::platform::wayland {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* k_bus_name = "org.freedesktop.portal.Desktop";
constexpr const char* k_object = "/org/freedesktop/portal/desktop";
constexpr const char* k_screenshot = "org.freedesktop.portal.Screenshot";
constexpr const char* k_request = "org.freedesktop.portal.Request";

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

struct BusError {
    DBusError e;
    BusError() { dbus_error_init(&e); }
    ~BusError() { dbus_error_free(&e); }
    std::string text() const { return e.message ? e.message : "unknown D-Bus error"; }
};

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_dict_entry(DBusMessageIter* dict, const char* key, int type, const char* sig,
                       const void* value) {
    DBusMessageIter entry, variant;
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, sig, &variant);
    dbus_message_iter_append_basic(&variant, type, value);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);
}

// The response code and the "uri" entry of a Response(u, a{sv}) signal.
struct Response {
    std::uint32_t code = 2;
    std::string uri;
};

Response read_response(DBusMessage* m) {
    Response r;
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
        dbus_message_iter_recurse(&dict, &entry);
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        if (!key || std::string_view(key) != "uri" || !dbus_message_iter_next(&entry)) continue;
        dbus_message_iter_recurse(&entry, &variant);
        if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_STRING) continue;
        const char* uri = nullptr;
        dbus_message_iter_get_basic(&variant, &uri);
        if (uri) r.uri = uri;
    }
    return r;
}

void close_request(DBusConnection* bus, const std::string& path) {
    Message m(dbus_message_new_method_call(k_bus_name, path.c_str(), k_request, "Close"));
    if (!m) return;
    dbus_connection_send(bus, m.get(), nullptr);
    dbus_connection_flush(bus);
}

}  // namespace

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
        const int h1 = i + 1 < rest.size() ? hex(rest[i + 1]) : -1;
        const int h2 = i + 2 < rest.size() ? hex(rest[i + 2]) : -1;
        if (h1 < 0 || h2 < 0) return fail("malformed file URI: {}", uri);
        const char c = static_cast<char>(h1 * 16 + h2);
        if (c == '\0') return fail("malformed file URI: {}", uri);
        path += c;
        i += 2;
    }
    return std::filesystem::path(path);
}

Result<core::RgbaImage> portal_screenshot(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    BusError err;
    // A private connection: the application's other D-Bus users never see
    // our messages, and closing it leaves theirs alone.
    Bus bus(dbus_bus_get_private(DBUS_BUS_SESSION, &err.e));
    if (!bus) return fail("cannot reach the session bus for the screenshot portal: {}", err.text());
    dbus_connection_set_exit_on_disconnect(bus.get(), false);
    const char* sender = dbus_bus_get_unique_name(bus.get());
    if (!sender) return fail("the session bus gave no name");

    static std::atomic<std::uint32_t> counter{0};
    const std::string token = fmt::format("qy{}_{}", getpid(), counter.fetch_add(1));
    std::string path = portal_request_path(sender, token);
    // Listen before asking, so an answer that comes at once is not missed.
    auto match = [](const std::string& p) {
        return fmt::format("type='signal',interface='{}',member='Response',path='{}'", k_request, p);
    };
    dbus_bus_add_match(bus.get(), match(path).c_str(), &err.e);
    if (dbus_error_is_set(&err.e)) return fail("cannot listen for the portal's answer: {}", err.text());

    Message call(dbus_message_new_method_call(k_bus_name, k_object, k_screenshot, "Screenshot"));
    if (!call) return fail("out of memory");
    DBusMessageIter args, dict;
    const char* parent = "";
    dbus_message_iter_init_append(call.get(), &args);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &parent);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
    const char* token_c = token.c_str();
    const dbus_bool_t no = false;
    append_dict_entry(&dict, "handle_token", DBUS_TYPE_STRING, "s", &token_c);
    append_dict_entry(&dict, "interactive", DBUS_TYPE_BOOLEAN, "b", &no);
    append_dict_entry(&dict, "modal", DBUS_TYPE_BOOLEAN, "b", &no);
    dbus_message_iter_close_container(&args, &dict);

    const auto ms_left = [&] {
        return static_cast<int>(std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    };
    Message reply(dbus_connection_send_with_reply_and_block(bus.get(), call.get(),
                                                            std::min(ms_left(), 25000), &err.e));
    if (!reply) return fail("the screenshot portal did not take the request: {}", err.text());
    const char* handle = nullptr;
    if (!dbus_message_get_args(reply.get(), &err.e, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID))
        return fail("the screenshot portal answered oddly: {}", err.text());
    if (handle && path != handle) {
        // An old portal that picks its own path.
        dbus_bus_remove_match(bus.get(), match(path).c_str(), nullptr);
        path = handle;
        dbus_bus_add_match(bus.get(), match(path).c_str(), nullptr);
    }

    std::optional<Response> response;
    while (!response) {
        const int left = ms_left();
        if (left <= 0) {
            close_request(bus.get(), path);
            return fail("the screenshot portal did not answer within {} s", timeout.count() / 1000);
        }
        if (!dbus_connection_read_write(bus.get(), std::min(left, 1000)))
            return fail("the session bus closed while waiting for the screenshot portal");
        while (Message m{dbus_connection_pop_message(bus.get())}) {
            if (dbus_message_is_signal(m.get(), k_request, "Response") &&
                dbus_message_has_path(m.get(), path.c_str())) {
                response = read_response(m.get());
                break;
            }
        }
    }
    if (response->code == 1) return fail("the screenshot was cancelled");
    if (response->code != 0) return fail("the screenshot portal refused the screenshot");
    const auto file = QY_TRY(file_uri_path(response->uri));
    auto image = core::export_::open_image(file);
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (!image) return fail(std::move(image.error().context("reading the portal's screenshot")));
    return image;
}

}  // namespace qy::capture::platform::wayland
