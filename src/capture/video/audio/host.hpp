#pragma once
// The audio input layer the recorder talks to: a host lists devices, names
// its defaults, reports a device's default input configuration and builds
// input streams that hand interleaved samples to a callback on a thread of
// their own. PulseAudio (PipeWire's included) when a server answers, else
// ALSA; tests give the recorder a host of their own.

#include "core/basics/error.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qy::capture::video::audio {

inline constexpr std::string_view k_log_target = "qy_capture::video::audio";

// Sample formats a device may deliver; the recorder takes the first eight.
enum class SampleFormat : std::uint8_t { I8, I16, I32, U8, U16, U32, F32, F64, I24, Other };

// "i8", "i16" … "f64", "i24", "unknown".
std::string_view sample_format_name(SampleFormat format);
std::size_t sample_bytes(SampleFormat format);

struct DeviceInfo {
    // The host's own identifier (a PulseAudio source name, an ALSA pcm).
    std::string name;
    // What a person is shown; absent when the host cannot tell.
    std::optional<std::string> display_name;
    bool supports_input = true;

    bool operator==(const DeviceInfo&) const = default;
};

struct StreamConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    SampleFormat format = SampleFormat::I16;
};

// Raw interleaved samples of the stream's format, native byte order.
using DataCallback = std::function<void(std::span<const std::byte>)>;
using ErrorCallback = std::function<void(const std::string&)>;

// A built input stream; destroying it stops the device and guarantees that
// no callback runs afterwards.
class InputStream {
public:
    virtual ~InputStream() = default;
    virtual Result<void> start() = 0;
};

class Host {
public:
    virtual ~Host() = default;
    virtual Result<std::vector<DeviceInfo>> devices() = 0;
    virtual std::optional<DeviceInfo> default_input() = 0;
    virtual std::optional<DeviceInfo> default_output() = 0;
    virtual Result<StreamConfig> default_input_config(const DeviceInfo& device) = 0;
    virtual Result<std::unique_ptr<InputStream>> build_input_stream(const DeviceInfo& device,
                                                                    const StreamConfig& config,
                                                                    DataCallback data,
                                                                    ErrorCallback error) = 0;
};

// Blocking calls into a host give up after this long.
inline constexpr int k_host_timeout_ms = 5000;

// PulseAudio when a server answers, else ALSA.
std::shared_ptr<Host> default_host();
// A PulseAudio host, or the connection's error.
Result<std::shared_ptr<Host>> pulse_host();
std::shared_ptr<Host> alsa_host();

}  // namespace qy::capture::video::audio
