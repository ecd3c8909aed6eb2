/*
 * Replaces a few of OpenCV's dnn layers with hand-written float kernels and leaves the rest to
 * OpenCV. Once use_fast_layers has registered the constructors, each layer of the three types goes
 * to the make_ functions, which check shapes and parameters and return null for whatever the
 * classes here cannot reproduce. The layer classes pack their weights when built, check shapes in
 * getMemoryShapes and compute in forward, in parallel jobs that write separate parts of the
 * output. All but the depthwise one reduce their work to the same 1 x 1 kernel, pointwise_avx2 or
 * pointwise_portable, and so must share its packing of four rows by 16 columns.
 */
#include "ocr/dnn_layers.hpp"

#include <opencv2/dnn/all_layers.hpp>
#include <opencv2/dnn/layer.details.hpp>
#include <opencv2/dnn/shape_utils.hpp>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Only lets the AVX2 kernels be compiled, through a target attribute on each function; whether
// they run is decided by has_avx2 at run time, so the rest of the file needs no special compiler
// flags.
#define QY_DNN_X86 1
#endif

namespace qy::ocr::dnn_layers {

namespace {

// Side of the depthwise filter in both directions; a window starting at padded row r reads rows r
// to r + 4.
constexpr int k_taps = 5;
// OpenCV's own 1 x 1 convolution is as fast as ours up to a few hundred
// input channels, and two to five times slower at the recogniser's 480.
constexpr int k_min_pointwise_inputs = 384;
// OpenCV's inner product ran the recogniser's class logits (120 x 120
// against 120 x 6,625) at a third of the kernel's speed; the network's
// smaller ones it runs well.
constexpr int k_min_wide_columns = 1024;
// The detector's dense 3 x 3 convolutions read 96 channels; with few, as
// its first layer's three, OpenCV's own is as quick.
constexpr int k_min_dense_inputs = 32;

// One channel plane: out = bias + the 5 x 5 filter over the zero-padded
// input, rows `stride_y` apart. `in` is the padded plane, `pitch` floats a
// row; every output column reads the 5 input columns from its own on.
void plane_portable(const float* in, int pitch, float* out, int out_h, int out_w, int stride_y, const float* k,
                    float bias) {
    // At stride 2, output row 3 sums padded rows 6 to 10. The caller must supply at least (out_h -
    // 1) * stride_y + 5 rows and out_w + 4 columns, as nothing here checks bounds.
    for (int oy = 0; oy < out_h; ++oy) {
        float* __restrict o = out + static_cast<std::size_t>(oy) * out_w;
        // Starting each row from the bias also overwrites whatever the output buffer held, so it
        // need not be cleared first.
        std::fill_n(o, out_w, bias);
        for (int ky = 0; ky < k_taps; ++ky) {
            const float* row = in + static_cast<std::size_t>(oy * stride_y + ky) * pitch;
            for (int kx = 0; kx < k_taps; ++kx) {
                const float w = k[ky * k_taps + kx];
                const float* __restrict s = row + kx;
                // One tap is applied to the whole row before the next is taken, which leaves a
                // plain loop over adjacent floats; __restrict promises that input and output do
                // not overlap, so the compiler may vectorise it.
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
    // Each tap is spread over a full register once per plane instead of once per block of columns.
    __m256 w[k_taps * k_taps];
    for (int i = 0; i < k_taps * k_taps; ++i) w[i] = _mm256_set1_ps(k[i]);
    const __m256 b = _mm256_set1_ps(bias);
    for (int oy = 0; oy < out_h; ++oy) {
        const float* r0 = in + static_cast<std::size_t>(oy * stride_y) * pitch;
        float* o = out + static_cast<std::size_t>(oy) * out_w;
        int ox = 0;
        // The furthest float read is at ox + 4 + 15. With ox + 16 <= out_w and a pitch of out_w +
        // 4 that is at most the last float of the padded row, so the block never reads into the
        // next one.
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
        // Columns left after the blocks of 16, one at a time: a row of 37 has 32 done above and 5
        // here.
        for (; ox < out_w; ++ox) {
            float s = bias;
            for (int ky = 0; ky < k_taps; ++ky)
                for (int kx = 0; kx < k_taps; ++kx)
                    s += k[ky * k_taps + kx] * r0[static_cast<std::size_t>(ky) * pitch + ox + kx];
            o[ox] = s;
        }
    }
}

// Both features are tested because the kernels are compiled for both, and an unsupported
// instruction would stop the program. The static is initialised once, even when several worker
// threads arrive together, and later calls only read it.
bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}
#endif

// A convolution where output channel c depends on input channel c alone, through its own 5 x 5
// filter. It relies on make_depthwise_convolution having checked the weights, the unit horizontal
// stride and dilations, and the padding; the constructor repeats none of that.
class DepthwiseConvolution final : public cv::dnn::Layer {
public:
    // The strides and pads come from OpenCV's parsed layer rather than from the raw parameters, so
    // every spelling OpenCV accepts is understood the same way. Index 0 is the vertical direction
    // and index 1 the horizontal.
    DepthwiseConvolution(const cv::dnn::LayerParams& params, const cv::dnn::BaseConvolutionLayer& parsed)
        : Layer(params),
          m_stride_y(static_cast<int>(parsed.strides[0])),
          m_pad_top(static_cast<int>(parsed.pads_begin[0])),
          m_pad_left(static_cast<int>(parsed.pads_begin[1])),
          m_pad_bottom(static_cast<int>(parsed.pads_end[0])),
          m_pad_right(static_cast<int>(parsed.pads_end[1])),
          m_channels(params.blobs[0].size[0]) {
        // A model without biases gets zeros, so forward can pass a bias for every channel without
        // asking whether there is one.
        if (params.blobs.size() > 1 && static_cast<int>(params.blobs[1].total()) == m_channels)
            m_bias.assign(params.blobs[1].ptr<float>(), params.blobs[1].ptr<float>() + m_channels);
        else
            m_bias.assign(static_cast<std::size_t>(m_channels), 0.0f);
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int, std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override {
        CV_Assert(inputs.size() == 1 && inputs[0].size() == 4 && inputs[0][1] == m_channels);
        cv::dnn::MatShape s = inputs[0];
        // Only the height is divided by the stride. A 48 x 320 map with 2 pixels of padding on
        // each side and stride 2 gives (48 + 4 - 5) / 2 + 1 = 24 rows and 320 + 4 - 5 + 1 = 320
        // columns.
        s[2] = (s[2] + m_pad_top + m_pad_bottom - k_taps) / m_stride_y + 1;
        s[3] = s[3] + m_pad_left + m_pad_right - k_taps + 1;
        // An input smaller than the filter even after padding is refused here, before forward
        // could work with a size of zero or less.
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
        // Everything below is plain pointer arithmetic over float planes lying one after another,
        // which holds only for continuous 32-bit float matrices.
        CV_Assert(x.type() == CV_32F && y.type() == CV_32F && x.isContinuous() && y.isContinuous());
        const int n = x.size[0], h = x.size[2], w = x.size[3], out_h = y.size[2], out_w = y.size[3];
        const int pitch = w + m_pad_left + m_pad_right;
        // The buffer covers both the padded input and the last window. For 48 rows padded by 2 + 2
        // that is max(52, 23 * 2 + 5 = 51) = 52 at 24 output rows and stride 2.
        const int padded_h = std::max(h + m_pad_top + m_pad_bottom, (out_h - 1) * m_stride_y + k_taps);
        const float* weights = blobs[0].ptr<float>();
        const float* src = x.ptr<float>();
        float* dst = y.ptr<float>();
        const int planes = n * m_channels;
        // One job is one channel of one image, and each writes only its own output plane. The last
        // argument asks for about one stripe per 16 planes, at least one, so the padded buffer is
        // allocated per stripe and reused by the planes in it.
        cv::parallel_for_(cv::Range(0, planes), [&](const cv::Range& range) {
            // A zero frame around each plane, so the inner loops need no
            // bounds: the padding cells are never written, only the interior.
            std::vector<float> padded(static_cast<std::size_t>(padded_h) * pitch, 0.0f);
            for (int p = range.start; p < range.end; ++p) {
                // Planes are numbered through all images, while the filters are shared between
                // them: with 120 channels, plane 125 is channel 5 of the second image and uses
                // filter 5.
                const int c = p % m_channels;
                const float* plane = src + static_cast<std::size_t>(p) * h * w;
                for (int r = 0; r < h; ++r)
                    std::copy_n(plane + static_cast<std::size_t>(r) * w, w,
                                padded.data() + static_cast<std::size_t>(r + m_pad_top) * pitch + m_pad_left);
                float* out = dst + static_cast<std::size_t>(p) * out_h * out_w;
                const float* k = weights + static_cast<std::size_t>(c) * k_taps * k_taps;
                const float bias = m_bias[static_cast<std::size_t>(c)];
#ifdef QY_DNN_X86
                // Chosen per plane, so a plane is computed wholly by one kernel and its values do
                // not depend on how the planes were divided between threads.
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
    // Vertical only; the kernels step one column at a time.
    int m_stride_y;
    int m_pad_top;
    int m_pad_left;
    int m_pad_bottom;
    int m_pad_right;
    int m_channels;
    // One value per channel, zeros when the model has none.
    std::vector<float> m_bias;
};

// A 1 x 1 convolution is a matrix product: out[co][p] = bias[co] +
// sum over ci of w[co][ci] * in[ci][p]. Output channels go in blocks of
// four (the weights packed so each block's four weights of an input channel
// lie side by side), pixels in blocks of 16: one block of pixels over all
// input channels stays in the first-level cache while every block of output
// channels reads it.
constexpr int k_rows = 4;
// Two AVX registers of eight floats. With four rows a block needs eight running sums, which leaves
// registers for the two inputs and the weight; pointwise_avx2 is unrolled by hand for exactly
// these two numbers.
constexpr int k_columns = 16;

// Computes `width` pixels, at most 16, of every output channel. Input rows lie `pixels` apart and
// are read from column p0; a caller with a gathered panel passes 16 and 0. Unlike in
// pointwise_avx2, `out` must already point at the block's first column, and output rows lie
// `out_pixels` apart.
void pointwise_portable(const float* in, int pixels, int in_channels, const float* packed, const float* bias,
                        int out_channels, int p0, int width, float* out, int out_pixels) {
    for (int co = 0; co < out_channels; ++co) {
        // Finds a channel's lane in the packed weights. Channel 6 with 480 inputs is lane 2 of
        // block 1, so its first weight is at 1 * 480 * 4 + 2 = 1922 and the following ones are
        // four floats apart.
        const float* w = packed + (static_cast<std::size_t>(co / k_rows) * in_channels) * k_rows + co % k_rows;
        float acc[k_columns];
        // The sums are kept in a local array and copied out at the end, so the output is written
        // once per channel and not once per input channel.
        std::fill_n(acc, width, bias[co]);
        for (int ci = 0; ci < in_channels; ++ci) {
            const float* __restrict s = in + static_cast<std::size_t>(ci) * pixels + p0;
            const float k = w[static_cast<std::size_t>(ci) * k_rows];
            for (int j = 0; j < width; ++j) acc[j] += k * s[j];
        }
        std::copy_n(acc, width, out + static_cast<std::size_t>(co) * out_pixels);
    }
}

#ifdef QY_DNN_X86
// `panel` holds the block's 16 pixels of every input channel side by side;
// output rows lie `pixels` apart, the block at column `p0`.
__attribute__((target("avx2,fma"))) void pointwise_avx2(const float* panel, int pixels, int in_channels,
                                                        const float* packed, const float* bias, int out_channels,
                                                        int p0, float* out) {
    // The register names below spell out four rows of two halves, so changing either constant must
    // fail to compile rather than give wrong sums.
    static_assert(k_rows == 4 && k_columns == 16);
    // Each turn handles four output rows. Their packed weights start at co0 * in_channels, since a
    // block holds four floats for each input channel and co0 is already a multiple of four.
    for (int co0 = 0; co0 < out_channels; co0 += k_rows) {
        const float* w = packed + static_cast<std::size_t>(co0) * in_channels;
        // Rows past the last output channel get a zero bias, and reading `bias` for them would
        // pass its end. Their packed weights are present as zeros, so the arithmetic can run on
        // all four rows regardless.
        float b[k_rows] = {};
        for (int r = 0; r < k_rows && co0 + r < out_channels; ++r) b[r] = bias[co0 + r];
        // The first digit is the output row and the second the half of the 16 pixels, so a21 sums
        // pixels 8 to 15 of row 2.
        __m256 a00 = _mm256_set1_ps(b[0]), a01 = a00, a10 = _mm256_set1_ps(b[1]), a11 = a10;
        __m256 a20 = _mm256_set1_ps(b[2]), a21 = a20, a30 = _mm256_set1_ps(b[3]), a31 = a30;
        const float* s = panel;
        // Weights and panel are both read strictly forwards, four and 16 floats per input channel;
        // this is why both are packed in that order.
        for (int ci = 0; ci < in_channels; ++ci, w += k_rows, s += k_columns) {
            const __m256 x0 = _mm256_loadu_ps(s), x1 = _mm256_loadu_ps(s + 8);
            __m256 k = _mm256_broadcast_ss(w);
            a00 = _mm256_fmadd_ps(k, x0, a00);
            a01 = _mm256_fmadd_ps(k, x1, a01);
            k = _mm256_broadcast_ss(w + 1);
            a10 = _mm256_fmadd_ps(k, x0, a10);
            a11 = _mm256_fmadd_ps(k, x1, a11);
            k = _mm256_broadcast_ss(w + 2);
            a20 = _mm256_fmadd_ps(k, x0, a20);
            a21 = _mm256_fmadd_ps(k, x1, a21);
            k = _mm256_broadcast_ss(w + 3);
            a30 = _mm256_fmadd_ps(k, x0, a30);
            a31 = _mm256_fmadd_ps(k, x1, a31);
        }
        const __m256 rows[k_rows][2] = {{a00, a01}, {a10, a11}, {a20, a21}, {a30, a31}};
        // Only real rows are stored: with 6 output channels the second block stores 2 of its 4.
        // Each store is a full 16 floats, though, so the caller must have 16 columns to write from
        // p0 on.
        for (int r = 0; r < k_rows && co0 + r < out_channels; ++r) {
            float* o = out + static_cast<std::size_t>(co0 + r) * pixels + p0;
            _mm256_storeu_ps(o, rows[r][0]);
            _mm256_storeu_ps(o + 8, rows[r][1]);
        }
    }
}
#endif

// Weights [rows][depth] packed for the kernel: four rows' weights of each
// depth side by side, rows past the last zero.
void pack_rows(const std::vector<float>& weights, int rows, int depth, std::vector<float>& packed) {
    // The row count is rounded up to whole blocks: 6 rows of depth 480 take 2 * 480 * 4 = 3840
    // floats. The weight of row 5 at depth 3 goes to block 1, lane 1, at (480 + 3) * 4 + 1 = 1933.
    packed.assign(static_cast<std::size_t>((rows + k_rows - 1) / k_rows) * depth * k_rows, 0.0f);
    for (int co = 0; co < rows; ++co)
        for (int k = 0; k < depth; ++k)
            packed[(static_cast<std::size_t>(co / k_rows) * depth + k) * k_rows + co % k_rows] =
                weights[static_cast<std::size_t>(co) * depth + k];
}

// A scale and shift after a convolution (a batch normalisation, a constant
// scale or a power of one) folded into its weights [rows][depth] and bias,
// as OpenCV's own layer folds them; false when `top` is none of those.
bool fold_scale_shift(cv::dnn::Layer& top, int rows, int depth, std::vector<float>& weights,
                      std::vector<float>& bias) {
    // OpenCV's layers report a scale and shift through getScaleShift; a layer that leaves both
    // empty has nothing to fold and must stay a layer of its own.
    cv::Mat scale, shift;
    top.getScaleShift(scale, shift);
    if (scale.empty() && shift.empty()) return false;
    // Each part may be missing, a single value for all rows, or one value per row; other lengths
    // could not be applied row by row.
    auto fits = [&](const cv::Mat& m) {
        return m.empty() || (m.type() == CV_32F && (m.total() == 1 || static_cast<int>(m.total()) == rows));
    };
    // Both parts are checked before anything is changed, so a refusal leaves the weights and
    // biases as they were and the following layer can still run separately.
    if (!fits(scale) || !fits(shift)) return false;
    // A missing scale counts as 1 and a missing shift as 0, and a single value is read for every
    // row.
    auto at = [](const cv::Mat& m, int i, float otherwise) {
        return m.empty() ? otherwise : m.ptr<float>()[m.total() == 1 ? 0 : i];
    };
    for (int co = 0; co < rows; ++co) {
        const float k = at(scale, co, 1.0f), b = at(shift, co, 0.0f);
        float* row = weights.data() + static_cast<std::size_t>(co) * depth;
        for (int i = 0; i < depth; ++i) row[i] *= k;
        // (w * x + b) * k + s equals (w * k) * x + (b * k + s), so the old bias must be scaled
        // before the shift is added: bias 0.5 with scale 2 and shift 1 becomes 2.
        bias[static_cast<std::size_t>(co)] = bias[static_cast<std::size_t>(co)] * k + b;
    }
    return true;
}

// A convolution's weights as stored, and its `out` biases (zeros when it has none).
void load_weights(const cv::dnn::LayerParams& params, int out, std::vector<float>& weights, std::vector<float>& bias) {
    // The weights are copied because folding rescales them in place, and the model's own blobs
    // would otherwise change with them.
    weights.assign(params.blobs[0].ptr<float>(), params.blobs[0].ptr<float>() + params.blobs[0].total());
    // The second blob is read as `out` floats without a check here; the make_ functions have
    // already refused biases of another type or length.
    if (params.blobs.size() > 1)
        bias.assign(params.blobs[1].ptr<float>(), params.blobs[1].ptr<float>() + out);
    else
        bias.assign(static_cast<std::size_t>(out), 0.0f);
}

// The output of a layer that maps `in` channels to `out` and keeps the
// picture's size; false: OpenCV need not keep the input for it.
bool channels_out(const std::vector<cv::dnn::MatShape>& inputs, int in, int out,
                  std::vector<cv::dnn::MatShape>& outputs) {
    // The channel count is checked because the kernels take their row counts from the weights, and
    // an input with fewer channels would be read past its end.
    CV_Assert(inputs.size() == 1 && inputs[0].size() == 4 && inputs[0][1] == in);
    cv::dnn::MatShape s = inputs[0];
    s[1] = out;
    outputs.assign(1, s);
    return false;
}

// Mixes the channels of each pixel without looking at its neighbours. The weights are kept twice,
// plain for folding and packed for the kernel, and the packed copy must be rebuilt whenever the
// plain one changes.
class PointwiseConvolution final : public cv::dnn::Layer {
public:
    // The weight blob is [out][in][1][1], so its first two sizes are the channel counts and the
    // flat data is already the matrix that packing expects.
    explicit PointwiseConvolution(const cv::dnn::LayerParams& params)
        : Layer(params), m_out(params.blobs[0].size[0]), m_in(params.blobs[0].size[1]) {
        load_weights(params, m_out, m_weights, m_bias);
        pack();
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int, std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override {
        return channels_out(inputs, m_in, m_out, outputs);
    }

    // A scale and shift after the convolution (a batch normalisation, a
    // constant scale or a power of one) folds into its weights and bias, as
    // OpenCV's own layer folds them.
    bool tryFuse(cv::Ptr<cv::dnn::Layer>& top) override {
        if (!fold_scale_shift(*top, m_out, m_in, m_weights, m_bias)) return false;
        // forward reads only the packed weights. Without repacking, the folded bias would take
        // effect but the scale on the weights would not.
        pack();
        return true;
    }

    void forward(cv::InputArrayOfArrays inputs_arr, cv::OutputArrayOfArrays outputs_arr,
                 cv::OutputArrayOfArrays) override {
        std::vector<cv::Mat> inputs, outputs;
        inputs_arr.getMatVector(inputs);
        outputs_arr.getMatVector(outputs);
        const cv::Mat& x = inputs[0];
        cv::Mat& y = outputs[0];
        CV_Assert(x.type() == CV_32F && y.type() == CV_32F && x.isContinuous() && y.isContinuous());
        // Since pixels do not depend on each other, the picture is treated as one long row, and a
        // block of 16 may run over the end of a picture line.
        const int images = x.size[0], pixels = x.size[2] * x.size[3];
        const int blocks = (pixels + k_columns - 1) / k_columns;
        const float* src = x.ptr<float>();
        float* dst = y.ptr<float>();
        // A job is one block of pixels in one image, over all output channels. Jobs write separate
        // columns, so they need no locking.
        cv::parallel_for_(cv::Range(0, images * blocks), [&](const cv::Range& range) {
            // The block's pixels copied together first: a channel's row lies
            // a whole plane from the next, and read in place the block would
            // not stay in the cache.
            std::vector<float> panel(static_cast<std::size_t>(m_in) * k_columns);
            for (int job = range.start; job < range.end; ++job) {
                // With 100 pixels an image has 7 blocks: job 9 is block 2 of image 1, starting at
                // pixel 32, and an image's last block starts at 96 and is 4 wide.
                const int image = job / blocks, p0 = job % blocks * k_columns;
                const int width = std::min(k_columns, pixels - p0);
                const float* in = src + static_cast<std::size_t>(image) * m_in * pixels;
                float* out = dst + static_cast<std::size_t>(image) * m_out * pixels;
#ifdef QY_DNN_X86
                // A narrow last block must not reach the AVX2 kernel, which stores 16 floats per
                // row and would write into the next channel's first pixels, possibly while another
                // thread fills them.
                if (width == k_columns && has_avx2()) {
                    for (int ci = 0; ci < m_in; ++ci)
                        std::copy_n(in + static_cast<std::size_t>(ci) * pixels + p0, k_columns,
                                    panel.data() + static_cast<std::size_t>(ci) * k_columns);
                    pointwise_avx2(panel.data(), pixels, m_in, m_packed.data(), m_bias.data(), m_out, p0, out);
                    continue;
                }
#endif
                // The portable kernel reads the input in place and handles any width up to 16, so
                // it needs no panel; it gets the output already moved to column p0.
                pointwise_portable(in, pixels, m_in, m_packed.data(), m_bias.data(), m_out, p0, width, out + p0, pixels);
            }
        });
    }

private:
    void pack() { pack_rows(m_weights, m_out, m_in, m_packed); }

    int m_out;
    int m_in;
    // Kept after packing so that a later fusion can scale it and pack again.
    std::vector<float> m_weights;  // [out][in]
    std::vector<float> m_bias;
    std::vector<float> m_packed;
};

// A product with a constant matrix of many columns, as the recogniser's
// class logits (120 steps of 120 values against 6,625 classes): out[t][c] =
// bias[c] + sum over k of in[t][k] * w[c][k]. The same kernel as the 1 x 1
// convolution with the roles turned: the steps are its output rows, packed
// each pass, and the matrix its pixels, packed once into blocks of 16
// columns.
class WideInnerProduct final : public cv::dnn::Layer {
public:
    // The matrix is [columns][depth], one row per output column. The 6,625 classes need 415
    // blocks, the last holding class 6624 alone in lane 0; its other 15 lanes stay zero, so the
    // kernel can treat it as a full block.
    WideInnerProduct(const cv::dnn::LayerParams& params, int axis)
        : Layer(params), m_axis(axis), m_columns(params.blobs[0].size[0]), m_depth(params.blobs[0].size[1]) {
        if (params.blobs.size() > 1) m_bias.assign(params.blobs[1].ptr<float>(), params.blobs[1].ptr<float>() + m_columns);
        const int blocks = (m_columns + k_columns - 1) / k_columns;
        m_panels.assign(static_cast<std::size_t>(blocks) * m_depth * k_columns, 0.0f);
        const float* w = params.blobs[0].ptr<float>();
        for (int c = 0; c < m_columns; ++c)
            for (int k = 0; k < m_depth; ++k)
                m_panels[(static_cast<std::size_t>(c / k_columns) * m_depth + k) * k_columns + c % k_columns] =
                    w[static_cast<std::size_t>(c) * m_depth + k];
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int, std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override {
        CV_Assert(inputs.size() == 1);
        const cv::dnn::MatShape& in = inputs[0];
        // A negative axis counts from the last dimension, which is known only once the input's
        // shape is.
        const int axis = m_axis < 0 ? m_axis + static_cast<int>(in.size()) : m_axis;
        // All dimensions from the axis on are flattened into one step's values and must multiply
        // to the matrix depth. An input of 1 x 120 x 120 with axis 2 gives 1 x 120 x 6,625.
        CV_Assert(axis >= 0 && axis < static_cast<int>(in.size()) && cv::dnn::total(in, axis) == m_depth);
        cv::dnn::MatShape s(in.begin(), in.begin() + axis);
        s.push_back(m_columns);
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
        // Everything before the axis is flattened into steps: 1 x 120 x 120 values at depth 120
        // are 14,400 / 120 = 120 rows.
        const int rows = static_cast<int>(x.total() / static_cast<std::size_t>(m_depth));
        const float* in = x.ptr<float>();
        // The layout is the one pack_rows makes, filled straight from the input, because here the
        // input takes the place of the weights. It is finished before the parallel part starts and
        // then only read.
        std::vector<float> packed(static_cast<std::size_t>((rows + k_rows - 1) / k_rows) * m_depth * k_rows, 0.0f);
        for (int t = 0; t < rows; ++t)
            for (int k = 0; k < m_depth; ++k)
                packed[(static_cast<std::size_t>(t / k_rows) * m_depth + k) * k_rows + t % k_rows] =
                    in[static_cast<std::size_t>(t) * m_depth + k];
        // The kernel adds one bias per output row, which here is a step, while this layer's bias
        // belongs to a column. The kernel therefore gets zeros and the real bias is added
        // afterwards.
        const std::vector<float> zero(static_cast<std::size_t>(rows), 0.0f);
        float* dst = y.ptr<float>();
        const int blocks = (m_columns + k_columns - 1) / k_columns;
        cv::parallel_for_(cv::Range(0, blocks), [&](const cv::Range& range) {
            // Holds one narrow block, 16 floats for every step, with room for the kernel's
            // full-width stores.
            std::vector<float> tail(static_cast<std::size_t>(rows) * k_columns);
            for (int block = range.start; block < range.end; ++block) {
                const int c0 = block * k_columns, width = std::min(k_columns, m_columns - c0);
                const float* panel = m_panels.data() + static_cast<std::size_t>(block) * m_depth * k_columns;
                // A last block narrower than 16 is made whole, then copied.
                float* out = width == k_columns ? dst : tail.data();
                // A whole block is written in place, rows m_columns apart from column c0; a narrow
                // one goes to `tail`, rows 16 apart from column 0.
                const int stride = width == k_columns ? m_columns : k_columns;
                const int at = width == k_columns ? c0 : 0;
#ifdef QY_DNN_X86
                // No test of the width is needed as in PointwiseConvolution: the target always has
                // 16 columns, and the panel's zero lanes only fill columns of `tail` that are not
                // copied.
                if (has_avx2())
                    pointwise_avx2(panel, stride, m_depth, packed.data(), zero.data(), rows, at, out);
                else
#endif
                    pointwise_portable(panel, k_columns, m_depth, packed.data(), zero.data(), rows, 0, k_columns,
                                       out + at, stride);
                // Only the real columns are copied, as 16 would run into the next step's row, or
                // past the end of the output after the last one.
                if (width < k_columns)
                    for (int t = 0; t < rows; ++t)
                        std::copy_n(tail.data() + static_cast<std::size_t>(t) * k_columns, width,
                                    dst + static_cast<std::size_t>(t) * m_columns + c0);
                // This has to follow the copy from `tail`, which would otherwise overwrite the
                // biased values. Each block touches its own columns only, so the addition stays
                // within the job.
                if (!m_bias.empty())
                    for (int t = 0; t < rows; ++t)
                        for (int c = c0; c < c0 + width; ++c) dst[static_cast<std::size_t>(t) * m_columns + c] += m_bias[static_cast<std::size_t>(c)];
            }
        });
    }

private:
    // Stored as given, possibly negative; getMemoryShapes resolves it against the input.
    int m_axis;
    int m_columns;
    int m_depth;
    // Empty when there is no bias, which forward takes as the sign to skip the addition.
    std::vector<float> m_bias;
    std::vector<float> m_panels;  // [block of 16 columns][depth][16]
};

// A transposed convolution of 2 x 2 kernels at stride 2, as the detector
// doubles its maps with: each input pixel gives a 2 x 2 block of every
// output channel, out[co][2y + dy][2x + dx] = bias[co] + sum over ci of
// in[ci][y][x] * w[ci][co][dy][dx]. That is one 1 x 1 convolution to four
// times the output channels, spread into the blocks afterwards; OpenCV's
// own layer took ten times as long through its general column buffer.
class DoublingDeconvolution final : public cv::dnn::Layer {
public:
    // The blob is [in][out][2][2], inputs first, the reverse of a convolution's. The constructor
    // turns it into a matrix of 4 * out rows by in columns, one row for each output channel at
    // each of the four places in the 2 x 2 block.
    explicit DoublingDeconvolution(const cv::dnn::LayerParams& params)
        : Layer(params), m_in(params.blobs[0].size[0]), m_out(params.blobs[0].size[1]) {
        const float* w = params.blobs[0].ptr<float>();
        const int rows = 4 * m_out;
        m_packed.assign(static_cast<std::size_t>((rows + k_rows - 1) / k_rows) * m_in * k_rows, 0.0f);
        m_bias.assign(static_cast<std::size_t>(rows), 0.0f);
        for (int d = 0; d < 4; ++d)
            for (int co = 0; co < m_out; ++co) {
                // d is dy * 2 + dx, and all channels of one place come before the next place. With
                // 24 outputs, channel 5 at the lower right (d = 3) is row 77, packed in block 19,
                // lane 1.
                const int row = d * m_out + co;
                // The channel's bias is repeated for all four places: kernels of 2 at stride 2 do
                // not overlap, so each output pixel is produced by exactly one row and gets the
                // bias once.
                if (params.blobs.size() > 1) m_bias[static_cast<std::size_t>(row)] = params.blobs[1].ptr<float>()[co];
                for (int ci = 0; ci < m_in; ++ci)
                    m_packed[(static_cast<std::size_t>(row / k_rows) * m_in + ci) * k_rows + row % k_rows] =
                        w[(static_cast<std::size_t>(ci) * m_out + co) * 4 + d];
            }
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int, std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override {
        CV_Assert(inputs.size() == 1 && inputs[0].size() == 4 && inputs[0][1] == m_in);
        cv::dnn::MatShape s = inputs[0];
        s[1] = m_out;
        // Without padding, n inputs give (n - 1) * 2 + 2 = 2n outputs in each direction.
        s[2] *= 2;
        s[3] *= 2;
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
        const int images = x.size[0], h = x.size[2], w = x.size[3];
        // Blocks are cut within one picture row here, not across the whole plane, because the
        // results of each input row are spread over two output rows.
        const int blocks = (w + k_columns - 1) / k_columns, rows = 4 * m_out;
        const std::size_t plane = static_cast<std::size_t>(h) * w;
        const float* src = x.ptr<float>();
        float* dst = y.ptr<float>();
        cv::parallel_for_(cv::Range(0, images * h * blocks), [&](const cv::Range& range) {
            std::vector<float> panel(static_cast<std::size_t>(m_in) * k_columns, 0.0f);
            std::vector<float> block(static_cast<std::size_t>(rows) * k_columns);
            for (int job = range.start; job < range.end; ++job) {
                // With 10 rows of 40 pixels there are 3 blocks a row and 30 jobs an image: job 37
                // is image 1, row 2, starting at column 16.
                const int image = job / (h * blocks), r = job / blocks % h, x0 = job % blocks * k_columns;
                const int width = std::min(k_columns, w - x0);
                const float* in = src + static_cast<std::size_t>(image) * m_in * plane + static_cast<std::size_t>(r) * w + x0;
                // Only `width` columns are refreshed; in a narrow block the others may hold values
                // of an earlier job. They are computed with the rest but never copied to the
                // output.
                for (int ci = 0; ci < m_in; ++ci)
                    std::copy_n(in + static_cast<std::size_t>(ci) * plane, width,
                                panel.data() + static_cast<std::size_t>(ci) * k_columns);
#ifdef QY_DNN_X86
                // The kernel writes to a local block of 16 columns, so narrow blocks can use it as
                // well.
                if (has_avx2())
                    pointwise_avx2(panel.data(), k_columns, m_in, m_packed.data(), m_bias.data(), rows, 0, block.data());
                else
#endif
                    pointwise_portable(panel.data(), k_columns, m_in, m_packed.data(), m_bias.data(), rows, 0,
                                       k_columns, block.data(), k_columns);
                float* out = dst + static_cast<std::size_t>(image) * m_out * plane * 4;
                for (int d = 0; d < 4; ++d)
                    for (int co = 0; co < m_out; ++co) {
                        const float* b = block.data() + static_cast<std::size_t>(d * m_out + co) * k_columns;
                        // Output rows are 2 * w long. For d = 3, r = 2, x0 = 16 and w = 40 the
                        // target is row 5, column 33, at offset 5 * 80 + 33 = 433 of the channel's
                        // plane.
                        float* o = out + static_cast<std::size_t>(co) * plane * 4 +
                                   static_cast<std::size_t>(2 * r + d / 2) * 2 * w + 2 * x0 + d % 2;
                        // Every second column is written; the place with the other d % 2 fills the
                        // gaps, so the four turns of d together cover the whole 2 x 2 blocks.
                        for (int j = 0; j < width; ++j) o[2 * j] = b[j];
                    }
            }
        });
    }

private:
    int m_in;
    int m_out;
    std::vector<float> m_packed;  // four output channels of each of the four taps per block
    // 4 * out long, in the same row order as the packed weights.
    std::vector<float> m_bias;
};

// The constructor given to OpenCV's factory. The fallback calls OpenCV's create directly, as
// asking the factory for the type would lead back here.
cv::Ptr<cv::dnn::Layer> deconvolution(cv::dnn::LayerParams& params) {
    if (auto layer = make_doubling_deconvolution(params)) return layer;
    return cv::dnn::DeconvolutionLayer::create(params);
}

cv::Ptr<cv::dnn::Layer> inner_product(cv::dnn::LayerParams& params) {
    if (auto layer = make_wide_inner_product(params)) return layer;
    return cv::dnn::InnerProductLayer::create(params);
}

// A dense 3 x 3 convolution at unit stride with one pixel of padding, as
// the detector's head runs over 96 channels of its largest maps: a 1 x 1
// convolution over nine times the channels, each block of 16 pixels
// gathering its 3 x 3 neighbourhood of every input channel first. OpenCV's
// own layer slowed to a sixth of its speed on the 152 x 200 maps.
class Dense3x3Convolution final : public cv::dnn::Layer {
public:
    explicit Dense3x3Convolution(const cv::dnn::LayerParams& params)
        : Layer(params), m_out(params.blobs[0].size[0]), m_in(params.blobs[0].size[1]) {
        // The flat copy of [out][in][3][3] is read as a matrix with 9 * in columns, in the order
        // input channel, kernel row, kernel column.
        load_weights(params, m_out, m_weights, m_bias);
        pack();
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int, std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override {
        return channels_out(inputs, m_in, m_out, outputs);
    }

    bool tryFuse(cv::Ptr<cv::dnn::Layer>& top) override {
        // Each output channel has 9 * in weights to scale, not just one per input channel.
        if (!fold_scale_shift(*top, m_out, 9 * m_in, m_weights, m_bias)) return false;
        pack();
        return true;
    }

    void forward(cv::InputArrayOfArrays inputs_arr, cv::OutputArrayOfArrays outputs_arr,
                 cv::OutputArrayOfArrays) override {
        std::vector<cv::Mat> inputs, outputs;
        inputs_arr.getMatVector(inputs);
        outputs_arr.getMatVector(outputs);
        const cv::Mat& x = inputs[0];
        cv::Mat& y = outputs[0];
        CV_Assert(x.type() == CV_32F && y.type() == CV_32F && x.isContinuous() && y.isContinuous());
        const int images = x.size[0], h = x.size[2], w = x.size[3];
        const int blocks = (w + k_columns - 1) / k_columns, depth = 9 * m_in;
        const std::size_t plane = static_cast<std::size_t>(h) * w;
        const float* src = x.ptr<float>();
        float* dst = y.ptr<float>();
        // A job is 16 columns of one picture row. Jobs read rows that others read too, but the
        // input is never written and each output column belongs to one job.
        cv::parallel_for_(cv::Range(0, images * h * blocks), [&](const cv::Range& range) {
            std::vector<float> panel(static_cast<std::size_t>(depth) * k_columns);
            std::vector<float> block(static_cast<std::size_t>(m_out) * k_columns);
            for (int job = range.start; job < range.end; ++job) {
                const int image = job / (h * blocks), r = job / blocks % h, x0 = job % blocks * k_columns;
                const int width = std::min(k_columns, w - x0);
                const float* in = src + static_cast<std::size_t>(image) * m_in * plane;
                // The panel is filled in the order of the weights, channel, then ky, then kx, 16
                // floats each. Shifted row ky * 3 + kx of channel ci thus meets weight ci * 9 + ky
                // * 3 + kx; another loop order would pair them wrongly.
                float* p = panel.data();
                for (int ci = 0; ci < m_in; ++ci)
                    for (int ky = 0; ky < 3; ++ky) {
                        const int row = r + ky - 1;
                        const float* line = in + static_cast<std::size_t>(ci) * plane + static_cast<std::size_t>(row) * w;
                        for (int kx = 0; kx < 3; ++kx, p += k_columns) {
                            const int from = x0 + kx - 1;
                            // The row above the first and the one below the last are the zero
                            // padding. This test comes first, so `line` is read only for rows
                            // inside the picture.
                            if (row < 0 || row >= h) {
                                std::fill_n(p, k_columns, 0.0f);
                            } else if (from >= 0 && from + k_columns <= w) {
                                // The usual case: all 16 shifted columns lie inside the row and
                                // are copied at once.
                                std::copy_n(line + from, k_columns, p);
                            } else {
                                // At the left and right edges each column is tested. In a row of
                                // 200, the block at 192 with kx = 2 starts at 193, takes the 7
                                // columns up to 199 and fills the other 9 with zeros.
                                for (int j = 0; j < k_columns; ++j) {
                                    const int c = from + j;
                                    p[j] = c >= 0 && c < w ? line[c] : 0.0f;
                                }
                            }
                        }
                    }
#ifdef QY_DNN_X86
                if (has_avx2())
                    pointwise_avx2(panel.data(), k_columns, depth, m_packed.data(), m_bias.data(), m_out, 0, block.data());
                else
#endif
                    pointwise_portable(panel.data(), k_columns, depth, m_packed.data(), m_bias.data(), m_out, 0,
                                       k_columns, block.data(), k_columns);
                // Points at the block's first pixel in channel 0; the other channels follow a
                // plane apart, and only `width` columns are copied so that the next row stays
                // untouched.
                float* out = dst + static_cast<std::size_t>(image) * m_out * plane + static_cast<std::size_t>(r) * w + x0;
                for (int co = 0; co < m_out; ++co)
                    std::copy_n(block.data() + static_cast<std::size_t>(co) * k_columns, width,
                                out + static_cast<std::size_t>(co) * plane);
            }
        });
    }

private:
    void pack() { pack_rows(m_weights, m_out, 9 * m_in, m_packed); }

    int m_out;
    int m_in;
    std::vector<float> m_weights;  // [out][in][3][3]
    std::vector<float> m_bias;
    std::vector<float> m_packed;
};

// The order of the three attempts does not matter, since they accept kernels of 5 x 5, 1 x 1 and 3
// x 3 respectively and no layer can match two.
cv::Ptr<cv::dnn::Layer> convolution(cv::dnn::LayerParams& params) {
    if (auto layer = make_depthwise_convolution(params)) return layer;
    if (auto layer = make_pointwise_convolution(params)) return layer;
    if (auto layer = make_dense_3x3_convolution(params)) return layer;
    return cv::dnn::ConvolutionLayer::create(params);
}

}  // namespace

cv::Ptr<cv::dnn::Layer> make_depthwise_convolution(cv::dnn::LayerParams& params) {
    if (params.blobs.empty()) return nullptr;
    const cv::Mat& weights = params.blobs[0];
    // A filter depth of 1 and as many groups as filters mean one filter per channel, which is the
    // pairing forward assumes when it uses filter c for channel c.
    if (weights.dims != 4 || weights.type() != CV_32F || weights.size[1] != 1 || weights.size[2] != k_taps ||
        weights.size[3] != k_taps || params.get<int>("group", 1) != weights.size[0])
        return nullptr;
    if (params.blobs.size() > 1 && (params.blobs[1].type() != CV_32F ||
                                    static_cast<int>(params.blobs[1].total()) != weights.size[0]))
        return nullptr;
    // OpenCV's own layer reads the kernel, strides and padding from the
    // parameters as it always does; what it makes of them is checked here.
    const cv::Ptr<cv::dnn::BaseConvolutionLayer> parsed = cv::dnn::ConvolutionLayer::create(params);
    // A padding mode would make the padding depend on the input's size, whereas the layer stores
    // fixed pads. The vertical stride is free, but the kernels read adjacent columns, so the
    // horizontal one must be 1.
    if (!parsed->padMode.empty() || parsed->kernel_size.size() != 2 || parsed->kernel_size[0] != k_taps ||
        parsed->kernel_size[1] != k_taps || parsed->strides.size() != 2 || parsed->strides[1] != 1 ||
        parsed->strides[0] < 1 || parsed->dilations.size() != 2 || parsed->dilations[0] != 1 ||
        parsed->dilations[1] != 1 || parsed->pads_begin.size() != 2 || parsed->pads_end.size() != 2)
        return nullptr;
    // Pads of 5 or more, where a window could lie wholly in the padding, are left to OpenCV.
    for (std::size_t i = 0; i < 2; ++i)
        if (parsed->pads_begin[i] >= static_cast<std::size_t>(k_taps) ||
            parsed->pads_end[i] >= static_cast<std::size_t>(k_taps))
            return nullptr;
    return cv::makePtr<DepthwiseConvolution>(params, *parsed);
}

cv::Ptr<cv::dnn::Layer> make_pointwise_convolution(cv::dnn::LayerParams& params) {
    if (params.blobs.empty()) return nullptr;
    const cv::Mat& weights = params.blobs[0];
    if (weights.dims != 4 || weights.type() != CV_32F || weights.size[2] != 1 || weights.size[3] != 1 ||
        params.get<int>("group", 1) != 1 || weights.size[1] < k_min_pointwise_inputs)
        return nullptr;
    if (params.blobs.size() > 1 && (params.blobs[1].type() != CV_32F ||
                                    static_cast<int>(params.blobs[1].total()) != weights.size[0]))
        return nullptr;
    // The layer is parsed only after the cheap checks on the blobs have passed, so most other
    // convolutions are not built twice.
    const cv::Ptr<cv::dnn::BaseConvolutionLayer> parsed = cv::dnn::ConvolutionLayer::create(params);
    if (!parsed->padMode.empty() || parsed->kernel_size.size() != 2 || parsed->kernel_size[0] != 1 ||
        parsed->kernel_size[1] != 1 || parsed->strides.size() != 2 || parsed->strides[0] != 1 ||
        parsed->strides[1] != 1 || parsed->dilations.size() != 2 || parsed->dilations[0] != 1 ||
        parsed->dilations[1] != 1 || parsed->pads_begin.size() != 2 || parsed->pads_end.size() != 2)
        return nullptr;
    // Any padding would make the output larger than the input, while the layer maps pixel to
    // pixel.
    for (std::size_t i = 0; i < 2; ++i)
        if (parsed->pads_begin[i] != 0 || parsed->pads_end[i] != 0) return nullptr;
    return cv::makePtr<PointwiseConvolution>(params);
}

cv::Ptr<cv::dnn::Layer> make_dense_3x3_convolution(cv::dnn::LayerParams& params) {
    if (params.blobs.empty()) return nullptr;
    const cv::Mat& weights = params.blobs[0];
    if (weights.dims != 4 || weights.type() != CV_32F || weights.size[2] != 3 || weights.size[3] != 3 ||
        params.get<int>("group", 1) != 1 || weights.size[1] < k_min_dense_inputs)
        return nullptr;
    if (params.blobs.size() > 1 && (params.blobs[1].type() != CV_32F ||
                                    static_cast<int>(params.blobs[1].total()) != weights.size[0]))
        return nullptr;
    const cv::Ptr<cv::dnn::BaseConvolutionLayer> parsed = cv::dnn::ConvolutionLayer::create(params);
    if (!parsed->padMode.empty() || parsed->kernel_size.size() != 2 || parsed->kernel_size[0] != 3 ||
        parsed->kernel_size[1] != 3 || parsed->strides.size() != 2 || parsed->strides[0] != 1 ||
        parsed->strides[1] != 1 || parsed->dilations.size() != 2 || parsed->dilations[0] != 1 ||
        parsed->dilations[1] != 1 || parsed->pads_begin.size() != 2 || parsed->pads_end.size() != 2)
        return nullptr;
    // Exactly one pixel on every side keeps the picture's size, as channels_out reports it, and
    // matches the offset of -1 with which forward gathers the neighbourhood.
    for (std::size_t i = 0; i < 2; ++i)
        if (parsed->pads_begin[i] != 1 || parsed->pads_end[i] != 1) return nullptr;
    return cv::makePtr<Dense3x3Convolution>(params);
}

cv::Ptr<cv::dnn::Layer> make_wide_inner_product(cv::dnn::LayerParams& params) {
    if (params.blobs.empty()) return nullptr;
    const cv::Mat& weights = params.blobs[0];
    // The first size is the number of output columns, tested against the threshold. Transposed
    // operands would need the matrix or the input read in the other order.
    if (weights.dims != 2 || weights.type() != CV_32F || weights.size[0] < k_min_wide_columns ||
        params.get<bool>("transB", false) || params.get<bool>("transA", false))
        return nullptr;
    if (params.get<int>("num_output", weights.size[0]) != weights.size[0]) return nullptr;
    const bool bias = params.get<bool>("bias_term", params.blobs.size() > 1);
    if (bias && (params.blobs.size() < 2 || params.blobs[1].type() != CV_32F ||
                 static_cast<int>(params.blobs[1].total()) != weights.size[0]))
        return nullptr;
    // The constructor takes a second blob as the bias whenever there is one, so a layer that
    // carries one but declares no bias must be refused here.
    if (!bias && params.blobs.size() > 1) return nullptr;
    return cv::makePtr<WideInnerProduct>(params, params.get<int>("axis", 1));
}

cv::Ptr<cv::dnn::Layer> make_doubling_deconvolution(cv::dnn::LayerParams& params) {
    if (params.blobs.empty()) return nullptr;
    const cv::Mat& weights = params.blobs[0];
    // The outputs are the blob's second size here, so num_output and the bias length are compared
    // with size[1] and not with size[0].
    if (weights.dims != 4 || weights.type() != CV_32F || weights.size[2] != 2 || weights.size[3] != 2 ||
        params.get<int>("group", 1) != 1 || params.get<int>("num_output", weights.size[1]) != weights.size[1])
        return nullptr;
    if (params.blobs.size() > 1 && (params.blobs[1].type() != CV_32F ||
                                    static_cast<int>(params.blobs[1].total()) != weights.size[1]))
        return nullptr;
    const cv::Ptr<cv::dnn::BaseConvolutionLayer> parsed = cv::dnn::DeconvolutionLayer::create(params);
    if (!parsed->padMode.empty() || parsed->kernel_size.size() != 2 || parsed->kernel_size[0] != 2 ||
        parsed->kernel_size[1] != 2 || parsed->strides.size() != 2 || parsed->strides[0] != 2 ||
        parsed->strides[1] != 2 || parsed->dilations.size() != 2 || parsed->dilations[0] != 1 ||
        parsed->dilations[1] != 1 || parsed->pads_begin.size() != 2 || parsed->pads_end.size() != 2)
        return nullptr;
    // Padding would trim the output and an adjustment would extend it; either way it would no
    // longer be exactly twice the input.
    for (std::size_t i = 0; i < 2; ++i)
        if (parsed->pads_begin[i] != 0 || parsed->pads_end[i] != 0 ||
            (parsed->adjust_pads.size() > i && parsed->adjust_pads[i] != 0))
            return nullptr;
    return cv::makePtr<DoublingDeconvolution>(params);
}

// Acts on the whole process and only on layers made afterwards, so it has to run before a network
// is loaded. Calling it again, from any thread, does nothing; a second registration would only add
// the same constructors to the stack again.
void use_fast_layers() {
    static std::once_flag once;
    // The factory keeps a stack of constructors per type and makes layers
    // with the last: ours, which hands every other convolution back to
    // OpenCV's own.
    std::call_once(once, [] {
        cv::dnn::LayerFactory::registerLayer("Convolution", convolution);
        cv::dnn::LayerFactory::registerLayer("InnerProduct", inner_product);
        cv::dnn::LayerFactory::registerLayer("Deconvolution", deconvolution);
    });
}

}  // namespace qy::ocr::dnn_layers
