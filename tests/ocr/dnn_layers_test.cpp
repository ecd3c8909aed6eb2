// The program's depthwise convolution against OpenCV's own layer on the same
// parameters and inputs, and which convolutions it takes.

#include "ocr/dnn_layers.hpp"

#include <opencv2/dnn/all_layers.hpp>
#include <opencv2/dnn/shape_utils.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

namespace qy::ocr {
namespace {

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
    const int group = c.group < 0 ? c.channels : c.group;
    p.set("group", group);
    p.set("num_output", c.channels);
    p.set("bias_term", c.bias);
    cv::Mat w(std::vector<int>{c.channels, c.channels / group, c.kernel, c.kernel}, CV_32F);
    cv::randu(w, -1, 1);
    p.blobs.push_back(w);
    if (c.bias) {
        cv::Mat b(std::vector<int>{c.channels}, CV_32F);
        cv::randu(b, -1, 1);
        p.blobs.push_back(b);
    }
    return p;
}

cv::Mat run(cv::dnn::Layer& layer, const cv::Mat& x) {
    std::vector<cv::dnn::MatShape> out_shapes, internal_shapes;
    layer.getMemoryShapes({cv::dnn::shape(x)}, 1, out_shapes, internal_shapes);
    std::vector<cv::Mat> in{x}, out{cv::Mat(out_shapes[0], CV_32F)}, internals;
    for (const auto& s : internal_shapes) internals.emplace_back(s, CV_32F);
    layer.finalize(in, out);
    layer.forward(in, out, internals);
    return out[0];
}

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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::dnn::LayerParams params = params_of(c.conv);
        cv::Ptr<cv::dnn::Layer> ours = dnn_layers::make_depthwise_convolution(params);
        ASSERT_TRUE(ours);
        cv::Ptr<cv::dnn::Layer> theirs = cv::dnn::ConvolutionLayer::create(params);
        cv::Mat x(std::vector<int>{c.batch, c.conv.channels, c.height, c.width}, CV_32F);
        cv::randu(x, -2, 2);
        const cv::Mat a = run(*ours, x), b = run(*theirs, x);
        ASSERT_EQ(cv::dnn::shape(a), cv::dnn::shape(b));
        double worst = 0;
        for (std::size_t i = 0; i < a.total(); ++i)
            worst = std::max(worst, static_cast<double>(std::abs(a.ptr<float>()[i] - b.ptr<float>()[i])));
        // 25 products of numbers under 2 summed in another order.
        EXPECT_LE(worst, 1e-5) << fmt::format("{} values", a.total());
    }
}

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
        EXPECT_FALSE(dnn_layers::make_depthwise_convolution(params));
    }
}

// Once switched on, a network's depthwise 5 x 5 layer is ours and reads as
// OpenCV's would; a 3 x 3 one stays OpenCV's.
TEST(DepthwiseConvolution, NetworksMadeAfterwardsUseIt) {
    dnn_layers::use_fast_depthwise_convolution();
    dnn_layers::use_fast_depthwise_convolution();
    for (const int kernel : {5, 3}) {
        SCOPED_TRACE(fmt::format("{0} x {0}", kernel));
        Conv conv{12, kernel};
        conv.pad_top = conv.pad_left = conv.pad_bottom = conv.pad_right = kernel / 2;
        cv::dnn::LayerParams params = params_of(conv);
        cv::dnn::Net net;
        net.addLayerToPrev("conv", "Convolution", params);
        cv::Mat x(std::vector<int>{1, 12, 10, 70}, CV_32F);
        cv::randu(x, -1, 1);
        net.setInput(x);
        const cv::Mat a = net.forward().clone();
        const bool opencvs = dynamic_cast<cv::dnn::ConvolutionLayer*>(net.getLayer("conv").get()) != nullptr;
        EXPECT_EQ(opencvs, kernel == 3);
        cv::Ptr<cv::dnn::Layer> theirs = cv::dnn::ConvolutionLayer::create(params);
        const cv::Mat b = run(*theirs, x);
        EXPECT_LE(cv::norm(a.reshape(1, 1), b.reshape(1, 1), cv::NORM_INF), 1e-5);
    }
}

}  // namespace
}  // namespace qy::ocr
