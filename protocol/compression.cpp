#include "protocol/compression.h"

#include <zlib.h>

#include <limits>

#include "protocol/message_format.h"

namespace protocol {

bool DeflateMessage(std::string_view data, std::string& out) {
    if (data.size() > std::numeric_limits<uLong>::max()) return false;
    uLongf len = compressBound(static_cast<uLong>(data.size()));
    out.resize(len);
    int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &len,
                       reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                       kCompressionLevel);
    if (rc != Z_OK) {
        out.clear();
        return false;
    }
    out.resize(len);
    return true;
}

size_t DeflateBound(size_t n) { return compressBound(static_cast<uLong>(n)); }

bool InflateExact(std::string_view stream, size_t expected, std::string& out) {
    out.assign(expected, '\0');
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        out.clear();
        return false;
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(expected);
    int rc = inflate(&z, Z_FINISH);
    bool ok = rc == Z_STREAM_END && z.total_out == expected;
    if (rc == Z_BUF_ERROR && z.avail_out == 0) {
        // The output is full: the stream is right only if nothing is left.
        unsigned char probe;
        z.next_out = &probe;
        z.avail_out = 1;
        rc = inflate(&z, Z_FINISH);
        ok = rc == Z_STREAM_END && z.total_out == expected;
    }
    inflateEnd(&z);
    if (!ok) out.clear();
    return ok;
}

}  // namespace protocol
