/*
 * Serialises the header boxes of a movie by appending big-endian fields to one growing byte
 * vector. build_moov works top down: it sums durations, writes the movie header, then a trak for
 * the video and, if there are audio samples, one for the audio. Both go through mdia, which takes
 * callbacks for the parts that differ. Box objects give the nesting: opening one reserves its size
 * field and leaving its scope fills it in, so C++ scopes decide which box contains what. Sample
 * positions are relative to the payload and become file offsets by adding `base`.
 */
#include "capture/video/mp4/layout.hpp"

#include <algorithm>
#include <cstring>

namespace qy::capture::video::mp4 {

namespace {

void put_u8(Bytes& out, std::uint8_t v) { out.push_back(v); }
// Bits above the low 16 are dropped.
void put_u16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void put_u32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put_u64(Bytes& out, std::uint64_t v) {
    put_u32(out, static_cast<std::uint32_t>(v >> 32));
    put_u32(out, static_cast<std::uint32_t>(v));
}
void put_text(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
void put_zeros(Bytes& out, std::size_t n) { out.insert(out.end(), n, 0); }
void put_bytes(Bytes& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// A box whose size is patched when it goes out of scope.
class Box {
public:
    // The start is kept as an index because later appends may reallocate the vector and would
    // leave a pointer dangling.
    Box(Bytes& out, std::string_view type) : m_out(out), m_start(out.size()) {
        put_u32(out, 0);
        put_text(out, type);
    }
    // For full boxes: the version sits in the top byte and the flags in the lower 24 bits, so
    // 0x01000000 means version 1 without flags.
    Box(Bytes& out, std::string_view type, std::uint32_t version_flags) : Box(out, type) {
        put_u32(out, version_flags);
    }
    // The size includes the header, so a plain box with four content bytes gets 12. Boxes declared
    // in one scope are destroyed in reverse order, which closes the inner box before the one
    // around it.
    ~Box() {
        const auto size = static_cast<std::uint32_t>(m_out.size() - m_start);
        for (int i = 0; i < 4; ++i)
            m_out[m_start + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    }
    // A copy would patch the same size field again, with whatever length the buffer has by then.
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;

private:
    Bytes& m_out;
    std::size_t m_start;
};

std::uint32_t low32(std::uint64_t v) { return static_cast<std::uint32_t>(v); }

void mvhd(Bytes& out, std::uint64_t creation_time, std::uint32_t duration, std::uint32_t next_track) {
    Box box(out, "mvhd", 0);
    put_u32(out, low32(creation_time));
    put_u32(out, low32(creation_time));
    // The movie timescale: 1000 ticks per second, so this duration and those in tkhd are
    // milliseconds, whatever the track's own timescale.
    put_u32(out, 1000);
    put_u32(out, duration);
    // Playback rate 1.0 as 16.16 fixed point, then volume 1.0 as 8.8.
    put_u32(out, 0x00010000);
    put_u16(out, 0x0100);
    put_zeros(out, 10);
    put_matrix(out);
    put_zeros(out, 24);
    put_u32(out, next_track);
}

void vmhd(Bytes& out) {
    Box box(out, "vmhd", 1);
    put_zeros(out, 8);
}

void smhd(Bytes& out) {
    Box box(out, "smhd", 0);
    put_zeros(out, 4);
}

void avc1(Bytes& out, const MovieParts& m, Flavour flavour) {
    Box box(out, "avc1");
    put_zeros(out, 6);
    // Data reference index, counted from 1: it points at the single url entry that dinf writes.
    put_u16(out, 1);
    put_zeros(out, 16);
    put_u16(out, m.width & 0xFFFF);
    put_u16(out, m.height & 0xFFFF);
    // Horizontal and vertical resolution, 72 dpi in 16.16 fixed point.
    put_u32(out, 0x00480000);
    put_u32(out, 0x00480000);
    put_u32(out, 0);
    put_u16(out, 1);
    // The compressor name fills a fixed 32-byte field: length byte, text, padding. These 16
    // characters leave 15 zeros; a name over 31 would make the unsigned padding count wrap.
    constexpr std::string_view name = "Quillotype H.264";
    put_u8(out, static_cast<std::uint8_t>(name.size()));
    put_text(out, name);
    put_zeros(out, 31 - name.size());
    // Colour depth 24, then -1 for "no colour table".
    put_u16(out, 0x0018);
    put_u16(out, 0xFFFF);
    {
        Box avcc(out, "avcC");
        const auto& sps = m.sps;
        put_u8(out, 1);
        // Profile, compatibility flags and level repeat the SPS bytes that follow its NAL header
        // byte. An SPS too short to have them falls back to 66, 0 and 31, Baseline at level 3.1.
        put_u8(out, sps.size() >= 2 ? sps[1] : 66);
        put_u8(out, sps.size() >= 3 ? sps[2] : 0);
        put_u8(out, sps.size() >= 4 ? sps[3] : 31);
        // The low two bits hold the NAL length size minus one: 3 declares four-byte length
        // prefixes, which the payload's samples have to use. In the next byte the low five bits
        // count one SPS.
        put_u8(out, 0xFF);
        put_u8(out, 0xE1);
        put_u16(out, static_cast<std::uint32_t>(sps.size() & 0xFFFF));
        put_bytes(out, sps);
        put_u8(out, 1);
        put_u16(out, static_cast<std::uint32_t>(m.pps.size() & 0xFFFF));
        put_bytes(out, m.pps);
    }
    {
        Box colr(out, "colr");
        put_text(out, flavour == Flavour::Mov ? "nclc" : "nclx");
        // Primaries, transfer function and matrix; code 6 is SMPTE 170M (BT.601) in all three.
        put_u16(out, 6);
        put_u16(out, 6);
        put_u16(out, 6);
        // Only nclx ends with a range byte, whose top bit marks full range; 0 declares limited
        // range.
        if (flavour == Flavour::Mp4) put_u8(out, 0);
    }
    {
        Box pasp(out, "pasp");
        put_u32(out, 1);
        put_u32(out, 1);
    }
}

void sowt(Bytes& out, const PcmTrack& pcm) {
    Box box(out, "sowt");
    put_zeros(out, 6);
    put_u16(out, 1);
    put_u16(out, 0);
    put_u16(out, 0);
    put_u32(out, 0);
    put_u16(out, pcm.channels);
    put_u16(out, 16);
    put_u16(out, 0);
    put_u16(out, 0);
    // The 16.16 field has 16 bits for whole hertz: 48000 becomes 0xBB800000, while 96000 is capped
    // at 65535. The exact rate still reaches the file as the timescale in mdhd.
    put_u32(out, std::min<std::uint32_t>(pcm.sample_rate, 65535) << 16);
}

// `put_entry` must append exactly one complete sample entry box, since the count is fixed at 1.
void stsd(Bytes& out, auto&& put_entry) {
    Box box(out, "stsd", 0);
    put_u32(out, 1);
    put_entry();
}

// Runs of equal durations.
void stts(Bytes& out, const SampleList& samples) {
    Box box(out, "stts", 0);
    // The number of runs is known only after the walk, so its place is remembered and patched
    // below. Durations 40, 40, 33 give the entries (2, 40) and (1, 33).
    const std::size_t count_at = out.size();
    put_u32(out, 0);
    std::uint32_t runs = 0, run_count = 0, run_delta = 0;
    auto close_run = [&] {
        // True before the first sample and for an empty list, which therefore ends up with zero
        // entries.
        if (run_count == 0) return;
        put_u32(out, run_count);
        put_u32(out, run_delta);
        ++runs;
    };
    for (const SampleRec& s : samples) {
        if (run_count > 0 && s.duration == run_delta) {
            ++run_count;
            continue;
        }
        close_run();
        run_count = 1;
        run_delta = s.duration;
    }
    // The last run has no following sample to close it.
    close_run();
    for (int i = 0; i < 4; ++i) out[count_at + i] = static_cast<std::uint8_t>(runs >> (24 - 8 * i));
}

// Lists the keyframes by sample number, which counts from 1.
void stss(Bytes& out, const SampleList& samples) {
    Box box(out, "stss", 0);
    const auto keys = std::count_if(samples.begin(), samples.end(),
                                    [](const SampleRec& s) { return s.keyframe; });
    put_u32(out, static_cast<std::uint32_t>(keys));
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i].keyframe) put_u32(out, static_cast<std::uint32_t>(i + 1));
}

void stsz(Bytes& out, const SampleList& samples) {
    Box box(out, "stsz", 0);
    // A constant sample size of 0 announces that a table of individual sizes follows.
    put_u32(out, 0);
    put_u32(out, static_cast<std::uint32_t>(samples.size()));
    for (const SampleRec& s : samples) put_u32(out, s.size);
}

// `position_of` yields absolute file positions. The caller has to choose co64 once one of them may
// pass 32 bits, because stco stores only the low half.
void chunk_offsets(Bytes& out, std::size_t count, bool co64, auto&& position_of) {
    Box box(out, co64 ? "co64" : "stco", 0);
    put_u32(out, static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t at = position_of(i);
        if (co64)
            put_u64(out, at);
        else
            put_u32(out, low32(at));
    }
}

// mdia of one track; `stbl_body` writes the sample tables after stsd.
void mdia(Bytes& out, Flavour flavour, TrackKind kind, std::uint64_t creation_time,
          std::uint32_t timescale, std::uint64_t media_duration, auto&& put_entry,
          auto&& stbl_body) {
    // mdia, minf and stbl all stay open to the end of the function, so what `stbl_body` appends
    // lands inside stbl.
    Box box(out, "mdia");
    mdhd(out, creation_time, timescale, media_duration);
    hdlr(out, flavour, kind);
    Box minf(out, "minf");
    if (kind == TrackKind::Audio)
        smhd(out);
    else
        vmhd(out);
    if (flavour == Flavour::Mov) hdlr_data(out);
    dinf(out);
    Box stbl(out, "stbl");
    stsd(out, put_entry);
    stbl_body();
}

// Summed in 64 bits: at 90000 ticks per second a 32-bit total would wrap after about 13 hours.
std::uint64_t sum_durations(const SampleList& samples) {
    std::uint64_t total = 0;
    for (const SampleRec& s : samples) total += s.duration;
    return total;
}

std::uint64_t total_frames(const PcmTrack& pcm) {
    std::uint64_t total = 0;
    for (const PcmChunk& c : pcm.chunks) total += c.frames;
    return total;
}

// Tells a null or empty track from one worth a trak; build_moov writes no audio trak when this is
// false.
bool has_audio_samples(const AudioTrack* audio) {
    if (!audio) return false;
    if (const auto* pcm = std::get_if<PcmTrack>(audio)) return !pcm->chunks.empty();
    return !std::get<PassthroughTrack>(*audio).samples.empty();
}

struct AudioTiming {
    std::uint32_t timescale = 0;
    std::uint64_t media = 0;
};

// For PCM one tick is one frame, so the sample rate serves as timescale and the frame count as
// duration.
AudioTiming audio_timing(const AudioTrack& audio) {
    if (const auto* pcm = std::get_if<PcmTrack>(&audio)) return {pcm->sample_rate, total_frames(*pcm)};
    const auto& pass = std::get<PassthroughTrack>(audio);
    return {pass.timescale, sum_durations(pass.samples)};
}

void audio_trak(Bytes& out, const AudioTrack& audio, Flavour flavour, std::uint64_t creation_time,
                std::uint64_t base, bool co64) {
    const AudioTiming timing = audio_timing(audio);
    Box trak(out, "trak");
    tkhd(out, 2, creation_time, duration_ms(timing.media, timing.timescale), 0, 0,
         TrackKind::Audio);
    if (const auto* pcm = std::get_if<PcmTrack>(&audio)) {
        mdia(
            out, flavour, TrackKind::Audio, creation_time, timing.timescale, timing.media,
            [&] { sowt(out, *pcm); },
            [&] {
                {
                    // Each PCM frame counts as a sample lasting one tick, so a single run covers
                    // the whole track.
                    Box box(out, "stts", 0);
                    put_u32(out, 1);
                    put_u32(out, low32(timing.media));
                    put_u32(out, 1);
                }
                std::vector<std::uint32_t> frames;
                frames.reserve(pcm->chunks.size());
                for (const PcmChunk& c : pcm->chunks) frames.push_back(c.frames);
                stsc(out, frames);
                {
                    Box box(out, "stsz", 0);
                    // The constant size of one frame, two bytes per channel: 4 for stereo. With it
                    // set, no size table follows.
                    put_u32(out, 2u * pcm->channels);
                    put_u32(out, low32(timing.media));
                }
                chunk_offsets(out, pcm->chunks.size(), co64,
                              [&](std::size_t i) { return base + pcm->chunks[i].offset; });
            });
        return;
    }
    const auto& pass = std::get<PassthroughTrack>(audio);
    // The copied sample entry already carries its own box header, so it is appended as it is.
    // Every sample forms a chunk of its own, hence one offset per sample.
    mdia(
        out, flavour, TrackKind::Audio, creation_time, timing.timescale, timing.media,
        [&] { put_bytes(out, pass.sample_entry); },
        [&] {
            stts(out, pass.samples);
            stsc_single(out, pass.samples.size());
            stsz(out, pass.samples);
            chunk_offsets(out, pass.samples.size(), co64,
                          [&](std::size_t i) { return base + pass.samples[i].offset; });
        });
}

}  // namespace

std::uint32_t duration_ms(std::uint64_t media, std::uint32_t timescale) {
    if (timescale == 0) return 0;
    // The product can exceed 64 bits, hence the 128-bit type. Adding half the timescale rounds to
    // nearest: 1 tick at 60 per second gives (1000 + 30) / 60 = 17.
    const unsigned __int128 ms =
        (static_cast<unsigned __int128>(media) * 1000 + timescale / 2) / timescale;
    return ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(ms);
}

Bytes build_ftyp(Flavour flavour) {
    Bytes out;
    Box box(out, "ftyp");
    if (flavour == Flavour::Mov) {
        put_text(out, "qt  ");
        put_u32(out, 0x20050300);
        put_text(out, "qt  ");
    } else {
        put_text(out, "isom");
        put_u32(out, 0x00000200);
        // Four compatible brands of four characters each: isom, iso2, avc1, mp41.
        put_text(out, "isomiso2avc1mp41");
    }
    return out;
}

void put_matrix(Bytes& out) {
    for (std::uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u})
        put_u32(out, v);
}

void tkhd(Bytes& out, std::uint32_t track_id, std::uint64_t creation_time, std::uint32_t duration,
          std::uint32_t width, std::uint32_t height, TrackKind kind) {
    const bool audio = kind == TrackKind::Audio;
    // Flags 7: the track is enabled, used in the movie and used in the preview.
    Box box(out, "tkhd", 0x00000007);
    put_u32(out, low32(creation_time));
    put_u32(out, low32(creation_time));
    put_u32(out, track_id);
    put_u32(out, 0);
    put_u32(out, duration);
    put_zeros(out, 8);
    put_u16(out, 0);
    put_u16(out, audio ? 1 : 0);
    put_u16(out, audio ? 0x0100 : 0);
    put_u16(out, 0);
    put_matrix(out);
    // Presentation size in 16.16 fixed point; audio passes 0 for both.
    put_u32(out, (width & 0xFFFF) << 16);
    put_u32(out, (height & 0xFFFF) << 16);
}

void mdhd(Bytes& out, std::uint64_t creation_time, std::uint32_t timescale, std::uint64_t duration) {
    // Version 1 widens the times and the duration to 64 bits, and is used only when the duration
    // needs it.
    const bool wide = duration > 0xFFFFFFFFu;
    Box box(out, "mdhd", wide ? 0x01000000 : 0);
    if (wide) {
        put_u64(out, creation_time);
        put_u64(out, creation_time);
        put_u32(out, timescale);
        put_u64(out, duration);
    } else {
        put_u32(out, low32(creation_time));
        put_u32(out, low32(creation_time));
        put_u32(out, timescale);
        put_u32(out, low32(duration));
    }
    // Language "und", packed as three five-bit letters counted from a = 1: 21, 14, 4.
    put_u16(out, 0x55C4);
    put_u16(out, 0);
}

void hdlr(Bytes& out, Flavour flavour, TrackKind kind) {
    const bool audio = kind == TrackKind::Audio;
    Box box(out, "hdlr", 0);
    if (flavour == Flavour::Mov)
        put_text(out, "mhlr");
    else
        put_u32(out, 0);
    put_text(out, audio ? "soun" : "vide");
    put_zeros(out, 12);
    const std::string_view name = audio ? "SoundHandler" : "VideoHandler";
    // MOV stores the name with a leading length byte, MP4 with a terminating zero, so both take 13
    // bytes here.
    if (flavour == Flavour::Mov) put_u8(out, static_cast<std::uint8_t>(name.size()));
    put_text(out, name);
    if (flavour == Flavour::Mp4) put_u8(out, 0);
}

void hdlr_data(Bytes& out) {
    Box box(out, "hdlr", 0);
    put_text(out, "dhlrurl ");
    put_zeros(out, 12);
    // Length of the name that follows; the two must change together.
    put_u8(out, 11);
    put_text(out, "DataHandler");
}

void dinf(Bytes& out) {
    Box box(out, "dinf");
    Box dref(out, "dref", 0);
    put_u32(out, 1);
    // Flag 1 says the media is in this same file, so the entry needs no location.
    Box url(out, "url ", 0x00000001);
}

// An entry holds from its first chunk until the next entry takes over. Counts 24000, 24000, 12000
// give first chunk 1 with 24000 and first chunk 3 with 12000.
void stsc(Bytes& out, std::span<const std::uint32_t> samples_per_chunk) {
    Box box(out, "stsc", 0);
    const std::size_t count_at = out.size();
    put_u32(out, 0);
    std::uint32_t entries = 0;
    for (std::size_t i = 0; i < samples_per_chunk.size(); ++i) {
        if (i > 0 && samples_per_chunk[i] == samples_per_chunk[i - 1]) continue;
        put_u32(out, static_cast<std::uint32_t>(i + 1));
        put_u32(out, samples_per_chunk[i]);
        // Sample description index: the one entry in stsd.
        put_u32(out, 1);
        ++entries;
    }
    for (int i = 0; i < 4; ++i) out[count_at + i] = static_cast<std::uint8_t>(entries >> (24 - 8 * i));
}

void stsc_single(Bytes& out, std::size_t chunks) {
    const std::uint32_t one = 1;
    // One entry covers any number of equal chunks, so a one-element list is enough; zero chunks
    // give an empty table.
    stsc(out, chunks > 0 ? std::span<const std::uint32_t>(&one, 1) : std::span<const std::uint32_t>{});
}

void build_moov(Bytes& out, const MovieParts& m, Flavour flavour, std::uint64_t base, bool co64) {
    const std::uint64_t video_media = sum_durations(m.samples);
    const std::uint32_t video_ms = duration_ms(video_media, m.timescale);
    std::uint32_t movie_ms = video_ms;
    // The movie lasts as long as its longest track. An empty audio track adds 0 and changes
    // nothing.
    if (m.audio) movie_ms = std::max(movie_ms, duration_ms(audio_timing(*m.audio).media,
                                                           audio_timing(*m.audio).timescale));
    const bool audio = has_audio_samples(m.audio);

    Box moov(out, "moov");
    // The next free track ID: video takes 1 and audio 2.
    mvhd(out, m.creation_time, movie_ms, audio ? 3 : 2);
    {
        Box trak(out, "trak");
        tkhd(out, 1, m.creation_time, video_ms, m.width, m.height, TrackKind::Video);
        mdia(
            out, flavour, TrackKind::Video, m.creation_time, m.timescale, video_media,
            [&] { avc1(out, m, flavour); },
            [&] {
                stts(out, m.samples);
                const bool all_key = std::all_of(m.samples.begin(), m.samples.end(),
                                                 [](const SampleRec& s) { return s.keyframe; });
                // Leaving stss out means that every sample is a keyframe, so it is written only
                // when some are not.
                if (!all_key) stss(out, m.samples);
                stsc_single(out, m.samples.size());
                stsz(out, m.samples);
                chunk_offsets(out, m.samples.size(), co64,
                              [&](std::size_t i) { return base + m.samples[i].offset; });
            });
    }
    if (audio) audio_trak(out, *m.audio, flavour, m.creation_time, base, co64);
}

}  // namespace qy::capture::video::mp4
