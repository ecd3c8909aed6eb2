/*
 * Turns a chosen input device into a 16-bit WAV track, written by a worker thread fed from the
 * device stream. Spawning gives a PendingAudio, whose ready() waits for the setup answer and then
 * hands path, flags and thread on to an AudioRecorder. On the worker, run() picks and starts the
 * device, creates the file and moves chunks from a channel into the writer until the shared stop
 * flag is set or the channel disconnects. The track or error comes back through a mutex-guarded
 * ThreadResult, which finish() reads after joining.
 */
#include "capture/video/audio/recorder.hpp"

#include "capture/video/wav.hpp"
#include "core/library/query.hpp"
#include "core/basics/log.hpp"

#include <pthread.h>

#include <cmath>
#include <system_error>

namespace qy::capture::video::audio {

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only A to Z are folded, so "DEFAULT" equals "default"; other bytes must match exactly.
        auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (low(a[i]) != low(b[i])) return false;
    }
    return true;
}

bool is_supported(SampleFormat f) { return f != SampleFormat::I24 && f != SampleFormat::Other; }

Result<std::vector<DeviceInfo>> input_list(Host& host) {
    auto all = QY_TRY_CTX(host.devices(), "listing audio input devices");
    std::erase_if(all, [](const DeviceInfo& d) { return !d.supports_input; });
    return all;
}

Result<DeviceInfo> system_monitor(Host& host) {
    const auto output = host.default_output();
    if (!output) return fail("no audio output device");
    // PulseAudio names the source that replays an output after it, so output "speakers" is
    // captured from "speakers.monitor".
    const std::string wanted = output->name + ".monitor";
    std::optional<DeviceInfo> first_monitor;
    for (auto& d : QY_TRY(input_list(host))) {
        if (d.name == wanted) return d;
        // Fallback when the default output has no monitor of its own: the first monitor in the
        // host's order.
        if (!first_monitor && d.name.ends_with(".monitor")) first_monitor = d;
    }
    if (first_monitor) return *first_monitor;
    return fail("system audio needs PulseAudio or PipeWire (no monitor source found)");
}

// Empty text or "default" takes the host's default without listing devices. Otherwise an exact,
// case-sensitive display name wins wherever it stands in the list, and the first case-insensitive
// partial match is used only after the whole list has been searched. With "USB Mic" listed before
// "usb", the text "usb" picks the second.
Result<DeviceInfo> microphone(Host& host, const std::string& text) {
    if (text.empty() || ascii_iequal(text, "default")) {
        auto d = host.default_input();
        if (!d) return fail("no default audio input device");
        return *d;
    }
    const std::string needle = core::library::lower_case(text);
    std::optional<DeviceInfo> contains;
    for (auto& d : QY_TRY(input_list(host))) {
        if (!d.display_name) continue;
        if (*d.display_name == text) return d;
        if (!contains && core::library::lower_case(*d.display_name).find(needle) != std::string::npos)
            contains = d;
    }
    if (contains) return *contains;
    return fail("audio input device '{}' not found", text);
}

struct Capture {
    std::unique_ptr<InputStream> stream;
    core::Receiver<Chunk> chunks;
    wav::WavWriter writer;
    // Channels as written to the file, which may differ from the device's own count; frame counts
    // divide by it.
    std::uint16_t channels = 1;
    std::uint32_t rate = 0;
};

// Steps run from device to file: the WAV is created last, so a device that cannot be configured,
// opened or started leaves whatever is at `path` untouched. Chunks that arrive while the file is
// being created wait in the channel.
Result<Capture> set_up(const AudioSource& source, const std::filesystem::path& path,
                       const std::shared_ptr<std::atomic<bool>>& paused, const AudioEnv& env) {
    const std::shared_ptr<Host> host = env.host ? env.host : default_host();
    const DeviceInfo device = QY_TRY(choose_device(*host, source));
    const auto config = host->default_input_config(device);
    if (!config) return fail("audio input config: {}", config.error().to_string());
    if (!is_supported(config->format))
        return fail("unsupported audio sample format {}", sample_format_name(config->format));
    // A device reporting 0 channels is treated as mono.
    const std::uint16_t n = std::max<std::uint16_t>(config->channels, 1);
    const std::uint16_t m = output_channels(n);
    auto [tx, rx] = core::make_channel<Chunk>();
    auto stream = host->build_input_stream(
        device, StreamConfig{n, config->sample_rate, config->format},
        build_stream(config->format, n, m, paused, std::move(tx)),
        [](const std::string& e) { log::warn(k_log_target, "audio stream error: {}", e); });
    if (!stream) return fail("cannot open audio input: {}", stream.error().to_string());
    if (auto started = (*stream)->start(); !started)
        return fail("cannot start audio input: {}", started.error().to_string());
    // The file keeps the device's sample rate; only the sample format and the channel count may
    // change.
    const wav::WavSpec spec{m, config->sample_rate, 16, wav::SampleFormat::Int};
    auto writer = QY_TRY_CTX(wav::WavWriter::create(path, spec), "creating {}", path.string());
    return Capture{std::move(*stream), std::move(rx), std::move(writer), m, config->sample_rate};
}

// Removes the file of a finished thread nobody waits for any more.
void remove_if_abandoned(detail::ThreadResult& r, const std::filesystem::path& path) {
    // Call with `r.mutex` held. The worker calls this after storing its result and the owner after
    // setting `abandoned`, so whichever comes second sees both and deletes the file. A repeated
    // call does no harm, since removing a missing file is not an error.
    if (r.abandoned.load() && r.result && r.result->has_value()) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
}

}  // namespace

// run() reads the value once, when its first chunk arrives; a later call no longer changes the
// track.
void set_start_time(StartTime& start, AudioClock::time_point at,
                    const std::unique_lock<std::mutex>& clock_lock) {
    (void)clock_lock;  // held by the caller: the order is clock, then start time
    std::lock_guard lock(start.mutex);
    start.at = at;
}

Result<DeviceInfo> choose_device(Host& host, const AudioSource& source) {
    if (const auto* mic = std::get_if<Microphone>(&source)) return microphone(host, mic->device);
    return system_monitor(host);
}

Result<AudioTrack> run(const AudioSource& source, const std::filesystem::path& path,
                       std::shared_ptr<std::atomic<bool>> paused,
                       std::shared_ptr<StartTime> start_time,
                       std::shared_ptr<std::atomic<bool>> stop, core::Sender<Result<void>> ready,
                       const AudioEnv& env) {
    auto setup = set_up(source, path, paused, env);
    if (!setup) {
        // The text is copied first because the error itself is moved into the channel; the
        // thread's own result then carries the same message.
        const std::string chain = setup.error().to_string();
        ready.send(std::move(setup).error());
        return fail("{}", chain);
    }
    ready.send(ok());
    Capture& cap = *setup;
    std::uint64_t frames = 0;
    auto write = [&](const Chunk& chunk) -> Result<void> {
        QY_TRY(cap.writer.write_samples(chunk));
        // A frame is one sample per channel: a stereo chunk of 960 samples adds 480.
        frames += chunk.size() / cap.channels;
        return ok();
    };
    bool first = true;
    while (!stop->load()) {
        // The timed wait lets the loop look at `stop` again even when the device delivers nothing.
        auto chunk = cap.chunks.recv_for(k_chunk_wait);
        if (!chunk) {
            // A disconnected channel ends the loop but not the track: what was captured is still
            // finalized and returned.
            if (cap.chunks.disconnected()) break;
            continue;
        }
        if (first) {
            first = false;
            AudioClock::time_point t0;
            {
                std::lock_guard lock(start_time->mutex);
                t0 = start_time->at;
            }
            const auto now = env.now();
            // Clamped to zero because time 0 may be set later than this chunk's arrival.
            const double since = now > t0 ? std::chrono::duration<double>(now - t0).count() : 0.0;
            // The chunk was recorded before it arrived, so its own length is taken off. At 48000
            // Hz, a stereo chunk of 24000 samples lasts 0.25 s; arriving 0.75 s after time 0, it
            // leaves 0.5 s to fill, which is 24000 frames or 48000 zero samples.
            const double lead =
                since - static_cast<double>(chunk->size() / cap.channels) / cap.rate;
            // A gap of 2 s or more is not filled at all, rather than cut to 2 s. The test is made
            // for the first chunk only.
            if (lead > 0 && lead < 2.0 && !paused->load()) {
                const auto k = static_cast<std::uint64_t>(std::floor(lead * cap.rate));
                for (std::uint64_t i = 0; i < k * cap.channels; ++i)
                    QY_TRY(cap.writer.write_sample(0));
                // The padding bypasses `write`, so its frames are counted here to keep the track's
                // total in step with the file.
                frames += k;
            }
        }
        QY_TRY(write(*chunk));
    }
    // The stream is destroyed before the drain, so the loop below takes the chunks already queued
    // instead of chasing a running device.
    cap.stream.reset();
    for (const Chunk& chunk : cap.chunks.drain()) QY_TRY(write(chunk));
    QY_TRY_CTX(cap.writer.finalize(), "finalizing WAV");
    return AudioTrack{path, frames, cap.rate, cap.channels};
}

Result<PendingAudio> AudioRecorder::spawn(AudioSource source, std::filesystem::path path,
                                          std::shared_ptr<std::atomic<bool>> paused,
                                          AudioEnv env) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto start = std::make_shared<StartTime>();
    // Time 0 defaults to the moment of spawning, set before the thread exists, and holds until
    // set_start_time() replaces it.
    start->at = env.now();
    auto result = std::make_shared<detail::ThreadResult>();
    auto [tx, rx] = core::make_channel<Result<void>>();
    std::thread thread;
    try {
        // `path` is copied because PendingAudio takes the original below. The flags, start time
        // and result are shared pointers, so a detached thread can outlive its owner.
        thread = std::thread([source = std::move(source), path, paused, start, stop, result,
                              tx = std::move(tx), env = std::move(env)]() mutable {
            pthread_setname_np(pthread_self(), "qy-audio");
            std::optional<Result<AudioTrack>> r;
            // An exception leaving a thread function would terminate the process. Caught here, it
            // leaves `r` empty, which finish() reports as a panic.
            try {
                r = run(source, path, paused, start, stop, std::move(tx), env);
            } catch (const std::exception& e) {
                log::warn(k_log_target, "audio thread failed: {}", e.what());
            }
            // Storing the result and checking `abandoned` under one lock keeps ready() from giving
            // up unnoticed between the two.
            std::lock_guard lock(result->mutex);
            result->result = std::move(r);
            remove_if_abandoned(*result, path);
        });
    } catch (const std::system_error& e) {
        return fail("{}", e.what()).error.context("spawning audio thread");
    }
    return PendingAudio(std::move(rx), std::move(path), std::move(stop), std::move(start),
                        std::move(result), std::move(thread));
}

PendingAudio::PendingAudio(core::Receiver<Result<void>> ready, std::filesystem::path path,
                           std::shared_ptr<std::atomic<bool>> stop,
                           std::shared_ptr<StartTime> start,
                           std::shared_ptr<detail::ThreadResult> result, std::thread thread)
    : m_ready(std::move(ready)),
      m_path(std::move(path)),
      m_stop(std::move(stop)),
      m_start_time(std::move(start)),
      m_result(std::move(result)),
      m_thread(std::move(thread)) {}

PendingAudio::~PendingAudio() {
    // Nothing is left to do once ready() has passed on, joined or detached the thread, or after a
    // move.
    if (!m_thread.joinable()) return;
    m_stop->store(true);
    m_result->abandoned.store(true);
    m_thread.join();
    std::lock_guard lock(m_result->mutex);  // it may have ended before it was told
    remove_if_abandoned(*m_result, m_path);
}

Result<AudioRecorder> PendingAudio::ready(std::chrono::milliseconds timeout) && {
    auto answer = m_ready->recv_for(timeout);
    m_ready.reset();
    if (answer && answer->has_value())
        return AudioRecorder(std::move(m_path), std::move(m_stop), std::move(m_start_time),
                             std::move(m_result), std::move(m_thread));
    if (answer) {
        // A setup error is sent just before run() returns, so this join is short.
        m_thread.join();
        return std::move(*answer).error();
    }
    // The thread may still finish its setup; it then finds `stop` set and
    // ends at once. Its file goes with it, whichever of us gets there last.
    m_stop->store(true);
    {
        std::lock_guard lock(m_result->mutex);
        m_result->abandoned.store(true);
        remove_if_abandoned(*m_result, m_path);
    }
    // Joining could block for as long as the device hangs, which is what the timeout is there to
    // avoid.
    m_thread.detach();
    return fail("audio device did not start in time");
}

AudioRecorder::AudioRecorder(std::filesystem::path path, std::shared_ptr<std::atomic<bool>> stop,
                             std::shared_ptr<StartTime> start,
                             std::shared_ptr<detail::ThreadResult> result, std::thread thread)
    : m_path(std::move(path)),
      m_stop(std::move(stop)),
      m_start_time(std::move(start)),
      m_result(std::move(result)),
      m_thread(std::move(thread)) {}

// The current recording is finished first, since assigning over a joinable std::thread terminates
// the process. Its result is dropped, but its file stays.
AudioRecorder& AudioRecorder::operator=(AudioRecorder&& other) noexcept {
    if (this != &other) {
        (void)finish();
        m_path = std::move(other.m_path);
        m_stop = std::move(other.m_stop);
        m_start_time = std::move(other.m_start_time);
        m_result = std::move(other.m_result);
        m_thread = std::move(other.m_thread);
    }
    return *this;
}

// Unlike cancel(), this keeps the file. After stop() or a move, finish() returns at once.
AudioRecorder::~AudioRecorder() { (void)finish(); }

Result<AudioTrack> AudioRecorder::finish() {
    // Must come before `m_stop` is used: a moved-from recorder has a null pointer there and no
    // joinable thread.
    if (!m_thread.joinable()) return fail("audio already stopped");
    m_stop->store(true);
    m_thread.join();
    std::lock_guard lock(m_result->mutex);
    if (!m_result->result) return fail("audio thread panicked");
    // The result is moved out, which is fine because the thread can be joined only once.
    return std::move(*m_result->result);
}

Result<AudioTrack> AudioRecorder::stop() && { return finish(); }

// The file is removed after the join, when the worker can no longer create or write it.
void AudioRecorder::cancel() && {
    const std::filesystem::path path = m_path;
    (void)finish();
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace qy::capture::video::audio
