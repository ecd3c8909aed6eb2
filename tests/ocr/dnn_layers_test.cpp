// The program's depthwise and 1 x 1 convolutions against OpenCV's own layer
// on the same parameters and inputs, and which convolutions they take.

#include "ocr/dnn_layers.hpp"

#include <opencv2/dnn/all_layers.hpp>
#include <opencv2/dnn/shape_utils.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

namespace qy::ocr {
namespace {

// One convolution with as many output as input channels, 5 x 5 and depthwise unless a row says
// otherwise. The default padding of 2 keeps the size: 12 rows give 12 + 4 - 5 + 1 = 12. The tables
// fill it by position, so moving a field changes what their rows mean.
struct Conv {
    int channels = 8;
    int kernel = 5;
    int stride_y = 1;
    int stride_x = 1;
    int pad_top = 2, pad_left = 2, pad_bottom = 2, pad_right = 2;
    int group = -1;  // -1: one per channel
    int dilation = 1;
    bool bias = true;
};

// Weights and bias come from OpenCV's global generator, so they depend on its state and on the
// draws made before. A test therefore calls this once per row and makes both layers from the same
// result; a second call would give other weights.
cv::dnn::LayerParams params_of(const Conv& c) {
    cv::dnn::LayerParams p;
    p.type = "Convolution";
    p.name = "conv";
    const int kernel[2] = {c.kernel, c.kernel}, stride[2] = {c.stride_y, c.stride_x},
              dilation[2] = {c.dilation, c.dilation};
    const int pad[4] = {c.pad_top, c.pad_left, c.pad_bottom, c.pad_right};  // begins, then ends
    p.set("kernel_size", cv::dnn::DictValue::arrayInt(kernel, 2));
    p.set("stride", cv::dnn::DictValue::arrayInt(stride, 2));
    p.set("dilation", cv::dnn::DictValue::arrayInt(dilation, 2));
    p.set("pad", cv::dnn::DictValue::arrayInt(pad, 4));
    // With -1 a layer of 240 channels gets 240 groups and weights of 240 x 1 x 5 x 5. Group 1 on 8
    // channels gives 8 x 8 x 5 x 5, and group 4 gives 8 x 2 x 5 x 5.
    const int group = c.group < 0 ? c.channels : c.group;
    p.set("group", group);
    p.set("num_output", c.channels);
    p.set("bias_term", c.bias);
    cv::Mat w(std::vector<int>{c.channels, c.channels / group, c.kernel, c.kernel}, CV_32F);
    cv::randu(w, -1, 1);
    p.blobs.push_back(w);
    // The blob and bias_term have to agree: weights come first in the list, the bias second, and
    // without a bias there is just one blob.
    if (c.bias) {
        cv::Mat b(std::vector<int>{c.channels}, CV_32F);
        cv::randu(b, -1, 1);
        p.blobs.push_back(b);
    }
    return p;
}

// Drives a single layer by hand, in the order a network would: ask for the shapes, allocate,
// finalize, forward. It takes one input and returns the first output, so it suits layers with one
// of each.
cv::Mat run(cv::dnn::Layer& layer, const cv::Mat& x) {
    std::vector<cv::dnn::MatShape> out_shapes, internal_shapes;
    layer.getMemoryShapes({cv::dnn::shape(x)}, 1, out_shapes, internal_shapes);
    std::vector<cv::Mat> in{x}, out{cv::Mat(out_shapes[0], CV_32F)}, internals;
    // Scratch buffers are the caller's to provide. A layer that asks for none gets an empty list.
    for (const auto& s : internal_shapes) internals.emplace_back(s, CV_32F);
    layer.finalize(in, out);
    layer.forward(in, out, internals);
    return out[0];
}

// Each row goes through both implementations with the same weights and the same input. The rows
// vary what a vectorised loop is sensitive to: widths that leave a remainder, widths under a
// vector, missing padding, a vertical stride and more than one image.
TEST(DepthwiseConvolution, EqualsOpenCvsOwnLayer) {
    struct Case {
        const char* name;
        Conv conv;
        int batch, height, width;
    };
    // clang-format off
    const Case cases[] = {
        {"the recogniser's: 240 channels, 12 x 240", {240}, 1, 12, 240},
        {"taller stride", {16, 5, 2}, 1, 12, 240},
        {"odd size, width not a multiple of 16", {3}, 1, 7, 37},
        {"narrower than one vector", {4}, 1, 5, 9},
        {"no padding", {8, 5, 1, 1, 0, 0, 0, 0}, 1, 9, 40},
        {"padding on the rows only, taller stride", {8, 5, 2, 1, 1, 0, 1, 0}, 1, 11, 33},
        {"no bias, two images", {6, 5, 1, 1, 2, 2, 2, 2, -1, 1, false}, 2, 8, 50},
    };
    // clang-format on
    cv::theRNG().state = 12345;
    // The seed set before the loop makes the numbers repeatable. The rows draw from one sequence,
    // so a row added or removed in the middle changes the data of those after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::dnn::LayerParams params = params_of(c.conv);
        cv::Ptr<cv::dnn::Layer> ours = dnn_layers::make_depthwise_convolution(params);
        // An empty pointer means the parameters were declined. The assertion ends the whole test
        // there, since run would dereference it.
        ASSERT_TRUE(ours);
        cv::Ptr<cv::dnn::Layer> theirs = cv::dnn::ConvolutionLayer::create(params);
        cv::Mat x(std::vector<int>{c.batch, c.conv.channels, c.height, c.width}, CV_32F);
        cv::randu(x, -2, 2);
        // The taller stride halves the rows alone: (12 + 4 - 5) / 2 + 1 = 6 rows of 240. With
        // padding on the rows only, 11 x 33 becomes (11 + 2 - 5) / 2 + 1 = 5 rows of 33 - 5 + 1 =
        // 29.
        const cv::Mat a = run(*ours, x), b = run(*theirs, x);
        // Has to hold before the loop below, which indexes b by a's element count.
        ASSERT_EQ(cv::dnn::shape(a), cv::dnn::shape(b));
        double worst = 0;
        for (std::size_t i = 0; i < a.total(); ++i)
            worst = std::max(worst, static_cast<double>(std::abs(a.ptr<float>()[i] - b.ptr<float>()[i])));
        // 25 products of numbers under 2 summed in another order.
        EXPECT_LE(worst, 1e-5) << fmt::format("{} values", a.total());
    }
}

// Each row leaves the accepted form, a 5 x 5 depthwise kernel without dilation or horizontal
// stride, in one respect and must be declined. The padding follows the kernel where it changes:
// dilation 2 stretches 5 taps over 9 pixels, hence 4 on each side.
TEST(DepthwiseConvolution, LeavesOtherConvolutionsToOpenCv) {
    struct Case {
        const char* name;
        Conv conv;
    };
    // clang-format off
    const Case cases[] = {
        {"3 x 3, which OpenCV runs fast", {8, 3, 1, 1, 1, 1, 1, 1}},
        {"stride across", {8, 5, 1, 2}},
        {"dilated", {8, 5, 1, 1, 4, 4, 4, 4, -1, 2}},
        {"dense", {8, 5, 1, 1, 2, 2, 2, 2, 1}},
        {"two channels a group", {8, 5, 1, 1, 2, 2, 2, 2, 4}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::dnn::LayerParams params = params_of(c.conv);
        // Declining is an empty pointer, not an error, so no layer has to be run here.
        EXPECT_FALSE(dnn_layers::make_depthwise_convolution(params));
    }
}

// Once switched on, a network's depthwise 5 x 5 layer is ours and reads as
// OpenCV's would; a 3 x 3 one stays OpenCV's.
TEST(DepthwiseConvolution, NetworksMadeAfterwardsUseIt) {
    // The second call checks that switching on twice does no harm: all that follows must hold
    // after both.
    dnn_layers::use_fast_layers();
    dnn_layers::use_fast_layers();
    for (const int kernel : {5, 3}) {
        SCOPED_TRACE(fmt::format("{0} x {0}", kernel));
        Conv conv{12, kernel};
        // Half the kernel, rounded down, is 2 for 5 and 1 for 3, so both networks keep the 10 x 70
        // input size.
        conv.pad_top = conv.pad_left = conv.pad_bottom = conv.pad_right = kernel / 2;
        cv::dnn::LayerParams params = params_of(conv);
        cv::dnn::Net net;
        // The network creates its layer from the type name "Convolution", which is the route
        // use_fast_layers changes. The tests above call the make function directly and do not
        // depend on it.
        net.addLayerToPrev("conv", "Convolution", params);
        cv::Mat x(std::vector<int>{1, 12, 10, 70}, CV_32F);
        cv::randu(x, -1, 1);
        net.setInput(x);
        // Cloned because the returned matrix may share memory that belongs to the network.
        const cv::Mat a = net.forward().clone();
        // Tells the two apart by type, as their values agree: OpenCV's layer derives from
        // ConvolutionLayer and the program's own does not.
        const bool opencvs = dynamic_cast<cv::dnn::ConvolutionLayer*>(net.getLayer("conv").get()) != nullptr;
        EXPECT_EQ(opencvs, kernel == 3);
        // Calling create directly bypasses the lookup by type name, so this is still OpenCV's
        // layer after the switch.
        cv::Ptr<cv::dnn::Layer> theirs = cv::dnn::ConvolutionLayer::create(params);
        const cv::Mat b = run(*theirs, x);
        // Each result is laid out as one row of 12 x 10 x 70 = 8400 values, and NORM_INF gives the
        // largest absolute difference between them.
        EXPECT_LE(cv::norm(a.reshape(1, 1), b.reshape(1, 1), cv::NORM_INF), 1e-5);
    }
}

// A convolution whose input and output channels may differ, with the same kernel, stride and
// padding both ways. The dense 3 x 3 tests use it too, with kernel 3 and padding 1. Rows fill it
// by position, and an empty initialiser means 480 to 480 channels, 1 x 1, with bias.
struct Pointwise {
    int in = 480;
    int out = 480;
    int kernel = 1;
    int stride = 1;
    int pad = 0;
    int group = 1;
    bool bias = true;
};

// The counterpart for Pointwise, with dilation fixed at 1. It draws from the same global
// generator, so here too both layers must share one result.
cv::dnn::LayerParams params_of(const Pointwise& c) {
    cv::dnn::LayerParams p;
    p.type = "Convolution";
    p.name = "conv";
    const int kernel[2] = {c.kernel, c.kernel}, stride[2] = {c.stride, c.stride}, dilation[2] = {1, 1};
    const int pad[4] = {c.pad, c.pad, c.pad, c.pad};
    p.set("kernel_size", cv::dnn::DictValue::arrayInt(kernel, 2));
    p.set("stride", cv::dnn::DictValue::arrayInt(stride, 2));
    p.set("dilation", cv::dnn::DictValue::arrayInt(dilation, 2));
    p.set("pad", cv::dnn::DictValue::arrayInt(pad, 4));
    p.set("group", c.group);
    p.set("num_output", c.out);
    p.set("bias_term", c.bias);
    // Output channels come first, then the input channels of one group: 480 to 480 in two groups
    // is 480 x 240 x 1 x 1.
    cv::Mat w(std::vector<int>{c.out, c.in / c.group, c.kernel, c.kernel}, CV_32F);
    cv::randu(w, -1, 1);
    p.blobs.push_back(w);
    if (c.bias) {
        cv::Mat b(std::vector<int>{c.out}, CV_32F);
        cv::randu(b, -1, 1);
        p.blobs.push_back(b);
    }
    return p;
}

// The largest absolute difference between two float matrices, read as flat arrays. Both must be
// continuous and b must hold at least as many values as a, so callers compare the shapes first.
double worst_difference(const cv::Mat& a, const cv::Mat& b) {
    double worst = 0;
    for (std::size_t i = 0; i < a.total(); ++i)
        worst = std::max(worst, static_cast<double>(std::abs(a.ptr<float>()[i] - b.ptr<float>()[i])));
    return worst;
}

// The sizes are chosen around blocks of 4 output channels and 16 pixels. 62 channels are 15 fours
// and 2 left over; 7 x 37 = 259 pixels are 16 sixteens and 3 left over; a single pixel never fills
// a block.
TEST(PointwiseConvolution, EqualsOpenCvsOwnLayer) {
    struct Case {
        const char* name;
        Pointwise conv;
        int batch, height, width;
    };
    // clang-format off
    const Case cases[] = {
        {"the recogniser's: 480 to 480 channels, 6 x 240", {}, 1, 6, 240},
        {"output channels not a multiple of four", {480, 62}, 1, 3, 48},
        {"pixels not a multiple of 16", {400, 8}, 1, 7, 37},
        {"one pixel", {480, 120}, 1, 1, 1},
        {"no bias, two images", {384, 16, 1, 1, 0, 1, false}, 2, 5, 20},
    };
    // clang-format on
    cv::theRNG().state = 4321;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::dnn::LayerParams params = params_of(c.conv);
        cv::Ptr<cv::dnn::Layer> ours = dnn_layers::make_pointwise_convolution(params);
        ASSERT_TRUE(ours);
        cv::Ptr<cv::dnn::Layer> theirs = cv::dnn::ConvolutionLayer::create(params);
        cv::Mat x(std::vector<int>{c.batch, c.conv.in, c.height, c.width}, CV_32F);
        cv::randu(x, -2, 2);
        const cv::Mat a = run(*ours, x), b = run(*theirs, x);
        ASSERT_EQ(cv::dnn::shape(a), cv::dnn::shape(b));
        // Sums of several hundred products near 1, added in another order.
        EXPECT_LE(worst_difference(a, b), 2e-4) << fmt::format("{} values", a.total());
    }
}

// Apart from the 3 x 3 row, which is padded as well, each row changes one thing from an accepted
// 480 to 480 layer. 240 input channels must be declined while 384 are taken above, so the limit
// has to stay between the two.
TEST(PointwiseConvolution, LeavesOtherConvolutionsToOpenCv) {
    struct Case {
        const char* name;
        Pointwise conv;
    };
    // clang-format off
    const Case cases[] = {
        {"few input channels, which OpenCV runs fast", {240, 480}},
        {"strided", {480, 480, 1, 2}},
        {"padded", {480, 480, 1, 1, 1}},
        {"grouped", {480, 480, 1, 1, 0, 2}},
        {"3 x 3", {480, 480, 3, 1, 1}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::dnn::LayerParams params = params_of(c.conv);
        EXPECT_FALSE(dnn_layers::make_pointwise_convolution(params));
    }
}

// In a network the scale and shift after the convolution (a per-channel
// scale with bias, then a constant power of one) fold into it and the
// result is OpenCV's convolution followed by the two.
TEST(PointwiseConvolution, FoldsTheScaleAfterIt) {
    // Needed because the network below makes its layers by type name. Calling it here again lets
    // this test run on its own.
    dnn_layers::use_fast_layers();
    cv::theRNG().state = 99;
    const Pointwise conv{480, 24};
    cv::dnn::LayerParams params = params_of(conv);
    // One factor and one offset for each of the 24 output channels: k is the first blob and b the
    // second, as bias_term announces.
    cv::dnn::LayerParams scale;
    scale.type = "Scale";
    scale.name = "scale";
    scale.set("bias_term", true);
    cv::Mat k(std::vector<int>{conv.out}, CV_32F), b(std::vector<int>{conv.out}, CV_32F);
    cv::randu(k, -2, 2);
    cv::randu(b, -1, 1);
    scale.blobs = {k, b};
    cv::dnn::LayerParams power;
    power.type = "Power";
    power.name = "power";
    // With exponent 1 the layer is just 0.5 * x + 0.25, which a convolution can absorb into its
    // weights and bias. For k = 2 and b = 1 the two steps together are x * 1 + 0.75, so 3 becomes
    // 3.75.
    power.set("power", 1.0f);
    power.set("scale", 0.5f);
    power.set("shift", 0.25f);
    cv::dnn::Net net;
    // Each layer is attached to the one added before it, so the order of these calls is the order
    // of the arithmetic checked below.
    net.addLayerToPrev("conv", "Convolution", params);
    net.addLayerToPrev("scale", "Scale", scale);
    net.addLayerToPrev("power", "Power", power);
    cv::Mat x(std::vector<int>{1, conv.in, 4, 40}, CV_32F);
    cv::randu(x, -1, 1);
    net.setInput(x);
    const cv::Mat got = net.forward().clone();
    // Without this the test would also pass on OpenCV's own layer, whose result is the same.
    EXPECT_FALSE(dynamic_cast<cv::dnn::ConvolutionLayer*>(net.getLayer("conv").get()));

    cv::Ptr<cv::dnn::Layer> theirs = cv::dnn::ConvolutionLayer::create(params);
    cv::Mat want = run(*theirs, x);
    const int pixels = 4 * 40;
    // The expected values are OpenCV's plain convolution with both steps applied by hand. With one
    // image, channel c starts at c * 160, so the index needs no batch term.
    for (int c = 0; c < conv.out; ++c)
        for (int p = 0; p < pixels; ++p) {
            float& v = want.ptr<float>()[c * pixels + p];
            // Scale and offset first, then the constant step. The other order would give different
            // numbers, since b must be halved too.
            v = (v * k.ptr<float>()[c] + b.ptr<float>()[c]) * 0.5f + 0.25f;
        }
    EXPECT_LE(worst_difference(got, want), 4e-4);
}

// Dimensions from axis on are flattened into depth, and those before it count as separate rows.
// The caller must pass the depth that matches its input.
cv::dnn::LayerParams inner_product_params(int depth, int columns, bool bias, int axis) {
    cv::dnn::LayerParams p;
    p.type = "InnerProduct";
    p.name = "logits";
    p.set("num_output", columns);
    p.set("bias_term", bias);
    p.set("axis", axis);
    // One matrix row per output column, each as long as the flattened input: 6625 x 120 for the
    // logits.
    cv::Mat w(columns, depth, CV_32F);
    cv::randu(w, -1, 1);
    p.blobs.push_back(w);
    if (bias) {
        cv::Mat b(1, columns, CV_32F);
        cv::randu(b, -1, 1);
        p.blobs.push_back(b);
    }
    return p;
}

// The widths cover both endings of a block of 16: 1024 is 64 blocks exactly, while 6625 is 414
// blocks and 1 column, and 1030 is 64 blocks and 6.
TEST(WideInnerProduct, EqualsOpenCvsOwnLayer) {
    struct Case {
        const char* name;
        std::vector<int> input;
        int columns;
        bool bias;
        int axis;
    };
    const Case cases[] = {
        {"the recogniser's logits: 120 steps of 120 against 6,625", {1, 120, 120}, 6625, false, 2},
        {"columns a multiple of 16, with a bias", {1, 7, 33}, 1024, true, 2},
        {"rows not a multiple of four, flattened from axis 1", {3, 5, 8}, 1030, true, 1},
    };
    cv::theRNG().state = 2024;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int depth = 1;
        // For {3, 5, 8} from axis 1 this is 5 * 8 = 40, leaving 3 rows; for {1, 120, 120} from
        // axis 2 it is 120, leaving 120 rows.
        for (std::size_t i = static_cast<std::size_t>(c.axis); i < c.input.size(); ++i) depth *= c.input[i];
        cv::dnn::LayerParams params = inner_product_params(depth, c.columns, c.bias, c.axis);
        cv::Ptr<cv::dnn::Layer> ours = dnn_layers::make_wide_inner_product(params);
        ASSERT_TRUE(ours);
        cv::Ptr<cv::dnn::Layer> theirs = cv::dnn::InnerProductLayer::create(params);
        cv::Mat x(c.input, CV_32F);
        cv::randu(x, -2, 2);
        const cv::Mat a = run(*ours, x), b = run(*theirs, x);
        ASSERT_EQ(cv::dnn::shape(a), cv::dnn::shape(b));
        EXPECT_LE(worst_difference(a, b), 1e-4) << fmt::format("{} values", a.total());
    }
}

TEST(WideInnerProduct, LeavesNarrowProductsToOpenCv) {
    // 360 columns must be declined, while the 1024 of the table above are taken.
    cv::dnn::LayerParams narrow = inner_product_params(120, 360, false, 2);
    EXPECT_FALSE(dnn_layers::make_wide_inner_product(narrow));
    // Two inputs multiplied with each other carry no constant matrix.
    cv::dnn::LayerParams two_inputs;
    // No blobs and no num_output are set, so the function has to decline without reading a weight
    // matrix.
    two_inputs.type = "InnerProduct";
    two_inputs.set("axis", 2);
    EXPECT_FALSE(dnn_layers::make_wide_inner_product(two_inputs));
}

// Unpadded and undilated, so a side of n becomes (n - 1) * stride + kernel. Kernel 2 with stride 2
// doubles it: 19 gives 18 * 2 + 2 = 38.
cv::dnn::LayerParams deconvolution_params(int in, int out, int kernel, int stride, bool bias) {
    cv::dnn::LayerParams p;
    p.type = "Deconvolution";
    p.name = "up";
    const int k[2] = {kernel, kernel}, st[2] = {stride, stride}, dilation[2] = {1, 1}, pad[4] = {0, 0, 0, 0};
    p.set("kernel_size", cv::dnn::DictValue::arrayInt(k, 2));
    p.set("stride", cv::dnn::DictValue::arrayInt(st, 2));
    p.set("dilation", cv::dnn::DictValue::arrayInt(dilation, 2));
    p.set("pad", cv::dnn::DictValue::arrayInt(pad, 4));
    p.set("num_output", out);
    p.set("bias_term", bias);
    // Input channels come first here, the reverse of the convolution weights above. Swapping them
    // would go unnoticed at 24 to 24 channels but not at 24 to 1.
    cv::Mat w(std::vector<int>{in, out, kernel, kernel}, CV_32F);
    cv::randu(w, -1, 1);
    p.blobs.push_back(w);
    if (bias) {
        cv::Mat b(std::vector<int>{out}, CV_32F);
        cv::randu(b, -1, 1);
        p.blobs.push_back(b);
    }
    return p;
}

TEST(DoublingDeconvolution, EqualsOpenCvsOwnLayer) {
    struct Case {
        const char* name;
        int in, out;
        bool bias;
        int batch, height, width;
    };
    const Case cases[] = {
        {"the detector's first: 24 to 24 channels", 24, 24, true, 1, 19, 25},
        {"the detector's last: one output channel", 24, 1, true, 1, 8, 40},
        {"rows wider than a block, no bias, two images", 5, 7, false, 2, 3, 35},
    };
    cv::theRNG().state = 77;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With kernel and stride both 2 the output blocks do not overlap. A value is the sum of
        // one product per input channel, 24 at most here, plus the bias, which is why the
        // tolerance can be tighter than for the dense convolutions.
        cv::dnn::LayerParams params = deconvolution_params(c.in, c.out, 2, 2, c.bias);
        cv::Ptr<cv::dnn::Layer> ours = dnn_layers::make_doubling_deconvolution(params);
        ASSERT_TRUE(ours);
        cv::Ptr<cv::dnn::Layer> theirs = cv::dnn::DeconvolutionLayer::create(params);
        cv::Mat x(std::vector<int>{c.batch, c.in, c.height, c.width}, CV_32F);
        cv::randu(x, -2, 2);
        const cv::Mat a = run(*ours, x), b = run(*theirs, x);
        ASSERT_EQ(cv::dnn::shape(a), cv::dnn::shape(b));
        EXPECT_LE(worst_difference(a, b), 1e-5) << fmt::format("{} values", a.total());
    }
}

// Neither shape doubles a side: 10 becomes 9 * 2 + 3 = 21 with kernel 3, and 9 + 2 = 11 with
// stride 1.
TEST(DoublingDeconvolution, LeavesOtherDeconvolutionsToOpenCv) {
    cv::dnn::LayerParams three = deconvolution_params(8, 8, 3, 2, true);
    EXPECT_FALSE(dnn_layers::make_doubling_deconvolution(three));
    cv::dnn::LayerParams unit_stride = deconvolution_params(8, 8, 2, 1, true);
    EXPECT_FALSE(dnn_layers::make_doubling_deconvolution(unit_stride));
}

// Kernel 3 with padding 1 keeps the size. A value of the first row sums 96 * 9 = 864 products,
// hence the same wide tolerance as for the 1 x 1 layers.
TEST(Dense3x3Convolution, EqualsOpenCvsOwnLayer) {
    struct Case {
        const char* name;
        Pointwise conv;
        int batch, height, width;
    };
    // clang-format off
    const Case cases[] = {
        {"the detector's head: 96 to 24 channels", {96, 24, 3, 1, 1}, 1, 19, 25},
        {"a row narrower than one block", {40, 6, 3, 1, 1}, 1, 4, 9},
        {"rows a whole number of blocks, no bias, two images", {32, 8, 3, 1, 1, 1, false}, 2, 3, 32},
    };
    // clang-format on
    cv::theRNG().state = 555;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::dnn::LayerParams params = params_of(c.conv);
        cv::Ptr<cv::dnn::Layer> ours = dnn_layers::make_dense_3x3_convolution(params);
        ASSERT_TRUE(ours);
        cv::Ptr<cv::dnn::Layer> theirs = cv::dnn::ConvolutionLayer::create(params);
        cv::Mat x(std::vector<int>{c.batch, c.conv.in, c.height, c.width}, CV_32F);
        cv::randu(x, -2, 2);
        const cv::Mat a = run(*ours, x), b = run(*theirs, x);
        ASSERT_EQ(cv::dnn::shape(a), cv::dnn::shape(b));
        EXPECT_LE(worst_difference(a, b), 2e-4) << fmt::format("{} values", a.total());
    }
}

// Three input channels must be declined while 32 are taken above. The other rows keep an accepted
// 96 to 24 layer and change its stride, its padding or its groups.
TEST(Dense3x3Convolution, LeavesOtherConvolutionsToOpenCv) {
    struct Case {
        const char* name;
        Pointwise conv;
    };
    // clang-format off
    const Case cases[] = {
        {"three input channels, as the detector's first layer", {3, 16, 3, 1, 1}},
        {"strided", {96, 24, 3, 2, 1}},
        {"unpadded", {96, 24, 3, 1, 0}},
        {"grouped", {96, 24, 3, 1, 1, 2}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::dnn::LayerParams params = params_of(c.conv);
        EXPECT_FALSE(dnn_layers::make_dense_3x3_convolution(params));
    }
}

}  // namespace
}  // namespace qy::ocr
