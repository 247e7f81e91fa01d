/*
 * Turns JPEG, GIF and BMP bytes held in memory into frame buffers of opaque pixels. DecodePicture
 * passes the bytes to the decoder of the given format; each decoder checks the dimensions against
 * the caller's pixel limit before it allocates the output, and reports failure through Fail, which
 * also empties that output. JPEG runs on libjpeg with a jump out of its error handler, GIF on
 * giflib with a callback that reads from memory, and BMP is parsed here field by field. Success
 * leaves the error text as it was, so the caller clears it beforehand.
 */
#include "desk/map/picture_readers.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <gif_lib.h>
#include <jpeglib.h>
#include <jerror.h>

#include "platform/bytes.h"

namespace deskmap {

namespace {

// The range tests come first: with both sides below 2^31 the product stays below 2^62 and cannot
// wrap. A picture of exactly maxPixels passes.
bool SizeAllowed(int64_t w, int64_t h, uint64_t maxPixels) {
    return w > 0 && h > 0 && w <= 0x7FFFFFFF && h <= 0x7FFFFFFF &&
           static_cast<uint64_t>(w) * static_cast<uint64_t>(h) <= maxPixels;
}

// Returns false so that a decoder can release a half-filled picture, set the text and leave in one
// statement.
bool Fail(FrameBuffer& out, std::string& error, std::string why) {
    out = FrameBuffer{};
    error = std::move(why);
    return false;
}

// ---- JPEG ----------------------------------------------------------------

// libjpeg's own error handler ends the process; this one jumps back to the
// decoder, which then releases everything and reports the failure.
struct JpegError {
    // Must stay the first member: libjpeg holds a pointer to it, and the handlers cast that
    // pointer back to JpegError.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that this handler does not return. The message is formatted before the jump
// because DecodeJpeg reads it afterwards.
[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    err->mgr.format_message(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// libjpeg passes a negative level for warnings about damaged data and zero or more for trace
// messages, which are dropped here.
void JpegEmitMessage(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    // A picture that ends early would be padded with grey: treat it as
    // broken.  Other warnings are kept quiet.
    if (level < 0 && err->mgr.msg_code == JWRN_JPEG_EOF) {
        std::snprintf(err->message, sizeof err->message, "the picture ends early");
        std::longjmp(err->jump, 1);
    }
}

// Replaces the library's default, which prints to stderr.
void JpegOutputMessage(j_common_ptr) {}

// Everything touched after setjmp lives behind a pointer, so nothing is
// left indeterminate by the jump.
struct JpegJob {
    std::string_view bytes;
    uint64_t maxPixels = 0;
    FrameBuffer* out = nullptr;
    // Tells a refusal for size, which has no libjpeg message, from a failure that arrives by the
    // jump.
    bool tooLarge = false;
};

// The library calls that may jump are made in this function, so the frame that called setjmp is
// still active when they do. Cleanup is left to DecodeJpeg, which destroys the decompressor on
// either result.
bool RunJpeg(JpegJob* job, jpeg_decompress_struct* cinfo, JpegError* err) {
    // Set before jpeg_create_decompress, since creating the object can already raise an error.
    if (setjmp(err->jump)) return false;
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char*>(job->bytes.data()),
                 static_cast<unsigned long>(job->bytes.size()));
    jpeg_read_header(cinfo, TRUE);
    // The header alone gives the size, so an oversized picture is turned away before decompression
    // starts.
    if (!SizeAllowed(cinfo->image_width, cinfo->image_height, job->maxPixels)) {
        job->tooLarge = true;
        return false;
    }
    // Must come after jpeg_read_header, which sets a default colour space, and before
    // jpeg_start_decompress, which acts on the choice.
    cinfo->out_color_space = JCS_EXT_BGRX;  // 0x??RRGGBB in a little-endian word
    cinfo->mem->max_memory_to_use = 512L * 1024 * 1024;
    jpeg_start_decompress(cinfo);
    // Rows are written straight into 32-bit pixels, so anything but four bytes per pixel would not
    // match the buffer's row length.
    if (cinfo->output_components != 4 ||
        !SizeAllowed(cinfo->output_width, cinfo->output_height, job->maxPixels)) {
        job->tooLarge = true;
        return false;
    }
    job->out->Reset(static_cast<int>(cinfo->output_width), static_cast<int>(cinfo->output_height), kWhitePixel);
    while (cinfo->output_scanline < cinfo->output_height) {
        // Rows arrive top to bottom and the buffer has no padding between them, so each one is
        // decoded in place without a copy.
        JSAMPROW row = reinterpret_cast<JSAMPROW>(&job->out->At(0, static_cast<int>(cinfo->output_scanline)));
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) {
            std::snprintf(err->message, sizeof err->message, "the picture ends early");
            return false;
        }
    }
    jpeg_finish_decompress(cinfo);
    // The library leaves the fourth byte of this format undefined; it is set here to keep pixels
    // in the 0xFFRRGGBB form.
    for (uint32_t& p : job->out->Pixels) p |= 0xFF000000u;
    return true;
}

// ---- GIF -----------------------------------------------------------------

struct GifInput {
    platform::ByteReader reader;
};

// Near the end of the data this returns fewer bytes than asked for, which giflib takes as a read
// error, so a cut-off file fails instead of being read past its end.
int GifRead(GifFileType* gif, GifByteType* buf, int n) {
    auto* in = static_cast<GifInput*>(gif->UserData);
    if (n <= 0) return 0;
    size_t take = std::min<size_t>(static_cast<size_t>(n), in->reader.remaining());
    in->reader.copy(buf, take);
    return static_cast<int>(take);
}

// Closes the file on every way out of DecodeGif; the handle is null when opening failed.
struct GifCloser {
    GifFileType* gif;
    ~GifCloser() {
        int e = 0;
        if (gif) DGifCloseFile(gif, &e);
    }
};

// ---- BMP -----------------------------------------------------------------

struct Mask {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
};

// Finds where a colour mask starts and how wide it is: 0x03E0 gives shift 5 and 5 bits. Zero
// returns early because the search for its lowest set bit would have nothing to stop at.
Mask MakeMask(uint32_t m) {
    Mask r;
    r.mask = m;
    if (!m) return r;
    while (!((m >> r.shift) & 1u)) ++r.shift;
    while (r.shift + r.bits < 32 && ((m >> (r.shift + r.bits)) & 1u)) ++r.bits;
    return r;
}

uint32_t Channel(uint32_t v, const Mask& m) {
    if (!m.mask || m.bits == 0) return 0;
    uint32_t x = (v & m.mask) >> m.shift;
    const uint32_t maxv = m.bits >= 32 ? 0xFFFFFFFFu : ((1u << m.bits) - 1u);
    // Scales to 0..255, rounding to nearest: for a 5-bit channel 16 becomes (4080 + 15) / 31 = 132
    // and 31 becomes 255. The product is taken in 64 bits because a wide mask would overflow 32.
    return static_cast<uint32_t>((static_cast<uint64_t>(x) * 255u + maxv / 2) / maxv);
}

}  // namespace

PictureFormat DetectPictureFormat(std::string_view b) {
    if (b.size() >= 3 && static_cast<uint8_t>(b[0]) == 0xFF && static_cast<uint8_t>(b[1]) == 0xD8 &&
        static_cast<uint8_t>(b[2]) == 0xFF)
        return PictureFormat::Jpeg;
    if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return PictureFormat::Gif;
    if (b.size() >= 2 && b.substr(0, 2) == "BM") return PictureFormat::Bmp;
    return PictureFormat::Unknown;
}

bool DecodeJpeg(std::string_view bytes, uint64_t maxPixels, FrameBuffer& out, std::string& error) {
    if (bytes.empty()) return Fail(out, error, "no picture data");
    jpeg_decompress_struct cinfo;
    JpegError err;
    // Zeroed so that jpeg_destroy_decompress finds null pointers if the jump comes before the
    // library has set anything up.
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&err, 0, sizeof err);
    // Installs the default handlers, so the three replacements must follow it.
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.mgr.emit_message = JpegEmitMessage;
    err.mgr.output_message = JpegOutputMessage;
    JpegJob job{bytes, maxPixels, &out, false};
    const bool ok = RunJpeg(&job, &cinfo, &err);
    jpeg_destroy_decompress(&cinfo);
    if (ok) return true;
    if (job.tooLarge) return Fail(out, error, "the picture is larger than allowed");
    return Fail(out, error, std::string("broken JPEG picture: ") + err.message);
}

bool DecodeGif(std::string_view bytes, uint64_t maxPixels, FrameBuffer& out, std::string& error) {
    GifInput in{platform::ByteReader(bytes)};
    int code = 0;
    GifCloser closer{DGifOpen(&in, GifRead, &code)};
    GifFileType* gif = closer.gif;
    if (!gif) return Fail(out, error, "broken GIF picture: no header");
    // No pixel index equals -1, so nothing is skipped until a control block names a transparent
    // colour.
    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return Fail(out, error, "broken GIF picture");
        if (type == TERMINATE_RECORD_TYPE) return Fail(out, error, "the GIF file holds no image");
        if (type == EXTENSION_RECORD_TYPE) {
            int ext = 0;
            GifByteType* data = nullptr;
            if (DGifGetExtension(gif, &ext, &data) == GIF_ERROR) return Fail(out, error, "broken GIF extension");
            // Only the first sub-block of a graphics control extension holds the fields. giflib
            // puts the sub-block's length in data[0], so the flags are at data[1] and the index at
            // data[4]. If several such blocks precede the image, the last one counts.
            bool first = true;
            while (data) {
                // Graphics control block: flags, delay (2), transparent index.
                if (first && ext == GRAPHICS_EXT_FUNC_CODE && data[0] >= 4) transparent = (data[1] & 1) ? data[4] : -1;
                first = false;
                // The remaining sub-blocks must be read through before the next record type can be
                // asked for.
                if (DGifGetExtensionNext(gif, &data) == GIF_ERROR) return Fail(out, error, "broken GIF extension");
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) return Fail(out, error, "broken GIF picture: unknown record");
        if (DGifGetImageDesc(gif) == GIF_ERROR) return Fail(out, error, "broken GIF image descriptor");
        const GifImageDesc& d = gif->Image;
        int64_t screenW = gif->SWidth, screenH = gif->SHeight;
        // A file without a usable screen size gets one that just holds the image: Left 10 and
        // Width 50 make it 60 wide.
        if (screenW <= 0 || screenH <= 0) {
            screenW = static_cast<int64_t>(d.Left) + d.Width;
            screenH = static_cast<int64_t>(d.Top) + d.Height;
        }
        if (!SizeAllowed(screenW, screenH, maxPixels) || !SizeAllowed(d.Width, d.Height, maxPixels))
            return Fail(out, error, "the picture is larger than allowed");
        // The image's own colour table takes precedence over the file's shared one.
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        if (!map || !map->Colors || map->ColorCount <= 0) return Fail(out, error, "the GIF image has no colours");
        // Starts white, so transparent pixels and any area the image does not cover stay white.
        out.Reset(static_cast<int>(screenW), static_cast<int>(screenH), kWhitePixel);
        std::vector<GifPixelType> line(static_cast<size_t>(d.Width));
        // Places one decoded line on the screen, dropping what falls outside, since the image
        // rectangle may reach past it. An index beyond the colour table is drawn black.
        auto putRow = [&](int y) {
            const int64_t sy = static_cast<int64_t>(d.Top) + y;
            if (sy < 0 || sy >= out.Height) return;
            for (int x = 0; x < d.Width; ++x) {
                const int64_t sx = static_cast<int64_t>(d.Left) + x;
                if (sx < 0 || sx >= out.Width) continue;
                const int idx = line[static_cast<size_t>(x)];
                if (idx == transparent) continue;
                uint32_t px = PixelRgb(0, 0, 0);
                if (idx < map->ColorCount) {
                    const GifColorType& c = map->Colors[idx];
                    px = PixelRgb(c.Red, c.Green, c.Blue);
                }
                out.At(static_cast<int>(sx), static_cast<int>(sy)) = px;
            }
        };
        if (d.Interlace) {
            // Interlaced lines arrive in four passes: for height 10 these are rows 0, 8, then 4,
            // then 2, 6, then 1, 3, 5, 7, 9. The loop variable is the real row, so each line lands
            // where it belongs.
            static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = start[pass]; y < d.Height; y += step[pass]) {
                    if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR)
                        return Fail(out, error, "the GIF image ends early");
                    putRow(y);
                }
        } else {
            for (int y = 0; y < d.Height; ++y) {
                if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR)
                    return Fail(out, error, "the GIF image ends early");
                putRow(y);
            }
        }
        return true;  // only the first image is shown
    }
}

bool DecodeBmp(std::string_view bytes, uint64_t maxPixels, FrameBuffer& out, std::string& error) {
    // Fields are read in groups and ok() is tested after each group, before any of its values is
    // used to size or place something.
    platform::ByteReader r(bytes);
    if (r.bytes(2) != "BM") return Fail(out, error, "not a BMP picture");
    // Skips the file size and two reserved words, up to the offset of the pixels.
    r.skip(8);
    const uint32_t offBits = r.u32();
    const uint32_t headerSize = r.u32();
    if (!r.ok()) return Fail(out, error, "the BMP header is cut short");
    int64_t width = 0, height = 0;
    uint32_t bpp = 0, compression = 0, colorsUsed = 0;
    size_t paletteEntry = 4;
    // The old 12-byte header has 16-bit dimensions and palette entries of three bytes instead of
    // four.
    if (headerSize == 12) {
        width = r.u16();
        height = r.i16();
        r.u16();
        bpp = r.u16();
        paletteEntry = 3;
    } else if (headerSize >= 40 && headerSize <= 124) {
        width = r.i32();
        height = r.i32();
        r.u16();
        bpp = r.u16();
        compression = r.u32();
        r.skip(12);
        colorsUsed = r.u32();
    } else {
        return Fail(out, error, "unknown BMP header");
    }
    if (!r.ok()) return Fail(out, error, "the BMP header is cut short");
    const bool topDown = height < 0;
    // Negative height marks rows stored from the top. In 64 bits even -2^31 can be negated, and
    // SizeAllowed then rejects the result as too large.
    if (topDown) height = -height;
    if (!SizeAllowed(width, height, maxPixels)) return Fail(out, error, "the picture is larger than allowed");

    Mask red, green, blue;
    size_t paletteAt = 14 + static_cast<size_t>(headerSize);
    if (compression == 3 && (bpp == 16 || bpp == 32)) {
        platform::ByteReader m(bytes);
        // The masks sit at byte 54 in either layout: right after a 40-byte header, or as fields
        // inside a longer one.
        m.seek(14 + 40);
        red = MakeMask(m.u32());
        green = MakeMask(m.u32());
        blue = MakeMask(m.u32());
        if (!m.ok()) return Fail(out, error, "the BMP colour masks are cut short");
        if (headerSize == 40) paletteAt += 12;
    } else if (compression != 0) {
        return Fail(out, error, "compressed BMP pictures are not supported");
    } else if (bpp == 16) {
        // Without masks, 16-bit pixels hold five bits per channel and the top bit is ignored.
        red = MakeMask(0x7C00);
        green = MakeMask(0x03E0);
        blue = MakeMask(0x001F);
    } else if (bpp == 32) {
        red = MakeMask(0x00FF0000);
        green = MakeMask(0x0000FF00);
        blue = MakeMask(0x000000FF);
    }
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return Fail(out, error, "unsupported BMP pixel depth");

    std::vector<uint32_t> palette;
    if (bpp <= 8) {
        const uint32_t maxColors = 1u << bpp;
        // Zero means a full table, and so does a number too big for the depth: 8 bits with 0 or
        // 300 colours used gives 256.
        const uint32_t count = (colorsUsed == 0 || colorsUsed > maxColors) ? maxColors : colorsUsed;
        platform::ByteReader p(bytes);
        p.seek(paletteAt);
        // A palette that is cut short keeps its complete entries; pixels that point past them come
        // out black.
        for (uint32_t i = 0; i < count && p.ok(); ++i) {
            const uint8_t b = p.u8(), g = p.u8(), rr = p.u8();
            if (paletteEntry == 4) p.u8();
            if (p.ok()) palette.push_back(PixelRgb(rr, g, b));
        }
        if (palette.empty()) return Fail(out, error, "the BMP palette is cut short");
    }

    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits need 15 bytes and take 16.
    const uint64_t stride = ((static_cast<uint64_t>(width) * bpp + 31) / 32) * 4;
    // The offset is tested first so that the subtraction cannot wrap. The row loop below does no
    // checks of its own and relies on this one.
    if (offBits > bytes.size() || stride * static_cast<uint64_t>(height) > bytes.size() - offBits)
        return Fail(out, error, "the BMP pixels are cut short");

    out.Reset(static_cast<int>(width), static_cast<int>(height), kWhitePixel);
    const auto* base = reinterpret_cast<const uint8_t*>(bytes.data()) + offBits;
    for (int64_t row = 0; row < height; ++row) {
        const uint8_t* src = base + row * stride;
        // Rows are normally stored bottom first, so in a picture 10 high stored row 0 becomes y =
        // 9.
        const int y = static_cast<int>(topDown ? row : height - 1 - row);
        for (int64_t x = 0; x < width; ++x) {
            uint32_t px = 0;
            if (bpp <= 8) {
                const uint64_t bit = static_cast<uint64_t>(x) * bpp;
                // The leftmost pixel is in the high bits: at 4 bits per pixel, x = 3 starts at bit
                // 12, which is byte 1 with shift 0, its low half.
                const uint32_t idx = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1u);
                px = idx < palette.size() ? palette[idx] : PixelRgb(0, 0, 0);
            } else if (bpp == 24) {
                const uint8_t* s = src + x * 3;
                px = PixelRgb(s[2], s[1], s[0]);
            } else {
                uint32_t v = 0;
                if (bpp == 16) {
                    v = static_cast<uint32_t>(src[x * 2]) | (static_cast<uint32_t>(src[x * 2 + 1]) << 8);
                } else {
                    // Copied bytewise because the pixel offset comes from the file and need not be
                    // aligned for a 32-bit read.
                    std::memcpy(&v, src + x * 4, 4);
                }
                px = PixelRgb(Channel(v, red), Channel(v, green), Channel(v, blue));
            }
            out.At(static_cast<int>(x), y) = px;
        }
    }
    return true;
}

bool DecodePicture(PictureFormat format, std::string_view bytes, uint64_t maxPixels, FrameBuffer& out,
                   std::string& error) {
    switch (format) {
        case PictureFormat::Jpeg: return DecodeJpeg(bytes, maxPixels, out, error);
        case PictureFormat::Gif: return DecodeGif(bytes, maxPixels, out, error);
        case PictureFormat::Bmp: return DecodeBmp(bytes, maxPixels, out, error);
        // Leaves the switch for the shared failure, which also empties the output picture.
        case PictureFormat::Unknown: break;
    }
    return Fail(out, error, "unknown picture format");
}

}  // namespace deskmap
