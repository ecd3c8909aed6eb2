// Single-frame GIF: our palette (core/gif_quantize) with giflib writing the
// LZW stream; and the first frame of a GIF file, drawn on its logical
// screen.

#include "core/formats/codecs.hpp"

#include "core/formats/gif_quantize.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace qy::core::export_ {

namespace {

// Output callback for giflib: appends to the Bytes that EGifOpen was given as user data. It
// returns the full count because giflib takes a shorter one as a failed write.
int gif_write(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

// Cursor over the input, shared by gif_read and decode_gif. pos stays at or below data.size(),
// since each read is cut to what is left; decode_gif also uses it to see how much input remains.
struct GifReadState {
    std::span<const std::uint8_t> data;
    std::size_t pos = 0;
};

// Hands giflib up to n bytes. Near the end it returns fewer, and 0 once the input is used up,
// which giflib reports as a read error, so a truncated file fails instead of reading past the
// span.
int gif_read(GifFileType* gif, GifByteType* buf, int n) {
    auto* s = static_cast<GifReadState*>(gif->UserData);
    const std::size_t take =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), s->data.size() - s->pos);
    if (take == 0) return 0;
    std::memcpy(buf, s->data.data() + s->pos, take);
    s->pos += take;
    return static_cast<int>(take);
}

// GifErrorString gives null for a code it does not know, and a std::string must not be built from
// null.
std::string gif_message(int code) {
    const char* m = GifErrorString(code);
    return m ? m : "GIF error";
}

struct MapDeleter {
    void operator()(ColorMapObject* m) const { GifFreeMapObject(m); }
};

}  // namespace

// The sides are checked first because GIF stores them in 16 bits. The frame is then written in
// file order: screen, optional transparency block, image descriptor, rows, and the trailer on
// closing.
Result<Bytes> encode_gif(const RgbaImage& image, int speed) {
    if (image.width() > 65535 || image.height() > 65535)
        return fail("GIF images are at most 65535 pixels on a side");
    const gif_quantize::IndexedFrame frame = gif_quantize::frame_from_rgba(image, speed);

    // giflib wants a power-of-two table of at least two entries.
    int table = 2;
    while (table < static_cast<int>(frame.palette.size())) table *= 2;
    // Slots past the palette stay black and no pixel refers to them: 5 colours give a table of 8
    // with 3 fillers. The palette holds at most 256 entries, so the table does too.
    std::vector<GifColorType> colors(static_cast<std::size_t>(table), GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < frame.palette.size(); ++i)
        colors[i] = GifColorType{frame.palette[i][0], frame.palette[i][1], frame.palette[i][2]};
    std::unique_ptr<ColorMapObject, MapDeleter> map(GifMakeMapObject(table, colors.data()));
    if (!map) return fail("out of memory");

    Bytes out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, gif_write, &err);
    if (!gif) return fail("{}", gif_message(err));
    // Ends the encoder exactly once, on success and on failure alike, because EGifCloseFile also
    // frees gif. An earlier error takes precedence; otherwise a failed close is reported, since
    // closing still writes the trailer.
    auto close = [&](bool ok) -> Result<void> {
        int close_err = 0;
        const int rc = EGifCloseFile(gif, &close_err);
        gif = nullptr;
        if (!ok) return fail("{}", gif_message(err));
        if (rc != GIF_OK) return fail("{}", gif_message(close_err));
        return qy::ok();
    };
    // Selects GIF89a, which the transparency extension needs. It has to come before the screen
    // descriptor, as that call writes the version header.
    EGifSetGifVersion(gif, true);
    bool good = EGifPutScreenDesc(gif, static_cast<int>(frame.width),
                                  static_cast<int>(frame.height), 8, 0, nullptr) == GIF_OK;
    // The graphics control block applies to the image that follows it, so it goes out before the
    // image descriptor.
    if (good && frame.transparent) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.UserInputFlag = false;
        gcb.DelayTime = 0;
        gcb.TransparentColor = *frame.transparent;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        good = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK;
    }
    good = good && EGifPutImageDesc(gif, 0, 0, static_cast<int>(frame.width),
                                    static_cast<int>(frame.height), false, map.get()) == GIF_OK;
    for (std::uint32_t y = 0; good && y < frame.height; ++y) {
        auto* line = const_cast<GifPixelType*>(frame.indices.data() + std::size_t{y} * frame.width);
        good = EGifPutLine(gif, line, static_cast<int>(frame.width)) == GIF_OK;
    }
    // The code is copied before close() runs, because closing frees the structure that holds it.
    if (!good) err = gif->Error;
    QY_TRY(close(good));
    return out;
}

// Walks the records up to the first image, remembering the transparent index on the way, then
// draws that image and returns. Later frames are not read.
Result<RgbaImage> decode_gif(std::span<const std::uint8_t> data) {
    GifReadState state{data, 0};
    int err = 0;
    GifFileType* gif = DGifOpen(&state, gif_read, &err);
    if (!gif) return fail("{}", gif_message(err));
    // Closes the decoder on every way out after a successful open, including the early error
    // returns.
    struct Closer {
        GifFileType* g;
        ~Closer() {
            int e = 0;
            DGifCloseFile(g, &e);
        }
    } closer{gif};

    // -1 equals no pixel index (0..255), so without a graphics control block nothing is treated as
    // transparent. If several blocks precede the image, the last one counts.
    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) != GIF_OK) return fail("{}", gif_message(gif->Error));
        if (type == TERMINATE_RECORD_TYPE) return fail("GIF file holds no image");
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) != GIF_OK)
                return fail("{}", gif_message(gif->Error));
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                GraphicsControlBlock gcb{};
                if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK)
                    transparent = gcb.TransparentColor;
            }
            // The remaining sub-blocks must be read through to the end, where ext becomes null;
            // only then is the stream at the next record.
            while (ext) {
                if (DGifGetExtensionNext(gif, &ext) != GIF_OK)
                    return fail("{}", gif_message(gif->Error));
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;

        if (DGifGetImageDesc(gif) != GIF_OK) return fail("{}", gif_message(gif->Error));
        const GifImageDesc& d = gif->Image;
        // The frame's own table takes precedence over the file's global one.
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        if (!map) return fail("GIF image has no colour table");
        if (d.Left < 0 || d.Top < 0 || d.Width <= 0 || d.Height <= 0)
            return fail("bad GIF image size");
        // The frame is drawn on the logical screen, grown when the frame
        // reaches beyond it.
        const std::uint64_t cw =
            std::max<std::uint64_t>(static_cast<std::uint64_t>(std::max(gif->SWidth, 0)),
                                    std::uint64_t(d.Left) + std::uint64_t(d.Width));
        // The same rule as for the width: a screen 100 high with a frame of height 50 at top 60
        // gives a canvas of 110 rows, so put_row stays inside the image.
        const std::uint64_t chh =
            std::max<std::uint64_t>(static_cast<std::uint64_t>(std::max(gif->SHeight, 0)),
                                    std::uint64_t(d.Top) + std::uint64_t(d.Height));
        QY_TRY(check_decoded_size(cw, chh));
        // Each LZW code of at least 3 bits gives at most 4096 pixels: data
        // too short for the canvas is refused before it is allocated.
        const std::uint64_t left = data.size() - std::min(state.pos, data.size());
        // With 1000 bytes left, 2666 codes of 4096 pixels plus the spare 4096 allow 10,924,032
        // pixels: 3000 × 3000 passes, 4000 × 4000 is refused.
        if (cw * chh > left * 8 / 3 * 4096 + 4096)
            return fail("GIF data too short for {} × {} pixels", cw, chh);
        RgbaImage image = QY_TRY(
            RgbaImage::create(static_cast<std::uint32_t>(cw), static_cast<std::uint32_t>(chh)));
        std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
        auto put_row = [&](int row) {
            std::uint8_t* dst =
                image.row(static_cast<std::uint32_t>(d.Top + row)) + std::size_t(d.Left) * 4;
            for (int x = 0; x < d.Width; ++x, dst += 4) {
                const int idx = line[static_cast<std::size_t>(x)];
                // Transparent pixels, and indices beyond the colour table, leave the canvas pixel
                // as it was created.
                if (idx == transparent || idx >= map->ColorCount) continue;
                const GifColorType& c = map->Colors[idx];
                dst[0] = c.Red, dst[1] = c.Green, dst[2] = c.Blue, dst[3] = 255;
            }
        };
        if (d.Interlace) {
            // Interlaced rows arrive in four passes. For a height of 10 the order is 0, 8, then 4,
            // then 2, 6, then 1, 3, 5, 7, 9.
            static constexpr int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass) {
                for (int row = start[pass]; row < d.Height; row += step[pass]) {
                    if (DGifGetLine(gif, line.data(), d.Width) != GIF_OK)
                        return fail("{}", gif_message(gif->Error));
                    put_row(row);
                }
            }
        } else {
            for (int row = 0; row < d.Height; ++row) {
                if (DGifGetLine(gif, line.data(), d.Width) != GIF_OK)
                    return fail("{}", gif_message(gif->Error));
                put_row(row);
            }
        }
        return image;
    }
}

}  // namespace qy::core::export_
