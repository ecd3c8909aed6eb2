#pragma once
// A text engine for the pipeline's own rules: it finds the dark (or, on
// request, light) blocks of an image as word rectangles, reads each line as
// the text a test scripts, and counts what it was asked.

#include "ocr/text_engine.hpp"

#include <opencv2/imgproc.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace qy::ocr::testing {

class ScriptedEngine : public TextEngine {
public:
    // The text of a line from its rectangles; an empty text reads as nothing.
    std::function<std::string(const RectLine&)> text = [](const RectLine&) { return std::string("word"); };
    // Thrown from recognition when set: 1 a runtime_error("boom"), 2 an int.
    int throw_in_recognition = 0;
    bool find_light_blocks = false;
    // Pixels added on every side, as a real detector's boxes take in some ground.
    float grow = 0;

    mutable std::atomic<int> prepares{0};
    mutable std::atomic<int> detections{0};
    mutable std::mutex mutex;
    mutable std::vector<std::uint32_t> recognition_channels;

    Result<PreparedInput> prepare(const ImageSource& source) const override {
        ++prepares;
        return PreparedInput{source, nullptr};
    }

    Result<std::vector<WordRect>> detect_words(const PreparedInput& input) const override {
        ++detections;
        const ImageSource& s = input.source;
        cv::Mat grey(static_cast<int>(s.height), static_cast<int>(s.width), CV_8U);
        const auto* p = s.pixels->data();
        for (std::uint32_t i = 0; i < s.width * s.height; ++i)
            grey.data[i] = s.channels == 1 ? p[i] : static_cast<std::uint8_t>((p[i * 3] + p[i * 3 + 1] + p[i * 3 + 2]) / 3);
        cv::Mat mask = find_light_blocks ? grey > 128 : grey < 128;
        cv::Mat labels, stats, centroids;
        const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8);
        std::vector<WordRect> rects;
        for (int i = 1; i < n; ++i)
            rects.push_back(WordRect::axis_aligned(
                static_cast<float>(stats.at<int>(i, cv::CC_STAT_LEFT)) - grow,
                static_cast<float>(stats.at<int>(i, cv::CC_STAT_TOP)) - grow,
                static_cast<float>(stats.at<int>(i, cv::CC_STAT_WIDTH)) + 2 * grow,
                static_cast<float>(stats.at<int>(i, cv::CC_STAT_HEIGHT)) + 2 * grow));
        return rects;
    }

    Result<std::vector<RectLine>> find_text_lines(std::vector<WordRect> rects) const override {
        std::vector<RectLine> lines;
        for (auto& r : rects) lines.push_back({r});
        return lines;
    }

    Result<std::vector<RecognisedLine>> recognize_lines(const PreparedInput& input,
                                                        const std::vector<RectLine>& lines) const override {
        {
            std::lock_guard lock(mutex);
            recognition_channels.push_back(input.source.channels);
        }
        if (throw_in_recognition == 1) throw std::runtime_error("boom");
        if (throw_in_recognition == 2) throw 7;
        std::vector<RecognisedLine> out;
        for (const RectLine& line : lines) {
            const std::string t = text(line);
            if (t.empty()) {
                out.emplace_back();
                continue;
            }
            // Characters spread evenly over the rectangle (ASCII scripts).
            const auto b = line[0].bounds();
            std::vector<RecognisedChar> chars;
            const float step = (b[2] - b[0]) / static_cast<float>(t.size());
            for (std::size_t k = 0; k < t.size(); ++k) {
                const float x0 = b[0] + step * static_cast<float>(k);
                chars.push_back({static_cast<char32_t>(static_cast<unsigned char>(t[k])), static_cast<std::int32_t>(x0),
                                 static_cast<std::int32_t>(b[1]), static_cast<std::int32_t>(x0 + step),
                                 static_cast<std::int32_t>(b[3])});
            }
            out.push_back(std::move(chars));
        }
        return out;
    }
};

}  // namespace qy::ocr::testing
