// Our WAV reader over arbitrary bytes: no crash, no read past the data, no
// allocation beyond the input's size (whatever the header claims), and no
// more samples than the bytes hold.

#include "allocation_limit.hpp"
#include "capture/video/wav.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

template <typename T, typename Read>
void drain(qy::capture::video::wav::WavReader& reader, Read read) {
    T buffer[512];
    std::uint64_t total = 0;
    for (;;) {
        const auto got = read(reader, std::span<T>(buffer));
        if (!got || *got == 0) break;
        total += *got;
    }
    if (total > reader.samples()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qy::capture::video::wav;
    // Error messages and their context may take a little; nothing may grow
    // with a length read from the header.
    const qy::fuzz::AllocationLimit limit(size + 4096);
    auto reader = WavReader::from_bytes({data, size});
    if (reader) {
        if (reader->samples_present() * (reader->spec().bits_per_sample / 8) > size) std::abort();
        if (is_pcm16(reader->spec()))
            drain<std::int16_t>(*reader, [](WavReader& r, std::span<std::int16_t> b) { return r.read_i16(b); });
        else if (reader->spec().sample_format == SampleFormat::Int)
            drain<std::int32_t>(*reader, [](WavReader& r, std::span<std::int32_t> b) { return r.read_int(b); });
        else
            drain<double>(*reader, [](WavReader& r, std::span<double> b) { return r.read_float(b); });
    }
    return 0;
}
