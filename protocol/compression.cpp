/*
 * Packing reserves the worst-case size, compresses in one call and trims to the length produced;
 * unpacking accepts a stream only if it fills the length the caller names. Both use a libdeflate
 * object created on a thread's first call and freed when that thread ends.
 */
#include "protocol/compression.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "protocol/message_format.h"

namespace protocol {

namespace {

struct FreeCompressor {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct FreeDecompressor {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One of each per thread: allocating a compressor costs more than
// compressing a short message.
libdeflate_compressor* Compressor() {
    // The initializer runs once per thread, so a failed allocation stays null and each later
    // Deflate on that thread returns 0.
    thread_local std::unique_ptr<libdeflate_compressor, FreeCompressor> c(
        libdeflate_alloc_compressor(kCompressionLevel));
    return c.get();
}

libdeflate_decompressor* Decompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, FreeDecompressor> d(libdeflate_alloc_decompressor());
    return d.get();
}

// Compresses into out (room for DeflateBound bytes); the stream's length, 0
// on failure.
size_t Deflate(std::string_view data, char* out, size_t room) {
    libdeflate_compressor* c = Compressor();
    if (!c) return 0;
    return libdeflate_zlib_compress(c, data.data(), data.size(), out, room);
}

}  // namespace

bool DeflateMessage(std::string_view data, std::string& out) {
    out.resize(DeflateBound(data.size()));
    const size_t n = Deflate(data, out.data(), out.size());
    // A failure returns 0, which also empties out. Empty input still yields a header and trailer,
    // so 0 cannot mean success.
    out.resize(n);
    return n > 0;
}

bool DeflateMessage(std::string_view data, FrameBuffer& out) {
    out.Resize(DeflateBound(data.size()));
    const size_t n = Deflate(data, out.data(), out.size());
    out.Resize(n);
    return n > 0;
}

size_t DeflateBound(size_t n) {
    // The null compressor asks for a bound that holds at any libdeflate level; the larger of the
    // two libraries' bounds covers streams from either.
    return std::max<size_t>(libdeflate_zlib_compress_bound(nullptr, n), compressBound(static_cast<uLong>(n)));
}

// The stream must not lie inside out, which is resized and overwritten while the stream is read.
bool InflateExact(std::string_view stream, size_t expected, FrameBuffer& out) {
    out.clear();
    libdeflate_decompressor* d = Decompressor();
    if (!d || stream.empty()) return false;
    // Room for the whole output, written only as far as the stream yields.
    out.Resize(expected);
    // A fresh buffer has a null data(), so an expected length of 0 passes this byte's address
    // instead; with zero room nothing is written to it.
    char none;
    size_t actual = 0;
    const libdeflate_result rc = libdeflate_zlib_decompress(d, stream.data(), stream.size(),
                                                            expected > 0 ? out.data() : &none, expected, &actual);
    // Because &actual is passed, libdeflate reports success for short output too: 80 bytes where
    // 100 were expected is caught only by the comparison.
    if (rc != LIBDEFLATE_SUCCESS || actual != expected) {
        out.clear();
        return false;
    }
    return true;
}

bool InflateExact(std::string_view stream, size_t expected, std::string& out) {
    FrameBuffer block;
    const bool ok = InflateExact(stream, expected, block);
    out.assign(block.View());
    return ok;
}

}  // namespace protocol
