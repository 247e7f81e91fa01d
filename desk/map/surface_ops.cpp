/*
 * Fills, copies, scales and blends rectangles of 32-bit pixels held in memory. Coordinates are cut
 * to the buffers, Offset turns them into an index, and rows are written straight into Pixels.
 * FillOutside is built on FillRect, and StretchRect hands an unscaled job to CopyRect. Rectangles
 * are half-open: Right and Bottom are the first column and row not covered.
 */
#include "desk/map/surface_ops.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace deskmap {

namespace {

// A rectangle wholly outside b comes back with Right <= Left or Bottom <= Top, not as zeros.
MapRect Clip(MapRect r, const FrameBuffer& b) {
    r.Left = std::max(r.Left, 0);
    r.Top = std::max(r.Top, 0);
    r.Right = std::min(r.Right, b.Width);
    r.Bottom = std::min(r.Bottom, b.Height);
    return r;
}

// Rows lie back to back, b.Width pixels each. Widening comes before the multiplication, so the
// product is not computed in int. Neither x nor y may be negative.
size_t Offset(const FrameBuffer& b, int x, int y) { return static_cast<size_t>(y) * static_cast<size_t>(b.Width) + static_cast<size_t>(x); }

}  // namespace

void FillRect(FrameBuffer& dst, MapRect r, uint32_t pixel) {
    r = Clip(r, dst);
    if (r.Right <= r.Left) return;
    // One row filled, the others copied from it (a copy runs faster than
    // a plain fill loop).
    const size_t n = static_cast<size_t>(r.Right - r.Left);
    uint32_t* first = dst.Pixels.data() + Offset(dst, r.Left, r.Top);
    std::fill(first, first + n, pixel);
    for (int y = r.Top + 1; y < r.Bottom; ++y) std::memcpy(dst.Pixels.data() + Offset(dst, r.Left, y), first, n * 4);
}

void FillOutside(FrameBuffer& dst, MapRect r, MapRect keep, uint32_t pixel) {
    // Cutting keep to r first stops a keep that reaches beyond r from pulling a strip out with it;
    // when the two do not meet, all of r is filled.
    keep = {std::max(keep.Left, r.Left), std::max(keep.Top, r.Top), std::min(keep.Right, r.Right), std::min(keep.Bottom, r.Bottom)};
    if (keep.Right <= keep.Left || keep.Bottom <= keep.Top) {
        FillRect(dst, r, pixel);
        return;
    }
    FillRect(dst, {r.Left, r.Top, r.Right, keep.Top}, pixel);
    FillRect(dst, {r.Left, keep.Bottom, r.Right, r.Bottom}, pixel);
    FillRect(dst, {r.Left, keep.Top, keep.Left, keep.Bottom}, pixel);
    FillRect(dst, {keep.Right, keep.Top, r.Right, keep.Bottom}, pixel);
}

void CopyRect(FrameBuffer& dst, int x, int y, const FrameBuffer& src, MapRect r) {
    // Clip the source rectangle to src, moving the destination along.
    int64_t sl = r.Left, st = r.Top, sr = r.Right, sb = r.Bottom;
    int64_t dx = x, dy = y;
    // A source starting at -3 with x = 5 becomes source 0 and destination 8, so the remaining
    // pixels land where they would have anyway.
    if (sl < 0) { dx -= sl; sl = 0; }
    if (st < 0) { dy -= st; st = 0; }
    sr = std::min<int64_t>(sr, src.Width);
    sb = std::min<int64_t>(sb, src.Height);
    // Then the destination rectangle to dst, moving the source along.
    if (dx < 0) { sl -= dx; dx = 0; }
    if (dy < 0) { st -= dy; dy = 0; }
    // The room right of dx turns negative when dx lies past dst's edge; sr then falls below sl and
    // nothing is copied.
    sr = std::min<int64_t>(sr, sl + (dst.Width - dx));
    sb = std::min<int64_t>(sb, st + (dst.Height - dy));
    if (sr <= sl || sb <= st) return;
    const size_t n = static_cast<size_t>(sr - sl);
    for (int64_t row = st; row < sb; ++row)
        std::memcpy(dst.Pixels.data() + Offset(dst, static_cast<int>(dx), static_cast<int>(dy + row - st)),
                    src.Pixels.data() + Offset(src, static_cast<int>(sl), static_cast<int>(row)), n * sizeof(uint32_t));
}

void StretchRect(FrameBuffer& dst, MapRect to, const FrameBuffer& src, MapRect from) {
    const int64_t tw = to.Width(), th = to.Height(), fw = from.Width(), fh = from.Height();
    if (tw <= 0 || th <= 0 || fw <= 0 || fh <= 0) return;
    if (tw == fw && th == fh) {
        CopyRect(dst, to.Left, to.Top, src, from);
        return;
    }
    const MapRect c = Clip(to, dst);
    if (c.Right <= c.Left || c.Bottom <= c.Top) return;
    // Source column of every destination column, -1 outside src.
    std::vector<int> columns(static_cast<size_t>(c.Right - c.Left));
    for (int x = c.Left; x < c.Right; ++x) {
        // Measured from the unclipped to, so a partly hidden target keeps its scale. Stretching 2
        // columns to 4 gives offsets 0, 0, 1, 1.
        const int64_t sx = from.Left + (static_cast<int64_t>(x - to.Left) * fw) / tw;
        columns[static_cast<size_t>(x - c.Left)] = sx >= 0 && sx < src.Width ? static_cast<int>(sx) : -1;
    }
    for (int y = c.Top; y < c.Bottom; ++y) {
        const int64_t sy = from.Top + (static_cast<int64_t>(y - to.Top) * fh) / th;
        if (sy < 0 || sy >= src.Height) continue;
        const uint32_t* in = src.Pixels.data() + Offset(src, 0, static_cast<int>(sy));
        uint32_t* out = dst.Pixels.data() + Offset(dst, c.Left, y);
        for (size_t i = 0; i < columns.size(); ++i)
            if (columns[i] >= 0) out[i] = in[columns[i]];
    }
}

void BlendWhiteTransparent(FrameBuffer& dst, const FrameBuffer& layer) {
    const int w = std::min(dst.Width, layer.Width), h = std::min(dst.Height, layer.Height);
    for (int y = 0; y < h; ++y) {
        const uint32_t* in = layer.Pixels.data() + Offset(layer, 0, y);
        uint32_t* out = dst.Pixels.data() + Offset(dst, 0, y);
        for (int x = 0; x < w; ++x) {
            const uint32_t s = in[x];
            if (s == kWhitePixel) continue;
            // Half of each channel, the carries of the low bits kept apart.
            const uint32_t d = out[x];
            // Masking the low bits keeps the shift from leaking into the next channel; the last
            // term restores the 1 lost when both are odd: 255 and 1 give 127 + 0 + 1 = 128.
            out[x] = 0xFF000000u | ((((s & 0xFEFEFEu) >> 1) + ((d & 0xFEFEFEu) >> 1) + (s & d & 0x010101u)) & 0xFFFFFFu);
        }
    }
}

}  // namespace deskmap
