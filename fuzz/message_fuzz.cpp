// The wire headers and the whole-message inflation: both headers decode
// from any 18 or 21 bytes and encode back to the same bytes; a zlib stream
// inflates to exactly the asked length or to nothing; what DeflateMessage
// makes inflates back to its input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "protocol/compression.h"
#include "protocol/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace protocol;
    const std::string_view in(reinterpret_cast<const char*>(data), size);

    if (auto h = MessageHeader::Decode(in)) {
        fuzzsupport::Check(h->Encode() == in.substr(0, kMessageHeaderSize), "message header does not encode back");
        fuzzsupport::Check(MessagePayload(in) == in.substr(kMessageHeaderSize), "payload is not what follows the header");
        (void)h->WellFormed();
    } else {
        fuzzsupport::Check(size < kMessageHeaderSize, "a whole message header did not decode");
    }
    if (auto c = ChunkHeader::Decode(in)) {
        fuzzsupport::Check(c->Encode() == in.substr(0, kChunkHeaderSize), "chunk header does not encode back");
    } else {
        fuzzsupport::Check(size < kChunkHeaderSize, "a whole chunk header did not decode");
    }

    // Inflation: the first three bytes give the expected length (at most
    // 1 MiB), the rest is the stream.
    if (size >= 3) {
        const size_t expected = (size_t{data[0]} | size_t{data[1]} << 8 | size_t{data[2]} << 16) & 0xFFFFF;
        std::string out = "stale";
        if (InflateExact(in.substr(3), expected, out)) {
            fuzzsupport::Check(out.size() == expected, "inflation gave another length");
        } else {
            fuzzsupport::Check(out.empty(), "failed inflation left bytes");
        }
    }
    std::string packed, back;
    fuzzsupport::Check(DeflateMessage(in, packed), "deflate failed");
    fuzzsupport::Check(packed.size() <= DeflateBound(size), "deflate output above its bound");
    fuzzsupport::Check(InflateExact(packed, size, back) && back == in, "deflated bytes do not inflate back");
    return 0;
}
