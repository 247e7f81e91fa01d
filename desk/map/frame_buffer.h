// A 32-bit picture in memory: rows top to bottom, pixels 0xFFRRGGBB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace deskmap {

// A picture held as one row-major vector, so pixel (x, y) is entry y * Width + x: in a picture 10
// wide, (3, 2) is entry 23. Reset replaces size and contents together; At checks nothing, so
// coordinates must already lie inside.
struct FrameBuffer {
    int Width = 0;
    int Height = 0;
    std::vector<uint32_t> Pixels;  // Width * Height

    bool Empty() const { return Width <= 0 || Height <= 0; }
    void Reset(int width, int height, uint32_t fill) {
        Width = width;
        Height = height;
        Pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), fill);
    }
    uint32_t At(int x, int y) const { return Pixels[static_cast<size_t>(y) * Width + x]; }
    uint32_t& At(int x, int y) { return Pixels[static_cast<size_t>(y) * Width + x]; }
};

constexpr uint32_t PixelRgb(uint32_t r, uint32_t g, uint32_t b) {
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}
constexpr uint32_t kWhitePixel = 0xFFFFFFFFu;

}  // namespace deskmap
