/*
 * Pulls one frame at a time from a resampler per track, adds them and writes the limited sum. Each
 * resampler keeps two neighbouring input frames and a position between them, and raises its own
 * done flag when its file has run out. Mixing stops once all of them are done, so shorter tracks
 * simply fall silent.
 */
#include "capture/video/audio/mix.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qy::capture::video::audio {

Result<Resampler> Resampler::open(const std::filesystem::path& path, std::uint32_t output_rate) {
    Resampler r(QY_TRY_CTX(wav::WavReader::open(path), "opening {}", path.string()));
    const wav::WavSpec& spec = r.reader.spec();
    r.channels = std::max<std::uint64_t>(spec.channels, 1);
    // Input frames per output frame: a 44100 Hz file mixed at 48000 Hz moves on by 0.91875 each
    // time. The lower bound of 1 avoids a division by zero.
    r.step = static_cast<double>(spec.sample_rate) / std::max<double>(output_rate, 1);
    if (const auto first = r.raw()) {
        r.prev = *first;
    } else {
        r.done = true;
        return r;
    }
    if (const auto second = r.raw()) {
        r.cur = *second;
    } else {
        // A one-frame file: ending here, rather than at the next read, makes
        // it one output frame long like any other file at the output rate.
        r.cur = r.prev;
        r.exhausted = true;
    }
    return r;
}

std::optional<StereoFrame> Resampler::raw() {
    // A mono file yields one sample per frame, used for both sides.
    std::int16_t s[2];
    const std::size_t wanted = channels >= 2 ? 2 : 1;
    const auto got = reader.read_i16(std::span(s, wanted));
    if (!got || *got < wanted) return std::nullopt;
    // Channels past the second are read and dropped.
    for (std::uint64_t left = channels - wanted; left > 0;) {
        std::int16_t skipped[64];
        const auto n = reader.read_i16(std::span(skipped, std::min<std::uint64_t>(left, 64)));
        if (!n || *n == 0) return std::nullopt;
        left -= *n;
    }
    const float l = s[0];
    return StereoFrame{l, wanted == 2 ? static_cast<float>(s[1]) : l};
}

StereoFrame Resampler::next() {
    const float t = static_cast<float>(pos);
    const StereoFrame value{prev.left + t * (cur.left - prev.left),
                            prev.right + t * (cur.right - prev.right)};
    pos += step;
    // Brings pos back into [0, 1), shifting the frame pair once per whole input frame passed. The
    // end takes two steps: the first failed read keeps cur, so the last frame is still played, and
    // the next crossing sets done. A two-frame file at step 1 thus gives exactly two output
    // frames.
    while (pos >= 1) {
        pos -= 1;
        if (exhausted) {
            done = true;
            break;
        }
        prev = cur;
        if (const auto f = raw())
            cur = *f;
        else
            exhausted = true;
    }
    return value;
}

float soft_limit(float x) {
    const float a = std::fabs(x);
    // The curve meets the straight part at 0.8 with the same slope, so there is no audible corner.
    // An input of 1.0 gives about 0.952.
    if (a <= 0.8f) return x;
    const float bent = 0.8f + 0.2f * std::tanh((a - 0.8f) / 0.2f);
    return std::copysign(bent, x);
}

std::int16_t mixed_sample(float sum) {
    // Two tracks at 20000 add up to 40000, about 1.22 of full scale; the limiter bends that to
    // about 0.994, written as roughly 32575.
    const float x = soft_limit(sum * (1.0f / 32768.0f));
    return wav::to_i16(x * 32767.0f);
}

Result<AudioTrack> mix_tracks(std::span<const AudioTrack> tracks, const std::filesystem::path& out) {
    if (tracks.empty()) return fail("no tracks to mix");
    std::uint32_t rate = 0;
    bool stereo = false;
    for (const AudioTrack& t : tracks) {
        rate = std::max(rate, t.sample_rate);
        stereo = stereo || t.channels >= 2;
    }
    const std::uint16_t channels = stereo ? 2 : 1;

    std::vector<Resampler> inputs;
    inputs.reserve(tracks.size());
    for (const AudioTrack& t : tracks) inputs.push_back(QY_TRY(Resampler::open(t.path, rate)));

    wav::WavWriter writer = QY_TRY_CTX(wav::WavWriter::create(out, {channels, rate, 16,
                                                                   wav::SampleFormat::Int}),
                                       "creating {}", out.string());
    std::uint64_t frames = 0;
    for (;;) {
        StereoFrame sum;
        bool active = false;
        for (Resampler& r : inputs) {
            if (r.done) continue;
            const StereoFrame v = r.next();
            sum.left += v.left;
            sum.right += v.right;
            // Set even when this call has just finished the track, because the value it returned
            // still has to be written.
            active = true;
        }
        if (!active) break;
        QY_TRY(writer.write_sample(mixed_sample(sum.left)));
        if (stereo) QY_TRY(writer.write_sample(mixed_sample(sum.right)));
        ++frames;
    }
    QY_TRY_CTX(writer.finalize(), "finalizing WAV");
    return AudioTrack{out, frames, rate, channels};
}

}  // namespace qy::capture::video::audio
