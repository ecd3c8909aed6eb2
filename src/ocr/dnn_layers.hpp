#pragma once
// Kernels of our own for layers OpenCV 4.6's dnn module runs slowly on the
// CPU. Its depthwise convolutions with 5 x 5 kernels take a plain scalar
// loop: they were half of a recognition pass (about 145 of 290 ms for one
// 960-pixel strip) and a tenth of that with the vector kernel here. Its
// 1 x 1 convolutions over 480 channels and the 6,625 class logits ran at a
// fifth to a third of the speed its smaller products reach, and the
// detector's doubling transposed convolutions at a tenth and its dense
// 3 x 3 convolutions on the largest maps at a sixth.

#include <opencv2/dnn.hpp>

namespace qy::ocr::dnn_layers {

// Makes every network read afterwards in this process run its depthwise
// 5 x 5 convolutions (one filter per channel, dilation 1, unit stride
// across), its 1 x 1 and dense 3 x 3 convolutions over many channels, its
// inner products with many outputs and its 2 x 2 transposed convolutions at
// stride 2 through the kernels here; every other layer stays OpenCV's. Safe
// to call from any thread, any number of times.
void use_fast_layers();

// The layer for a convolution's parameters when the kernel here takes it,
// else nothing (for the tests, which compare it with OpenCV's own layer).
cv::Ptr<cv::dnn::Layer> make_depthwise_convolution(cv::dnn::LayerParams& params);

// The same for a 1 x 1 convolution over many input channels.
cv::Ptr<cv::dnn::Layer> make_pointwise_convolution(cv::dnn::LayerParams& params);

// The same for a dense 3 x 3 convolution over many input channels at unit
// stride, one pixel of padding round.
cv::Ptr<cv::dnn::Layer> make_dense_3x3_convolution(cv::dnn::LayerParams& params);

// The same for an inner product with a constant matrix of many outputs.
cv::Ptr<cv::dnn::Layer> make_wide_inner_product(cv::dnn::LayerParams& params);

// The same for a transposed convolution of 2 x 2 kernels at stride 2.
cv::Ptr<cv::dnn::Layer> make_doubling_deconvolution(cv::dnn::LayerParams& params);

}  // namespace qy::ocr::dnn_layers
