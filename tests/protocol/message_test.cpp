/*
 * Pins the wire format of message and chunk headers, the sorting of codes into families, and zlib
 * compression of messages. The header tests compare encoded bytes with fixed hex strings, so a
 * field that is moved or resized fails even if Encode and Decode still agree with each other. The
 * compression tests send data through DeflateMessage and InflateExact, then cross-check both
 * against zlib itself. They also hold InflateExact to its failure rule: return false and leave the
 * output empty.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "protocol/compression.h"
#include "protocol/message.h"
#include "tests/support/hex.h"
#include "tests/support/memory.h"
#include "tests/support/sample_bytes.h"

using namespace protocol;

namespace {
using testsupport::Hex;
}  // namespace

TEST(MessageHeader, GoldenBytes) {
    MessageHeader h;
    h.MsgCode = 0x0220003A;
    h.PayloadLength = 10;
    h.MsgCounter = 0x0102030405060708;
    std::string b = h.Encode();
    ASSERT_EQ(b.size(), kMessageHeaderSize);
    // Integers are little-endian with no padding: 0x0220003A becomes 3a 00 20 02. The sizes are 1
    // + 4 + 4 + 8 + 1 = 18 bytes.
    EXPECT_EQ(Hex(b), "ff" "3a002002" "0a000000" "0807060504030201" "fe");
    EXPECT_EQ(MessageHeader::Decode(b), h);
    // One byte short of a full header gives no value instead of a partly filled one.
    EXPECT_FALSE(MessageHeader::Decode(b.substr(0, 17)).has_value());
}

TEST(MessageHeader, EchoedAndFreshReplies) {
    MessageHeader req;
    req.StartByte = kStartByteAlt;
    req.MsgCode = 0x02000001;
    req.PayloadLength = 2;
    req.MsgCounter = 77;
    // The reply takes its start byte and counter from the request, while the code and length come
    // from the arguments; the request's own length of 2 must not leak through.
    std::string r = BuildReply(req, 0x02000003, std::string(55, '\0'));
    ASSERT_EQ(r.size(), 18u + 55u);
    auto rh = *MessageHeader::Decode(r);
    EXPECT_EQ(rh.StartByte, kStartByteAlt);  // echoed
    EXPECT_EQ(rh.MsgCode, 0x02000003u);
    EXPECT_EQ(rh.PayloadLength, 55);
    EXPECT_EQ(rh.MsgCounter, 77);
    EXPECT_EQ(rh.EndByte, kEndByte);

    std::string f = BuildFresh(0x0220000F, "abc");
    // With no request to echo, the start byte is ff and the counter is zero.
    EXPECT_EQ(Hex(f), "ff" "0f002002" "03000000" "0000000000000000" "fe" "616263");
    EXPECT_EQ(MessagePayload(f), "abc");
    // A message that ends right after its 18 header bytes has an empty payload.
    EXPECT_EQ(MessagePayload(f.substr(0, 18)), "");
}

TEST(MessageHeader, WellFormedStartAndEndBytes) {
    struct Case { uint8_t start, end; bool withAlt, withoutAlt; };
    // The argument decides only whether start byte 0xF0 is accepted. A wrong end byte fails under
    // both settings.
    for (auto c : {Case{0xFF, 0xFE, true, true}, Case{0xF0, 0xFE, true, false},
                   Case{0x00, 0xFE, false, false}, Case{0xFF, 0x00, false, false}}) {
        MessageHeader h;
        h.StartByte = c.start;
        h.EndByte = c.end;
        EXPECT_EQ(h.WellFormed(true), c.withAlt) << int(c.start) << " " << int(c.end);
        EXPECT_EQ(h.WellFormed(false), c.withoutAlt) << int(c.start) << " " << int(c.end);
    }
}

TEST(ChunkHeader, GoldenBytes) {
    ChunkHeader h{kModeCompressed, 1, 3, 70000, 70000, 150000};
    std::string b = h.Encode();
    ASSERT_EQ(b.size(), kChunkHeaderSize);
    // One mode byte and five 32-bit little-endian fields make 21 bytes. For example, 70000 is
    // 0x00011170, written as 70 11 01 00.
    EXPECT_EQ(Hex(b), "f0" "01000000" "03000000" "70110100" "70110100" "f0490200");
    EXPECT_EQ(ChunkHeader::Decode(b), h);
    EXPECT_FALSE(ChunkHeader::Decode(b.substr(0, 20)).has_value());
}

TEST(MessageFamily, CodesFallIntoTheirFamilies) {
    struct Case { uint32_t code; MessageFamily f; };
    // The 0x0220 codes are carved out of the 0x02 range: 0x02200099 is a service code, while
    // 0x02000000 and 0x02FFFFFF on either side are connection codes.
    for (auto c : {Case{0x02000000, MessageFamily::ConnectionCodes}, Case{0x02FFFFFF, MessageFamily::ConnectionCodes},
                   Case{0x02FFFFFC, MessageFamily::ConnectionCodes}, Case{0x02200099, MessageFamily::ServiceCodes},
                   Case{0x0300003E, MessageFamily::ForwardCodes}, Case{0x07000008, MessageFamily::LinkCodes},
                   Case{3, MessageFamily::LinkCodes}, Case{0x05000000, MessageFamily::Unknown}}) {
        EXPECT_EQ(FamilyOf(c.code), c.f) << std::hex << c.code;
    }
}

TEST(Compression, ZlibStreamAtLevelOneRoundTripsExactly) {
    std::string data;
    for (int i = 0; i < 5000; ++i) data += "record " + std::to_string(i % 37) + ";";
    std::string z;
    ASSERT_TRUE(DeflateMessage(data, z));
    ASSERT_GE(z.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(z[0]), 0x78);  // zlib header, 32K window
    EXPECT_EQ(static_cast<unsigned char>(z[1]), 0x01);  // level 1 (fastest)
    EXPECT_LT(z.size(), data.size());
    std::string back;
    ASSERT_TRUE(InflateExact(z, data.size(), back));
    EXPECT_EQ(back, data);
}

TEST(Compression, InflateRefusesAnythingButTheAnnouncedLength) {
    std::string data(1000, 'q');
    std::string z;
    ASSERT_TRUE(DeflateMessage(data, z));
    std::string damaged = z;
    damaged[damaged.size() / 2] ^= 0x55;
    struct Case { std::string stream; size_t expected; };
    // The length must match exactly, so one byte off in either direction fails. Cutting 3 bytes
    // only reaches into the 4-byte checksum that ends a zlib stream, yet that is refused too.
    for (const auto& c : {Case{z, 999}, Case{z, 1001}, Case{z.substr(0, z.size() - 3), 1000},
                          Case{damaged, 1000}, Case{data, 1000}, Case{"", 1000}}) {
        std::string out = "stale";
        EXPECT_FALSE(InflateExact(c.stream, c.expected, out)) << c.expected << " " << c.stream.size();
        EXPECT_TRUE(out.empty());
    }
}

// Every peer inflates with zlib, and some deflate with it: the streams made
// here and zlib's own must read back on either side, for data that
// compresses and data that does not.
TEST(Compression, StreamsInterchangeWithZlibBothWays) {
    struct Case { const char* name; std::string data; };
    for (const auto& c : {Case{"table-like message", testsupport::TableLikeMessage(300000)},
                          Case{"random bytes", testsupport::RandomBytes(300000)}}) {
        SCOPED_TRACE(c.name);
        // Ours, inflated by zlib.
        std::string ours;
        ASSERT_TRUE(DeflateMessage(c.data, ours));
        EXPECT_LE(ours.size(), DeflateBound(c.data.size()));
        // The spare byte leaves room for a stream that yields one byte too many, which then shows
        // up as a size mismatch.
        std::string back(c.data.size() + 1, '\0');
        // On input n is the buffer's capacity; uncompress overwrites it with the number of bytes
        // produced.
        uLongf n = static_cast<uLongf>(back.size());
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &n, reinterpret_cast<const Bytef*>(ours.data()),
                             static_cast<uLong>(ours.size())),
                  Z_OK);
        back.resize(n);
        // Comparing inside EXPECT_TRUE keeps a failure from printing two 300000-byte strings.
        EXPECT_TRUE(back == c.data);

        // zlib's at level 1, inflated by ours.
        uLongf zn = compressBound(static_cast<uLong>(c.data.size()));
        std::string theirs(zn, '\0');
        ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(theirs.data()), &zn,
                            reinterpret_cast<const Bytef*>(c.data.data()), static_cast<uLong>(c.data.size()), 1),
                  Z_OK);
        theirs.resize(zn);
        std::string got;
        ASSERT_TRUE(InflateExact(theirs, c.data.size(), got));
        EXPECT_TRUE(got == c.data);
    }
}

// Inflation writes only what the stream yields: a stream that fails at its
// first byte, or part way, leaves the rest of a 64 MiB announced length
// unwritten.
TEST(Compression, FailingStreamWritesNoMoreThanItYields) {
    std::string z;
    ASSERT_TRUE(DeflateMessage(testsupport::RandomBytes(100000), z));
    struct Case { const char* name; std::string stream; };
    // The explicit length 4 is needed because the literal starts with a zero byte and would
    // otherwise give an empty string.
    for (const auto& c : {Case{"bad first byte", std::string("\x00\x01\x02\x03", 4)},
                          Case{"one byte", "x"},
                          Case{"cut half way", z.substr(0, z.size() / 2)}}) {
        SCOPED_TRACE(c.name);
        const long before = testsupport::PeakResidentKiB();
        std::string out = "stale";
        EXPECT_FALSE(InflateExact(c.stream, 64 << 20, out));
        EXPECT_TRUE(out.empty());
        // Filling the whole announced 64 MiB up front would raise the peak by about 65536 KiB,
        // twice the limit of 32768.
        EXPECT_LT(testsupport::PeakResidentKiB() - before, 32 * 1024);  // of 64 MiB
    }
}
