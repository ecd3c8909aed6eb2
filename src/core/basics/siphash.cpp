/*
 * Computes a keyed 64-bit hash over bytes that may arrive in pieces of any size. Bytes gather in a
 * little-endian tail word, and each full eight are mixed into the four-word state. Finishing works
 * on a copy, so writing can go on afterwards.
 */
#include "core/basics/siphash.hpp"

#include <bit>

namespace qy::core {
namespace {

void round(std::uint64_t (&v)[4]) {
    v[0] += v[1];
    v[1] = std::rotl(v[1], 13);
    v[1] ^= v[0];
    v[0] = std::rotl(v[0], 32);
    v[2] += v[3];
    v[3] = std::rotl(v[3], 16);
    v[3] ^= v[2];
    v[0] += v[3];
    v[3] = std::rotl(v[3], 21);
    v[3] ^= v[0];
    v[2] += v[1];
    v[1] = std::rotl(v[1], 17);
    v[1] ^= v[2];
    v[2] = std::rotl(v[2], 32);
}

}  // namespace

SipHasher::SipHasher(std::uint64_t k0, std::uint64_t k1, int compression_rounds, int final_rounds)
    : m_v{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL},
      m_c(compression_rounds),
      m_d(final_rounds) {}

void SipHasher::compress(std::uint64_t m) {
    m_v[3] ^= m;
    for (int i = 0; i < m_c; ++i) round(m_v);
    m_v[0] ^= m;
}

void SipHasher::write(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) {
        // The low three bits of the length give the place in the tail: with 11 bytes written, the
        // next goes to shift 24. How the input is split between calls therefore does not change
        // the hash.
        const std::size_t shift = (m_length & 7) * 8;
        m_tail |= std::uint64_t{b} << shift;
        ++m_length;
        if ((m_length & 7) == 0) {
            compress(m_tail);
            m_tail = 0;
        }
    }
}

void SipHasher::write_u32(std::uint32_t v) {
    const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                               std::uint8_t(v >> 24)};
    write(b);
}

void SipHasher::write_u64(std::uint64_t v) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = std::uint8_t(v >> (8 * i));
    write(b);
}

std::uint64_t SipHasher::finish() const {
    SipHasher s = *this;
    // At most seven bytes are pending, so the top byte is free for the length modulo 256.
    const std::uint64_t last = s.m_tail | (std::uint64_t(s.m_length & 0xff) << 56);
    s.compress(last);
    s.m_v[2] ^= 0xff;
    for (int i = 0; i < s.m_d; ++i) round(s.m_v);
    return s.m_v[0] ^ s.m_v[1] ^ s.m_v[2] ^ s.m_v[3];
}

}  // namespace qy::core
