// Decoders of the map pictures a server sends: JPEG, GIF and BMP, into a
// FrameBuffer.  The bytes come from outside: a broken, truncated or
// oversized picture fails with a reason and leaves the output empty; no
// decoder ever ends the program.  maxPixels caps width * height of what is
// decoded (for a GIF also its logical screen).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "desk/map/frame_buffer.h"

namespace deskmap {

constexpr uint64_t kDefaultMaxPicturePixels = 40'000'000;

enum class PictureFormat { Unknown, Jpeg, Gif, Bmp };

// The format its first bytes show.
PictureFormat DetectPictureFormat(std::string_view bytes);

bool DecodeJpeg(std::string_view bytes, uint64_t maxPixels, FrameBuffer& out, std::string& error);
// Only the first image of the file is decoded, at its offset on the logical
// screen; pixels it leaves and transparent ones are white.
bool DecodeGif(std::string_view bytes, uint64_t maxPixels, FrameBuffer& out, std::string& error);
// Uncompressed 1, 4, 8, 16, 24 and 32 bits per pixel, and bit fields.
bool DecodeBmp(std::string_view bytes, uint64_t maxPixels, FrameBuffer& out, std::string& error);

bool DecodePicture(PictureFormat format, std::string_view bytes, uint64_t maxPixels, FrameBuffer& out,
                   std::string& error);

}  // namespace deskmap
