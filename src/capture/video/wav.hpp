#pragma once
// RIFF/WAVE files, our own: a reader for what audio devices and other
// programs write (integer PCM of 8 to 32 bits, 32- and 64-bit float,
// WAVE_FORMAT_EXTENSIBLE, unknown chunks skipped) and a writer of 16-bit
// integer PCM whose lengths are filled in when it is finalised. The reader
// trusts no length in a header: nothing is allocated from one, and a data
// chunk that ends before its declared length gives k_short_read.

#include "core/basics/error.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace qy::capture::video::wav {

// The I/O error of a file that ends inside its header or its data chunk.
inline constexpr std::string_view k_short_read = "failed to fill whole buffer";

enum class SampleFormat : std::uint8_t { Int, Float };

struct WavSpec {
    std::uint16_t channels = 1;
    std::uint32_t sample_rate = 0;
    std::uint16_t bits_per_sample = 16;
    SampleFormat sample_format = SampleFormat::Int;

    bool operator==(const WavSpec&) const = default;
};

// The nearest 16-bit sample (halves away from zero), clamped; NaN gives 0.
// As saturate_round, without its long-double compare on the per-sample path.
inline std::int16_t to_i16(float v) {
    if (!(v > -32768.5f)) return v != v ? 0 : -32768;
    if (v >= 32767.5f) return 32767;
    const int t = static_cast<int>(v);             // toward zero, in range
    const float frac = v - static_cast<float>(t);  // exact below 2^23
    return static_cast<std::int16_t>(t + (frac >= 0.5f) - (frac <= -0.5f));
}

// True for 16-bit integer PCM, the only layout the program writes.
inline bool is_pcm16(const WavSpec& spec) {
    return spec.sample_format == SampleFormat::Int && spec.bits_per_sample == 16;
}

// Reads one WAV file (or WAV bytes in memory) front to back, through a
// buffer, positioned in the data chunk once opened.
class WavReader {
public:
    // A file; errors name no path (callers add "opening {path}").
    static Result<WavReader> open(const std::filesystem::path& path);
    // Bytes in memory, which must outlive the reader.
    static Result<WavReader> from_bytes(std::span<const std::uint8_t> bytes);

    WavReader(WavReader&& other) noexcept;
    WavReader& operator=(WavReader&& other) noexcept;
    WavReader(const WavReader&) = delete;
    WavReader& operator=(const WavReader&) = delete;
    ~WavReader();

    const WavSpec& spec() const { return m_spec; }
    // Samples (all channels) and whole frames the data chunk declares; a
    // trailing partial sample does not count.
    std::uint64_t samples() const { return m_samples; }
    std::uint64_t frames() const { return m_samples / m_spec.channels; }
    std::uint64_t samples_left() const { return m_samples - m_read; }
    // Of the samples left, how many the file really holds: what a caller
    // may reserve room for.
    std::uint64_t samples_present() const;

    // Read up to out.size() samples, fewer only at the end of the data. A
    // data chunk cut short gives k_short_read. read_i16 takes 16-bit integer
    // files only; read_int any integer width (8-bit made signed, 24-bit
    // sign-extended); read_float the float formats.
    Result<std::size_t> read_i16(std::span<std::int16_t> out) {
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(out.size(), samples_left()));
        const std::size_t bytes = n * 2;
        if (m_pcm16 && static_cast<std::size_t>(m_end - m_cur) >= bytes) {
            // The usual case: the samples are already in the buffer.
            for (std::size_t i = 0; i < n; ++i)
                out[i] = static_cast<std::int16_t>(m_cur[2 * i] | (m_cur[2 * i + 1] << 8));
            m_cur += bytes;
            m_read += n;
            return n;
        }
        return read_i16_slow(out);
    }
    Result<std::size_t> read_int(std::span<std::int32_t> out);
    Result<std::size_t> read_float(std::span<double> out);

private:
    WavReader() = default;
    Result<void> parse_header();
    Result<void> parse_format(std::uint32_t size);
    Result<void> read_exact(std::uint8_t* dst, std::size_t n);
    Result<void> skip(std::uint64_t n);
    Result<bool> refill();
    Result<std::size_t> read_i16_slow(std::span<std::int16_t> out);
    template <typename T, typename Decode>
    Result<std::size_t> read_with(std::span<T> out, Decode decode);

    int m_fd = -1;
    std::vector<std::uint8_t> m_buffer;        // file reads land here
    std::span<const std::uint8_t> m_memory;    // or the bytes are here
    const std::uint8_t* m_cur = nullptr;       // unread part of the buffer
    const std::uint8_t* m_end = nullptr;
    std::uint64_t m_next_offset = 0;           // source offset of m_end
    std::uint64_t m_source_size = 0;
    WavSpec m_spec;
    bool m_pcm16 = false;
    std::uint64_t m_samples = 0;
    std::uint64_t m_read = 0;
};

// Writes a 16-bit integer PCM WAV file through a buffer. The header's
// lengths stay 0 until finalize(), so a file cut off by a crash still reads
// (as empty). A writer dropped without finalize() finalises what it can,
// ignoring errors.
class WavWriter {
public:
    // Creates or truncates the file; specs other than 16-bit integer PCM
    // are refused. Errors name no path (callers add "creating {path}").
    static Result<WavWriter> create(const std::filesystem::path& path, const WavSpec& spec);

    WavWriter(WavWriter&& other) noexcept;
    WavWriter& operator=(WavWriter&& other) noexcept;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    ~WavWriter();

    const WavSpec& spec() const { return m_spec; }
    std::uint64_t samples_written() const { return m_data_bytes / 2; }

    Result<void> write_sample(std::int16_t sample) {
        if (m_fill == m_buffer.size() || m_data_bytes + 2 > k_max_data_bytes)
            return write_sample_slow(sample);
        m_buffer[m_fill] = static_cast<std::uint8_t>(sample);
        m_buffer[m_fill + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> 8);
        m_fill += 2;
        m_data_bytes += 2;
        return ok();
    }
    Result<void> write_samples(std::span<const std::int16_t> samples);
    // Writes out the buffer and the header's lengths and closes the file.
    Result<void> finalize();

    // The RIFF length (36 + the data) must fit 32 bits; samples are 2 bytes.
    static constexpr std::uint64_t k_max_data_bytes = (0xFFFF'FFFFu - 36) & ~std::uint64_t{1};

private:
    WavWriter() = default;
    Result<void> write_sample_slow(std::int16_t sample);
    Result<void> flush();
    Result<void> finish();

    int m_fd = -1;
    WavSpec m_spec;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_fill = 0;
    std::uint64_t m_data_bytes = 0;
};

// The 44-byte header of a 16-bit PCM file holding `data_bytes` of samples.
std::vector<std::uint8_t> pcm16_header(const WavSpec& spec, std::uint32_t data_bytes);

}  // namespace qy::capture::video::wav
