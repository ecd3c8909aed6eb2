#pragma once
// Requests to the desktop portal (org.freedesktop.portal.Desktop) on the
// session bus: a method call that returns a request object, whose Response
// signal later carries the answer. Used for the screenshot on desktops
// without wlr-screencopy and for the file chooser. The bus library stays
// behind this header.

#include "core/basics/error.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qy::capture::platform {

// One filter of the file chooser: a name and its glob patterns.
struct PortalFilter {
    std::string name;
    std::vector<std::string> globs;
};

// The option values the requests use: text (s), a flag (b), bytes (ay,
// for paths), a filter list (a(sa(us))) and one filter ((sa(us))).
using PortalOption = std::variant<std::string, bool, std::vector<std::uint8_t>,
                                  std::vector<PortalFilter>, PortalFilter>;

struct PortalCall {
    std::string interface;                 // e.g. "org.freedesktop.portal.FileChooser"
    std::string method;                    // e.g. "OpenFile"
    std::vector<std::string> leading;      // the string arguments before the options
    std::vector<std::pair<std::string, PortalOption>> options;  // handle_token is added
};

struct PortalResponse {
    std::uint32_t code = 2;  // 0 done, 1 cancelled by the user, 2 ended otherwise
    std::string uri;                // the "uri" result
    std::vector<std::string> uris;  // the "uris" result
    std::string current_filter;     // the name of the "current_filter" result
};

// Whether a portal is running (or can be started) on the session bus.
bool portal_available();

// Sends the call and waits for its Response, at most `timeout`; `cancel`
// (when given) ends the wait early and closes the request.
Result<PortalResponse> portal_request(const PortalCall& call, std::chrono::milliseconds timeout,
                                      const std::atomic<bool>* cancel = nullptr);

// The request object's path a portal gives a caller with bus name `sender`
// for `token`: ":1.42" becomes "1_42".
std::string portal_request_path(std::string_view sender, std::string_view token);

// The local path of a file:// URI, percent escapes decoded; fails for other
// schemes, remote hosts and malformed escapes.
Result<std::filesystem::path> file_uri_path(std::string_view uri);

}  // namespace qy::capture::platform
