// The ALSA host, for systems without a PulseAudio server: pcm devices from
// ALSA's name hints, "default" as both defaults, and a reader thread per
// stream that hands each period to the data callback.

#include "capture/video/audio/host.hpp"

#include <alsa/asoundlib.h>
#include <pthread.h>

#include <atomic>
#include <thread>

namespace qy::capture::video::audio {

namespace {

Error alsa_error(int code) { return error(snd_strerror(code)); }

// An empty result means ALSA is not asked for that format; build_input_stream turns it into an
// error before it opens the device.
std::optional<snd_pcm_format_t> alsa_format(SampleFormat f) {
    switch (f) {
        case SampleFormat::I8: return SND_PCM_FORMAT_S8;
        case SampleFormat::I16: return SND_PCM_FORMAT_S16;
        case SampleFormat::I32: return SND_PCM_FORMAT_S32;
        case SampleFormat::U8: return SND_PCM_FORMAT_U8;
        case SampleFormat::U16: return SND_PCM_FORMAT_U16;
        case SampleFormat::U32: return SND_PCM_FORMAT_U32;
        case SampleFormat::F32: return SND_PCM_FORMAT_FLOAT;
        case SampleFormat::F64: return SND_PCM_FORMAT_FLOAT64;
        case SampleFormat::I24:
        case SampleFormat::Other: return std::nullopt;
    }
    return std::nullopt;
}

// An open pcm, closed when dropped.
struct Pcm {
    // Null exactly when nothing was opened, which is how the destructor knows there is nothing to
    // close.
    snd_pcm_t* pcm = nullptr;
    Pcm() = default;
    Pcm(const Pcm&) = delete;
    Pcm& operator=(const Pcm&) = delete;
    ~Pcm() {
        if (pcm) snd_pcm_close(pcm);
    }
    // The handle sits in its owner from the start, so an early return in a caller closes the
    // device without further code.
    static Result<std::unique_ptr<Pcm>> open(const std::string& name, snd_pcm_stream_t dir) {
        auto p = std::make_unique<Pcm>();
        // Non-blocking mode does two jobs: a busy device fails here at once instead of holding up
        // the caller, and later reads return -EAGAIN instead of sleeping past a stop request.
        if (const int e = snd_pcm_open(&p->pcm, name.c_str(), dir, SND_PCM_NONBLOCK); e < 0) {
            p->pcm = nullptr;
            return alsa_error(e);
        }
        return p;
    }
};

// Owns the device and the thread that reads it. The data and error callbacks both run on that
// reader thread, so neither may destroy the stream: the destructor would then wait for its own
// thread.
class AlsaStream final : public InputStream {
public:
    AlsaStream(std::unique_ptr<Pcm> pcm, std::size_t frame_bytes, snd_pcm_uframes_t period,
               DataCallback data, ErrorCallback error)
        : m_pcm(std::move(pcm)),
          m_frame_bytes(frame_bytes),
          m_period(period),
          m_data(std::move(data)),
          m_error(std::move(error)) {}
    ~AlsaStream() override {
        // The flag is seen at the next turn of read_loop, whose wait lasts at most 100 ms. Joining
        // before the members go away keeps the loop off a closed pcm and ensures that no callback
        // runs after destruction.
        m_stop.store(true);
        if (m_reader.joinable()) m_reader.join();
    }

    Result<void> start() override {
        // Capture has to be running before the reader begins, because read_loop itself starts the
        // pcm only after a recovery.
        if (const int e = snd_pcm_start(m_pcm->pcm); e < 0) return alsa_error(e);
        try {
            m_reader = std::thread([this] { read_loop(); });
        } catch (const std::system_error& e) {
            return fail("{}", e.what());
        }
        return ok();
    }

private:
    void read_loop() {
        pthread_setname_np(pthread_self(), "qy-alsa-read");
        // Room for one period, used again for each read. With 1200 frames of 16-bit stereo that is
        // 1200 * 4 = 4800 bytes.
        std::vector<std::byte> buffer(m_period * m_frame_bytes);
        while (!m_stop.load()) {
            // Sleeps until a period is ready or 100 ms pass, which bounds how long a stop request
            // goes unnoticed. The result is not needed, since the read below reports the device's
            // state itself.
            snd_pcm_wait(m_pcm->pcm, 100);
            const snd_pcm_sframes_t n = snd_pcm_readi(m_pcm->pcm, buffer.data(), m_period);
            // Nothing to read yet, as after a wait that timed out: go round again and look at the
            // stop flag.
            if (n == -EAGAIN) continue;
            if (n < 0) {
                // An overrun, a suspend or an interrupted call can be repaired; other codes come
                // back unchanged and end the loop after one report. The last argument keeps ALSA
                // from printing the error itself.
                const int e = snd_pcm_recover(m_pcm->pcm, static_cast<int>(n), 1);
                if (e < 0) {
                    m_error(snd_strerror(e));
                    return;
                }
                // Recovery from an overrun leaves the pcm prepared but not running, and reads of a
                // single period would not set it going again.
                snd_pcm_start(m_pcm->pcm);
                continue;
            }
            // A read may return fewer frames than asked for, so the span covers only what arrived.
            // It points into the shared buffer and is overwritten by the next read: the callback
            // must copy what it keeps.
            if (n > 0) m_data({buffer.data(), static_cast<std::size_t>(n) * m_frame_bytes});
        }
    }

    std::unique_ptr<Pcm> m_pcm;
    std::size_t m_frame_bytes;
    snd_pcm_uframes_t m_period;
    DataCallback m_data;
    ErrorCallback m_error;
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
};

class AlsaHost final : public Host {
public:
    Result<std::vector<DeviceInfo>> devices() override {
        void** hints = nullptr;
        if (const int e = snd_device_name_hint(-1, "pcm", &hints); e < 0) return alsa_error(e);
        std::vector<DeviceInfo> out;
        // The hint array ends with a null entry. Each string taken from it is a separate
        // allocation, released at the end of the turn; a missing one is null, which free accepts.
        for (void** h = hints; *h; ++h) {
            char* name = snd_device_name_get_hint(*h, "NAME");
            char* desc = snd_device_name_get_hint(*h, "DESC");
            char* ioid = snd_device_name_get_hint(*h, "IOID");
            if (name) {
                DeviceInfo d;
                d.name = name;
                if (desc) {
                    // Descriptions come in lines ("card, device\nwhat it is").
                    std::string text = desc;
                    for (char& c : text)
                        if (c == '\n') c = ' ';
                    d.display_name = std::move(text);
                }
                // ALSA leaves IOID out for a device that works in both directions, so absence
                // counts as input too.
                d.supports_input = !ioid || std::string_view(ioid) == "Input";
                out.push_back(std::move(d));
            }
            free(name);
            free(desc);
            free(ioid);
        }
        snd_device_name_free_hint(hints);
        return out;
    }

    std::optional<DeviceInfo> default_input() override { return usable("default", SND_PCM_STREAM_CAPTURE); }
    std::optional<DeviceInfo> default_output() override {
        return usable("default", SND_PCM_STREAM_PLAYBACK);
    }

    Result<StreamConfig> default_input_config(const DeviceInfo& device) override {
        auto pcm = QY_TRY(Pcm::open(device.name, SND_PCM_STREAM_CAPTURE));
        snd_pcm_hw_params_t* hw = nullptr;
        // Allocated on the stack of this call, so it needs no release and must not outlive the
        // method.
        snd_pcm_hw_params_alloca(&hw);
        if (const int e = snd_pcm_hw_params_any(pcm->pcm, hw); e < 0) return alsa_error(e);
        StreamConfig config;
        // Stays in place when none of the formats below is accepted; build_input_stream then
        // refuses the configuration by name.
        config.format = SampleFormat::Other;
        // In order of preference, the first accepted one wins. I24 and Other must stay out of this
        // list, because alsa_format gives nothing for them and its result is dereferenced
        // unchecked.
        for (const SampleFormat f : {SampleFormat::I16, SampleFormat::I32, SampleFormat::F32,
                                     SampleFormat::U8, SampleFormat::I8, SampleFormat::U16,
                                     SampleFormat::U32, SampleFormat::F64}) {
            if (snd_pcm_hw_params_test_format(pcm->pcm, hw, *alsa_format(f)) == 0) {
                config.format = f;
                break;
            }
        }
        // Stereo when the device allows it, else the fewest channels it offers: a mono microphone
        // gives 1, an interface with four to eight channels gives 4.
        unsigned channels = 2;
        if (snd_pcm_hw_params_test_channels(pcm->pcm, hw, 2) != 0)
            snd_pcm_hw_params_get_channels_min(hw, &channels);
        unsigned rate = 0;
        // 48000 is tried first and, once taken, blocks 44100. A device that takes neither falls
        // back to its lowest rate, for example 96000.
        for (const unsigned r : {48000u, 44100u})
            if (!rate && snd_pcm_hw_params_test_rate(pcm->pcm, hw, r, 0) == 0) rate = r;
        if (!rate) {
            int dir = 0;
            snd_pcm_hw_params_get_rate_min(hw, &rate, &dir);
        }
        if (!rate || !channels) return fail("no usable rate or channel count");
        config.channels = static_cast<std::uint16_t>(std::min(channels, 64u));
        config.sample_rate = rate;
        return config;
    }

    Result<std::unique_ptr<InputStream>> build_input_stream(const DeviceInfo& device,
                                                            const StreamConfig& config,
                                                            DataCallback data,
                                                            ErrorCallback error) override {
        const auto format = alsa_format(config.format);
        if (!format) return fail("ALSA cannot record {}", sample_format_name(config.format));
        auto pcm = QY_TRY(Pcm::open(device.name, SND_PCM_STREAM_CAPTURE));
        // A 100 ms buffer in periods of about 25 ms.
        if (const int e = snd_pcm_set_params(pcm->pcm, *format, SND_PCM_ACCESS_RW_INTERLEAVED,
                                             config.channels, config.sample_rate, 1, 100'000);
            e < 0)
            return alsa_error(e);
        snd_pcm_uframes_t buffer = 0, period = 0;
        // Without a reported period, reads use a fiftieth of a second: 48000 / 50 = 960 frames.
        if (const int e = snd_pcm_get_params(pcm->pcm, &buffer, &period); e < 0 || period == 0)
            period = config.sample_rate / 50;
        if (const int e = snd_pcm_prepare(pcm->pcm); e < 0) return alsa_error(e);
        const std::size_t frame_bytes = sample_bytes(config.format) * config.channels;
        return std::unique_ptr<InputStream>(std::make_unique<AlsaStream>(
            std::move(pcm), frame_bytes, period, std::move(data), std::move(error)));
    }

private:
    static std::optional<DeviceInfo> usable(const char* name, snd_pcm_stream_t dir) {
        // The probe is a temporary, closed again before the next line runs, so the device is free
        // for the stream that follows. A device that is missing or busy gives no default.
        if (!Pcm::open(name, dir)) return std::nullopt;
        return DeviceInfo{name, name, dir == SND_PCM_STREAM_CAPTURE};
    }
};

}  // namespace

std::shared_ptr<Host> alsa_host() { return std::make_shared<AlsaHost>(); }

}  // namespace qy::capture::video::audio
