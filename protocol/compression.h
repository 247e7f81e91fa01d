// Whole-message compression of the chunk layer: zlib stream format
// (RFC 1950: two-byte header, deflate data, Adler-32 trailer) at the fastest
// level, made and read as one block by libdeflate; any zlib inflates what
// DeflateMessage makes, and InflateExact reads any zlib stream.  Plain
// functions: safe on any thread (each thread keeps its own compressor).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "protocol/frame_buffer.h"

namespace protocol {

// The zlib stream of data at level 1; false only when compression fails.
bool DeflateMessage(std::string_view data, std::string& out);
bool DeflateMessage(std::string_view data, FrameBuffer& out);
// Largest zlib stream that DeflateMessage, or zlib at any level, can produce
// for n input bytes (deflate output is larger than its input for data that
// does not compress).
size_t DeflateBound(size_t n);
// Inflates one zlib stream that must yield exactly `expected` bytes: false
// (out emptied) when the stream is damaged, ends early, or holds more.
// Only the bytes the stream yields are written: a stream that fails early
// leaves the rest of `expected` untouched.
bool InflateExact(std::string_view stream, size_t expected, std::string& out);
bool InflateExact(std::string_view stream, size_t expected, FrameBuffer& out);

}  // namespace protocol
