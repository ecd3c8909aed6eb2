// [SECTION] Stopping
// [SECTION] The audio
// [SECTION] The movie

#include "capture/video/recorder/finish.hpp"

#include "capture/video/audio/mix.hpp"
#include "capture/video/denoise.hpp"
#include "capture/video/edit/files.hpp"
#include "capture/video/ffmpeg.hpp"
#include "capture/video/wav_pcm_reader.hpp"
#include "core/basics/log.hpp"
#include "core/basics/numeric.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string_view>
#include <utility>

namespace qy::capture::video::recorder {

namespace fs = std::filesystem;
using audio::AudioTrack;

namespace {

// Failing to delete a temporary file is no reason to fail the recording.
void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// A recorder's track, its file removed when the recorder failed: a track
// that is left out must not stay behind either.
Result<AudioTrack> stop_track(audio::AudioRecorder recorder) {
    const fs::path path = recorder.path();
    auto track = std::move(recorder).stop();
    if (!track) remove_quietly(path);
    return track;
}

void remove_track(const std::optional<Result<AudioTrack>>& track) {
    if (track && *track) remove_quietly((*track)->path);
}

}  // namespace

// [SECTION] Stopping

Result<RecordingInfo> Recorder::stop(std::uint64_t in_place_above) {
    auto pipeline = std::exchange(m_pipeline, std::nullopt);
    if (!pipeline) return fail("recording is not running");
    auto encoded = pipeline->join_threads();

    std::optional<Result<AudioTrack>> microphone, system;
    if (auto mic = std::exchange(pipeline->microphone, std::nullopt))
        microphone = stop_track(std::move(*mic));
    if (auto sys = std::exchange(pipeline->system, std::nullopt))
        system = stop_track(std::move(*sys));

    if (!encoded) {
        remove_track(microphone);
        remove_track(system);
        Error e = std::move(encoded).error();
        if (auto capture_error = pipeline->shared->last_error())
            e.context(std::move(*capture_error));
        return fail(std::move(e));
    }
    FinishJob job{.encoded = std::move(*encoded),
                  .output = m_options.output,
                  .fps = m_options.fps,
                  .reduce_noise = m_options.reduce_noise,
                  .microphone = std::move(microphone),
                  .system = std::move(system),
                  .in_place_above = in_place_above};
    return finish_recording(std::move(job));
}

// [SECTION] The audio

namespace {

// The tracks worth using, in the order microphone, system audio; the others
// are reported and their files removed.
std::vector<AudioTrack> usable_tracks(FinishJob& job) {
    std::vector<AudioTrack> tracks;
    auto take = [&](std::string_view name, std::optional<Result<AudioTrack>>& result) {
        if (!result) return;
        if (!*result) {
            log::warn(k_log_target, "{} recording failed: {}", name,
                      result->error().to_string());
            return;
        }
        AudioTrack track = std::move(**result);
        if (track.frames == 0) {
            remove_quietly(track.path);
            log::warn(k_log_target, "{} delivered no audio", name);
            return;
        }
        if (name == "microphone" && job.reduce_noise) {
            if (auto cleaned = denoise::reduce_noise_wav(track.path); !cleaned)
                log::warn(k_log_target, "noise reduction failed: {}",
                          cleaned.error().to_string());
        }
        tracks.push_back(std::move(track));
    };
    take("microphone", job.microphone);
    take("system audio", job.system);
    return tracks;
}

// One track to add to the movie: the only one, or both mixed. The sources
// go as soon as the mix is done, whatever it gave.
std::optional<AudioTrack> audio_source(std::vector<AudioTrack> tracks, const fs::path& output) {
    if (tracks.empty()) return std::nullopt;
    if (tracks.size() == 1) return std::move(tracks.front());
    const fs::path mix_path = temp_sibling(output, "mix.wav");
    auto mixed = audio::mix_tracks(tracks, mix_path);
    for (const AudioTrack& t : tracks) remove_quietly(t.path);
    if (!mixed) {
        remove_quietly(mix_path);  // a mix that failed half-way
        log::warn(k_log_target, "could not mix audio tracks: {}", mixed.error().to_string());
        return std::nullopt;
    }
    return std::move(*mixed);
}

// The audio as 16-bit PCM in a QuickTime movie beside `output`, cut to the
// video's length.
Result<fs::path> store_pcm(mp4::Mp4Writer& writer, const AudioTrack& audio,
                           const fs::path& output, double seconds) {
    const auto frames = saturate_round<std::uint64_t>(seconds * audio.sample_rate);
    auto reader = QY_TRY(WavPcmReader::open(audio.path, frames));
    QY_TRY(writer.add_pcm_audio(audio.sample_rate, audio.channels, std::move(reader).into_source()));
    fs::path movie = output;
    movie.replace_extension("mov");
    QY_TRY(writer.write_file(movie, mp4::Flavour::Mov));
    return movie;
}

// The movie with audio: AAC through ffmpeg when there is one, else (or when
// it fails) PCM. Gives the movie's path.
Result<fs::path> movie_with_audio(mp4::Mp4Writer& writer, const AudioTrack& audio,
                                  const fs::path& output, double seconds) {
    if (const auto ffmpeg = ffmpeg_path()) {
        const fs::path video = temp_sibling(output, "video.mp4");
        QY_TRY(writer.write_file(video, mp4::Flavour::Mp4));
        auto muxed = run_ffmpeg(*ffmpeg, mux_arguments(video, audio.path, output, seconds));
        remove_quietly(video);
        if (muxed) return output;
        log::warn(k_log_target, "ffmpeg audio mux failed, storing PCM audio instead: {}",
                  muxed.error().to_string());
        remove_quietly(output);
    }
    return store_pcm(writer, audio, output, seconds);
}

}  // namespace

std::vector<std::string> mux_arguments(const fs::path& video, const fs::path& wav,
                                       const fs::path& output, double seconds) {
    // Only local files are read, and absolute names cannot pass for options.
    // "-shortest" alone lets the audio run past the video by as much as
    // ffmpeg read ahead of it, which grows on a busy machine; "-t" cuts the
    // movie at the video's length, as the PCM path does.
    return {"-protocol_whitelist", "file", "-i", absolute_path(video).string(),
            "-protocol_whitelist", "file", "-i", absolute_path(wav).string(),
            "-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy", "-c:a", "aac", "-b:a", "160k",
            "-af", "apad", "-shortest", "-t", fmt::format("{:.6f}", seconds),
            "-movflags", "+faststart", absolute_path(output).string()};
}

// [SECTION] The movie

namespace {

// The video alone, copied into a new file, or completed in place when it is
// large or when the copy fails (a full disk still has room for the index).
Result<void> write_video_only(mp4::Mp4Writer& writer, const fs::path& output, mp4::Flavour flavour,
                              std::uint64_t in_place_above) {
    // A payload whose folder was deleted lives on only in its open file: a
    // copy is all that can save it.
    const bool linked = writer.payload_linked();
    if (writer.payload_len() <= in_place_above || !linked) {
        auto written = writer.write_file(output, flavour);
        if (written || writer.samples().empty()) return written;
        if (!linked) return Failure{std::move(written).error().context("the recording was lost")};
        log::warn(k_log_target, "completing the recording in place: {}",
                  written.error().to_string());
    }
    return std::move(writer).finish_in_place(output, flavour);
}

// The output's folder, made again when it disappeared during the recording:
// the samples are still in the open payload, so the movie can be written.
void keep_output_folder(const fs::path& output) {
    const fs::path folder = output.parent_path();
    std::error_code ec;
    if (folder.empty() || fs::is_directory(folder, ec)) return;
    fs::create_directories(folder, ec);
    if (ec)
        log::warn(k_log_target, "the folder {} disappeared during the recording and cannot be made "
                  "again: {}", folder.string(), ec.message());
    else
        log::warn(k_log_target, "the folder {} disappeared during the recording; it was made again",
                  folder.string());
}

}  // namespace

Result<RecordingInfo> finish_recording(FinishJob job) {
    mp4::Mp4Writer& writer = job.encoded.writer;
    if (job.encoded.error) {
        log::warn(k_log_target, "the recording ends where writing failed: {}", *job.encoded.error);
        if (writer.samples().empty()) {
            remove_track(job.microphone);
            remove_track(job.system);
            return fail(error("{}", *job.encoded.error).context("the recording was lost"));
        }
    }
    keep_output_folder(job.output);

    RecordingInfo info;
    info.path = job.output;
    info.width = job.encoded.width;
    info.height = job.encoded.height;
    std::uint64_t ticks = 0;
    for (const auto& s : writer.samples()) ticks += s.duration;
    const std::uint32_t timescale = std::max<std::uint32_t>(writer.timescale(), 1);
    const unsigned __int128 ns = static_cast<unsigned __int128>(ticks) * 1'000'000'000 / timescale;
    info.duration = Duration{ns > std::numeric_limits<std::uint64_t>::max()
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : static_cast<std::uint64_t>(ns)};
    info.frames = writer.samples().size();
    const double seconds = static_cast<double>(ticks) / timescale;
    info.fps = seconds > 0 ? static_cast<float>(static_cast<double>(info.frames) / seconds)
                           : static_cast<float>(job.fps);
    const mp4::Flavour flavour = edit::container_for(job.output);

    if (auto audio = audio_source(usable_tracks(job), job.output)) {
        auto movie = movie_with_audio(writer, *audio, job.output, seconds);
        remove_quietly(audio->path);
        if (movie) {
            info.path = std::move(*movie);
            info.has_audio = true;
            return info;
        }
        log::warn(k_log_target, "could not add audio, saving video only: {}",
                  movie.error().to_string());
        writer.clear_audio();
    }
    QY_TRY(write_video_only(writer, job.output, flavour, job.in_place_above));
    return info;
}

}  // namespace qy::capture::video::recorder
