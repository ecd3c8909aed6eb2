#pragma once
// Recording one audio source (a microphone or the system audio) to a 16-bit
// WAV track on a thread of its own, "qy-audio". The track starts at
// recording time 0: the first audio is preceded by silence covering the
// time since `start_time` (under 2 s); audio arriving while `paused` is set
// is thrown away.

#include "capture/video/audio/convert.hpp"
#include "capture/video/audio/host.hpp"
#include "capture/video/audio/track.hpp"
#include "core/basics/channel.hpp"
#include "core/basics/error.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace qy::capture::video::audio {

using AudioClock = std::chrono::steady_clock;

struct Microphone {
    // A display name, part of one, empty or "default".
    std::string device;
};
struct SystemAudio {};
using AudioSource = std::variant<Microphone, SystemAudio>;

// The instant that counts as recording time 0, shared with the thread.
struct StartTime {
    std::mutex mutex;
    AudioClock::time_point at;
};

// Stores `at` as the recorder's time 0 while the caller holds `clock_lock`
// (the recording clock's): the one place both locks are taken, clock first.
void set_start_time(StartTime& start, AudioClock::time_point at,
                    const std::unique_lock<std::mutex>& clock_lock);

// What the thread needs besides its source; tests put their own host and
// clock here.
struct AudioEnv {
    std::shared_ptr<Host> host;  // empty: the default host
    std::function<AudioClock::time_point()> now = [] { return AudioClock::now(); };
};

inline constexpr std::chrono::seconds k_ready_timeout{10};
inline constexpr std::chrono::milliseconds k_chunk_wait{50};

// The device the source asks for, among the host's input devices.
Result<DeviceInfo> choose_device(Host& host, const AudioSource& source);

namespace detail {
struct ThreadResult {
    std::mutex mutex;
    std::optional<Result<AudioTrack>> result;  // empty: the thread threw
    std::atomic<bool> abandoned{false};        // delete the file at the end
};
}  // namespace detail

class AudioRecorder;

// A recorder whose device has not confirmed that it runs.
class PendingAudio {
public:
    PendingAudio(PendingAudio&&) noexcept = default;
    PendingAudio& operator=(PendingAudio&&) = delete;
    // Tells the thread to stop and waits for it; its file is removed.
    ~PendingAudio();

    // Waits for the device: the recorder, the setup's error, or "audio
    // device did not start in time" after `timeout` (the thread is then told
    // to stop and left to end by itself, removing its file).
    Result<AudioRecorder> ready(std::chrono::milliseconds timeout = k_ready_timeout) &&;

private:
    friend class AudioRecorder;
    PendingAudio(core::Receiver<Result<void>> ready, std::filesystem::path path,
                 std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<StartTime> start,
                 std::shared_ptr<detail::ThreadResult> result, std::thread thread);

    std::optional<core::Receiver<Result<void>>> m_ready;
    std::filesystem::path m_path;
    std::shared_ptr<std::atomic<bool>> m_stop;
    std::shared_ptr<StartTime> m_start_time;
    std::shared_ptr<detail::ThreadResult> m_result;
    std::thread m_thread;
};

class AudioRecorder {
public:
    static Result<PendingAudio> spawn(AudioSource source, std::filesystem::path path,
                                      std::shared_ptr<std::atomic<bool>> paused,
                                      AudioEnv env = {});

    AudioRecorder(AudioRecorder&&) noexcept = default;
    AudioRecorder& operator=(AudioRecorder&&) noexcept;
    // Sets `stop` and joins the thread.
    ~AudioRecorder();

    const std::filesystem::path& path() const { return m_path; }
    StartTime& start_time() { return *m_start_time; }

    // Finishes the track: the thread's result.
    Result<AudioTrack> stop() &&;
    // Stops, drops the result and deletes the file (errors ignored).
    void cancel() &&;

private:
    friend class PendingAudio;
    AudioRecorder(std::filesystem::path path, std::shared_ptr<std::atomic<bool>> stop,
                  std::shared_ptr<StartTime> start, std::shared_ptr<detail::ThreadResult> result,
                  std::thread thread);
    Result<AudioTrack> finish();

    std::filesystem::path m_path;
    std::shared_ptr<std::atomic<bool>> m_stop;
    std::shared_ptr<StartTime> m_start_time;
    std::shared_ptr<detail::ThreadResult> m_result;
    std::thread m_thread;
};

// The body of the "qy-audio" thread: setup (answered over `ready`), then
// capture until `stop`.
Result<AudioTrack> run(const AudioSource& source, const std::filesystem::path& path,
                       std::shared_ptr<std::atomic<bool>> paused,
                       std::shared_ptr<StartTime> start_time,
                       std::shared_ptr<std::atomic<bool>> stop, core::Sender<Result<void>> ready,
                       const AudioEnv& env);

// Display names of the input devices of the default host, in its order. The
// first call asks the host; later calls answer from a cache at once and
// refresh it on a worker once it is older than 2 s. A listing that fails
// gives nothing and logs its warning once, not again while it keeps
// failing the same way.
std::vector<std::string> input_devices();
// One listing straight from `host`; a failure is logged and gives nothing.
std::vector<std::string> list_input_devices(Host& host);

}  // namespace qy::capture::video::audio
