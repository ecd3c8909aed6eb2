/*
 * Pulls the first graph input's name and shape and the metadata pairs out of a serialized model by
 * stepping through its fields. A nested message is a byte span given to a fresh Wire, so the walk
 * descends from model to graph, input, type, tensor, shape and dimension, and fills one OnnxHeader
 * on the way. A failed read passes up through QY_TRY and ends the whole read, so a caller gets
 * either a finished header or an error. check_onnx_start stands apart from that walk and judges
 * only the first field's key, so a short prefix of the file is enough for it.
 */
#include "ocr/onnx_header.hpp"

#include <string_view>

namespace qy::ocr {

namespace {

// Field numbers of onnx.proto that lead to the first input's shape.
constexpr std::uint32_t k_model_graph = 7;
constexpr std::uint32_t k_model_metadata = 14;
constexpr std::uint32_t k_graph_input = 11;
constexpr std::uint32_t k_value_info_name = 1;
constexpr std::uint32_t k_value_info_type = 2;
constexpr std::uint32_t k_type_tensor = 1;
constexpr std::uint32_t k_tensor_shape = 2;
constexpr std::uint32_t k_shape_dim = 1;
constexpr std::uint32_t k_dim_value = 1;
constexpr std::uint32_t k_entry_key = 1;
constexpr std::uint32_t k_entry_value = 2;

// Nesting is shallow in the fields we follow; deeper messages are skipped
// as bytes, so there is no recursion on outside input beyond this.
class Wire {
public:
    // Nothing is copied: this span and each Field::bytes cut from it point into the caller's
    // buffer, which must outlive the walk.
    explicit Wire(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    bool done() const { return m_pos >= m_bytes.size(); }

    // Seven bits a byte, lowest group first, with the top bit set on all but the last byte. The
    // bytes AC 02 give 0x2C + (2 << 7) = 300.
    Result<std::uint64_t> varint() {
        std::uint64_t v = 0;
        // The shift takes the values 0, 7 and so on up to 63, ten bytes in all, and so stays below
        // the width of the type, where a shift would be undefined.
        for (int shift = 0; shift < 64; shift += 7) {
            if (m_pos >= m_bytes.size()) return fail("ONNX header: truncated varint");
            const std::uint8_t b = m_bytes[m_pos++];
            v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0) return v;
        }
        return fail("ONNX header: varint longer than 10 bytes");
    }

    struct Field {
        std::uint32_t number = 0;
        std::uint32_t wire_type = 0;
        std::uint64_t number_value = 0;           // varint fields
        std::span<const std::uint8_t> bytes;       // length-delimited fields
    };

    // Reads one key and its payload and leaves m_pos on the next key. Callers test done() first,
    // because at the end of the bytes this fails as a truncated varint. The key 0x3A splits into
    // field 7 (58 >> 3) and wire type 2 (58 & 7).
    Result<Field> next() {
        auto key = QY_TRY(varint());
        Field f;
        f.number = static_cast<std::uint32_t>(key >> 3);
        f.wire_type = static_cast<std::uint32_t>(key & 7);
        if (f.number == 0) return fail("ONNX header: field number 0");
        switch (f.wire_type) {
        case 0: {
            f.number_value = QY_TRY(varint());
            return f;
        }
        // Fixed-width values are stepped over. The field still comes back with its number and wire
        // type, and the callers pass over it by those.
        case 1: return skip(f, 8);
        case 5: return skip(f, 4);
        case 2: {
            auto len = QY_TRY(varint());
            // Compared with what is left, not added to m_pos, since a 64-bit length could wrap the
            // sum. m_pos never exceeds the size, so the subtraction cannot go below zero.
            if (len > m_bytes.size() - m_pos) return fail("ONNX header: length past the end");
            f.bytes = m_bytes.subspan(m_pos, static_cast<std::size_t>(len));
            m_pos += static_cast<std::size_t>(len);
            return f;
        }
        // The payload length of such a field is not known here, so the next key could not be found
        // and the walk has to end.
        default: return fail("ONNX header: unsupported wire type {}", f.wire_type);
        }
    }

private:
    Result<Field> skip(Field f, std::size_t n) {
        if (n > m_bytes.size() - m_pos) return fail("ONNX header: truncated field");
        m_pos += n;
        return f;
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
};

std::string as_string(std::span<const std::uint8_t> b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// The last of the two members to appear decides: a value of 3 followed by a symbolic name yields
// nothing. A dimension with neither member also yields nothing, which is not the same as a size of
// 0.
Result<std::optional<std::int64_t>> read_dim(std::span<const std::uint8_t> bytes) {
    Wire w(bytes);
    std::optional<std::int64_t> value;
    while (!w.done()) {
        auto f = QY_TRY(w.next());
        if (f.number == k_dim_value && f.wire_type == 0)
            value = static_cast<std::int64_t>(f.number_value);
        else if (f.number == 2)  // dim_param: the oneof's other member
            value.reset();
    }
    return value;
}

// A dimension without a fixed size still takes its place in the list, so an index here is the axis
// number. An empty shape gives an empty list, while a missing shape leaves input_shape unset.
Result<std::vector<OnnxDim>> read_shape(std::span<const std::uint8_t> bytes) {
    Wire w(bytes);
    std::vector<OnnxDim> dims;
    while (!w.done()) {
        auto f = QY_TRY(w.next());
        if (f.number != k_shape_dim || f.wire_type != 2) continue;
        auto v = QY_TRY(read_dim(f.bytes));
        dims.push_back(OnnxDim{v});
    }
    return dims;
}

// ValueInfoProto: name, then TypeProto -> Tensor -> shape.
Result<void> read_input(std::span<const std::uint8_t> bytes, OnnxHeader& out) {
    // Fields may come in any order, and a repeated name or shape replaces the earlier one.
    Wire w(bytes);
    while (!w.done()) {
        auto f = QY_TRY(w.next());
        if (f.wire_type != 2) continue;
        if (f.number == k_value_info_name) {
            out.input_name = as_string(f.bytes);
        } else if (f.number == k_value_info_type) {
            Wire t(f.bytes);
            while (!t.done()) {
                auto tf = QY_TRY(t.next());
                // An input of another type than a tensor is no error; its shape stays unset.
                if (tf.number != k_type_tensor || tf.wire_type != 2) continue;
                Wire tensor(tf.bytes);
                while (!tensor.done()) {
                    auto sf = QY_TRY(tensor.next());
                    if (sf.number != k_tensor_shape || sf.wire_type != 2) continue;
                    auto dims = QY_TRY(read_shape(sf.bytes));
                    out.input_shape = std::move(dims);
                }
            }
        }
    }
    return ok();
}

}  // namespace

// With duplicate keys the first in file order wins. The pointer leads into the metadata vector and
// is good only while that vector is unchanged; null means the key is absent.
const std::string* OnnxHeader::metadata_value(std::string_view key) const {
    for (const auto& [k, v] : metadata)
        if (k == key) return &v;
    return nullptr;
}

Result<OnnxHeader> read_onnx_header(std::span<const std::uint8_t> bytes) {
    OnnxHeader out;
    Wire model(bytes);
    bool have_graph = false;
    while (!model.done()) {
        auto f = QY_TRY(model.next());
        if (f.wire_type != 2) continue;
        if (f.number == k_model_graph && !have_graph) {
            have_graph = true;
            Wire graph(f.bytes);
            bool have_input = false;
            while (!graph.done()) {
                auto g = QY_TRY(graph.next());
                // Later inputs are not parsed, but next() still steps over them, so a bad length
                // further on in the graph fails the read.
                if (g.number != k_graph_input || g.wire_type != 2 || have_input) continue;
                have_input = true;
                QY_TRY(read_input(g.bytes, out));
            }
        } else if (f.number == k_model_metadata) {
            Wire entry(f.bytes);
            // An entry without a key or a value is kept, with an empty string for the part it
            // lacks.
            std::string key, value;
            while (!entry.done()) {
                auto e = QY_TRY(entry.next());
                if (e.wire_type != 2) continue;
                if (e.number == k_entry_key) key = as_string(e.bytes);
                if (e.number == k_entry_value) value = as_string(e.bytes);
            }
            out.metadata.emplace_back(std::move(key), std::move(value));
        }
    }
    // Only the graph is required. A graph without inputs gives a header whose name and shape are
    // both unset.
    if (!have_graph) return fail("ONNX header: the model has no graph");
    return out;
}

Result<void> check_onnx_start(std::span<const std::uint8_t> first) {
    Wire w(first);
    if (w.done()) return fail("ONNX header: the file is empty");
    // A cut first field is fine here: only its key is judged.
    std::uint64_t key = 0;
    // Decodes the key as Wire::varint does, but running out of bytes ends the loop instead of
    // failing.
    for (std::size_t i = 0, shift = 0; i < first.size() && shift < 64; ++i, shift += 7) {
        key |= static_cast<std::uint64_t>(first[i] & 0x7F) << shift;
        if ((first[i] & 0x80) == 0) break;
    }
    const std::uint64_t number = key >> 3, wire_type = key & 7;
    if (number == 0) return fail("ONNX header: field number 0");
    // ir_version and model_version are numbers; the other fields of the
    // model record are strings or messages.
    const bool varint = number == 1 || number == 5;
    // The wire type must fit the number: 08 is field 1 with type 0 and passes, while 0A is field 1
    // with type 2 and is refused.
    const bool known = varint || (number >= 2 && number <= 8) || number == 14 || number == 20 || number == 25;
    if (!known || wire_type != (varint ? 0u : 2u))
        return fail("ONNX header: field {} of wire type {} cannot start a model", number, wire_type);
    return ok();
}

}  // namespace qy::ocr
