/*
 * Lays images out on pages and serialises them as a complete PDF held in memory. Each image first
 * becomes one or more slices, a range of rows with its page size and position, and only then are
 * objects written, because the object numbers depend on the total slice count. The writer appends
 * objects to one buffer and notes where each begins; its closing step turns those offsets into the
 * cross-reference table. Pixels are stored as deflated RGB, with alpha in a separate mask where a
 * slice needs one.
 */
#include "core/formats/pdf.hpp"

#include "core/basics/numeric.hpp"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace qy::core::export_ {

namespace {

// One future page: rows [top, top + rows) of an input image.
struct Slice {
    // Points into the caller's span, so the images must outlive the slice list.
    const RgbaImage* image = nullptr;
    std::uint32_t top = 0;
    std::uint32_t rows = 0;
    // Sizes and positions are in points; x and y give the lower-left corner of the drawing, since
    // PDF's y axis runs upwards.
    float page_w = 0, page_h = 0;
    float draw_w = 0, draw_h = 0;
    float x = 0, y = 0;
};

// Plain decimals, the shortest that read back as the same float, whole
// values without a fraction and never an exponent.
std::string number(float v) {
    // Also turns negative zero into a plain 0, and keeps inf and nan, which PDF has no syntax for,
    // out of the file.
    if (v == 0.0f || !std::isfinite(v)) return "0";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

std::vector<std::uint8_t> deflate(const std::vector<std::uint8_t>& in) {
    // In the compress2 call, size goes in as the buffer's capacity and comes back as the number of
    // bytes written, which the final resize trims to.
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    std::vector<std::uint8_t> out(size);
    if (compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), 6) != Z_OK) {
        QY_ASSERT(false && "zlib failed on a buffer of its own bound");
    }
    out.resize(size);
    return out;
}

class Writer {
public:
    // The four bytes above 127 in the second line mark the file as binary for tools that would
    // otherwise treat it as text. Since the header comes first, no object can start at offset 0,
    // which lets 0 mean "no object" in the offset table.
    Writer() { put("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"); }

    // Must run before any byte of the object is written, as the current buffer size is recorded as
    // its offset. Numbers may be skipped; the gaps stay 0.
    void begin(std::uint32_t num) {
        if (m_offsets.size() <= num) m_offsets.resize(num + 1, 0);
        m_offsets[num] = m_out.size();
        put(std::to_string(num));
        put(" 0 obj\n");
    }
    void object(std::uint32_t num, std::string_view dict) {
        begin(num);
        put(dict);
        put("\nendobj\n");
    }
    // `dict_rest` follows /Length inside the dictionary.
    void stream(std::uint32_t num, std::string_view dict_rest,
                const std::vector<std::uint8_t>& data) {
        begin(num);
        put("<< /Length ");
        put(std::to_string(data.size()));
        put(dict_rest);
        put(" >>\nstream\n");
        m_out.insert(m_out.end(), data.begin(), data.end());
        put("\nendstream\nendobj\n");
    }

    // Cross-reference table and trailer; numbers without an object become
    // free entries linked from entry 0.
    std::vector<std::uint8_t> finish(std::uint32_t highest) {
        // The argument must be at least the largest number written, because the resize would drop
        // entries beyond it.
        m_offsets.resize(highest + 1, 0);
        const std::size_t xref = m_out.size();
        put("xref\n0 ");
        put(std::to_string(highest + 1));
        put("\n");
        std::vector<std::uint32_t> free_list;
        for (std::uint32_t i = 1; i <= highest; ++i)
            if (m_offsets[i] == 0) free_list.push_back(i);
        // Finds the first free number above the given one, or 0 at the end of the chain. If only 5
        // is free, entry 0 points to 5 and entry 5 points back to 0.
        auto next_free = [&](std::uint32_t after) -> std::uint32_t {
            auto it = std::upper_bound(free_list.begin(), free_list.end(), after);
            return it == free_list.end() ? 0 : *it;
        };
        char line[32];
        // Each table line has to be exactly 20 bytes, so the space before the newline is part of
        // the format. Readers find an entry by multiplying its number by 20.
        std::snprintf(line, sizeof line, "%010u 65535 f \n", next_free(0));
        put(line);
        for (std::uint32_t i = 1; i <= highest; ++i) {
            if (m_offsets[i] == 0)
                std::snprintf(line, sizeof line, "%010u 00000 f \n", next_free(i));
            else
                std::snprintf(line, sizeof line, "%010llu 00000 n \n",
                              static_cast<unsigned long long>(m_offsets[i]));
            put(line);
        }
        put("trailer\n<< /Size ");
        put(std::to_string(highest + 1));
        put(" /Root 1 0 R >>\nstartxref\n");
        put(std::to_string(xref));
        put("\n%%EOF\n");
        // Moves the buffer out, so the writer cannot be used again afterwards.
        return std::move(m_out);
    }

private:
    void put(std::string_view s) { m_out.insert(m_out.end(), s.begin(), s.end()); }

    std::vector<std::uint8_t> m_out;
    std::vector<std::size_t> m_offsets;
};

// Measures how far a row strays from its own first pixel: the largest channel difference, alpha
// included, summed over every second column. A row of one flat colour scores 0 whatever that
// colour is.
std::uint64_t row_busyness(const RgbaImage& image, std::uint32_t y) {
    const std::uint8_t* row = image.row(y);
    std::uint64_t sum = 0;
    for (std::uint32_t x = 0; x < image.width(); x += 2) {
        const std::uint8_t* p = row + std::size_t{x} * 4;
        int worst = 0;
        for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int{p[c]} - int{row[c]}));
        sum += static_cast<std::uint64_t>(worst);
    }
    return sum;
}

void paper_size(PdfPage page, float& w, float& h) {
    if (page == PdfPage::Letter) {
        w = 612, h = 792;
        return;
    }
    w = 595, h = 842;
}

}  // namespace

std::vector<std::uint32_t> page_breaks(const RgbaImage& image, std::uint32_t rows) {
    std::vector<std::uint32_t> breaks{0};
    if (image.width() == 0 || image.height() == 0) return breaks;
    const std::uint64_t r = std::max<std::uint32_t>(rows, 1);
    const std::uint64_t m = std::max<std::uint64_t>(r / 6, 1);
    const std::uint64_t h = image.height();
    std::uint64_t last = 0;
    for (std::uint64_t target = last + r; target < h; target = last + r) {
        // With 60 rows a page, m is 10 and the first search covers rows 50 to 60. The lower bound
        // of last + 1 makes each cut advance, so the loop ends even for tiny pages.
        const std::uint64_t lo = std::max<std::uint64_t>(target > m ? target - m : 0, last + 1);
        std::uint64_t best = target;
        std::uint64_t best_score = row_busyness(image, static_cast<std::uint32_t>(target));
        for (std::uint64_t y = target; y-- > lo;) {
            const std::uint64_t score = row_busyness(image, static_cast<std::uint32_t>(y));
            // The scan runs upwards from the target, and the strict comparison keeps the row met
            // first, so an evenly quiet stretch is cut as late as possible and pages stay full.
            if (score < best_score) best = y, best_score = score;
        }
        breaks.push_back(static_cast<std::uint32_t>(best));
        // The next target is measured from the chosen cut, not the planned one, so no page gets
        // more than r rows.
        last = best;
    }
    breaks.push_back(image.height());
    return breaks;
}

std::vector<std::uint8_t> pdf_bytes(std::span<const RgbaImage> images, PdfPage page) {
    std::vector<Slice> slices;
    for (const RgbaImage& img : images) {
        const std::uint32_t w = img.width(), h = img.height();
        if (page == PdfPage::FitImage) {
            Slice s;
            s.image = &img;
            s.rows = h;
            // 0.75 pt a pixel equals 96 pixels an inch: 800 × 600 pixels make a page of 600 × 450
            // pt.
            s.page_w = s.draw_w = static_cast<float>(w) * 0.75f;
            s.page_h = s.draw_h = static_cast<float>(h) * 0.75f;
            slices.push_back(s);
            continue;
        }
        float pw = 0, ph = 0;
        paper_size(page, pw, ph);
        // The 72 is two margins of 36 pt. Wide images shrink to fit, and narrow ones are never
        // enlarged past 0.75. On Letter, a width of 1440 gives 540 / 1440 = 0.375, and so 720 /
        // 0.375 = 1920 rows a page.
        const float scale = std::min((pw - 72.0f) / static_cast<float>(w), 0.75f);
        const std::uint32_t rows =
            std::max<std::uint32_t>(saturate_floor<std::uint32_t>((ph - 72.0f) / scale), 1);
        const std::vector<std::uint32_t> breaks = page_breaks(img, rows);
        // An image with no pixels yields the single break 0, so this loop adds no slice for it.
        for (std::size_t i = 0; i + 1 < breaks.size(); ++i) {
            Slice s;
            s.image = &img;
            s.top = std::min(h, breaks[i]);
            s.rows = std::min(h - s.top, breaks[i + 1] - breaks[i]);
            s.page_w = pw, s.page_h = ph;
            s.draw_w = static_cast<float>(w) * scale;
            s.draw_h = static_cast<float>(s.rows) * scale;
            s.x = (pw - s.draw_w) * 0.5f;
            // Hangs the slice from the top margin, so a short last page starts at the top: on
            // Letter a drawing 300 pt high gets y = 792 - 36 - 300 = 456.
            s.y = ph - 36.0f - s.draw_h;
            slices.push_back(s);
        }
    }

    const auto n = static_cast<std::uint32_t>(slices.size());
    // Pages take numbers 3 to n + 2, then each slice owns three: image, mask, content. With n = 2
    // the pages are 3 and 4, and the slices use 5 to 7 and 8 to 10. The page objects refer ahead
    // to these numbers, so both loops must use the same formula.
    auto image_num = [n](std::uint32_t i) { return n + 3 + 3 * i; };
    Writer pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (i) kids += ' ';
        kids += std::to_string(3 + i) + " 0 R";
    }
    pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
    for (std::uint32_t i = 0; i < n; ++i) {
        const Slice& s = slices[i];
        pdf.object(3 + i, "<< /Type /Page /MediaBox [0 0 " + number(s.page_w) + " " +
                              number(s.page_h) + "] /Parent 2 0 R /Contents " +
                              std::to_string(image_num(i) + 2) +
                              " 0 R /Resources << /XObject << /Im1 " +
                              std::to_string(image_num(i)) + " 0 R >> >> >>");
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        const Slice& s = slices[i];
        const std::uint32_t w = s.image->width();
        const std::size_t count = std::size_t{w} * s.rows;
        std::vector<std::uint8_t> rgb(count * 3), alpha(count);
        bool translucent = false;
        for (std::uint32_t y = 0; y < s.rows; ++y) {
            const std::uint8_t* src = s.image->row(s.top + y);
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::size_t k = std::size_t{y} * w + x;
                rgb[k * 3 + 0] = src[x * 4 + 0];
                rgb[k * 3 + 1] = src[x * 4 + 1];
                rgb[k * 3 + 2] = src[x * 4 + 2];
                alpha[k] = src[x * 4 + 3];
                translucent = translucent || alpha[k] != 255;
            }
        }
        const std::string size =
            " /Width " + std::to_string(w) + " /Height " + std::to_string(s.rows);
        std::string dict = " /Type /XObject /Subtype /Image /Filter /FlateDecode" + size +
                           " /ColorSpace /DeviceRGB /BitsPerComponent 8";
        // An opaque slice leaves its mask number unused, and it ends up as a free entry in the
        // table.
        if (translucent) dict += " /SMask " + std::to_string(image_num(i) + 1) + " 0 R";
        pdf.stream(image_num(i), dict, deflate(rgb));
        rgb = {};
        if (translucent)
            pdf.stream(image_num(i) + 1,
                       " /Type /XObject /Subtype /Image /Filter /FlateDecode" + size +
                           " /ColorSpace /DeviceGray /BitsPerComponent 8",
                       deflate(alpha));
        // PDF draws an image into a unit square, so the matrix scales that square to the drawing
        // size and moves it to x, y. The name Im1 must match the page's resource dictionary; q and
        // Q keep the matrix local.
        const std::string content = "q\n" + number(s.draw_w) + " 0 0 " + number(s.draw_h) + " " +
                                    number(s.x) + " " + number(s.y) + " cm\n/Im1 Do\nQ";
        pdf.stream(image_num(i) + 2, "", std::vector<std::uint8_t>(content.begin(), content.end()));
    }
    // Without slices only objects 1 and 2 exist, and n - 1 would wrap around.
    return pdf.finish(n == 0 ? 2 : image_num(n - 1) + 2);
}

}  // namespace qy::core::export_
