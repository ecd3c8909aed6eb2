#pragma once
// Process start-up diagnostics: the log sinks (quillotype.log in the
// configuration folder and standard error), the level filter and colour
// style from the environment, crash reporting for every thread, and the
// start line.
//
// QUILLOTYPE_LOG       filter directives, e.g. "debug" or "info,quillotype::capture=trace"
// QUILLOTYPE_LOG_STYLE "always" for colour codes, "never" for none, else automatic

#include <filesystem>
#include <string>
#include <string_view>

namespace qy::app::shell {

inline constexpr std::string_view k_target = "quillotype::diagnostics";
inline constexpr std::string_view k_filter_variable = "QUILLOTYPE_LOG";
inline constexpr std::string_view k_style_variable = "QUILLOTYPE_LOG_STYLE";
// Info everywhere, warnings only from the GPU back-end targets.
inline constexpr std::string_view k_default_filter =
    "info,quillotype::gpu=warn,quillotype::gpu::shader=warn";

// Called once per process, first thing in main. Never fails: without a log
// file, records go to standard error alone.
void init();

// The log file path for this configuration folder.
std::filesystem::path log_path(const std::filesystem::path& config_dir);

// The outcome of looking up the running executable, as the start line shows
// it: Ok("/usr/bin/quillotype") or Err(description).
std::string executable_outcome();

// A path as a double-quoted string with control characters, quotes and
// backslashes escaped and bytes that are not UTF-8 written as \xNN.
std::string quoted_path(std::string_view bytes);

}  // namespace qy::app::shell
