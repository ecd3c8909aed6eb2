#pragma once
// Small ONNX models written by python3-onnx for the loading tests: one
// Sigmoid from input "x" of the given shape (a number, or a name for a
// symbolic dimension), padded past the 64 KiB a model file needs with an
// initializer nothing reads, and optional metadata entries.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace qy::ocr::testing {

inline bool write_onnx_fixture(const std::filesystem::path& out, const std::vector<std::string>& shape,
                               const std::vector<std::pair<std::string, std::string>>& metadata = {}) {
    std::string dims, meta;
    for (const auto& d : shape) dims += (d[0] >= '0' && d[0] <= '9' ? d : "'" + d + "'") + ",";
    for (const auto& [k, v] : metadata) meta += "m.metadata_props.add(key=" + std::string("'") + k + "', value='" + v + "')\n";
    const std::filesystem::path script = out.string() + ".py";
    std::ofstream(script) << "import numpy as np, onnx\n"
                             "from onnx import helper, TensorProto, numpy_helper\n"
                             "x = helper.make_tensor_value_info('x', TensorProto.FLOAT, [" << dims << "])\n"
                             "y = helper.make_tensor_value_info('y', TensorProto.FLOAT, [" << dims << "])\n"
                             "pad = numpy_helper.from_array(np.zeros(20000, np.float32), 'unused_pad')\n"
                             "g = helper.make_graph([helper.make_node('Sigmoid', ['x'], ['y'])], 'g', [x], [y], [pad])\n"
                             "m = helper.make_model(g, opset_imports=[helper.make_opsetid('', 11)])\n"
                             "m.ir_version = 7\n"
                          << meta << "onnx.save(m, '" << out.string() << "')\n";
    const std::string cmd = "/usr/bin/python3 '" + script.string() + "'";
    const bool ok = std::system(cmd.c_str()) == 0;
    std::filesystem::remove(script);
    return ok;
}

}  // namespace qy::ocr::testing
