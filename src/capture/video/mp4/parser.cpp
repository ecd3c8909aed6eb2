#include "capture/video/mp4/parser.hpp"

#include "core/basics/log.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

// [SECTION] Reading the file
// [SECTION] Walking boxes
// [SECTION] Sample tables
// [SECTION] Tracks
// [SECTION] The movie

namespace qy::capture::video::mp4 {

namespace {

using Span = std::span<const std::uint8_t>;

// [SECTION] Reading the file

Error io_error(int err) { return error("{}", std::strerror(err)); }

Result<std::uint64_t> file_length(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Failure{io_error(errno)};
    return static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
}

// Reads exactly `size` bytes at `at`; the end of the file first is "failed to
// fill whole buffer".
Result<void> pread_exact(int fd, std::uint8_t* data, std::size_t size, std::uint64_t at) {
    while (size > 0) {
        if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
            return fail("failed to fill whole buffer");
        const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Failure{io_error(errno)};
        if (n == 0) return fail("failed to fill whole buffer");
        data += n;
        size -= static_cast<std::size_t>(n);
        at += static_cast<std::uint64_t>(n);
    }
    return ok();
}

// How many bytes of the file hold data: its length less the holes of a
// sparse file, which bound the sample records by what is really there. A
// hole reads as a run of zeros that H.264 cannot contain (its escaping
// forbids three zero bytes in a row). A file system that cannot tell, or a
// file of very many extents, counts as all data.
std::uint64_t data_bytes(int fd, std::uint64_t file_len) {
    constexpr int k_max_extents = 4096;
    std::uint64_t data = 0;
    off_t at = 0;
    for (int extent = 0; static_cast<std::uint64_t>(at) < file_len; ++extent) {
        if (extent == k_max_extents) return data + (file_len - static_cast<std::uint64_t>(at));
        const off_t start = ::lseek(fd, at, SEEK_DATA);
        if (start < 0) return errno == ENXIO ? data : file_len;
        const off_t end = ::lseek(fd, start, SEEK_HOLE);
        if (end < start) return file_len;
        data += static_cast<std::uint64_t>(end - start);
        at = end;
    }
    return std::min(data, file_len);
}

// [SECTION] Walking boxes

std::uint16_t be16(Span b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
std::uint32_t be32(Span b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
std::uint64_t be64(Span b, std::size_t at) {
    return std::uint64_t{be32(b, at)} << 32 | be32(b, at + 4);
}
std::string_view type_at(Span b, std::size_t at) {
    return {reinterpret_cast<const char*>(b.data() + at), 4};
}

struct Child {
    std::string_view type;
    Span content;
};

// The children of a box's content in order. A header that does not fit in
// what remains ends the walk; size 0 runs to the end of the container.
class Children {
public:
    explicit Children(Span content) : m_rest(content) {}

    std::optional<Child> next() {
        if (m_rest.size() < 8) return std::nullopt;
        std::uint64_t size = be32(m_rest, 0);
        std::size_t header = 8;
        if (size == 1) {
            if (m_rest.size() < 16) return std::nullopt;
            size = be64(m_rest, 8);
            header = 16;
        } else if (size == 0) {
            size = m_rest.size();
        }
        if (size > m_rest.size() || size < header) return std::nullopt;
        Child child{type_at(m_rest, 4), m_rest.subspan(header, static_cast<std::size_t>(size) - header)};
        m_rest = m_rest.subspan(static_cast<std::size_t>(size));
        return child;
    }

private:
    Span m_rest;
};

std::optional<Span> find_child(Span content, std::string_view type) {
    Children children(content);
    while (auto child = children.next())
        if (child->type == type) return child->content;
    return std::nullopt;
}

Failure truncated() { return fail("truncated MP4 box"); }

// [SECTION] Sample tables

// A full box's table: `count` entries of `width` bytes from content offset 8,
// all of which must fit.
struct Table {
    Span content;
    std::uint64_t count = 0;
    std::size_t width = 0;

    std::size_t at(std::uint64_t i) const { return 8 + static_cast<std::size_t>(i) * width; }
};

Result<Table> table(Span content, std::size_t width) {
    if (content.size() < 8) return truncated();
    const std::uint64_t count = be32(content, 4);
    if (count > (content.size() - 8) / width) return truncated();
    return Table{content, count, width};
}

// Walks the (count, value) runs of stts or ctts one sample at a time.
class Runs {
public:
    explicit Runs(const Table& t) : m_table(t) {}

    // The next sample's value, or nothing once every run is used up.
    std::optional<std::uint32_t> next() {
        while (m_left == 0) {
            if (m_index >= m_table.count) return std::nullopt;
            const std::size_t at = m_table.at(m_index++);
            m_left = be32(m_table.content, at);
            m_value = be32(m_table.content, at + 4);
        }
        --m_left;
        return m_value;
    }

private:
    Table m_table;
    std::uint64_t m_index = 0;
    std::uint32_t m_left = 0;
    std::uint32_t m_value = 0;
};

// For each chunk number, the samples-per-chunk value of the last stsc entry
// (in file order) whose first chunk is at most that number. Entries that a
// later entry with a smaller or equal first chunk overrides are dropped, so
// what is left ascends and one cursor serves the whole walk.
class ChunkRuns {
public:
    explicit ChunkRuns(const Table& stsc) {
        std::uint32_t floor = std::numeric_limits<std::uint32_t>::max();
        bool any = false;
        for (std::uint64_t i = stsc.count; i-- > 0;) {
            const std::size_t at = stsc.at(i);
            const std::uint32_t first = std::max<std::uint32_t>(be32(stsc.content, at), 1);
            if (any && first >= floor) continue;
            m_entries.push_back({first, be32(stsc.content, at + 4)});
            floor = first;
            any = true;
        }
        std::reverse(m_entries.begin(), m_entries.end());
    }

    // Chunk numbers must be asked for in ascending order.
    std::uint32_t per_chunk(std::uint64_t chunk) {
        while (m_next < m_entries.size() && m_entries[m_next].first <= chunk) ++m_next;
        return m_next == 0 ? 0 : m_entries[m_next - 1].count;
    }

private:
    struct Entry {
        std::uint32_t first;
        std::uint32_t count;
    };
    std::vector<Entry> m_entries;
    std::size_t m_next = 0;
};

struct ChunkOffsets {
    Table table;
    bool wide = false;  // co64
    std::uint64_t operator[](std::uint64_t i) const {
        return wide ? be64(table.content, table.at(i)) : be32(table.content, table.at(i));
    }
};

// [SECTION] Tracks

Result<AvcConfig> parse_avcc(Span c) {
    if (c.size() < 6) return truncated();
    AvcConfig avc;
    avc.nal_length_size = static_cast<std::uint8_t>((c[4] & 3) + 1);
    std::size_t at = 6;
    auto read_sets = [&](std::size_t count, std::vector<Bytes>& into) -> Result<void> {
        for (std::size_t i = 0; i < count; ++i) {
            if (c.size() - at < 2) return truncated();
            const std::size_t len = be16(c, at);
            at += 2;
            if (c.size() - at < len) return truncated();
            into.emplace_back(c.begin() + static_cast<std::ptrdiff_t>(at),
                              c.begin() + static_cast<std::ptrdiff_t>(at + len));
            at += len;
        }
        return ok();
    };
    QY_TRY(read_sets(c[5] & 0x1F, avc.sps));
    if (at >= c.size()) return truncated();
    const std::size_t pps_count = c[at++];
    QY_TRY(read_sets(pps_count, avc.pps));
    return avc;
}

struct SoundEntry {
    std::uint16_t channels = 0;
    std::uint16_t bits = 0;
    std::uint32_t rate = 0;
    bool pcm = false;
    bool big_endian = false;
};

SoundEntry parse_sound_entry(Span entry, std::string_view codec) {
    SoundEntry s;
    if (entry.size() < 36) return s;
    s.channels = be16(entry, 24);
    s.bits = be16(entry, 26);
    s.rate = be32(entry, 32) >> 16;
    s.pcm = codec == "sowt" || codec == "twos";
    s.big_endian = codec == "twos";
    return s;
}

struct Tables {
    Table stts;
    Span stsz;
    ChunkOffsets offsets;
    Table stsc;
};

Result<Tables> find_tables(Span stbl) {
    Tables t;
    const auto stts = find_child(stbl, "stts");
    if (!stts) return fail("no stts");
    t.stts = QY_TRY(table(*stts, 8));

    const auto stsz = find_child(stbl, "stsz");
    if (!stsz) return fail("no stsz");
    if (stsz->size() < 12) return truncated();
    t.stsz = *stsz;

    if (const auto stco = find_child(stbl, "stco")) {
        t.offsets = {QY_TRY(table(*stco, 4)), false};
    } else if (const auto co64 = find_child(stbl, "co64")) {
        t.offsets = {QY_TRY(table(*co64, 8)), true};
    } else {
        return fail("no chunk offsets");
    }

    const auto stsc = find_child(stbl, "stsc");
    if (!stsc) return fail("no stsc");
    t.stsc = QY_TRY(table(*stsc, 12));
    return t;
}

Result<PcmLayout> pcm_layout(const Tables& t, const SoundEntry& sound, std::uint32_t raw_timescale,
                             std::uint64_t file_len) {
    if (sound.bits != 16 || sound.channels == 0)
        return fail("unsupported PCM layout ({} bits, {} channels)", sound.bits, sound.channels);
    if (t.offsets.table.count > k_max_samples) return fail("too many samples");
    PcmLayout pcm;
    pcm.rate = sound.rate != 0 ? sound.rate : raw_timescale;
    pcm.channels = sound.channels;
    pcm.big_endian = sound.big_endian;
    const std::uint64_t frame_bytes = 2u * std::uint64_t{sound.channels};
    ChunkRuns runs(t.stsc);
    for (std::uint64_t i = 0; i < t.offsets.table.count; ++i) {
        const std::uint64_t offset = t.offsets[i];
        const std::uint32_t frames = runs.per_chunk(i + 1);
        // A chunk that the file cannot hold ends the list: nothing behind it
        // can be read either.
        const std::uint64_t bytes = frames * frame_bytes;
        if (bytes > file_len || offset > file_len - bytes) break;
        pcm.chunks.push_back({offset, frames});
    }
    return pcm;
}

// What bounds a track's expansion: the file's length and the bytes of it
// that hold data.
struct FileBounds {
    std::uint64_t length = 0;
    std::uint64_t data = 0;
};

// `min_size` is the smallest sample the codec can have; `room` the bytes
// of the file that can hold samples.
Result<std::vector<Sample>> expand_samples(Span stbl, const Tables& t, std::uint64_t file_len,
                                           std::uint64_t room, std::uint32_t min_size) {
    const std::uint64_t count = be32(t.stsz, 8);
    std::uint64_t stts_total = 0;
    for (std::uint64_t i = 0; i < t.stts.count; ++i) stts_total += be32(t.stts.content, t.stts.at(i));
    if (count > k_max_samples || stts_total > k_max_samples) return fail("too many samples");

    const std::uint32_t constant_size = be32(t.stsz, 4);
    if (constant_size != 0) {
        // Samples of that size cannot outnumber what the file's data holds;
        // nor can samples too small for the codec be real, so a table of
        // millions of one-byte H.264 samples expands to nothing.
        if (count > 0 && constant_size < min_size) return truncated();
        if (count > room / constant_size) return truncated();
    } else if (count > (t.stsz.size() - 12) / 4) {
        return truncated();
    }
    auto size_of = [&](std::uint64_t i) -> std::uint32_t {
        return constant_size != 0 ? constant_size : be32(t.stsz, 12 + static_cast<std::size_t>(i) * 4);
    };

    std::optional<Table> ctts;
    bool ctts_signed = false;
    if (const auto box = find_child(stbl, "ctts")) {
        Table entries = QY_TRY(table(*box, 8));
        if (entries.count > 0) ctts = entries;
        ctts_signed = (*box)[0] == 1;
    }

    // Only as many records as chunks can place.
    std::uint64_t placed = 0;
    {
        ChunkRuns runs(t.stsc);
        for (std::uint64_t c = 0; c < t.offsets.table.count && placed < count; ++c)
            placed += std::min<std::uint64_t>(runs.per_chunk(c + 1), count - placed);
    }
    std::vector<Sample> samples;
    samples.reserve(static_cast<std::size_t>(placed));

    Runs durations(t.stts);
    std::uint32_t last_duration = 1;
    std::optional<Runs> offsets;
    if (ctts) offsets.emplace(*ctts);
    const std::optional<Span> stss = find_child(stbl, "stss");
    ChunkRuns runs(t.stsc);
    std::uint64_t dts = 0;
    bool past_end = false;
    for (std::uint64_t c = 0; c < t.offsets.table.count && samples.size() < count && !past_end; ++c) {
        std::uint64_t at = t.offsets[c];
        const std::uint64_t in_chunk = runs.per_chunk(c + 1);
        for (std::uint64_t k = 0; k < in_chunk && samples.size() < count; ++k) {
            Sample s;
            s.size = size_of(samples.size());
            // A sample beyond the end of the file ends the table: a short
            // file never makes records it cannot back.
            if (s.size > file_len || at > file_len - s.size) {
                past_end = true;
                break;
            }
            s.offset = at;
            if (auto d = durations.next()) last_duration = *d;
            s.duration = last_duration;
            s.dts = dts;
            if (offsets) {
                if (auto v = offsets->next())
                    s.cts_offset = ctts_signed ? std::int64_t{static_cast<std::int32_t>(*v)}
                                               : std::int64_t{*v};
            }
            s.sync = !stss;
            samples.push_back(s);
            dts += s.duration;
            at += s.size;
        }
    }

    // Entries the box cannot hold are ignored, as are numbers out of range.
    if (stss && stss->size() >= 8) {
        const std::uint64_t listed = std::min<std::uint64_t>(be32(*stss, 4), (stss->size() - 8) / 4);
        for (std::uint64_t i = 0; i < listed; ++i) {
            const std::uint64_t number = be32(*stss, 8 + static_cast<std::size_t>(i) * 4);
            if (number >= 1 && number <= samples.size()) samples[number - 1].sync = true;
        }
    }
    return samples;
}

// A parsed track, or nothing for a track that is neither video nor sound.
Result<std::optional<Track>> parse_track(Span trak, const FileBounds& file) {
    const std::uint64_t file_len = file.length;
    const auto mdia = find_child(trak, "mdia");
    if (!mdia) return fail("no mdia");
    const auto hdlr = find_child(*mdia, "hdlr");
    if (!hdlr) return fail("no hdlr");
    if (hdlr->size() < 12) return fail("bad hdlr");
    Track track;
    track.handler = std::string(type_at(*hdlr, 8));
    const bool video = track.handler == "vide";
    if (!video && track.handler != "soun") return std::optional<Track>{};

    const auto mdhd = find_child(*mdia, "mdhd");
    if (!mdhd) return fail("no mdhd");
    if (mdhd->size() < 4) return truncated();
    const bool v1 = (*mdhd)[0] == 1;
    if (mdhd->size() < (v1 ? 24u : 16u)) return truncated();
    const std::uint32_t raw_timescale = be32(*mdhd, v1 ? 20 : 12);
    track.timescale = std::max<std::uint32_t>(raw_timescale, 1);

    const auto minf = find_child(*mdia, "minf");
    const auto stbl = minf ? find_child(*minf, "stbl") : std::nullopt;
    if (!stbl) return fail("no stbl");
    const auto stsd = find_child(*stbl, "stsd");
    if (!stsd) return fail("no stsd");
    if (stsd->size() < 12) return fail("bad stsd");
    const std::uint64_t entry_size = be32(*stsd, 8);
    if (entry_size < 8 || entry_size > stsd->size() - 8) return fail("bad sample entry");
    const Span entry = stsd->subspan(8, static_cast<std::size_t>(entry_size));
    track.sample_entry.assign(entry.begin(), entry.end());
    track.codec = std::string(type_at(entry, 4));

    SoundEntry sound;
    if (video) {
        if (entry.size() >= 86) {
            track.width = be16(entry, 32);
            track.height = be16(entry, 34);
            if (const auto avcc = find_child(entry.subspan(86), "avcC")) track.avc = QY_TRY(parse_avcc(*avcc));
        }
    } else {
        sound = parse_sound_entry(entry, track.codec);
    }

    const Tables tables = QY_TRY(find_tables(*stbl));
    if (sound.pcm) {
        track.pcm = QY_TRY(pcm_layout(tables, sound, raw_timescale, file_len));
        return std::optional<Track>(std::move(track));
    }
    // An H.264 sample holds at least one NAL unit: its length prefix and
    // the unit's header byte.
    const std::uint32_t min_size = track.avc ? track.avc->nal_length_size + 1u : 1u;
    track.samples = QY_TRY(expand_samples(*stbl, tables, file_len, file.data, min_size));
    return std::optional<Track>(std::move(track));
}

// [SECTION] The movie

// The moov box, header included, read whole.
Result<Bytes> read_moov(int fd, std::uint64_t file_len) {
    auto no_moov = [] { return fail("not an MP4/MOV file (no moov box)"); };
    if (file_len <= 7) return no_moov();
    std::uint64_t at = 0;
    for (;;) {
        std::uint8_t header[16];
        QY_TRY(pread_exact(fd, header, 8, at));
        std::uint64_t size = be32(header, 0);
        if (size == 1) {
            QY_TRY(pread_exact(fd, header + 8, 8, at + 8));
            size = be64(header, 8);
            if (size < 16) return fail("invalid MP4 box size");
        } else if (size == 0) {
            size = file_len - at;
        } else if (size < 8) {
            return fail("invalid MP4 box size");
        }
        if (type_at(header, 4) == "moov") {
            if (size > k_max_moov) return fail("moov box too large");
            // Checked before the buffer exists: a header claiming more than
            // the file holds never allocates it.
            if (size > file_len - at) return fail("failed to fill whole buffer");
            Bytes moov(static_cast<std::size_t>(size));
            QY_TRY(pread_exact(fd, moov.data(), moov.size(), at));
            return moov;
        }
        if (size > file_len - at || file_len - at - size < 8) return no_moov();
        at += size;
    }
}

}  // namespace

Result<Movie> parse_movie(int fd) {
    const std::uint64_t file_len = QY_TRY(file_length(fd));
    const Bytes moov = QY_TRY(read_moov(fd, file_len));
    const FileBounds file{file_len, data_bytes(fd, file_len)};
    const std::size_t header = be32(moov, 0) == 1 ? 16 : 8;
    Movie movie;
    Children children(Span(moov).subspan(header));
    while (auto child = children.next()) {
        if (child->type != "trak") continue;
        auto track = parse_track(child->content, file);
        if (!track) {
            log::debug(k_mp4_target, "skipping unparseable track: {}", track.error().to_string());
            continue;
        }
        if (!*track) continue;
        std::optional<Track>& slot = (*track)->handler == "vide" ? movie.video : movie.audio;
        if (!slot) slot = std::move(**track);
    }
    return movie;
}

Result<void> read_at(int fd, std::uint64_t offset, std::size_t length, Bytes& buffer) {
    const std::uint64_t file_len = QY_TRY(file_length(fd));
    if (length > file_len || offset > file_len - length)
        return Failure{error("failed to fill whole buffer").context("reading sample data")};
    buffer.resize(length);
    QY_TRY_CTX(pread_exact(fd, buffer.data(), length, offset), "reading sample data");
    return ok();
}

}  // namespace qy::capture::video::mp4
