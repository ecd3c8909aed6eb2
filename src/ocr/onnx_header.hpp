#pragma once
// A reader of the few things the program needs from an ONNX model file
// without loading it: the shape of the graph's first input and the model's
// metadata entries. It walks the protobuf wire format directly and refuses
// anything malformed; the file comes from the network, so every length is
// checked against what is left.

#include "core/basics/error.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qy::ocr {

struct OnnxDim {
    // A fixed size, or nothing for a symbolic or missing one.
    std::optional<std::int64_t> value;

    bool operator==(const OnnxDim&) const = default;
};

struct OnnxHeader {
    // The first graph input's name and shape; `shape` is nothing when the
    // model has no input or the input has no shape.
    std::optional<std::string> input_name;
    std::optional<std::vector<OnnxDim>> input_shape;
    // metadata_props, in file order.
    std::vector<std::pair<std::string, std::string>> metadata;

    const std::string* metadata_value(std::string_view key) const;
};

Result<OnnxHeader> read_onnx_header(std::span<const std::uint8_t> bytes);

// Whether a file's first bytes can start an ONNX model: its first field is
// one of the model record's, with that field's wire type. Lets a loader
// refuse a file of zeros or of another kind before reading all of it.
Result<void> check_onnx_start(std::span<const std::uint8_t> first);

}  // namespace qy::ocr
