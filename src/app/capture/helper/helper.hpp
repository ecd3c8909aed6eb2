#pragma once
// The capture helper process: `quillotype --capture-helper REQUEST` reads one
// request, serves it and prints one result line. Also the result slot that
// every helper window answers through, so only the first answer counts.

#include "app/capture/helper/protocol.hpp"
#include "core/basics/error.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qy::app::capture_ui::helper {

// A request file is a few hundred bytes; anything past this is not ours.
inline constexpr std::size_t k_max_request_bytes = 1 << 20;

// The request file's content as exactly one HelperRequest; the error is the
// JSON reader's, unchanged.
Result<HelperRequest> parse_request(std::string_view bytes);

// Reads and parses the request file; a failure of either becomes the answer
// `Error` "bad helper request: {error}".
HelperResponse read_and_run(const std::string& request_path);

// Serves one request; every failure is already an `Error` answer.
HelperResponse run_request(const HelperRequest& request);

// The helper's entry: prints the answer's result line and ends the process
// with status 0. Whenever the program that started it goes away first (the
// reader of its standard output is gone), it ends at once with status 0 and
// prints nothing, whatever it was serving.
[[noreturn]] void run(const std::string& request_path);

// A debug record on the target "quillotype::capture::timing" stamping a step
// of a capture with the wall clock in microseconds, so the steps of the two
// processes (main window and helper) line up (bench/capture_latency.sh).
inline constexpr std::string_view k_timing_target = "quillotype::capture::timing";
void log_timing(std::string_view step);

// The helper's shared answer: the first one offered is kept, later ones are
// dropped. Safe from any thread.
class ResultSlot {
public:
    // Whether `response` was stored (the slot was empty).
    bool offer(HelperResponse response);
    std::optional<HelperResponse> take();

private:
    std::mutex m_mutex;
    std::optional<HelperResponse> m_response;
};

}  // namespace qy::app::capture_ui::helper
