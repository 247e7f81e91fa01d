// Copies between frame buffers, as plain loops clipped to both buffers: a
// part of a rectangle that lies outside either buffer is left out, so the
// destination keeps what it had there.
#pragma once

#include "desk/map/frame_buffer.h"
#include "desk/map/map_overlays.h"

namespace deskmap {

void FillRect(FrameBuffer& dst, MapRect r, uint32_t pixel);
// The part of r outside keep.
void FillOutside(FrameBuffer& dst, MapRect r, MapRect keep, uint32_t pixel);
// src's rectangle r with its top-left corner at (x, y) of dst.
void CopyRect(FrameBuffer& dst, int x, int y, const FrameBuffer& src, MapRect r);
// src's rectangle from onto dst's rectangle to, nearest pixel; pixels of to
// whose source lies outside src are left.
void StretchRect(FrameBuffer& dst, MapRect to, const FrameBuffer& src, MapRect from);
// The layer onto dst pixel for pixel (top-left corners together): white
// pixels of the layer are transparent, others are mixed half and half with
// what dst holds.
void BlendWhiteTransparent(FrameBuffer& dst, const FrameBuffer& layer);

}  // namespace deskmap
