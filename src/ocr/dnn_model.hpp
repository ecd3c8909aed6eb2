#pragma once
// One model file loaded into OpenCV's dnn module, with the bytes it came
// from (every worker thread builds its own network from them: a network's
// forward pass is not safe to share) and what its header says.

#include "core/basics/error.hpp"
#include "ocr/onnx_header.hpp"

#include <opencv2/dnn.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace qy::ocr {

struct LoadedModel {
    std::filesystem::path path;
    std::shared_ptr<const std::vector<char>> bytes;
    OnnxHeader header;
    cv::dnn::Net net;
};

// Loads "*.onnx" through OpenCV's file loader and the program's own form
// (the same ONNX bytes under models::k_native_extension) from memory; the
// extension is compared without regard to ASCII case. Any failure reads
// "failed to load OCR model {path}: {why}".
Result<LoadedModel> load_model(const std::filesystem::path& path);

// Networks of one model for concurrent callers: each lease has a network to
// itself, made from the model's bytes when none is free.
class NetPool {
public:
    explicit NetPool(LoadedModel model);

    class Lease {
    public:
        Lease(NetPool& pool, cv::dnn::Net net) : m_pool(&pool), m_net(std::move(net)) {}
        Lease(Lease&& o) noexcept : m_pool(o.m_pool), m_net(std::move(o.m_net)) { o.m_pool = nullptr; }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        cv::dnn::Net& net() { return m_net; }

    private:
        NetPool* m_pool;
        cv::dnn::Net m_net;
    };

    // Throws what OpenCV throws when a new network cannot be made (the
    // caller runs under the stage guard).
    Lease acquire();
    const LoadedModel& model() const { return m_model; }

private:
    LoadedModel m_model;
    std::mutex m_mutex;
    std::vector<cv::dnn::Net> m_free;
};

}  // namespace qy::ocr
