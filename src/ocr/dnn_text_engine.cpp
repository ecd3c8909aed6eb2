// [SECTION] Rectangles and sources
// [SECTION] Loading
// [SECTION] Detection
// [SECTION] Lines
// [SECTION] Recognition

#include "ocr/dnn_text_engine.hpp"

#include "core/basics/file.hpp"
#include "core/basics/numeric.hpp"
#include "ocr/dnn_layers.hpp"
#include "ocr/layout.hpp"
#include "ocr/models.hpp"
#include "ocr/word_spacing.hpp"

#include <opencv2/dnn/all_layers.hpp>
#include <opencv2/imgproc.hpp>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qy::ocr {

// [SECTION] Rectangles and sources

std::array<std::array<float, 2>, 4> WordRect::corners() const {
    // Along the text: the up axis turned clockwise.
    const float ax = -uy, ay = ux;
    const float hw = width * 0.5f, hh = height * 0.5f;
    return {{{cx - ax * hw - ux * hh, cy - ay * hw - uy * hh},
             {cx + ax * hw - ux * hh, cy + ay * hw - uy * hh},
             {cx + ax * hw + ux * hh, cy + ay * hw + uy * hh},
             {cx - ax * hw + ux * hh, cy - ay * hw + uy * hh}}};
}

std::array<float, 4> WordRect::bounds() const {
    const auto c = corners();
    std::array<float, 4> b{c[0][0], c[0][1], c[0][0], c[0][1]};
    for (const auto& p : c) {
        b[0] = min_number(b[0], p[0]);
        b[1] = min_number(b[1], p[1]);
        b[2] = max_number(b[2], p[0]);
        b[3] = max_number(b[3], p[1]);
    }
    return b;
}

WordRect WordRect::axis_aligned(float x, float y, float w, float h) {
    return WordRect{x + w * 0.5f, y + h * 0.5f, 0.0f, -1.0f, w, h};
}

Result<ImageSource> image_source(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                 std::uint32_t height) {
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (pixels == 0) return fail("the image has no pixels");
    if (bytes.size() != pixels * 3 && bytes.size() != pixels)
        return fail("{} bytes are neither 1 nor 3 channels of {}x{} pixels", bytes.size(), width, height);
    ImageSource s;
    s.width = width;
    s.height = height;
    s.channels = bytes.size() == pixels ? 1 : 3;
    s.pixels = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    return s;
}

// [SECTION] Loading

namespace {

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The model's bytes, after its size and first bytes were judged: a model
// comes from the network and a broken download or a planted file may be
// huge, so neither a file over the download cap nor one that cannot start
// an ONNX model is read whole.
Result<std::vector<char>> read_model_bytes(const std::filesystem::path& path) {
    {
        core::file::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!fd) return fail("{}", std::strerror(errno));
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return fail("{}", std::strerror(errno));
        if (!S_ISREG(st.st_mode)) return fail("not a regular file");
        if (static_cast<std::uint64_t>(st.st_size) > models::k_max_model_size)
            return fail("the file is {} bytes, more than the {} a model may have", st.st_size,
                        models::k_max_model_size);
        std::uint8_t first[16];
        ssize_t n;
        do n = ::pread(fd.get(), first, sizeof first, 0);
        while (n < 0 && errno == EINTR);
        if (n < 0) return fail("{}", std::strerror(errno));
        QY_TRY(check_onnx_start({first, static_cast<std::size_t>(n)}));
    }
    auto bytes = QY_TRY(core::file::read(path, models::k_max_model_size));
    return std::vector<char>(bytes.begin(), bytes.end());
}

// OpenCV's message without its file and function decoration.
std::string cv_reason(const cv::Exception& e) { return e.err.empty() ? e.what() : e.err; }

}  // namespace

Result<LoadedModel> load_model(const std::filesystem::path& path) {
    auto failed = [&](const std::string& why) {
        return fail("failed to load OCR model {}: {}", path.string(), why);
    };
    std::string ext = path.extension().string();
    if (!ext.empty()) ext = lower_ascii(ext.substr(1));
    const bool onnx = ext == "onnx";
    if (!onnx && ext != models::k_native_extension) return failed("unrecognised model file type");
    auto bytes = read_model_bytes(path);
    if (!bytes) return failed(bytes.error().to_string());
    LoadedModel m;
    m.path = path;
    auto header = read_onnx_header(
        {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
    if (!header) return failed(header.error().to_string());
    m.header = std::move(*header);
    dnn_layers::use_fast_layers();
    try {
        m.net = onnx ? cv::dnn::readNetFromONNX(path.string())
                     : cv::dnn::readNetFromONNX(bytes->data(), bytes->size());
    } catch (const cv::Exception& e) {
        return failed(cv_reason(e));
    } catch (const std::exception& e) {
        return failed(e.what());
    }
    if (m.net.empty()) return failed("the model has no layers");
    m.bytes = std::make_shared<const std::vector<char>>(std::move(*bytes));
    return m;
}

NetPool::NetPool(LoadedModel model) : m_model(std::move(model)) {
    m_free.push_back(m_model.net);
    m_model.net = cv::dnn::Net();
}

NetPool::Lease NetPool::acquire() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_free.empty()) {
            cv::dnn::Net net = std::move(m_free.back());
            m_free.pop_back();
            return Lease(*this, std::move(net));
        }
    }
    return Lease(*this, cv::dnn::readNetFromONNX(m_model.bytes->data(), m_model.bytes->size()));
}

NetPool::Lease::~Lease() {
    if (!m_pool) return;
    std::lock_guard lock(m_pool->m_mutex);
    m_pool->m_free.push_back(std::move(m_net));
}

std::optional<std::vector<char32_t>> parse_keys(std::string_view list) {
    std::vector<char32_t> keys;
    if (!list.empty() && list.back() == '\n') list.remove_suffix(1);
    if (list.empty()) return std::nullopt;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find('\n', start), list.size());
        const std::string_view line = list.substr(start, end - start);
        if (line.empty() || line.size() > 4) return std::nullopt;
        const auto c0 = static_cast<unsigned char>(line[0]);
        const std::size_t n = c0 < 0x80 ? 1 : (c0 & 0xE0) == 0xC0 ? 2 : (c0 & 0xF0) == 0xE0 ? 3
                            : (c0 & 0xF8) == 0xF0 ? 4 : 0;
        if (n != line.size()) return std::nullopt;
        char32_t cp = n == 1 ? c0 : n == 2 ? (c0 & 0x1Fu) : n == 3 ? (c0 & 0x0Fu) : (c0 & 0x07u);
        for (std::size_t k = 1; k < n; ++k) {
            const auto d = static_cast<unsigned char>(line[k]);
            if ((d & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (d & 0x3Fu);
        }
        keys.push_back(cp);
        start = end + 1;
    }
    return keys;
}

void mend_lookalikes(std::vector<RecognisedChar>& line) {
    auto lower = [](char32_t c) { return c >= U'a' && c <= U'z'; };
    auto digit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
    auto punct = [](char32_t c) { return c == U'.' || c == U',' || c == U':' || c == U'/' || c == U'-'; };
    auto fullwidth = [](char32_t c) { return c >= 0xFF01 && c <= 0xFF5E; };
    for (std::size_t i = 0; i < line.size();) {
        if (line[i].ch == U' ') {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < line.size() && line[j].ch != U' ') ++j;
        int digits = 0, others = 0;
        bool latin = false, foreign = false;
        for (std::size_t k = i; k < j; ++k) {
            const char32_t c = line[k].ch;
            latin = latin || (c < 0x80 && std::isalnum(static_cast<int>(c)));
            foreign = foreign || (c >= 0x80 && !fullwidth(c));
            if (digit(c))
                ++digits;
            else if (c != U'o' && c != U'O' && c != U'l' && c != U'I' && !punct(c))
                ++others;
        }
        const bool numeric = digits >= 2 && others == 0;
        for (std::size_t k = i; k < j; ++k) {
            char32_t& c = line[k].ch;
            if (latin && !foreign && fullwidth(c)) c -= 0xFEE0;
            if (numeric) {
                if (c == U'o' || c == U'O') c = U'0';
                if (c == U'l' || c == U'I') c = U'1';
            } else if (c == U'I' && k > i && lower(line[k - 1].ch) && (k + 1 == j || lower(line[k + 1].ch))) {
                c = U'l';
            }
        }
        i = j;
    }
}

namespace {

constexpr float k_box_threshold = 0.3f;
constexpr float k_box_score = 0.6f;
constexpr float k_unclip_ratio = 1.5f;
constexpr int k_line_height = 48;
constexpr int k_strip_width = 960;
constexpr int k_strip_gap = 32;
constexpr int k_column_pixels = 8;
constexpr float k_drop_score = 0.5f;
// How much of the recogniser's rows a line's glyphs fill in its second,
// closer reading. On screens of 12 to 18 px text the recogniser dropped or
// misread many capitals that start a word ("ibrary", "creen", "ccount",
// "Ddelivered") as boxed and read them closer, while on other lines the
// closer reading lost as many: a line is read both ways and keeps the
// reading whose characters it is surer of.
constexpr float k_closer_fill = 0.8f;
// The mean character score under which a line is read again closer: a
// line read surer than this hardly ever gained, and reading every line
// twice took twice the time.
constexpr float k_sure_score = 0.95f;

struct Planes {
    cv::Mat rgb;   // CV_8UC3
    cv::Mat grey;  // CV_8UC1
};

const Planes& planes_of(const PreparedInput& input) {
    return *static_cast<const Planes*>(input.state.get());
}

// A rectangle from OpenCV's form, its width along whichever side lies
// closer to the horizontal (screen text is upright), the up axis pointing up.
WordRect to_word_rect(const cv::RotatedRect& r, float scale) {
    const float a = r.angle * static_cast<float>(CV_PI) / 180.0f;
    float dx = std::cos(a), dy = std::sin(a);
    float w = r.size.width, h = r.size.height;
    if (std::abs(dy) > std::abs(dx)) {
        std::swap(w, h);
        const float ndx = -dy, ndy = dx;
        dx = ndx;
        dy = ndy;
    }
    if (dx < 0) {
        dx = -dx;
        dy = -dy;
    }
    return WordRect{r.center.x * scale, r.center.y * scale, dy, -dx, w * scale, h * scale};
}

// The layer the recogniser's pass can stop at, and the bias per class after
// it: when the network ends Softmax <- Permute <- Scale (a bias of one value
// per class) <- Permute <- InnerProduct, as the converted recogniser does.
std::optional<DnnTextEngine::Head> recogniser_head(const cv::dnn::Net& net, int classes) {
    const std::vector<int> outs = net.getUnconnectedOutLayers();
    if (outs.size() != 1) return std::nullopt;
    int id = outs[0];
    auto only_input = [&](int layer) -> std::optional<int> {
        const auto inputs = net.getLayerInputs(layer);
        if (inputs.size() != 1 || !inputs[0]) return std::nullopt;
        return net.getLayerId(inputs[0]->name);
    };
    const char* chain[] = {"Softmax", "Permute", "Scale", "Permute", "InnerProduct"};
    std::vector<float> bias;
    for (std::size_t k = 0; k < std::size(chain); ++k) {
        const cv::Ptr<cv::dnn::Layer> layer = net.getLayer(id);
        if (!layer || layer->type != chain[k]) return std::nullopt;
        if (k == 2) {
            const auto* scale = dynamic_cast<const cv::dnn::ScaleLayer*>(layer.get());
            if (!scale || !scale->hasBias || layer->blobs.size() != 1 || layer->blobs[0].type() != CV_32F ||
                static_cast<int>(layer->blobs[0].total()) != classes)
                return std::nullopt;
            bias.assign(layer->blobs[0].ptr<float>(), layer->blobs[0].ptr<float>() + classes);
        }
        if (k + 1 == std::size(chain)) return DnnTextEngine::Head{layer->name, std::move(bias)};
        const auto next = only_input(id);
        if (!next || *next < 0) return std::nullopt;
        id = *next;
    }
    return std::nullopt;
}

}  // namespace

DnnTextEngine::DnnTextEngine(LoadedModel detector, LoadedModel recogniser,
                             std::pair<std::size_t, std::size_t> input, std::vector<char32_t> keys, Packing packing)
    : m_detector(std::move(detector)),
      m_recogniser(std::move(recogniser)),
      m_input_h(static_cast<int>(input.first)),
      m_input_w(static_cast<int>(input.second)),
      m_keys(std::move(keys)),
      m_packing(packing) {
    auto lease = m_recogniser.acquire();
    m_head = recogniser_head(lease.net(), static_cast<int>(m_keys.size()) + 2);
}

Result<std::shared_ptr<DnnTextEngine>> DnnTextEngine::create(LoadedModel detector, LoadedModel recogniser,
                                                             std::pair<std::size_t, std::size_t> input,
                                                             Packing packing) {
    const std::string* list = recogniser.header.metadata_value("keys");
    if (!list) return fail("the recognition model carries no character list");
    auto keys = parse_keys(*list);
    if (!keys) return fail("the recognition model's character list is malformed");
    if (input.first == 0 || input.second == 0 || input.first > 8192 || input.second > 8192)
        return fail("unusable detection input {}x{}", input.second, input.first);
    return std::make_shared<DnnTextEngine>(std::move(detector), std::move(recogniser), input,
                                           std::move(*keys), packing);
}

Result<PreparedInput> DnnTextEngine::prepare(const ImageSource& source) const {
    auto planes = std::make_shared<Planes>();
    auto* data = const_cast<std::uint8_t*>(source.pixels->data());
    const int w = static_cast<int>(source.width), h = static_cast<int>(source.height);
    if (source.channels == 3) {
        planes->rgb = cv::Mat(h, w, CV_8UC3, data);
        planes->grey.create(h, w, CV_8UC1);
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* p = planes->rgb.ptr<std::uint8_t>(y);
            std::uint8_t* g = planes->grey.ptr<std::uint8_t>(y);
            for (int x = 0; x < w; ++x, p += 3)
                g[x] = static_cast<std::uint8_t>(
                    std::min(255.0f, std::round(0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2])));
        }
    } else {
        planes->grey = cv::Mat(h, w, CV_8UC1, data);
        cv::cvtColor(planes->grey, planes->rgb, cv::COLOR_GRAY2RGB);
    }
    return PreparedInput{source, std::move(planes)};
}

// [SECTION] Detection

Result<std::vector<WordRect>> DnnTextEngine::detect_words(const PreparedInput& input) const {
    const Planes& p = planes_of(input);
    const int w = p.rgb.cols, h = p.rgb.rows;
    const float fit = std::min({static_cast<float>(m_input_w) / static_cast<float>(w),
                                static_cast<float>(m_input_h) / static_cast<float>(h), 1.0f});
    const int fw = std::clamp(static_cast<int>(std::lround(static_cast<float>(w) * fit)), 1, m_input_w);
    const int fh = std::clamp(static_cast<int>(std::lround(static_cast<float>(h) * fit)), 1, m_input_h);
    cv::Mat fitted;
    if (fw == w && fh == h)
        fitted = p.rgb;
    else
        cv::resize(p.rgb, fitted, {fw, fh}, 0, 0, cv::INTER_AREA);
    cv::Mat padded;
    cv::copyMakeBorder(fitted, padded, 0, m_input_h - fh, 0, m_input_w - fw, cv::BORDER_REPLICATE);

    static constexpr float mean[3] = {0.485f, 0.456f, 0.406f};
    static constexpr float deviation[3] = {0.229f, 0.224f, 0.225f};
    cv::Mat blob(std::vector<int>{1, 3, m_input_h, m_input_w}, CV_32F);
    for (int c = 0; c < 3; ++c) {
        const float k = 1.0f / (255.0f * deviation[c]), b = -mean[c] / deviation[c];
        for (int y = 0; y < m_input_h; ++y) {
            const std::uint8_t* src = padded.ptr<std::uint8_t>(y) + c;
            float* dst = blob.ptr<float>(0, c, y);
            for (int x = 0; x < m_input_w; ++x) dst[x] = src[x * 3] * k + b;
        }
    }
    auto lease = m_detector.acquire();
    lease.net().setInput(blob);
    cv::Mat out = lease.net().forward();
    if (out.dims != 4 || out.size[2] != m_input_h || out.size[3] != m_input_w)
        return fail("the detection model gave an output of an unexpected shape");
    cv::Mat prob(m_input_h, m_input_w, CV_32F, out.ptr<float>(0, 0));
    prob = prob(cv::Rect(0, 0, fw, fh));
    cv::Mat mask = prob > k_box_threshold;

    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    std::vector<WordRect> rects;
    const float back = 1.0f / fit;
    for (const auto& contour : contours) {
        if (contour.size() < 2) continue;
        const cv::RotatedRect r = cv::minAreaRect(contour);
        if (std::min(r.size.width, r.size.height) < 2.0f) continue;
        const cv::Rect roi = cv::boundingRect(contour) & cv::Rect(0, 0, fw, fh);
        if (roi.empty()) continue;
        cv::Mat fill = cv::Mat::zeros(roi.size(), CV_8U);
        cv::drawContours(fill, std::vector<std::vector<cv::Point>>{contour}, 0, 255, cv::FILLED, cv::LINE_8,
                         cv::noArray(), 0, -roi.tl());
        if (cv::mean(prob(roi), fill)[0] < k_box_score) continue;
        // Components cover the text's core; growing them gives the whole glyphs.
        const float area = r.size.width * r.size.height;
        const float grow = area * k_unclip_ratio / (2.0f * (r.size.width + r.size.height));
        cv::RotatedRect grown = r;
        grown.size.width += 2.0f * grow;
        grown.size.height += 2.0f * grow;
        rects.push_back(to_word_rect(grown, back));
    }
    return rects;
}

// [SECTION] Lines

Result<std::vector<RectLine>> DnnTextEngine::find_text_lines(std::vector<WordRect> rects) const {
    // The detector already finds runs of words; runs that stand on one row
    // less than half their height apart are read as one line.
    std::vector<core::Rect> boxes;
    boxes.reserve(rects.size());
    for (const WordRect& r : rects) {
        const auto b = r.bounds();
        boxes.push_back(core::Rect{b[0], b[1], b[2] - b[0], b[3] - b[1]});
    }
    std::vector<RectLine> lines;
    for (const auto& row : layout::rows(boxes)) {
        core::Rect last{};
        for (std::size_t k = 0; k < row.size(); ++k) {
            const core::Rect& b = boxes[row[k]];
            const float gap = b.x - last.right();
            const bool upright = std::abs(rects[row[k]].ux) < 0.05f;
            if (k == 0 || !upright || std::abs(lines.back().front().ux) >= 0.05f ||
                gap > 0.5f * std::min(b.h, last.h)) {
                lines.push_back({rects[row[k]]});
                last = b;
            } else {
                lines.back().push_back(rects[row[k]]);
                last = last.united(b);
            }
        }
    }
    return lines;
}

// [SECTION] Recognition

namespace {

// A line straightened to the recogniser's height, and how its pixels map
// back: point = origin + u * along + v * across, u and v in line pixels.
struct LineImage {
    cv::Mat grey;  // CV_8UC1, k_line_height rows
    std::array<float, 2> origin{};
    std::array<float, 2> along{};
    std::array<float, 2> across{};
};

LineImage straighten(const cv::Mat& grey, const RectLine& line) {
    std::array<std::array<float, 2>, 4> c;
    if (line.size() == 1) {
        c = line[0].corners();
    } else {
        auto b = line[0].bounds();
        for (const WordRect& r : line) {
            const auto rb = r.bounds();
            b = {std::min(b[0], rb[0]), std::min(b[1], rb[1]), std::max(b[2], rb[2]), std::max(b[3], rb[3])};
        }
        c = {{{b[0], b[3]}, {b[2], b[3]}, {b[2], b[1]}, {b[0], b[1]}}};
    }
    // corners: bottom left, bottom right, top right, top left.
    const auto& tl = c[3];
    const auto& tr = c[2];
    const auto& bl = c[0];
    const float len = std::hypot(tr[0] - tl[0], tr[1] - tl[1]);
    const float high = std::max(1.0f, std::hypot(bl[0] - tl[0], bl[1] - tl[1]));
    const int width = std::max(1, static_cast<int>(std::lround(len * k_line_height / high)));
    LineImage out;
    // Sampled within the line's whole pixels, their edge repeated beyond:
    // the pipeline inverts light-on-dark lines over exactly those pixels, and
    // the edge columns and rows interpolated with the uninverted ground
    // outside drew a dark frame that joined the line's words into one blot.
    float x0 = c[0][0], y0 = c[0][1], x1 = c[0][0], y1 = c[0][1];
    for (const auto& q : c) {
        x0 = std::min(x0, q[0]);
        y0 = std::min(y0, q[1]);
        x1 = std::max(x1, q[0]);
        y1 = std::max(y1, q[1]);
    }
    const int rx0 = std::clamp(saturate_floor<int>(x0), 0, grey.cols), ry0 = std::clamp(saturate_floor<int>(y0), 0, grey.rows);
    const int rx1 = std::clamp(saturate_ceil<int>(x1), 0, grey.cols), ry1 = std::clamp(saturate_ceil<int>(y1), 0, grey.rows);
    const cv::Rect own = rx1 > rx0 && ry1 > ry0 ? cv::Rect(rx0, ry0, rx1 - rx0, ry1 - ry0) : cv::Rect(0, 0, grey.cols, grey.rows);
    const auto ox = static_cast<float>(own.x), oy = static_cast<float>(own.y);
    const cv::Point2f from[3] = {{tl[0] - ox, tl[1] - oy}, {tr[0] - ox, tr[1] - oy}, {bl[0] - ox, bl[1] - oy}};
    const cv::Point2f to[3] = {{0, 0}, {static_cast<float>(width), 0}, {0, static_cast<float>(k_line_height)}};
    cv::warpAffine(grey(own), out.grey, cv::getAffineTransform(from, to), {width, k_line_height}, cv::INTER_LINEAR,
                   cv::BORDER_REPLICATE);
    out.origin = tl;
    out.along = {(tr[0] - tl[0]) / static_cast<float>(width), (tr[1] - tl[1]) / static_cast<float>(width)};
    out.across = {(bl[0] - tl[0]) / k_line_height, (bl[1] - tl[1]) / k_line_height};
    return out;
}

// The rows [first, last) of a straightened line its own glyphs fill: the
// unbroken run of rows holding ink (what stands out from the commonest grey
// by two fifths of the contrast) around the inkiest middle row.
std::optional<std::pair<int, int>> ink_band(const cv::Mat& line) {
    std::array<int, 256> histogram{};
    for (int y = 0; y < line.rows; ++y) {
        const std::uint8_t* row = line.ptr<std::uint8_t>(y);
        for (int x = 0; x < line.cols; ++x) ++histogram[row[x]];
    }
    const int background = static_cast<int>(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
    int lo = 0, hi = 255;
    while (lo < 255 && histogram[static_cast<std::size_t>(lo)] == 0) ++lo;
    while (hi > 0 && histogram[static_cast<std::size_t>(hi)] == 0) --hi;
    const int solid = std::max(24, (hi - lo) * 2 / 5);
    std::vector<int> count(static_cast<std::size_t>(line.rows), 0);
    for (int y = 0; y < line.rows; ++y) {
        const std::uint8_t* row = line.ptr<std::uint8_t>(y);
        for (int x = 0; x < line.cols; ++x) count[static_cast<std::size_t>(y)] += std::abs(row[x] - background) >= solid;
    }
    const int m0 = line.rows / 4, m1 = line.rows - line.rows / 4;
    const int mid = static_cast<int>(std::max_element(count.begin() + m0, count.begin() + m1) - count.begin());
    if (count[static_cast<std::size_t>(mid)] == 0) return std::nullopt;
    int first = mid, last = mid + 1;
    while (first > 0 && count[static_cast<std::size_t>(first - 1)] > 0) --first;
    while (last < line.rows && count[static_cast<std::size_t>(last)] > 0) ++last;
    return std::pair{first, last};
}

// The line read again over the rows around its glyphs, so they fill
// k_closer_fill of the height; nothing when that would hardly change it.
std::optional<LineImage> closer(const cv::Mat& grey, const LineImage& first) {
    const auto band = ink_band(first.grey);
    if (!band) return std::nullopt;
    const float rows = static_cast<float>(band->second - band->first) / k_closer_fill;
    if (rows >= 0.9f * k_line_height) return std::nullopt;
    const float centre = 0.5f * static_cast<float>(band->first + band->second);
    const float v0 = std::max(0.0f, centre - 0.5f * rows);
    const float v1 = std::min(static_cast<float>(k_line_height), centre + 0.5f * rows);
    RectLine part;
    const std::array<float, 2> a = first.across;
    // One rectangle over the rows kept, the line's whole length.
    const float len = static_cast<float>(first.grey.cols);
    const std::array<float, 2> tl{first.origin[0] + v0 * a[0], first.origin[1] + v0 * a[1]};
    const std::array<float, 2> g = first.along;
    const float cx = tl[0] + 0.5f * len * g[0] + 0.5f * (v1 - v0) * a[0];
    const float cy = tl[1] + 0.5f * len * g[1] + 0.5f * (v1 - v0) * a[1];
    const float w = len * std::hypot(g[0], g[1]), h = (v1 - v0) * std::hypot(a[0], a[1]);
    const float al = std::hypot(a[0], a[1]);
    part.push_back(WordRect{cx, cy, -a[0] / al, -a[1] / al, w, h});
    return straighten(grey, part);
}

// Pieces of at most one strip, cut at the column of least contrast with the
// line's background in the back half of each piece.
std::vector<std::pair<int, int>> cut_long_line(const cv::Mat& grey) {
    std::vector<std::pair<int, int>> pieces;
    const int width = grey.cols;
    std::vector<int> ink(static_cast<std::size_t>(width), 0);
    cv::Mat col_min, col_max;
    cv::reduce(grey, col_min, 0, cv::REDUCE_MIN);
    cv::reduce(grey, col_max, 0, cv::REDUCE_MAX);
    for (int x = 0; x < width; ++x) ink[static_cast<std::size_t>(x)] = col_max.at<std::uint8_t>(x) - col_min.at<std::uint8_t>(x);
    int start = 0;
    while (width - start > k_strip_width) {
        int best = start + k_strip_width;
        int best_ink = 256;
        for (int x = start + k_strip_width; x > start + k_strip_width / 2; --x) {
            if (ink[static_cast<std::size_t>(x - 1)] < best_ink) {
                best_ink = ink[static_cast<std::size_t>(x - 1)];
                best = x;
            }
        }
        pieces.emplace_back(start, best);
        start = best;
    }
    pieces.emplace_back(start, width);
    return pieces;
}

// What the spacing rule needs of a line image (see ocr/word_spacing.hpp).
// Ink is what stands out from the background (the commonest grey) by two
// fifths of the line's contrast, so the faint smoothed edges of glyphs count
// as blank. Only ink that reaches into the middle rows is the line's own: a
// neighbouring line's ascenders or descenders may reach into the box's
// edges, while a T's bar or a 1's flag joins its stem. The glyphs' height
// is the median over the inked columns of their ink's extent.
struct LineInk {
    std::vector<spacing::Gap> runs;
    std::vector<int> heights;  // per column, 0 where blank
    // Per column, whether it holds ink of a glyph reaching between the
    // tenth rows from the top and bottom: the line's own low marks too (a
    // period, a comma), which the middle rows miss.
    std::vector<std::uint8_t> marked;
};

LineInk line_ink(const cv::Mat& line) {
    const int top = line.rows / 6, bottom = line.rows - line.rows / 6;
    double lo = 0, hi = 0;
    cv::minMaxLoc(line.rowRange(top, bottom), &lo, &hi);
    const int solid = std::max(24, static_cast<int>((hi - lo) * 0.4));
    std::array<int, 256> histogram{};
    for (int y = 0; y < line.rows; ++y) {
        const std::uint8_t* row = line.ptr<std::uint8_t>(y);
        for (int x = 0; x < line.cols; ++x) ++histogram[row[x]];
    }
    const int background = static_cast<int>(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
    cv::Mat ink(line.size(), CV_8U);
    for (int y = 0; y < line.rows; ++y) {
        const std::uint8_t* row = line.ptr<std::uint8_t>(y);
        std::uint8_t* out = ink.ptr<std::uint8_t>(y);
        for (int x = 0; x < line.cols; ++x) out[x] = std::abs(row[x] - background) >= solid ? 255 : 0;
    }
    cv::Mat labels, stats, centres;
    const int count = cv::connectedComponentsWithStats(ink, labels, stats, centres, 8, CV_32S);
    std::vector<std::uint8_t> own(static_cast<std::size_t>(count), 0), near(static_cast<std::size_t>(count), 0);
    const int inner_top = line.rows / 10, inner_bottom = line.rows - line.rows / 10;
    for (int i = 1; i < count; ++i) {
        const int y0 = stats.at<int>(i, cv::CC_STAT_TOP), y1 = y0 + stats.at<int>(i, cv::CC_STAT_HEIGHT);
        own[static_cast<std::size_t>(i)] = y0 < bottom && y1 > top;
        near[static_cast<std::size_t>(i)] = y0 < inner_bottom && y1 > inner_top;
    }
    const auto cols = static_cast<std::size_t>(line.cols);
    std::vector<int> first(cols, -1), last(cols, -1);
    std::vector<std::uint8_t> marked(cols, 0);
    for (int y = 0; y < line.rows; ++y) {
        const int* label = labels.ptr<int>(y);
        for (std::size_t x = 0; x < cols; ++x) {
            const auto l = static_cast<std::size_t>(label[x]);
            if (own[l]) {
                if (first[x] < 0) first[x] = y;
                last[x] = y;
            }
            marked[x] |= near[l];
        }
    }
    std::vector<std::uint8_t> blank(cols);
    std::vector<int> heights(cols, 0);
    for (std::size_t x = 0; x < cols; ++x) {
        blank[x] = first[x] < 0;
        if (first[x] >= 0) heights[x] = last[x] - first[x] + 1;
    }
    return LineInk{spacing::blank_runs(blank), std::move(heights), std::move(marked)};
}

// Whether a line shows light text on a darker ground: its background (the
// commonest grey) is darker than its ink (what stands out from it by two
// fifths of the line's contrast). The recogniser reads dark text on light,
// so such a line is inverted, whether or not the pipeline's test over the
// whole image caught it (a box reaching past a dark panel's edge fails
// that test).
bool light_on_dark(const cv::Mat& line) {
    std::array<int, 256> histogram{};
    for (int y = 0; y < line.rows; ++y) {
        const std::uint8_t* row = line.ptr<std::uint8_t>(y);
        for (int x = 0; x < line.cols; ++x) ++histogram[row[x]];
    }
    const int background =
        static_cast<int>(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
    int lo = 0, hi = 255;
    while (lo < 255 && histogram[static_cast<std::size_t>(lo)] == 0) ++lo;
    while (hi > 0 && histogram[static_cast<std::size_t>(hi)] == 0) --hi;
    const int solid = std::max(24, (hi - lo) * 2 / 5);
    std::int64_t darker = 0, lighter = 0;
    for (int g = 0; g < 256; ++g) {
        if (g <= background - solid) darker += histogram[static_cast<std::size_t>(g)];
        if (g >= background + solid) lighter += histogram[static_cast<std::size_t>(g)];
    }
    return lighter > darker;
}

struct Piece {
    std::size_t line = 0;
    int x0 = 0;  // in the line image
    int x1 = 0;
    int width() const { return x1 - x0; }
};

// A strip of packed pieces: where each piece sits, and what the recogniser
// made of every output step (its best class, that class's score and the
// space's), which is all the decoding reads.
struct Slot {
    std::size_t piece;
    int at;
};
struct Step {
    int best = 0;
    float score = 0;
    float space = 0;
};
struct Strip {
    std::vector<Slot> slots;
    std::vector<Step> steps;
    bool bad_shape = false;
    int used = 0;
};

// Where the next piece would start in a strip: on an output step, a gap
// after the piece before, so its characters fall on the same steps, and get
// the same boxes, as alone.
int next_slot(const Strip& strip) {
    if (strip.slots.empty()) return 0;
    return (strip.used + k_strip_gap + k_column_pixels - 1) / k_column_pixels * k_column_pixels;
}

// Packs pieces into strips in reading order, each into the first strip
// with room for it; or each alone. Filling only the last strip left a
// strip a quarter empty on average (65 strips for the 80 pieces of a
// 1080p screen, 52 so), and the recogniser, which attends across its whole
// strip, was unsure of more of the lines followed by a long blank tail: a
// third of them were read twice, against a tenth now. (Packing the widest
// first took as few strips, but the neighbours out of reading order cost
// words in the receipts and in 32 px prose, whatever the gap.)
std::vector<Strip> pack_strips(const std::vector<Piece>& pieces, bool share) {
    std::vector<Strip> strips;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        const int w = pieces[p].width();
        Strip* home = nullptr;
        if (share)
            for (Strip& s : strips)
                if (next_slot(s) + w <= k_strip_width) {
                    home = &s;
                    break;
                }
        if (!home) home = &strips.emplace_back();
        home->slots.push_back({p, next_slot(*home)});
        home->used = home->slots.back().at + w;
    }
    return strips;
}

// The strip's picture: its pieces, each gap filled half with the last
// column of the piece before and half with the first of the piece after,
// so no edge shows between them, and the rest with the last column.
void draw_strip(const Strip& strip, const std::vector<Piece>& pieces, const std::vector<LineImage>& images,
                cv::Mat& out) {
    out.create(k_line_height, k_strip_width, CV_8UC1);
    int used = 0;
    for (std::size_t k = 0; k < strip.slots.size(); ++k) {
        const Slot& slot = strip.slots[k];
        const Piece& pc = pieces[slot.piece];
        const int w = pc.width();
        const cv::Mat& src = images[pc.line].grey;
        src(cv::Rect(pc.x0, 0, w, k_line_height)).copyTo(out(cv::Rect(slot.at, 0, w, k_line_height)));
        if (k > 0) {
            const Piece& prev = pieces[strip.slots[k - 1].piece];
            const cv::Mat& ps = images[prev.line].grey;
            const int mid = used + k_strip_gap / 2;
            for (int x = used; x < slot.at; ++x) (x < mid ? ps.col(prev.x1 - 1) : src.col(pc.x0)).copyTo(out.col(x));
        }
        used = slot.at + w;
    }
    const Piece& last = pieces[strip.slots.back().piece];
    for (int x = used; x < k_strip_width; ++x) images[last.line].grey.col(last.x1 - 1).copyTo(out.col(x));
}

// The best class of each output step with its probability and the
// space's, from the softmax's output or from logits before their bias. The
// softmax's sum leaves out classes more than 20 below the best logit: each
// adds under 2e-9 of the best class's weight.
void read_steps(const cv::Mat& out, const std::vector<float>* bias, std::vector<Step>& steps) {
    const int count = out.size[1], classes = out.size[2];
    steps.resize(static_cast<std::size_t>(count));
    std::vector<float> logits(static_cast<std::size_t>(classes));
    for (int t = 0; t < count; ++t) {
        const float* row = out.ptr<float>(0, t);
        Step& step = steps[static_cast<std::size_t>(t)];
        if (!bias) {
            step.best = static_cast<int>(std::max_element(row, row + classes) - row);
            step.score = row[step.best];
            step.space = row[classes - 1];
            continue;
        }
        const float* b = bias->data();
        for (int c = 0; c < classes; ++c) logits[static_cast<std::size_t>(c)] = row[c] + b[c];
        const auto best = std::max_element(logits.begin(), logits.end());
        const float top = *best;
        double sum = 0;
        for (const float l : logits)
            if (l > top - 20.0f) sum += std::exp(static_cast<double>(l - top));
        step.best = static_cast<int>(best - logits.begin());
        step.score = static_cast<float>(1.0 / sum);
        step.space = static_cast<float>(std::exp(static_cast<double>(logits.back() - top)) / sum);
    }
}

// The box in the image's pixels of the line image's columns [u0, u1), all
// its rows.
RecognisedChar columns_box(const LineImage& li, float u0, float u1) {
    float l = 1e30f, tp = 1e30f, r = -1e30f, b = -1e30f;
    for (float u : {u0, u1})
        for (float v : {0.0f, static_cast<float>(k_line_height)}) {
            const float x = li.origin[0] + u * li.along[0] + v * li.across[0];
            const float y = li.origin[1] + u * li.along[1] + v * li.across[1];
            l = std::min(l, x);
            tp = std::min(tp, y);
            r = std::max(r, x);
            b = std::max(b, y);
        }
    return {0, saturate_floor<std::int32_t>(l), saturate_floor<std::int32_t>(tp), saturate_ceil<std::int32_t>(r),
            saturate_ceil<std::int32_t>(b)};
}

// Each character's columns: the run of inked columns its peak falls in
// (or the nearest), shared evenly among the characters read in it when
// glyphs touch or a ligature stands for several. The steps a character's
// run covers shift by one with what else shares the strip (8 line pixels,
// several image pixels), while its peak stays on its glyph and the ink
// does not move, so a character keeps its box however it is packed. A line
// without ink keeps its steps' boxes.
void fit_to_ink(std::vector<RecognisedChar>& cs, const std::vector<float>& peaks, const LineInk& ink,
                const LineImage& li) {
    std::vector<std::pair<int, int>> blobs;
    const int cols = static_cast<int>(ink.marked.size());
    for (int x = 0; x < cols;) {
        if (!ink.marked[static_cast<std::size_t>(x)]) {
            ++x;
            continue;
        }
        int end = x;
        while (end < cols && ink.marked[static_cast<std::size_t>(end)]) ++end;
        blobs.emplace_back(x, end);
        x = end;
    }
    if (blobs.empty()) return;
    // A peak over a run of ink is that run's; a peak between two runs goes
    // where the characters' widths come out nearer the line's usual width
    // (a run with one character of its own).
    std::vector<std::vector<std::size_t>> held(blobs.size());
    std::vector<std::size_t> between;
    std::size_t n = 0;
    for (std::size_t k = 0; k < cs.size(); ++k) {
        if (cs[k].ch == U' ') continue;
        const float at = peaks[k];
        while (n + 1 < blobs.size() && static_cast<float>(blobs[n].second) <= at) ++n;
        const bool over = at >= static_cast<float>(blobs[n].first) && at < static_cast<float>(blobs[n].second);
        const bool before_first = n == 0 && at < static_cast<float>(blobs[0].first);
        const bool after_last = n + 1 == blobs.size() && at >= static_cast<float>(blobs[n].second);
        if (over || before_first || after_last) {
            held[n].push_back(k);
        } else {
            held[n].push_back(k);  // provisionally the run after the peak
            between.push_back(k);
        }
    }
    std::vector<float> singles;
    for (std::size_t m = 0; m < blobs.size(); ++m)
        if (held[m].size() == 1) singles.push_back(static_cast<float>(blobs[m].second - blobs[m].first));
    if (!singles.empty() && !between.empty()) {
        std::nth_element(singles.begin(), singles.begin() + static_cast<std::ptrdiff_t>(singles.size() / 2), singles.end());
        const float usual = singles[singles.size() / 2];
        auto misfit = [&](std::size_t m, std::size_t count) {
            return count == 0 ? 0.0f
                              : std::abs(static_cast<float>(blobs[m].second - blobs[m].first) / static_cast<float>(count) - usual);
        };
        for (const std::size_t k : between) {
            std::size_t m = 0;
            while (std::find(held[m].begin(), held[m].end(), k) == held[m].end()) ++m;
            if (m == 0 || held[m].front() != k) continue;
            const float stay = misfit(m - 1, held[m - 1].size()) + misfit(m, held[m].size());
            const float move = misfit(m - 1, held[m - 1].size() + 1) + misfit(m, held[m].size() - 1);
            if (move < stay) {
                held[m - 1].push_back(k);
                held[m].erase(held[m].begin());
            }
        }
    }
    // A small mark beside a glyph (a period, a comma) may have its peak over
    // the glyph: a run of ink nobody holds takes the nearer end character of
    // a neighbouring run that holds several.
    auto gap_to = [&](std::size_t k, std::size_t n) {
        const float at = peaks[k];
        return at < static_cast<float>(blobs[n].first) ? static_cast<float>(blobs[n].first) - at
                                                        : at - static_cast<float>(blobs[n].second);
    };
    for (std::size_t n = 0; n < blobs.size(); ++n) {
        if (!held[n].empty()) continue;
        const bool from_left = n > 0 && held[n - 1].size() > 1;
        const bool from_right = n + 1 < blobs.size() && held[n + 1].size() > 1;
        if (from_left && (!from_right || gap_to(held[n - 1].back(), n) <= gap_to(held[n + 1].front(), n))) {
            held[n].push_back(held[n - 1].back());
            held[n - 1].pop_back();
        } else if (from_right) {
            held[n].push_back(held[n + 1].front());
            held[n + 1].erase(held[n + 1].begin());
        }
    }
    for (std::size_t n = 0; n < blobs.size(); ++n) {
        const auto [x0, x1] = blobs[n];
        const auto count = static_cast<int>(held[n].size());
        for (int j = 0; j < count; ++j) {
            RecognisedChar& c = cs[held[n][static_cast<std::size_t>(j)]];
            const int u0 = x0 + (x1 - x0) * j / count;
            const int u1 = std::max(u0 + 1, x0 + (x1 - x0) * (j + 1) / count);
            const char32_t ch = c.ch;
            c = columns_box(li, static_cast<float>(u0), static_cast<float>(u1));
            c.ch = ch;
        }
    }
}

// What a strip's decoding gave one piece, in column order: the space
// probability of a blank step, or a character.
struct Event {
    bool blank = true;
    float space = 0;
    RecognisedChar ch;
    float score = 0;
    float centre = 0;  // the character's centre column in the line image
    // Where in the line image the recogniser saw the character: its steps'
    // centres weighed by their scores, finer than one step.
    float peak = 0;
};

// Greedy CTC decoding of one strip, each run of steps handed to the piece
// whose columns hold it. A character read in a gap belongs to no line: the
// recogniser sees only blank columns there.
void decode_strip(const Strip& strip, const std::vector<Piece>& pieces, const std::vector<LineImage>& images,
                  const std::vector<char32_t>& keys, int classes, std::vector<std::vector<Event>>& events) {
    const auto& slots = strip.slots;
    const int steps = static_cast<int>(strip.steps.size());
    auto slot_at = [&](int column) -> const Slot* {
        for (const Slot& s : slots)
            if (column >= s.at && column < s.at + pieces[s.piece].width()) return &s;
        return nullptr;
    };
    int t = 0;
    while (t < steps) {
        const int best = strip.steps[static_cast<std::size_t>(t)].best;
        int end = t + 1;
        float score = strip.steps[static_cast<std::size_t>(t)].score;
        double weight = score, moment = score * (t + 0.5);
        while (end < steps && strip.steps[static_cast<std::size_t>(end)].best == best) {
            const float sc = strip.steps[static_cast<std::size_t>(end)].score;
            score = std::max(score, sc);
            weight += sc;
            moment += sc * (end + 0.5);
            ++end;
        }
        if (best == 0) {
            for (int k = t; k < end; ++k)
                if (const Slot* s = slot_at(k * k_column_pixels + k_column_pixels / 2)) {
                    Event e;
                    e.space = strip.steps[static_cast<std::size_t>(k)].space;
                    events[s->piece].push_back(e);
                }
            t = end;
            continue;
        }
        const int c0 = t * k_column_pixels, c1 = end * k_column_pixels;
        const int centre = (c0 + c1) / 2;
        const int t0 = t;
        t = end;
        const Slot* s = slot_at(centre);
        if (!s) continue;
        const Piece& pc = pieces[s->piece];
        const LineImage& li = images[pc.line];
        const float u0 = static_cast<float>(std::max(c0 - s->at, 0) + pc.x0);
        const float u1 = static_cast<float>(std::min(c1 - s->at, pc.width()) + pc.x0);
        // The character list holds the ideographic space too, which the
        // recogniser now and then reads between groups of digits: a space
        // like any other, where words part.
        char32_t ch = best == classes - 1 ? U' ' : keys[static_cast<std::size_t>(best - 1)];
        if (ch == U'\u3000') ch = U' ';
        Event e;
        e.blank = false;
        e.ch = columns_box(li, u0, u1);
        e.ch.ch = ch;
        e.score = score;
        e.centre = static_cast<float>(centre - s->at + pc.x0);
        const double peak = weight > 0 ? moment / weight : 0.5 * (t0 + end);
        e.peak = static_cast<float>(peak * k_column_pixels - s->at + pc.x0);
        events[s->piece].push_back(e);
    }
}

}  // namespace

Result<std::vector<RecognisedLine>> DnnTextEngine::recognize_lines(const PreparedInput& input,
                                                                   const std::vector<RectLine>& lines) const {
    const Planes& p = planes_of(input);
    // Lines and strips are independent: each is made, and each strip read,
    // on the worker pool; the decoding then runs per line over its pieces
    // in order, so the result is the one a single thread gives.
    // Each line is read as boxed and, when the recogniser is unsure of it
    // and its glyphs fill little of the rows, again closer (image N + i),
    // and the surer reading is kept.
    const std::size_t count = lines.size();
    std::vector<LineImage> images(2 * count);
    std::vector<std::vector<std::pair<int, int>>> cuts(2 * count);
    tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) {
        images[i] = straighten(p.grey, lines[i]);
        if (light_on_dark(images[i].grey)) images[i].grey = 255 - images[i].grey;
        cuts[i] = cut_long_line(images[i].grey);
    });
    std::vector<Piece> pieces;
    std::vector<std::vector<std::size_t>> pieces_of(2 * count);
    std::vector<std::vector<Event>> events;
    const int classes = static_cast<int>(m_keys.size()) + 2;
    // Reads the pieces from `first` on, into their events.
    auto read_pieces = [&](std::size_t first) {
        const std::vector<Piece> part(pieces.begin() + static_cast<std::ptrdiff_t>(first), pieces.end());
        std::vector<Strip> strips = pack_strips(part, m_packing == Packing::SharedStrips);
        tbb::parallel_for(std::size_t{0}, strips.size(), [&](std::size_t n) {
            Strip& strip = strips[n];
            cv::Mat picture;
            draw_strip(strip, part, images, picture);
            cv::Mat blob(std::vector<int>{1, 3, k_line_height, k_strip_width}, CV_32F);
            for (int y = 0; y < k_line_height; ++y) {
                const std::uint8_t* src = picture.ptr<std::uint8_t>(y);
                float* dst = blob.ptr<float>(0, 0, y);
                for (int x = 0; x < k_strip_width; ++x) dst[x] = src[x] / 127.5f - 1.0f;
                std::copy_n(dst, k_strip_width, blob.ptr<float>(0, 1, y));
                std::copy_n(dst, k_strip_width, blob.ptr<float>(0, 2, y));
            }
            auto lease = m_recogniser.acquire();
            lease.net().setInput(blob);
            const cv::Mat out = m_head ? lease.net().forward(m_head->logits) : lease.net().forward();
            if (out.dims != 3 || out.size[2] != classes) {
                strip.bad_shape = true;
                return;
            }
            read_steps(out, m_head ? &m_head->bias : nullptr, strip.steps);
        });
        std::vector<std::vector<Event>> read(part.size());
        for (const Strip& strip : strips) {
            if (strip.bad_shape) return false;
            decode_strip(strip, part, images, m_keys, classes, read);
        }
        for (auto& e : read) events.push_back(std::move(e));
        return true;
    };
    for (std::size_t i = 0; i < count; ++i)
        for (auto [x0, x1] : cuts[i]) {
            pieces_of[i].push_back(pieces.size());
            pieces.push_back({i, x0, x1});
        }
    if (!read_pieces(0)) return fail("the recognition model gave an output of an unexpected shape");

    struct Reading {
        RecognisedLine line;
        float score = -1;
    };
    // A line read closer keeps the boxes its characters have in the line as
    // boxed: its peaks are carried over to that image's columns, so a box
    // does not hang on which reading was the surer.
    auto read_line = [&](std::size_t i, std::size_t boxed) {
        Reading out;
        // Each character's mark for the spacing rule carries the highest
        // space probability of the blank steps since the character before.
        std::vector<RecognisedChar> cs;
        std::vector<spacing::Mark> ms;
        std::vector<float> peaks;
        float score_sum = 0, space_probability = 0;
        for (const std::size_t piece : pieces_of[i])
            for (const Event& e : events[piece]) {
                if (e.blank) {
                    space_probability = std::max(space_probability, e.space);
                    continue;
                }
                ms.push_back({e.centre, space_probability});
                if (e.ch.ch != U' ') space_probability = 0;
                cs.push_back(e.ch);
                peaks.push_back(e.peak);
                score_sum += e.score;
            }
        if (cs.empty()) return out;
        out.score = score_sum / static_cast<float>(cs.size());
        if (out.score < k_drop_score) return out;
        const LineInk ink = line_ink(images[i].grey);
        if (boxed == i) {
            fit_to_ink(cs, peaks, ink, images[i]);
        } else {
            const float scale = std::hypot(images[i].along[0], images[i].along[1]) /
                                std::hypot(images[boxed].along[0], images[boxed].along[1]);
            for (float& peak : peaks) peak *= scale;
            fit_to_ink(cs, peaks, line_ink(images[boxed].grey), images[boxed]);
        }
        auto letters = [&](std::size_t k) { return cs[k].ch != U' ' && cs[k - 1].ch != U' '; };
        std::vector<float> gaps;
        for (std::size_t k = 1; k < cs.size(); ++k)
            if (letters(k)) gaps.push_back(spacing::widest_gap(ink.runs, ms[k - 1], ms[k]));
        const spacing::LineMetrics metrics = spacing::line_metrics(ink.heights, gaps);
        auto& line = out.line.emplace();
        line.reserve(cs.size());
        std::vector<std::uint8_t> pairs(cs.size(), 0);
        for (std::size_t k = 1; k < cs.size(); ++k) pairs[k] = letters(k);
        const auto breaks = spacing::word_breaks(ink.runs, metrics, ms, pairs);
        for (std::size_t k = 0; k < cs.size(); ++k) {
            if (breaks[k]) line.push_back({U' ', 0, 0, 0, 0});
            line.push_back(cs[k]);
        }
        mend_lookalikes(line);
        return out;
    };
    std::vector<Reading> readings(count);
    tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) { readings[i] = read_line(i, i); });
    std::vector<std::uint8_t> second(count, 0);
    tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) {
        if (readings[i].score >= k_sure_score) return;
        auto near = closer(p.grey, images[i]);
        if (!near) return;
        images[count + i] = std::move(*near);
        if (light_on_dark(images[count + i].grey)) images[count + i].grey = 255 - images[count + i].grey;
        cuts[count + i] = cut_long_line(images[count + i].grey);
        second[i] = 1;
    });
    const std::size_t first_again = pieces.size();
    for (std::size_t i = 0; i < count; ++i)
        if (second[i])
            for (auto [x0, x1] : cuts[count + i]) {
                pieces_of[count + i].push_back(pieces.size());
                pieces.push_back({count + i, x0, x1});
            }
    if (pieces.size() > first_again && !read_pieces(first_again))
        return fail("the recognition model gave an output of an unexpected shape");
    std::vector<RecognisedLine> result(count);
    tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) {
        Reading& r = readings[i];
        if (second[i]) {
            Reading near = read_line(count + i, i);
            if (near.score > r.score) r = std::move(near);
        }
        result[i] = std::move(r.line);
    });
    return result;
}

}  // namespace qy::ocr
