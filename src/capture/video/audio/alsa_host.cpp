// Without a PulseAudio server: a host that has no devices.

#include "capture/video/audio/host.hpp"

namespace qy::capture::video::audio {

namespace {

class NoServerHost final : public Host {
public:
    Result<std::vector<DeviceInfo>> devices() override { return std::vector<DeviceInfo>{}; }
    std::optional<DeviceInfo> default_input() override { return std::nullopt; }
    std::optional<DeviceInfo> default_output() override { return std::nullopt; }
    Result<StreamConfig> default_input_config(const DeviceInfo&) override {
        return fail("no audio server");
    }
    Result<std::unique_ptr<InputStream>> build_input_stream(const DeviceInfo&, const StreamConfig&,
                                                            DataCallback, ErrorCallback) override {
        return fail("no audio server");
    }
};

}  // namespace

std::shared_ptr<Host> alsa_host() { return std::make_shared<NoServerHost>(); }

}  // namespace qy::capture::video::audio
