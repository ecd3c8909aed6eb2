#include "capture/video/recorder/pipeline.hpp"

#include "capture/video/recorder/leftovers.hpp"
#include "capture/video/recorder/recorder.hpp"
#include "core/basics/log.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

namespace qy::capture::video::recorder {

namespace {

constexpr auto k_encoder_warm_up_wait = std::chrono::seconds(10);

Result<void> create_output_folder(const std::filesystem::path& output) {
    const std::filesystem::path parent = output.parent_path();
    if (parent.empty()) return ok();
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(error("{}", ec.message()).context(fmt::format("creating {}", parent.string())));
    return ok();
}

// The camera feed, or nothing (logged) when the camera cannot be had: the
// recording goes on without its picture.
std::optional<WebcamSource> start_webcam(const WebcamSettings& settings, const PipelineEnv& env) {
    auto feed = WebcamFeed::start(settings.device, env.camera ? *env.camera : webcam::v4l2_backend(),
                                  env.camera_clock ? *env.camera_clock : webcam::real_clock());
    if (!feed) {
        log::warn(k_log_target, "webcam unavailable: {}", feed.error().to_string());
        return std::nullopt;
    }
    return WebcamSource{std::move(*feed), settings};
}

// Waits for a spawned recorder (if any) to be ready and keeps it in `slot`;
// why it is not, with `what` as context.
std::optional<Error> wait_ready(std::optional<Result<audio::PendingAudio>>& spawned,
                                std::optional<audio::AudioRecorder>& slot, const char* what) {
    if (!spawned) return std::nullopt;
    if (!*spawned) return std::move(*spawned).error().context(what);
    auto ready = std::move(**spawned).ready();
    if (!ready) return std::move(ready).error().context(what);
    slot.emplace(std::move(*ready));
    return std::nullopt;
}

}  // namespace

Result<Pipeline> Pipeline::start(const RecordOptions& options, PipelineEnv env) {
    const std::uint32_t rate = frame_rate(options.fps);
    QY_TRY(create_output_folder(options.output));
    sweep_leftovers(options.output.parent_path());
    // The movie's payload is made now, so that a folder that cannot be
    // written to fails the start instead of the first frame.
    const std::uint32_t timescale = movie_timescale(rate);
    auto writer = QY_TRY(mp4::Mp4Writer::create(options.output, 0, 0, timescale));

    // Declared before the channels, so that on a failure below the channels
    // go first and the capture thread, joined by the pipeline, never waits
    // on a queue nobody reads.
    Pipeline p;
    p.shared = Shared::create(env.now ? env.now : steady_time());
    auto [frames_tx, frames_rx] = make_frame_channel();
    std::optional<WebcamSource> webcam;
    if (options.webcam) webcam = start_webcam(*options.webcam, env);
    auto [handshake_tx, handshake_rx] = core::make_channel<Handshake>();

    p.capture = QY_TRY(spawn_capture(CaptureJob{std::move(handshake_tx), std::move(frames_tx),
                                                options, std::move(webcam), p.shared, rate,
                                                std::move(env.capture)}));
    // From here on every failure stops and joins the capture thread before
    // it returns: the pipeline's cancel does, when asked or when dropped.
    auto answer = handshake_rx.recv();
    if (!answer) return fail("capture thread failed to start");
    if (!*answer) return fail(std::move(*answer).error());
    ScreenFrame test_frame = std::move(**answer);

    // Every recorder is started before any is waited for, so their devices
    // start together.
    std::optional<Result<audio::PendingAudio>> mic_spawn, system_spawn;
    if (options.microphone_device)
        mic_spawn.emplace(audio::AudioRecorder::spawn(audio::Microphone{*options.microphone_device},
                                                temp_sibling(options.output, "wav"),
                                                p.shared->paused, env.audio));
    if (options.system_audio)
        system_spawn.emplace(audio::AudioRecorder::spawn(audio::SystemAudio{},
                                                         temp_sibling(options.output, "system.wav"),
                                                         p.shared->paused, env.audio));
    auto mic_error = wait_ready(mic_spawn, p.microphone, "starting microphone");
    auto system_error = wait_ready(system_spawn, p.system, "starting system audio");
    if (mic_error || system_error) {
        // The recorders that did start are cancelled (their tracks go), the
        // microphone first, with the capture thread.
        p.cancel();
        return fail(mic_error ? std::move(*mic_error) : std::move(*system_error));
    }

    EncoderJob job{std::move(frames_rx), options.output, rate, timescale, {}, std::move(writer), {}, {}, {}};
    // The encoder starts its library and makes its first key frame of the
    // test grab before the clock starts: paid for by the first frames, that
    // cost made the capture wait on a full queue and skip periods.
    job.warm_up = std::move(test_frame);
    auto [ready_tx, ready_rx] = core::make_channel<bool>();
    job.ready = [tx = std::move(ready_tx)] { tx.send(true); };
    // A write that fails (a full disk) ends the recording as Stop would,
    // with the reason on the toolbar.
    job.stopped_early = [shared = std::weak_ptr<Shared>(p.shared)](const std::string& reason) {
        if (auto s = shared.lock()) {
            s->store_error(fmt::format("video writing failed: {}", reason));
            s->finished.store(true);
        }
    };
    auto encoder = env.spawn_encoder ? env.spawn_encoder(std::move(job)) : spawn_encoder(std::move(job));
    if (!encoder) {
        // Cancelled, not merely dropped: the audio tracks are deleted too.
        p.cancel();
        return fail(std::move(encoder).error());
    }
    p.encoder = std::move(*encoder);
    // Nothing comes when the thread ended first (its result tells why); an
    // encoder that takes longer than this to warm up catches up on the
    // first frames instead of holding the start.
    (void)ready_rx.recv_for(k_encoder_warm_up_wait);

    p.begin();
    return p;
}

Pipeline::Pipeline(Pipeline&& other) noexcept
    : microphone(std::exchange(other.microphone, std::nullopt)),
      system(std::exchange(other.system, std::nullopt)),
      shared(std::move(other.shared)),
      capture(std::exchange(other.capture, std::nullopt)),
      encoder(std::exchange(other.encoder, std::nullopt)) {}

Pipeline& Pipeline::operator=(Pipeline&& other) noexcept {
    if (this != &other) {
        cancel();
        microphone = std::exchange(other.microphone, std::nullopt);
        system = std::exchange(other.system, std::nullopt);
        shared = std::move(other.shared);
        capture = std::exchange(other.capture, std::nullopt);
        encoder = std::exchange(other.encoder, std::nullopt);
    }
    return *this;
}

Pipeline::~Pipeline() { cancel(); }

void Pipeline::begin() {
    shared->begin([&](Instant at, const std::unique_lock<std::mutex>& clock_lock) {
        if (microphone) audio::set_start_time(microphone->start_time(), at, clock_lock);
        if (system) audio::set_start_time(system->start_time(), at, clock_lock);
    });
}

Result<EncodeOutput> Pipeline::join_threads() {
    if (shared) shared->stop.store(true);
    if (auto thread = std::exchange(capture, std::nullopt)) (void)thread->join();
    auto thread = std::exchange(encoder, std::nullopt);
    if (!thread) return fail("recording already finished");
    auto result = thread->join();
    if (!result) return fail("encoder thread panicked");
    return std::move(*result);
}

void Pipeline::cancel() {
    if (capture || encoder) (void)join_threads();
    if (auto mic = std::exchange(microphone, std::nullopt)) std::move(*mic).cancel();
    if (auto sys = std::exchange(system, std::nullopt)) std::move(*sys).cancel();
}

}  // namespace qy::capture::video::recorder
