#pragma once
// Where the two text-recognition models live, whether they are there, and
// their download over HTTPS into that folder: streamed through a part file,
// checked (size, SHA-256, a trial load) and only then renamed into place.

#include "core/basics/error.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qy::ocr::models {

inline constexpr std::string_view k_target = "qy_ocr::models";
inline constexpr std::string_view k_detection_model = "text-detection.onnx";
inline constexpr std::string_view k_recognition_model = "text-recognition.onnx";
// The program's own model form: ONNX bytes that are loaded from memory.
inline constexpr std::string_view k_native_extension = "qonx";
inline constexpr std::uint64_t k_min_model_size = 65'536;
inline constexpr std::uint64_t k_max_model_size = 536'870'912;
inline constexpr std::string_view k_user_agent = "Quillotype/1.0.0 (qy-ocr)";

struct DownloadEntry {
    std::string url;
    std::string name;
    std::uint64_t expected_size = 0;
    // Lower-case hex; an empty digest is not checked.
    std::string sha256;
};

// The models endpoint: QUILLOTYPE_OCR_MODELS_URL when set and not empty,
// else the one the build was configured with (none by default), without a
// trailing slash.
std::string endpoint();
// The two models under `endpoint`, in order, with their sizes and digests.
std::vector<DownloadEntry> model_table(std::string_view endpoint);

std::filesystem::path model_dir();
std::optional<std::filesystem::path> find_model(const std::filesystem::path& dir, std::string_view name);
bool models_present();
// Deletes the part files of the two models ("{stem}.part-{pid}-{n}.onnx")
// last written more than an hour ago; other files are never touched.
void remove_stale_parts(const std::filesystem::path& dir);

enum class TlsRoots { Platform, WebPki };
std::string_view roots_name(TlsRoots roots);

struct AgentOptions {
    TlsRoots roots = TlsRoots::Platform;
    std::chrono::milliseconds connect_timeout{30'000};
    // From sending the request to the end of the headers.
    std::chrono::milliseconds response_timeout{60'000};
    // Longest wait for the next body bytes once the body has begun.
    std::chrono::milliseconds idle_timeout{60'000};
    // PEM certificates trusted besides the roots (QUILLOTYPE_OCR_MODELS_CA
    // names a file of them); empty for none.
    std::string extra_ca_pem;
    // Replaces the built-in web roots when set (tests).
    std::optional<std::string> webpki_pem;
};

// A download client: the settings above, with TLS verification on.
struct Agent {
    AgentOptions options;
};
Agent make_agent(TlsRoots roots);

// The bytes to expect for one file, asked of the server with a HEAD through
// the agent: its raw "content-length" when that is visible ASCII (or tabs),
// trimmed, an optional "+" and a non-zero decimal that fits 64 bits; the
// entry's own size on any failure or other value. Never fails.
std::uint64_t probe_size(const Agent& agent, const DownloadEntry& entry);
// The header rule of probe_size alone: the value, or nothing.
std::optional<std::uint64_t> parse_content_length(std::string_view raw);

using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Fetches the entries not in `dir` yet (a complete folder makes no
// request). Progress starts at their probed sizes' sum.
Result<void> download_all(const Agent& agent, const std::filesystem::path& dir,
                          std::span<const DownloadEntry> entries, const std::atomic<bool>* cancel,
                          const Progress& progress);

// What download_models works with; the defaults come from the environment.
struct DownloadPlan {
    std::filesystem::path dir;
    std::vector<DownloadEntry> entries;
    AgentOptions platform;
    AgentOptions webpki;
};
DownloadPlan default_plan();
Result<void> download_models(const Progress& progress);
Result<void> download_models(const DownloadPlan& plan, const Progress& progress);

// The program's name for its own stage of an attempt's part file.
std::filesystem::path part_path(const std::filesystem::path& target, std::uint64_t counter);

}  // namespace qy::ocr::models
