#pragma once
// SipHash with configurable round counts, fed incrementally. The program
// uses SipHash-1-3 with zero keys for fingerprints (images on the
// clipboard, style prototypes); SipHash-2-4 is the reference variant.

#include <cstddef>
#include <cstdint>
#include <span>

namespace qy::core {

class SipHasher {
public:
    SipHasher(std::uint64_t k0, std::uint64_t k1, int compression_rounds, int final_rounds);

    void write(std::span<const std::uint8_t> bytes);
    void write_u8(std::uint8_t v) { write(std::span(&v, 1)); }
    void write_u32(std::uint32_t v);  // little-endian
    void write_u64(std::uint64_t v);  // little-endian
    // The 64-bit hash of everything written; the hasher is left unchanged.
    std::uint64_t finish() const;

private:
    void compress(std::uint64_t m);

    std::uint64_t m_v[4];
    std::uint64_t m_tail = 0;  // pending bytes, little-endian
    std::size_t m_length = 0;
    int m_c, m_d;
};

// SipHash-1-3 with both keys 0.
inline SipHasher sip13() { return SipHasher(0, 0, 1, 3); }

}  // namespace qy::core
