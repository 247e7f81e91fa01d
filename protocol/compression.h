// Whole-message compression of the chunk layer: zlib stream format
// (RFC 1950: two-byte header, deflate data, Adler-32 trailer) at the fastest
// level.  Plain functions: safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace protocol {

// The zlib stream of data at level 1; false only when zlib fails (memory).
bool DeflateMessage(std::string_view data, std::string& out);
// Largest zlib stream that DeflateMessage can produce for n input bytes
// (deflate output is larger than its input for data that does not compress).
size_t DeflateBound(size_t n);
// Inflates one zlib stream that must yield exactly `expected` bytes: false
// (out emptied) when the stream is damaged, ends early, or holds more.
bool InflateExact(std::string_view stream, size_t expected, std::string& out);

}  // namespace protocol
