// [SECTION] Reader: opening and the header
// [SECTION] Reader: buffered input
// [SECTION] Reader: samples
// [SECTION] Writer
#include "capture/video/wav.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace qy::capture::video::wav {

namespace {

// Size of the file buffer for both reading and writing. It is even, so a buffer filled from empty
// with 16-bit samples ends exactly on a sample.
constexpr std::size_t k_buffer_bytes = std::size_t{1} << 16;

constexpr std::uint16_t k_tag_pcm = 0x0001;
constexpr std::uint16_t k_tag_float = 0x0003;
constexpr std::uint16_t k_tag_extensible = 0xFFFE;
// The bytes of the KSDATAFORMAT_SUBTYPE GUIDs after the format tag.
constexpr std::uint8_t k_subformat_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                               0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

Error os_error(int err) { return error("{}", std::strerror(err)); }

// Assembled byte by byte, so neither the host's byte order nor the pointer's alignment matters.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}
// Keeps the low 16 bits and drops the rest, which lets put32 pass its whole value for the lower
// half.
void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

// Writes all of `data`, at `offset` when it is not negative, else at the
// file position.
Result<void> write_all(int fd, const std::uint8_t* data, std::size_t n, off_t offset = -1) {
    while (n > 0) {
        // pwrite leaves the file position alone, so patching a header field doesn't disturb
        // sequential writes.
        const ssize_t w = offset < 0 ? ::write(fd, data, n) : ::pwrite(fd, data, n, offset);
        if (w < 0) {
            if (errno == EINTR) continue;
            return Failure{os_error(errno)};
        }
        // A write that accepts nothing sets no errno and would repeat forever, so it is reported
        // as a full disk.
        if (w == 0) return Failure{os_error(ENOSPC)};
        data += w;
        n -= static_cast<std::size_t>(w);
        // After a partial write the offset follows the data: 3 of 4 bytes written at 40 leaves 1
        // byte for 43.
        if (offset >= 0) offset += w;
    }
    return ok();
}

}  // namespace

// [SECTION] Reader: opening and the header

Result<WavReader> WavReader::open(const std::filesystem::path& path) {
    // From here the reader owns the descriptor, so its destructor closes it on each early return
    // below.
    WavReader r;
    // Non-blocking, so a pipe or a device given by mistake never stalls the
    // opening; regular files read the same either way.
    r.m_fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (r.m_fd < 0) return Failure{os_error(errno)};
    struct stat st {};
    if (::fstat(r.m_fd, &st) != 0) return Failure{os_error(errno)};
    if (S_ISDIR(st.st_mode)) return Failure{os_error(EISDIR)};
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    // The size is taken once, at opening; samples_present measures against it even if the file
    // changes later.
    r.m_source_size = static_cast<std::uint64_t>(st.st_size);
    r.m_buffer.resize(k_buffer_bytes);
    // Equal pointers mean an empty buffer, so the first read_exact goes to refill.
    r.m_cur = r.m_end = r.m_buffer.data();
    // Leaves the reader at the first byte of sample data, with the spec and the sample count set.
    QY_TRY(r.parse_header());
    return r;
}

// Reads straight from the caller's bytes without copying them, so they must outlive the reader.
// With no descriptor, refill reports the end as soon as the span is used up.
Result<WavReader> WavReader::from_bytes(std::span<const std::uint8_t> bytes) {
    WavReader r;
    r.m_memory = bytes;
    r.m_source_size = bytes.size();
    r.m_cur = bytes.data();
    r.m_end = bytes.data() + bytes.size();
    // The whole span counts as already buffered, which keeps the position arithmetic in
    // samples_present the same as for a file.
    r.m_next_offset = bytes.size();
    QY_TRY(r.parse_header());
    return r;
}

WavReader::WavReader(WavReader&& o) noexcept { *this = std::move(o); }

WavReader& WavReader::operator=(WavReader&& o) noexcept {
    if (this == &o) return *this;
    if (m_fd >= 0) ::close(m_fd);
    // The buffer's storage moves with the vector, so the pointers into it
    // stay valid.
    m_fd = std::exchange(o.m_fd, -1);
    m_buffer = std::move(o.m_buffer);
    m_memory = o.m_memory;
    // Source pointers are cleared because the storage they pointed into now belongs to this
    // reader.
    m_cur = std::exchange(o.m_cur, nullptr);
    m_end = std::exchange(o.m_end, nullptr);
    m_next_offset = o.m_next_offset;
    m_source_size = o.m_source_size;
    m_spec = o.m_spec;
    m_pcm16 = o.m_pcm16;
    m_samples = o.m_samples;
    m_read = o.m_read;
    return *this;
}

WavReader::~WavReader() {
    if (m_fd >= 0) ::close(m_fd);
}

// Walks the chunks until it meets the data chunk and stops right behind that chunk's header. The
// format chunk must come first, exactly once; other chunks are skipped. A file without a data
// chunk ends in a short-read error, since each pass needs 8 more bytes.
Result<void> WavReader::parse_header() {
    std::uint8_t riff[12];
    QY_TRY(read_exact(riff, sizeof riff));
    if (std::memcmp(riff, "RIFF", 4) != 0) return fail("not a WAV file (no RIFF header)");
    if (std::memcmp(riff + 8, "WAVE", 4) != 0) return fail("not a WAV file (no WAVE tag)");
    bool have_format = false;
    for (;;) {
        std::uint8_t chunk[8];
        QY_TRY(read_exact(chunk, sizeof chunk));
        const std::uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            // Without a format there is no sample width to divide by below.
            if (!have_format) return fail("the WAV data chunk comes before its format chunk");
            const std::uint32_t width = m_spec.bits_per_sample / 8u;
            // Counts single samples, not frames, and drops an incomplete one at the end: 10 bytes
            // of 24-bit data give 3 samples. The size is the header's claim and may exceed what
            // the file holds.
            m_samples = size / width;
            return ok();
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (have_format) return fail("the WAV file has two format chunks");
            QY_TRY(parse_format(size));
            have_format = true;
        } else {
            // LIST, fact, cue and the like; chunks are padded to even sizes.
            QY_TRY(skip(std::uint64_t{size} + (size & 1)));
        }
    }
}

// Reads the 16 fixed bytes, plus 24 more for the extensible form, checks them and stores the spec.
// Only widths that are whole bytes get through, so the divisions by bits_per_sample / 8 elsewhere
// never meet a zero.
Result<void> WavReader::parse_format(std::uint32_t size) {
    if (size < 16) return fail("the WAV format chunk is too short ({} bytes)", size);
    std::uint8_t f[16];
    QY_TRY(read_exact(f, sizeof f));
    std::uint64_t consumed = 16;
    std::uint16_t tag = le16(f);
    const std::uint16_t channels = le16(f + 2);
    const std::uint32_t rate = le32(f + 4);
    const std::uint16_t block_align = le16(f + 12);
    const std::uint16_t bits = le16(f + 14);
    if (tag == k_tag_extensible) {
        // 16 fixed bytes plus the 24 read next make 40.
        if (size < 40) return fail("the WAV extensible format chunk is too short ({} bytes)", size);
        std::uint8_t ext[24];
        QY_TRY(read_exact(ext, sizeof ext));
        consumed += sizeof ext;
        // ext: extension size, valid bits, channel mask, sub-format GUID.
        if (std::memcmp(ext + 10, k_subformat_tail, sizeof k_subformat_tail) != 0)
            return fail("unsupported WAV sub-format");
        // The real tag is the first two bytes of the sub-format GUID. Replacing the extensible tag
        // sends both forms through the same width checks; the valid-bits field is not consulted,
        // so samples are read at their container width.
        tag = le16(ext + 8);
    }
    SampleFormat format = SampleFormat::Int;
    if (tag == k_tag_pcm) {
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
            return fail("unsupported WAV sample width: {} bits", bits);
    } else if (tag == k_tag_float) {
        if (bits != 32 && bits != 64) return fail("unsupported WAV float width: {} bits", bits);
        format = SampleFormat::Float;
    } else {
        return fail("unsupported WAV format tag {:#06x}", tag);
    }
    if (channels == 0) return fail("the WAV file has no channels");
    // A rate of 0 would make every reader of the track stand still: the
    // mixer would write frames from it without end.
    if (rate == 0) return fail("the WAV file has a sample rate of 0 Hz");
    // Stereo at 24 bits needs 2 × 3 = 6. The product is taken in 32 bits, so a large channel count
    // can't wrap round to a matching value. The readers depend on this: they step by sample width
    // alone and assume no padding between samples.
    if (std::uint32_t{block_align} != std::uint32_t{channels} * (bits / 8u))
        return fail("the WAV block alignment {} does not fit {} channels of {} bits", block_align,
                    channels, bits);
    m_spec = WavSpec{channels, rate, bits, format};
    // Kept as a flag so that read_i16_slow can test it without comparing the spec again.
    m_pcm16 = is_pcm16(m_spec);
    // Passes over trailing extension bytes and the pad byte, to land on the next chunk. A size of
    // 18 skips 2; a size of 17 skips 1 + 1.
    return skip(std::uint64_t{size} - consumed + (size & 1));
}

// [SECTION] Reader: buffered input

Result<bool> WavReader::refill() {
    // A reader over memory has its whole input in the buffer from the start, so there is never
    // more to fetch.
    if (m_fd < 0) return false;
    for (;;) {
        // Overwrites the buffer from its beginning, so it may only be called once everything in it
        // was consumed.
        const ssize_t n = ::read(m_fd, m_buffer.data(), m_buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failure{os_error(errno)};
        }
        m_cur = m_buffer.data();
        m_end = m_cur + n;
        // m_next_offset is the source offset just behind m_end; skip and samples_present derive
        // the current position from it.
        m_next_offset += static_cast<std::uint64_t>(n);
        return n > 0;
    }
}

Result<void> WavReader::read_exact(std::uint8_t* dst, std::size_t n) {
    while (n > 0) {
        // The end of the source in the middle of a value is an error here, not a short count.
        // Bytes copied before that stay consumed.
        if (m_cur == m_end && !QY_TRY(refill())) return fail("{}", k_short_read);
        // A value may straddle two refills: with 3 bytes buffered and 8 wanted, 3 are copied now
        // and 5 after the next refill.
        const std::size_t take = std::min<std::size_t>(n, static_cast<std::size_t>(m_end - m_cur));
        std::memcpy(dst, m_cur, take);
        m_cur += take;
        dst += take;
        n -= take;
    }
    return ok();
}

Result<void> WavReader::skip(std::uint64_t n) {
    const std::uint64_t buffered = static_cast<std::uint64_t>(m_end - m_cur);
    // Also covers n = 0, and the small chunks that usually sit between the header and the samples.
    if (n <= buffered) {
        m_cur += n;
        return ok();
    }
    // Past the buffer: move the source position instead of reading. Beyond
    // the end of the source the next read finds nothing.
    const std::uint64_t target = m_next_offset - buffered + n;
    // In memory a skip beyond the end simply uses up the span, and the next read_exact reports the
    // short read.
    if (m_fd < 0) {
        m_cur = m_end;
        return ok();
    }
    // The limit keeps the cast to a signed offset from turning negative. Seeking beyond the end of
    // a file succeeds, so a chunk size that overshoots shows up only at the next read.
    if (target > static_cast<std::uint64_t>(INT64_MAX) ||
        ::lseek(m_fd, static_cast<off_t>(target), SEEK_SET) < 0)
        return fail("{}", k_short_read);
    m_next_offset = target;
    // The buffered bytes lie before the new position and must go, or they would be read as if they
    // came from there.
    m_cur = m_end = m_buffer.data();
    return ok();
}

// How many of the remaining samples the source can really deliver, for files cut short. If the
// header still promises 1000 samples of 16 bits but 500 bytes remain, the answer is 250.
std::uint64_t WavReader::samples_present() const {
    const std::uint64_t position = m_next_offset - static_cast<std::uint64_t>(m_end - m_cur);
    // A skip may have gone past the end; the comparison keeps the unsigned difference from
    // wrapping.
    const std::uint64_t bytes = m_source_size > position ? m_source_size - position : 0;
    return std::min(samples_left(), bytes / (m_spec.bits_per_sample / 8u));
}

// [SECTION] Reader: samples

template <typename T, typename Decode>
Result<std::size_t> WavReader::read_with(std::span<T> out, Decode decode) {
    // 1, 2, 3, 4 or 8 bytes, as parse_format admits no others, so a sample fits in raw.
    const std::size_t width = m_spec.bits_per_sample / 8u;
    // Stops at the end of the data chunk, so chunks that follow it are never decoded as sound. A
    // result of 0 for a non-empty `out` therefore means the end.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), samples_left()));
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t raw[8];
        if (static_cast<std::size_t>(m_end - m_cur) >= width) {
            std::memcpy(raw, m_cur, width);
            m_cur += width;
        } else {
            QY_TRY(read_exact(raw, width));
        }
        out[i] = decode(raw);
        // Counted one by one, so after a failed read m_read still matches the samples decoded.
        ++m_read;
    }
    return n;
}

Result<std::size_t> WavReader::read_i16_slow(std::span<std::int16_t> out) {
    if (!m_pcm16) return fail("the WAV samples are not 16-bit integers");
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), samples_left()));
    std::size_t done = 0;
    while (done < n) {
        // Whole samples from the buffer at once; a sample split across two
        // reads goes through read_exact.
        const std::size_t buffered = static_cast<std::size_t>(m_end - m_cur) / 2;
        // Fewer than 2 bytes are left: read_exact joins a lone byte with the first of the next
        // refill, or refills an empty buffer.
        if (buffered == 0) {
            std::uint8_t raw[2];
            QY_TRY(read_exact(raw, 2));
            out[done++] = static_cast<std::int16_t>(le16(raw));
            ++m_read;
            continue;
        }
        const std::size_t take = std::min(buffered, n - done);
        for (std::size_t i = 0; i < take; ++i) out[done + i] = static_cast<std::int16_t>(le16(m_cur + 2 * i));
        m_cur += 2 * take;
        m_read += take;
        done += take;
    }
    return n;
}

Result<std::size_t> WavReader::read_int(std::span<std::int32_t> out) {
    if (m_spec.sample_format != SampleFormat::Int) return fail("the WAV samples are not integers");
    switch (m_spec.bits_per_sample) {
    case 8:
        // 8-bit WAV samples are unsigned around 128.
        return read_with(out, [](const std::uint8_t* p) { return std::int32_t{p[0]} - 128; });
    case 16:
        return read_with(out, [](const std::uint8_t* p) {
            // The cast to 16 bits restores the sign before widening: 0xFFFF becomes -1, not 65535.
            return std::int32_t{static_cast<std::int16_t>(le16(p))};
        });
    case 24:
        return read_with(out, [](const std::uint8_t* p) {
            const std::uint32_t u = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
                                    (std::uint32_t{p[2]} << 16);
            // Moves the sample's sign bit to bit 31 and shifts back arithmetically to copy it
            // down: 0xFFFFFF becomes 0xFFFFFF00 and then -1.
            return static_cast<std::int32_t>(u << 8) >> 8;
        });
    // Only 32 bits remain, since parse_format refused other integer widths.
    default:
        return read_with(out, [](const std::uint8_t* p) { return static_cast<std::int32_t>(le32(p)); });
    }
}

Result<std::size_t> WavReader::read_float(std::span<double> out) {
    if (m_spec.sample_format != SampleFormat::Float) return fail("the WAV samples are not floats");
    if (m_spec.bits_per_sample == 32)
        return read_with(out, [](const std::uint8_t* p) {
            float f;
            const std::uint32_t u = le32(p);
            // Copies the bit pattern; a cast would convert the integer's numeric value instead.
            std::memcpy(&f, &u, sizeof f);
            return double{f};
        });
    // Float data is either 32 or 64 bits wide, so this is the 64-bit case.
    return read_with(out, [](const std::uint8_t* p) {
        const std::uint64_t u = std::uint64_t{le32(p)} | (std::uint64_t{le32(p + 4)} << 32);
        double d;
        std::memcpy(&d, &u, sizeof d);
        return d;
    });
}

// [SECTION] Writer

std::vector<std::uint8_t> pcm16_header(const WavSpec& spec, std::uint32_t data_bytes) {
    std::vector<std::uint8_t> h(44);
    std::memcpy(h.data(), "RIFF", 4);
    // The RIFF length leaves out its own 8 leading bytes: 44 - 8 = 36, plus the data. 1000 data
    // bytes give 1036.
    put32(&h[4], 36 + data_bytes);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    put32(&h[16], 16);
    put16(&h[20], k_tag_pcm);
    put16(&h[22], spec.channels);
    put32(&h[24], spec.sample_rate);
    const std::uint32_t block_align = std::uint32_t{spec.channels} * 2;
    // Bytes per second: 48000 Hz in stereo gives 48000 × 4 = 192000. create checks beforehand that
    // the product fits in 32 bits.
    put32(&h[28], spec.sample_rate * block_align);
    put16(&h[32], block_align);
    put16(&h[34], 16);
    std::memcpy(&h[36], "data", 4);
    put32(&h[40], data_bytes);
    return h;
}

// Refuses an unsuitable spec before opening, because opening truncates: a file already at `path`
// keeps its contents when the spec is rejected.
Result<WavWriter> WavWriter::create(const std::filesystem::path& path, const WavSpec& spec) {
    if (!is_pcm16(spec)) return fail("only 16-bit integer WAV files can be written");
    if (spec.channels == 0) return fail("a WAV file needs at least one channel");
    if (spec.sample_rate == 0) return fail("a WAV file needs a sample rate above 0 Hz");
    // The byte rate field must hold rate × 2 × channels.
    if (std::uint64_t{spec.sample_rate} * 2 * spec.channels > 0xFFFF'FFFFu)
        return fail("the WAV sample rate {} is too high", spec.sample_rate);
    WavWriter w;
    w.m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (w.m_fd < 0) return Failure{os_error(errno)};
    w.m_spec = spec;
    // The lengths are not known yet, so the header goes out with 0 data bytes and finish() fills
    // in the real values.
    const std::vector<std::uint8_t> header = pcm16_header(spec, 0);
    QY_TRY(write_all(w.m_fd, header.data(), header.size()));
    w.m_buffer.resize(k_buffer_bytes);
    return w;
}

WavWriter::WavWriter(WavWriter&& o) noexcept { *this = std::move(o); }

WavWriter& WavWriter::operator=(WavWriter&& o) noexcept {
    if (this == &o) return *this;
    // The file held so far is completed, not abandoned, before its descriptor is replaced; an
    // error from that is dropped.
    if (m_fd >= 0) (void)finish();
    m_fd = std::exchange(o.m_fd, -1);
    m_spec = o.m_spec;
    m_buffer = std::move(o.m_buffer);
    // Fill and byte count move along with the buffer, since finish() writes the lengths from them.
    m_fill = std::exchange(o.m_fill, 0);
    m_data_bytes = std::exchange(o.m_data_bytes, 0);
    return *this;
}

WavWriter::~WavWriter() {
    // A writer dropped without finalize() still gets its last samples and lengths written, but
    // only finalize() lets the caller learn of a failure.
    if (m_fd >= 0) (void)finish();
}

Result<void> WavWriter::write_sample_slow(std::int16_t sample) {
    if (m_fd < 0) return fail("the WAV file is already finalised");
    if (m_data_bytes + 2 > k_max_data_bytes) return fail("the WAV file would exceed 4 GiB");
    // Empties the buffer, so that the sample has room when it is handed back to write_sample.
    QY_TRY(flush());
    return write_sample(sample);
}

Result<void> WavWriter::write_samples(std::span<const std::int16_t> samples) {
    while (!samples.empty()) {
        if (m_fill == m_buffer.size()) {
            if (m_fd < 0) return fail("the WAV file is already finalised");
            QY_TRY(flush());
        }
        // Samples, not bytes: with 65530 of 65536 bytes filled, 3 samples fit and the rest wait
        // for the next pass.
        const std::size_t room = std::min((m_buffer.size() - m_fill) / 2, samples.size());
        // Checked a block at a time, before copying; blocks accepted earlier in the same call stay
        // in the file.
        if (m_data_bytes + 2 * room > k_max_data_bytes) return fail("the WAV file would exceed 4 GiB");
        std::uint8_t* dst = m_buffer.data() + m_fill;
        for (std::size_t i = 0; i < room; ++i) put16(dst + 2 * i, static_cast<std::uint16_t>(samples[i]));
        m_fill += 2 * room;
        // Counts bytes accepted, including those still in the buffer, so the limit holds before
        // they reach the disk.
        m_data_bytes += 2 * room;
        samples = samples.subspan(room);
    }
    return ok();
}

Result<void> WavWriter::flush() {
    const std::size_t n = std::exchange(m_fill, 0);
    return write_all(m_fd, m_buffer.data(), n);
}

Result<void> WavWriter::finalize() {
    if (m_fd < 0) return fail("the WAV file is already finalised");
    return finish();
}

// Writes the buffered samples, then patches both lengths, then closes. Callers must make sure that
// the descriptor is open.
Result<void> WavWriter::finish() {
    // Given up first, so the writer counts as finalised whatever fails below and the descriptor is
    // closed just once.
    const int fd = std::exchange(m_fd, -1);
    auto flushed = write_all(fd, m_buffer.data(), std::exchange(m_fill, 0));
    if (flushed) {
        std::uint8_t riff[4], data[4];
        put32(riff, static_cast<std::uint32_t>(36 + m_data_bytes));
        put32(data, static_cast<std::uint32_t>(m_data_bytes));
        // Offsets 4 and 40 are where pcm16_header puts the RIFF and data lengths; the two must
        // change together. They are patched only after the samples were written.
        flushed = write_all(fd, riff, 4, 4);
        if (flushed) flushed = write_all(fd, data, 4, 40);
    }
    // close reports delayed write errors (NFS, quotas).
    const bool closed = ::close(fd) == 0;
    // A write error takes precedence over one from close, as it came first.
    if (!flushed) return flushed;
    // errno still belongs to close, since no other call lies between.
    if (!closed) return Failure{os_error(errno)};
    return ok();
}

}  // namespace qy::capture::video::wav
