#pragma once
// Pictures that show the key picture before them again without encoding it
// again: one P slice whose every macroblock is skipped (no motion, no
// residual), so each decodes to exactly the pixels of the picture before.
// A still image held for many frames then costs one key picture and a few
// bytes a frame. Written for the stream our H.264 encoder makes; streams
// whose settings it does not cover get none (CABAC, field coding, picture
// order type 1, slice groups, weighted prediction, scaling matrices).

#include "capture/video/h264.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace qy::capture::video::edit {

class RepeatPictures {
public:
    // From the stream's SPS and PPS (NAL units, without start code).
    static std::optional<RepeatPictures> create(std::span<const std::uint8_t> sps,
                                                std::span<const std::uint8_t> pps);

    // Starts over after the key picture `key` (a length-prefixed sample of
    // this stream); false when it holds no IDR slice this can read.
    bool follow(std::span<const std::uint8_t> key);
    // The next copy of the picture before, as a length-prefixed sample
    // (not a key picture). Only after a successful follow().
    EncodedSample next();

private:
    RepeatPictures() = default;

    // From the SPS.
    std::uint32_t m_log2_max_frame_num = 4;
    std::uint32_t m_poc_type = 0;
    std::uint32_t m_log2_max_poc_lsb = 4;
    std::uint32_t m_macroblocks = 0;
    // From the PPS.
    std::uint32_t m_pps_id = 0;
    bool m_bottom_field_poc = false;
    bool m_deblocking_control = false;
    bool m_redundant_pic_cnt = false;
    // From the key picture, then counted on.
    std::uint8_t m_nal_ref_idc = 3;
    std::uint32_t m_key_poc_lsb = 0;
    std::uint64_t m_count = 0;
};

}  // namespace qy::capture::video::edit
