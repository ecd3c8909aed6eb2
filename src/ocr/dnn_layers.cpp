#include "ocr/dnn_layers.hpp"

#include <opencv2/dnn/all_layers.hpp>
#include <opencv2/dnn/layer.details.hpp>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QY_DNN_X86 1
#endif

namespace qy::ocr::dnn_layers {

namespace {

constexpr int k_taps = 5;

// One channel plane: out = bias + the 5 x 5 filter over the zero-padded
// input, rows `stride_y` apart. `in` is the padded plane, `pitch` floats a
// row; every output column reads the 5 input columns from its own on.
void plane_portable(const float* in, int pitch, float* out, int out_h, int out_w, int stride_y, const float* k,
                    float bias) {
    for (int oy = 0; oy < out_h; ++oy) {
        float* __restrict o = out + static_cast<std::size_t>(oy) * out_w;
        std::fill_n(o, out_w, bias);
        for (int ky = 0; ky < k_taps; ++ky) {
            const float* row = in + static_cast<std::size_t>(oy * stride_y + ky) * pitch;
            for (int kx = 0; kx < k_taps; ++kx) {
                const float w = k[ky * k_taps + kx];
                const float* __restrict s = row + kx;
                for (int ox = 0; ox < out_w; ++ox) o[ox] += w * s[ox];
            }
        }
    }
}

#ifdef QY_DNN_X86
// The same sums, 16 columns at a time in two registers held across all 25
// taps; the same order of additions per output as the portable loop but
// fused multiply-adds, so results may differ from it in the last bit.
__attribute__((target("avx2,fma"))) void plane_avx2(const float* in, int pitch, float* out, int out_h, int out_w,
                                                    int stride_y, const float* k, float bias) {
    __m256 w[k_taps * k_taps];
    for (int i = 0; i < k_taps * k_taps; ++i) w[i] = _mm256_set1_ps(k[i]);
    const __m256 b = _mm256_set1_ps(bias);
    for (int oy = 0; oy < out_h; ++oy) {
        const float* r0 = in + static_cast<std::size_t>(oy * stride_y) * pitch;
        float* o = out + static_cast<std::size_t>(oy) * out_w;
        int ox = 0;
        for (; ox + 16 <= out_w; ox += 16) {
            __m256 a0 = b, a1 = b;
            for (int ky = 0; ky < k_taps; ++ky) {
                const float* r = r0 + static_cast<std::size_t>(ky) * pitch + ox;
                for (int kx = 0; kx < k_taps; ++kx) {
                    a0 = _mm256_fmadd_ps(w[ky * k_taps + kx], _mm256_loadu_ps(r + kx), a0);
                    a1 = _mm256_fmadd_ps(w[ky * k_taps + kx], _mm256_loadu_ps(r + kx + 8), a1);
                }
            }
            _mm256_storeu_ps(o + ox, a0);
            _mm256_storeu_ps(o + ox + 8, a1);
        }
        for (; ox < out_w; ++ox) {
            float s = bias;
            for (int ky = 0; ky < k_taps; ++ky)
                for (int kx = 0; kx < k_taps; ++kx)
                    s += k[ky * k_taps + kx] * r0[static_cast<std::size_t>(ky) * pitch + ox + kx];
            o[ox] = s;
        }
    }
}

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}
#endif

class DepthwiseConvolution final : public cv::dnn::Layer {
public:
    DepthwiseConvolution(const cv::dnn::LayerParams& params, const cv::dnn::BaseConvolutionLayer& parsed)
        : Layer(params),
          m_stride_y(static_cast<int>(parsed.strides[0])),
          m_pad_top(static_cast<int>(parsed.pads_begin[0])),
          m_pad_left(static_cast<int>(parsed.pads_begin[1])),
          m_pad_bottom(static_cast<int>(parsed.pads_end[0])),
          m_pad_right(static_cast<int>(parsed.pads_end[1])),
          m_channels(params.blobs[0].size[0]) {
        if (params.blobs.size() > 1 && static_cast<int>(params.blobs[1].total()) == m_channels)
            m_bias.assign(params.blobs[1].ptr<float>(), params.blobs[1].ptr<float>() + m_channels);
        else
            m_bias.assign(static_cast<std::size_t>(m_channels), 0.0f);
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int, std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override {
        CV_Assert(inputs.size() == 1 && inputs[0].size() == 4 && inputs[0][1] == m_channels);
        cv::dnn::MatShape s = inputs[0];
        s[2] = (s[2] + m_pad_top + m_pad_bottom - k_taps) / m_stride_y + 1;
        s[3] = s[3] + m_pad_left + m_pad_right - k_taps + 1;
        CV_Assert(s[2] > 0 && s[3] > 0);
        outputs.assign(1, s);
        return false;
    }

    void forward(cv::InputArrayOfArrays inputs_arr, cv::OutputArrayOfArrays outputs_arr,
                 cv::OutputArrayOfArrays) override {
        std::vector<cv::Mat> inputs, outputs;
        inputs_arr.getMatVector(inputs);
        outputs_arr.getMatVector(outputs);
        const cv::Mat& x = inputs[0];
        cv::Mat& y = outputs[0];
        CV_Assert(x.type() == CV_32F && y.type() == CV_32F && x.isContinuous() && y.isContinuous());
        const int n = x.size[0], h = x.size[2], w = x.size[3], out_h = y.size[2], out_w = y.size[3];
        const int pitch = w + m_pad_left + m_pad_right;
        const int padded_h = std::max(h + m_pad_top + m_pad_bottom, (out_h - 1) * m_stride_y + k_taps);
        const float* weights = blobs[0].ptr<float>();
        const float* src = x.ptr<float>();
        float* dst = y.ptr<float>();
        const int planes = n * m_channels;
        cv::parallel_for_(cv::Range(0, planes), [&](const cv::Range& range) {
            // A zero frame around each plane, so the inner loops need no
            // bounds: the padding cells are never written, only the interior.
            std::vector<float> padded(static_cast<std::size_t>(padded_h) * pitch, 0.0f);
            for (int p = range.start; p < range.end; ++p) {
                const int c = p % m_channels;
                const float* plane = src + static_cast<std::size_t>(p) * h * w;
                for (int r = 0; r < h; ++r)
                    std::copy_n(plane + static_cast<std::size_t>(r) * w, w,
                                padded.data() + static_cast<std::size_t>(r + m_pad_top) * pitch + m_pad_left);
                float* out = dst + static_cast<std::size_t>(p) * out_h * out_w;
                const float* k = weights + static_cast<std::size_t>(c) * k_taps * k_taps;
                const float bias = m_bias[static_cast<std::size_t>(c)];
#ifdef QY_DNN_X86
                if (has_avx2()) {
                    plane_avx2(padded.data(), pitch, out, out_h, out_w, m_stride_y, k, bias);
                    continue;
                }
#endif
                plane_portable(padded.data(), pitch, out, out_h, out_w, m_stride_y, k, bias);
            }
        }, std::max(1.0, planes / 16.0));
    }

private:
    int m_stride_y;
    int m_pad_top;
    int m_pad_left;
    int m_pad_bottom;
    int m_pad_right;
    int m_channels;
    std::vector<float> m_bias;
};

cv::Ptr<cv::dnn::Layer> convolution(cv::dnn::LayerParams& params) {
    if (auto layer = make_depthwise_convolution(params)) return layer;
    return cv::dnn::ConvolutionLayer::create(params);
}

}  // namespace

cv::Ptr<cv::dnn::Layer> make_depthwise_convolution(cv::dnn::LayerParams& params) {
    if (params.blobs.empty()) return nullptr;
    const cv::Mat& weights = params.blobs[0];
    if (weights.dims != 4 || weights.type() != CV_32F || weights.size[1] != 1 || weights.size[2] != k_taps ||
        weights.size[3] != k_taps || params.get<int>("group", 1) != weights.size[0])
        return nullptr;
    if (params.blobs.size() > 1 && (params.blobs[1].type() != CV_32F ||
                                    static_cast<int>(params.blobs[1].total()) != weights.size[0]))
        return nullptr;
    // OpenCV's own layer reads the kernel, strides and padding from the
    // parameters as it always does; what it makes of them is checked here.
    const cv::Ptr<cv::dnn::BaseConvolutionLayer> parsed = cv::dnn::ConvolutionLayer::create(params);
    if (!parsed->padMode.empty() || parsed->kernel_size.size() != 2 || parsed->kernel_size[0] != k_taps ||
        parsed->kernel_size[1] != k_taps || parsed->strides.size() != 2 || parsed->strides[1] != 1 ||
        parsed->strides[0] < 1 || parsed->dilations.size() != 2 || parsed->dilations[0] != 1 ||
        parsed->dilations[1] != 1 || parsed->pads_begin.size() != 2 || parsed->pads_end.size() != 2)
        return nullptr;
    for (std::size_t i = 0; i < 2; ++i)
        if (parsed->pads_begin[i] >= static_cast<std::size_t>(k_taps) ||
            parsed->pads_end[i] >= static_cast<std::size_t>(k_taps))
            return nullptr;
    return cv::makePtr<DepthwiseConvolution>(params, *parsed);
}

void use_fast_depthwise_convolution() {
    static std::once_flag once;
    // The factory keeps a stack of constructors per type and makes layers
    // with the last: ours, which hands every other convolution back to
    // OpenCV's own.
    std::call_once(once, [] { cv::dnn::LayerFactory::registerLayer("Convolution", convolution); });
}

}  // namespace qy::ocr::dnn_layers
