#pragma once
// Kernels of our own for layers OpenCV 4.6's dnn module runs slowly on the
// CPU. Its depthwise convolutions with 5 x 5 kernels take a plain scalar
// loop: they were half of a recognition pass (about 145 of 290 ms for one
// 960-pixel strip) and a tenth of that with the vector kernel here.

#include <opencv2/dnn.hpp>

namespace qy::ocr::dnn_layers {

// Makes every network read afterwards in this process run its depthwise
// 5 x 5 convolutions (one filter per channel, dilation 1, unit stride across)
// through the kernel here; every other convolution stays OpenCV's. Safe to
// call from any thread, any number of times.
void use_fast_depthwise_convolution();

// The layer for a convolution's parameters when the kernel here takes it,
// else nothing (for the tests, which compare it with OpenCV's own layer).
cv::Ptr<cv::dnn::Layer> make_depthwise_convolution(cv::dnn::LayerParams& params);

}  // namespace qy::ocr::dnn_layers
