/*
 * Builds P slices bit by bit from a few values read out of the stream's own headers. create()
 * parses SPS and PPS and gives nothing when a setting would call for slice fields that next() does
 * not write. follow() then takes the reference level and picture order count from an IDR slice and
 * resets the counter. next() raises that counter and derives frame_num and picture order count
 * from it, so its samples belong in the stream directly after that key picture, in the order of
 * the calls. BitReader and BitWriter are mirror images: what one writes as ue or se the other
 * reads back.
 */
#include "capture/video/edit/repeat_picture.hpp"

#include <algorithm>
#include <vector>

namespace qy::capture::video::edit {
namespace {

// The RBSP of a NAL unit's payload: emulation prevention bytes removed.
std::vector<std::uint8_t> unescape(std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> out;
    out.reserve(payload.size());
    // Counts the zero bytes just passed. A 3 after two of them is dropped, so 00 00 03 01 becomes
    // 00 00 01, and the count restarts there.
    int zeros = 0;
    for (std::uint8_t b : payload) {
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out.push_back(b);
    }
    return out;
}

// Exp-Golomb reading; past the end reads as failure.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    bool ok() const { return m_ok; }
    std::uint32_t bit() {
        // Past the end a read gives 0 and clears m_ok for good, so a parser can read a run of
        // fields and ask ok() once before using them.
        if (m_pos >= m_bytes.size() * 8) {
            m_ok = false;
            return 0;
        }
        const std::uint32_t b = (m_bytes[m_pos / 8] >> (7 - m_pos % 8)) & 1u;
        ++m_pos;
        return b;
    }
    std::uint32_t bits(std::uint32_t n) {
        std::uint32_t v = 0;
        for (std::uint32_t i = 0; i < n; ++i) v = (v << 1) | bit();
        return v;
    }
    std::uint32_t ue() {
        std::uint32_t zeros = 0;
        // The n zeros before the first 1 say how many bits follow, which are added to 2^n - 1:
        // 00101 has n = 2 and gives 3 + 1 = 4. The m_ok test ends the loop when the data runs out,
        // and the limit of 31 keeps the shift below within 32 bits.
        while (bit() == 0 && m_ok)
            if (++zeros > 31) {
                m_ok = false;
                return 0;
            }
        return (zeros == 0 ? 0 : ((1u << zeros) - 1 + bits(zeros)));
    }
    std::int32_t se() {
        const std::uint32_t k = ue();
        // Odd codes are positive and even ones negative or zero: 1, 2, 3, 4 mean 1, -1, 2, -2.
        return (k & 1) ? static_cast<std::int32_t>((k + 1) / 2) : -static_cast<std::int32_t>(k / 2);
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
    bool m_ok = true;
};

class BitWriter {
public:
    void bit(std::uint32_t b) {
        m_cur = static_cast<std::uint8_t>((m_cur << 1) | (b & 1));
        if (++m_n == 8) flush_byte();
    }
    void bits(std::uint32_t v, std::uint32_t n) {
        for (std::uint32_t i = n; i-- > 0;) bit((v >> i) & 1);
    }
    void ue(std::uint32_t v) {
        // Widened to 64 bits so that the largest v does not wrap to 0. For v = 4 this is 101 in
        // binary, len becomes 2, and the output is two zeros and those three bits: 00101.
        const std::uint64_t x = std::uint64_t{v} + 1;
        std::uint32_t len = 0;
        while ((x >> len) > 1) ++len;
        bits(0, len);
        for (std::uint32_t i = len + 1; i-- > 0;) bit(static_cast<std::uint32_t>((x >> i) & 1));
    }
    void se(std::int32_t v) { ue(v > 0 ? static_cast<std::uint32_t>(2 * v - 1) : static_cast<std::uint32_t>(-2 * v)); }
    // rbsp_trailing_bits, then the bytes with emulation prevention.
    std::vector<std::uint8_t> finish() {
        // This 1 lies in the last byte after padding, so the payload does not end in a zero byte.
        bit(1);
        while (m_n != 0) bit(0);
        std::vector<std::uint8_t> out;
        int zeros = 0;
        for (std::uint8_t b : m_rbsp) {
            // Bytes 0 to 3 after two zeros could be taken for a start code or an escape: 00 00 01
            // goes out as 00 00 03 01.
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            zeros = b == 0 ? zeros + 1 : 0;
            out.push_back(b);
        }
        return out;
    }

private:
    void flush_byte() {
        m_rbsp.push_back(m_cur);
        m_cur = 0;
        m_n = 0;
    }
    std::vector<std::uint8_t> m_rbsp;
    std::uint8_t m_cur = 0;
    int m_n = 0;
};

// The payload after the one-byte NAL header of type `type`, or empty.
std::span<const std::uint8_t> payload_of(std::span<const std::uint8_t> nal, std::uint8_t type) {
    // A unit of another type gives an empty payload, on which the bit reading in create() fails
    // and follow() moves on.
    if (nal.empty() || (nal[0] & 0x1f) != type) return {};
    return nal.subspan(1);
}

bool high_profile(std::uint32_t profile) {
    // For these profiles the SPS holds chroma format, bit depth and scaling fields before the size
    // of frame_num; unread, they would shift all later fields.
    for (std::uint32_t p : {100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u})
        if (profile == p) return true;
    return false;
}

}  // namespace

std::optional<RepeatPictures> RepeatPictures::create(std::span<const std::uint8_t> sps,
                                                     std::span<const std::uint8_t> pps) {
    RepeatPictures r;
    {
        const auto rbsp = unescape(payload_of(sps, 7));
        BitReader b(rbsp);
        const std::uint32_t profile = b.bits(8);
        b.bits(16);  // constraint flags, level
        b.ue();      // seq_parameter_set_id
        if (high_profile(profile)) {
            // The plane flag is present for chroma format 3 alone, so the short circuit must leave
            // it unread for the others.
            if (b.ue() == 3 && b.bit()) return std::nullopt;  // separate colour planes
            b.ue();
            b.ue();
            b.bit();
            if (b.bit()) return std::nullopt;  // scaling matrices
        }
        r.m_log2_max_frame_num = b.ue() + 4;
        r.m_poc_type = b.ue();
        if (r.m_poc_type == 0)
            r.m_log2_max_poc_lsb = b.ue() + 4;
        else if (r.m_poc_type != 2)
            return std::nullopt;
        if (b.ue() == 0) return std::nullopt;  // no reference frames
        b.bit();                               // gaps in frame_num allowed
        const std::uint32_t w = b.ue() + 1, h = b.ue() + 1;
        if (!b.bit()) return std::nullopt;  // field coding
        // With at most 16 bits for either field the shifts in next() stay well inside 32 bits.
        if (!b.ok() || r.m_log2_max_frame_num > 16 || r.m_log2_max_poc_lsb > 16) return std::nullopt;
        // Sizes count macroblocks of 16 × 16 pixels: 1920 × 1080 is 120 × 68 = 8160. Field coding
        // was refused above, so h counts rows of whole frames.
        r.m_macroblocks = w * h;
    }
    {
        const auto rbsp = unescape(payload_of(pps, 8));
        BitReader b(rbsp);
        r.m_pps_id = b.ue();
        b.ue();                            // seq_parameter_set_id
        // next() writes its skip run as an Exp-Golomb number, which is the CAVLC form of slice
        // data.
        if (b.bit()) return std::nullopt;  // CABAC
        r.m_bottom_field_poc = b.bit() != 0;
        if (b.ue() != 0) return std::nullopt;  // slice groups
        b.ue();                                // num_ref_idx_l0_default_active_minus1
        b.ue();
        if (b.bit()) return std::nullopt;  // weighted prediction
        b.bits(2);
        b.se();
        b.se();
        b.se();
        r.m_deblocking_control = b.bit() != 0;
        b.bit();  // constrained intra prediction
        r.m_redundant_pic_cnt = b.bit() != 0;
        if (!b.ok() || r.m_macroblocks == 0) return std::nullopt;
    }
    return r;
}

bool RepeatPictures::follow(std::span<const std::uint8_t> key) {
    std::size_t at = 0;
    while (at + 4 <= key.size()) {
        const std::size_t len = (std::size_t{key[at]} << 24) | (std::size_t{key[at + 1]} << 16) |
                                (std::size_t{key[at + 2]} << 8) | key[at + 3];
        at += 4;
        if (len > key.size() - at) return false;
        const auto nal = key.subspan(at, len);
        at += len;
        const auto payload = payload_of(nal, 5);
        if (payload.empty()) continue;
        // The slice header's start is enough for its picture order count.
        const auto rbsp = unescape(payload.first(std::min<std::size_t>(payload.size(), 64)));
        BitReader b(rbsp);
        b.ue();  // first_mb_in_slice
        b.ue();  // slice_type
        if (b.ue() != m_pps_id) return false;
        // An IDR picture has frame_num 0, which lets next() use its counter as frame_num directly.
        if (b.bits(m_log2_max_frame_num) != 0) return false;
        b.ue();  // idr_pic_id
        m_key_poc_lsb = m_poc_type == 0 ? b.bits(m_log2_max_poc_lsb) : 0;
        if (!b.ok()) return false;
        m_nal_ref_idc = static_cast<std::uint8_t>((nal[0] >> 5) & 3);
        // Each copy is the reference of the next one and takes over this value, so 0, meaning not
        // used for reference, cannot serve.
        if (m_nal_ref_idc == 0) return false;
        m_count = 0;
        return true;
    }
    return false;
}

EncodedSample RepeatPictures::next() {
    ++m_count;
    BitWriter w;
    w.ue(0);  // first_mb_in_slice
    w.ue(5);  // P, as every slice of the picture
    w.ue(m_pps_id);
    // frame_num wraps at its field size: with 4 bits the copies count 1 to 15 and then 0.
    w.bits(static_cast<std::uint32_t>(m_count & ((1u << m_log2_max_frame_num) - 1)), m_log2_max_frame_num);
    if (m_poc_type == 0) {
        // A frame spans two picture order counts, one for each field. From a key value of 0 the
        // third copy gets 6; with a 4-bit field the eighth gets 16 & 15 = 0.
        const std::uint64_t lsb = (m_key_poc_lsb + 2 * m_count) & ((1u << m_log2_max_poc_lsb) - 1);
        w.bits(static_cast<std::uint32_t>(lsb), m_log2_max_poc_lsb);
        if (m_bottom_field_poc) w.se(0);
    }
    if (m_redundant_pic_cnt) w.ue(0);
    w.bit(0);  // num_ref_idx_active_override_flag
    w.bit(0);  // ref_pic_list_modification_flag_l0
    w.bit(0);  // adaptive_ref_pic_marking_mode_flag: a sliding window
    w.se(0);   // slice_qp_delta
    if (m_deblocking_control) w.ue(1);  // no deblocking (nothing to filter)
    // The run covers the picture, so no macroblock data follows and finish() can close the slice.
    w.ue(m_macroblocks);                // mb_skip_run: the whole picture
    const std::vector<std::uint8_t> payload = w.finish();

    EncodedSample sample;
    const std::size_t len = payload.size() + 1;
    sample.bytes.resize(4 + len);
    for (int i = 0; i < 4; ++i) sample.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(len >> (24 - 8 * i));
    // The prefix counts this header byte too. A reference level of 3 makes it 0x61.
    sample.bytes[4] = static_cast<std::uint8_t>((m_nal_ref_idc << 5) | 1);  // a coded slice, not IDR
    std::copy(payload.begin(), payload.end(), sample.bytes.begin() + 5);
    sample.key = false;
    return sample;
}

}  // namespace qy::capture::video::edit
