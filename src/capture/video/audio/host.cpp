/*
 * Names and sizes the sample formats, and chooses the audio system that the rest of the capture
 * code talks to.
 */
#include "capture/video/audio/host.hpp"

namespace qy::capture::video::audio {

std::string_view sample_format_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8: return "i8";
        case SampleFormat::I16: return "i16";
        case SampleFormat::I32: return "i32";
        case SampleFormat::U8: return "u8";
        case SampleFormat::U16: return "u16";
        case SampleFormat::U32: return "u32";
        case SampleFormat::F32: return "f32";
        case SampleFormat::F64: return "f64";
        case SampleFormat::I24: return "i24";
        case SampleFormat::Other: break;
    }
    return "unknown";
}

std::size_t sample_bytes(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8:
        case SampleFormat::U8: return 1;
        case SampleFormat::I16:
        case SampleFormat::U16: return 2;
        case SampleFormat::I24: return 3;
        case SampleFormat::I32:
        case SampleFormat::U32:
        case SampleFormat::F32: return 4;
        case SampleFormat::F64: return 8;
        case SampleFormat::Other: break;
    }
    // Zero stands for an unknown width, so a caller must rule out Other before using the result as
    // a size or divisor.
    return 0;
}

std::shared_ptr<Host> default_host() {
    // The connection error is dropped here. A server that accepts but never becomes ready holds
    // this call for up to k_host_timeout_ms before ALSA is chosen.
    if (auto pulse = pulse_host()) return *pulse;
    return alsa_host();
}

}  // namespace qy::capture::video::audio
