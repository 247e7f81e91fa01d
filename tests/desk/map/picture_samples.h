// Small pictures made in the test: encoded with libjpeg and giflib, and
// BMP files written byte by byte.
#pragma once

#include <gif_lib.h>
#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "desk/map/frame_buffer.h"
#include "platform/bytes.h"

namespace mapsamples {

using deskmap::FrameBuffer;
using deskmap::PixelRgb;

// A picture with a different colour in each quarter.
inline FrameBuffer Quarters(int w, int h) {
    FrameBuffer f;
    f.Reset(w, h, 0);
    const uint32_t c[4] = {PixelRgb(255, 0, 0), PixelRgb(0, 255, 0), PixelRgb(0, 0, 255), PixelRgb(255, 255, 255)};
    // The two comparisons add to an index from 0 to 3: red top left, green top right, blue bottom
    // left, white bottom right. Halves round down, so a 5 x 3 picture splits at x = 2 and y = 1.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f.At(x, y) = c[(x >= w / 2) + 2 * (y >= h / 2)];
    return f;
}

// Compresses f in memory, row by row, and returns the bytes. The standard error handler is used,
// which ends the process on a fatal libjpeg error.
inline std::string EncodeJpeg(const FrameBuffer& f, int quality = 95) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // Must be set before jpeg_create_compress, which already reports its errors through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates one and enlarges it as needed. mem and size are final
    // only after jpeg_finish_compress, and the buffer is then the caller's to free.
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = static_cast<JDIMENSION>(f.Width);
    c.image_height = static_cast<JDIMENSION>(f.Height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Picks its settings from in_color_space, so the input format has to be set first, and the
    // quality after it, or the defaults would overwrite it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(f.Width) * 3);
    for (int y = 0; y < f.Height; ++y) {
        for (int x = 0; x < f.Width; ++x) {
            const uint32_t p = f.At(x, y);
            row[x * 3] = (p >> 16) & 0xFF;
            row[x * 3 + 1] = (p >> 8) & 0xFF;
            row[x * 3 + 2] = p & 0xFF;
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string out(reinterpret_cast<char*>(mem), size);
    std::free(mem);
    return out;
}

// The indexes are in plain top-to-bottom order even when interlaced is set; EncodeGif does the
// reordering. It reads width * height of them without a check, and values should stay within 0 to
// 3, the size of its palette.
struct GifImage {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> indexes;  // width * height
    bool interlaced = false;       // rows stored in the four interlace passes
};

// Output callback for giflib: UserData is the string given to EGifOpen. Returning n reports that
// the whole block was written; a smaller number would count as a write error.
inline int GifWrite(GifFileType* gif, const GifByteType* buf, int n) {
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    return n;
}

// A GIF of the given screen, a four-colour palette (red, green, blue,
// black) and the images in order; transparent >= 0 adds a graphics
// control block naming that index before the first image.
inline std::string EncodeGif(int screenW, int screenH, const std::vector<GifImage>& images, int transparent = -1) {
    // giflib keeps the address of this string and appends to it until the file is closed, so it
    // has to outlive gif and is complete only after EGifCloseFile.
    std::string out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, GifWrite, &err);
    GifColorType colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};
    ColorMapObject* map = GifMakeMapObject(4, colors);
    // Selects GIF89a, the version that defines graphics control blocks; it must come before the
    // screen descriptor, which writes the header.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, screenW, screenH, 2, 0, map);
    if (transparent >= 0) {
        // The first byte flags that a transparent index is present, the next two are a delay of
        // zero, and the last is the index.
        GifByteType gce[4] = {1, 0, 0, static_cast<GifByteType>(transparent)};
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce);
    }
    for (const GifImage& im : images) {
        EGifPutImageDesc(gif, im.left, im.top, im.width, im.height, im.interlaced, nullptr);
        std::vector<int> rows;
        if (im.interlaced) {
            // giflib sets the interlace flag but writes lines in the order given, so the rows are
            // sorted into passes here: every eighth from 0, every eighth from 4, every fourth from
            // 2, then the odd ones.
            const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = start[pass]; y < im.height; y += step[pass]) rows.push_back(y);
        } else {
            for (int y = 0; y < im.height; ++y) rows.push_back(y);
        }
        std::vector<GifPixelType> line(static_cast<size_t>(im.width));
        for (int y : rows) {
            for (int x = 0; x < im.width; ++x) line[x] = im.indexes[static_cast<size_t>(y) * im.width + x];
            EGifPutLine(gif, line.data(), im.width);
        }
    }
    EGifCloseFile(gif, &err);
    // The screen descriptor took its own copy of the map, so this one is still ours to free.
    GifFreeMapObject(map);
    return out;
}

// An uncompressed BMP: 24 or 32 bits per pixel from the picture, or 8 bits
// with a palette of the picture's distinct colours; bottom-up unless
// topDown.
inline std::string EncodeBmp(const FrameBuffer& f, int bpp, bool topDown = false) {
    std::vector<uint32_t> palette;
    // Returns the position of a colour, adding it on first sight. The index is one byte, so an
    // 8-bit picture may have at most 256 distinct colours.
    auto indexOf = [&](uint32_t p) {
        for (size_t i = 0; i < palette.size(); ++i)
            if (palette[i] == p) return static_cast<uint8_t>(i);
        palette.push_back(p);
        return static_cast<uint8_t>(palette.size() - 1);
    };
    std::string pixels;
    // BMP rows are padded to a multiple of four bytes: five pixels at 24 bits are 120 bits, and
    // (120 + 31) / 32 * 4 = 16 bytes.
    const size_t stride = ((static_cast<size_t>(f.Width) * bpp + 31) / 32) * 4;
    for (int row = 0; row < f.Height; ++row) {
        const int y = topDown ? row : f.Height - 1 - row;
        std::string line;
        for (int x = 0; x < f.Width; ++x) {
            const uint32_t p = f.At(x, y);
            const char b = static_cast<char>(p & 0xFF), g = static_cast<char>((p >> 8) & 0xFF),
                       r = static_cast<char>((p >> 16) & 0xFF);
            if (bpp == 8) line += static_cast<char>(indexOf(p));
            else if (bpp == 24) line += std::string{b, g, r};
            else line += std::string{b, g, r, 0};
        }
        line.resize(stride, '\0');
        pixels += line;
    }
    // Known only now, because the palette fills while the rows are converted; the headers need its
    // size and are therefore written last.
    const uint32_t paletteBytes = bpp == 8 ? static_cast<uint32_t>(palette.size()) * 4 : 0;
    platform::ByteWriter w;
    // 54 is the 14-byte file header plus the 40-byte info header, and the palette sits between
    // them and the pixels. Four colours at 8 bits add 16 bytes, so the pixels start at 70.
    w.bytes("BM").u32(static_cast<uint32_t>(54 + paletteBytes + pixels.size())).u32(0).u32(54 + paletteBytes);
    // A negative height is how BMP marks rows stored from the top down.
    w.u32(40).i32(f.Width).i32(topDown ? -f.Height : f.Height).u16(1).u16(static_cast<uint16_t>(bpp));
    w.u32(0).u32(static_cast<uint32_t>(pixels.size())).u32(2835).u32(2835);
    w.u32(bpp == 8 ? static_cast<uint32_t>(palette.size()) : 0).u32(0);
    for (uint32_t p : palette) w.u8(p & 0xFF).u8((p >> 8) & 0xFF).u8((p >> 16) & 0xFF).u8(0);
    w.bytes(pixels);
    return w.take();
}

}  // namespace mapsamples
