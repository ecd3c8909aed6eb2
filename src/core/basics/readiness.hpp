#pragma once
// Readiness records: facts a test waits on instead of the clock ("frame
// Quillotype" after a window's frame is on its way to the screen, "idle"
// when the frame loop has nothing left to do, "poll" after it has read the
// window system's events, "looked step-capture" (and "looked scrolling",
// "looked panoramic", "looked recording") once a session's thread has taken
// its first look at the screen or the button). Off unless asked for: a test
// in this process calls enable(); a test that runs the program names a file
// in QUILLOTYPE_READINESS, and every process started with it appends lines
// "<pid> <record>" there, one write each. Off, report() is one atomic load.

#include <chrono>
#include <cstdint>
#include <string_view>

namespace qy::readiness {

inline constexpr const char* k_env = "QUILLOTYPE_READINESS";

bool enabled();
void report(std::string_view record);

// For tests in this process: counts every record from now on.
void enable();
// How many times `record` was reported since enable().
std::uint64_t count(std::string_view record);
// Waits until `record` has been reported `n` times in all; false when
// `timeout` passes first.
bool wait_for(std::string_view record, std::uint64_t n, std::chrono::milliseconds timeout);

}  // namespace qy::readiness
