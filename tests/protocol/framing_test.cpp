// The chunk layer over socket pairs (and once over loopback TCP).  A "raw"
// peer speaks the wire format byte by byte, so the tests see exactly what
// the framing writes and can send what a faulty peer would.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <random>
#include <thread>

#include "platform/cp1251.h"
#include "platform/tcp.h"
#include "tests/support/memory.h"
#include "tests/support/net.h"
#include "tests/support/sample_bytes.h"
#include "platform/ticks.h"
#include "protocol/compression.h"
#include "protocol/framing.h"
#include "protocol/message.h"

using namespace protocol;
using platform::NetError;
using platform::TcpConnection;

namespace {

using testsupport::RandomBytes;
using testsupport::SocketPair;

// Time-outs only guard against a hung test; nothing here waits for them
// unless the test is about a time-out.
FramingOptions Server() {
    // Begins with the server's own options, so apart from the two time-outs the tests run with the
    // server's behaviour.
    FramingOptions o = FramingOptions::ServerPort();
    o.firstHeaderTimeoutMs = 10000;
    o.readTimeoutMs = 10000;
    return o;
}

// Collects what the framing logs. The lines arrive in CP1251 and are turned into UTF-8 so that
// they compare with the literals in this file. The options keep a pointer to this object, so it
// must outlive their use.
struct LogLines {
    std::vector<std::string> lines;
    void Attach(FramingOptions& o) {
        o.log = [this](std::string_view s) { lines.emplace_back(platform::Cp1251ToUtf8(s)); };
    }
};

// totalLength includes the message header and must not be smaller than it, as the unsigned
// subtraction would wrap to a huge size.
std::string Message(size_t totalLength, char fill = 'm') {
    MessageHeader h = MessageHeader::Fresh(0x02200099, 0, 5);
    return BuildMessage(h, std::string(totalLength - kMessageHeaderSize, fill));
}

// Serves for acknowledgements as well as chunks, since an acknowledgement is the chunk's header
// sent back unchanged.
ChunkHeader ReadHeader(TcpConnection& c) {
    char b[kChunkHeaderSize];
    EXPECT_EQ(c.ReadExact(b, sizeof b, 10000), NetError::None);
    return *ChunkHeader::Decode(std::string_view(b, sizeof b));
}

std::string ReadBytes(TcpConnection& c, size_t n) {
    std::string s(n, '\0');
    EXPECT_EQ(c.ReadExact(s.data(), n, 10000), NetError::None);
    return s;
}

// The data is not checked against h.ChunkLength, so a test can send a header alone or one that
// does not fit its data.
void WriteChunk(TcpConnection& c, const ChunkHeader& h, std::string_view data) {
    EXPECT_EQ(c.WriteExact({h.Encode(), data}, 10000), NetError::None);
}

// What a correct receiver saw of one framed message.
struct Captured {
    std::vector<ChunkHeader> headers;
    std::string block;
    // A received byte is stored as 0 to 255, so -1 means that none was read yet.
    int closing = -1;
};

// Receives one message as the wire format says, echoing every header.
Captured CaptureOne(TcpConnection& c) {
    Captured cap;
    for (;;) {
        ChunkHeader h = ReadHeader(c);
        cap.headers.push_back(h);
        cap.block += ReadBytes(c, static_cast<size_t>(h.ChunkLength));
        EXPECT_EQ(c.WriteExact(h.Encode(), 10000), NetError::None);
        // Uses >= so that a header with an index beyond its count also ends the loop.
        if (h.ChunkIndex + 1 >= h.ChunkCount) break;
    }
    cap.closing = static_cast<unsigned char>(ReadBytes(c, 1)[0]);
    return cap;
}

// Sends a block as chunks of size s the way a correct sender does.
void SendRaw(TcpConnection& c, std::string_view block, int32_t s, int32_t total, uint8_t mode) {
    // Divides rounding up: 2500 bytes at size 1000 give 3499 / 1000 = 3 chunks. substr then cuts
    // the last one to the 500 bytes left.
    int32_t n = static_cast<int32_t>((block.size() + s - 1) / s);
    for (int32_t i = 0; i < n; ++i) {
        std::string_view d = block.substr(static_cast<size_t>(i) * s, s);
        // total comes from the caller because for a compressed block it is the length before
        // compression, not the size of block.
        ChunkHeader h{mode, i, n, static_cast<int32_t>(d.size()), s, total};
        WriteChunk(c, h, d);
        // Waits for the echo before going on, so the receiver has to run on another thread at the
        // same time.
        EXPECT_EQ(ReadHeader(c), h);  // the echo
    }
    char z = 0;
    EXPECT_EQ(c.WriteExact(std::string_view(&z, 1), 10000), NetError::None);
}

}  // namespace

TEST(Framing, TenBytePayloadTravelsAsOneChunkThenTheClosingByte) {
    SocketPair p;
    TransportState st;
    FramingOptions o = FramingOptions::Desk(64000, false);
    std::string msg = BuildFresh(0x0220003A, "0123456789");
    // The 10 bytes of payload follow an 18-byte message header.
    ASSERT_EQ(msg.size(), 28u);
    Captured cap;
    // SendFramed waits for the echo of each chunk, so the peer must read and answer on a thread of
    // its own.
    std::thread peer([&] { cap = CaptureOne(*p.b); });
    FrameResult r = SendFramed(*p.a, st, o, msg);
    peer.join();
    EXPECT_TRUE(r.complete);
    EXPECT_FALSE(r.disconnected);
    ASSERT_EQ(cap.headers.size(), 1u);
    // The fields are mode, index, count, length of this chunk, chunk size and total length. The
    // chunk size is the configured 64000 even though just 28 bytes travel.
    EXPECT_EQ(cap.headers[0], (ChunkHeader{kModePlain, 0, 1, 28, 64000, 28}));
    EXPECT_EQ(cap.block, msg);
    EXPECT_EQ(cap.closing, 0);
    EXPECT_EQ(st.SendChunkSize.load(), 64000);
    EXPECT_EQ(p.b->Readable(), 0u);  // nothing after the closing byte
}

TEST(Framing, ChunkCountsAtTwiceAndTwicePlusOneTheChunkSize) {
    const int32_t S = 1000;
    struct Case { size_t length; std::vector<int32_t> chunkLengths; };
    // 2000 bytes must give exactly two chunks and no empty third one, 2001 leave a last chunk of a
    // single byte, and 999 fit into one.
    for (const auto& c : {Case{2 * S, {S, S}}, Case{2 * S + 1, {S, S, 1}}, Case{S - 1, {S - 1}}}) {
        SocketPair p;
        TransportState st;
        std::string msg = Message(c.length);
        Captured cap;
        std::thread peer([&] { cap = CaptureOne(*p.b); });
        FrameResult r = SendFramed(*p.a, st, FramingOptions::Desk(S, false), msg);
        peer.join();
        EXPECT_TRUE(r.complete);
        EXPECT_EQ(r.chunkCount, static_cast<int32_t>(c.chunkLengths.size()));
        ASSERT_EQ(cap.headers.size(), c.chunkLengths.size()) << c.length;
        for (size_t i = 0; i < cap.headers.size(); ++i) {
            const ChunkHeader& h = cap.headers[i];
            EXPECT_EQ(h.ChunkIndex, static_cast<int32_t>(i));
            EXPECT_EQ(h.ChunkCount, static_cast<int32_t>(c.chunkLengths.size()));
            EXPECT_EQ(h.ChunkLength, c.chunkLengths[i]);
            EXPECT_EQ(h.ChunkSize, S);
            EXPECT_EQ(h.TotalLength, static_cast<int32_t>(c.length));
        }
        EXPECT_EQ(cap.block, msg);
    }
}

TEST(Framing, CompressedChunksFormOneZlibStreamOfTheWholeMessage) {
    SocketPair p;
    TransportState st;
    // The random tail lies after the message built by Message and keeps the deflated data well
    // above one chunk of 1000, so the stream really is split.
    std::string msg = Message(50000, 'a') + RandomBytes(3000);  // some of it will not compress
    Captured cap;
    std::thread peer([&] { cap = CaptureOne(*p.b); });
    FrameResult r = SendFramed(*p.a, st, FramingOptions::Desk(1000, true), msg);
    peer.join();
    ASSERT_TRUE(r.complete);
    ASSERT_GT(cap.headers.size(), 1u);
    for (const auto& h : cap.headers) {
        EXPECT_EQ(h.Mode, kModeCompressed);
        // Each header gives the length before compression, while the chunk lengths add up to the
        // deflated size. The receiver needs the former to check what it inflates.
        EXPECT_EQ(h.TotalLength, static_cast<int32_t>(msg.size()));
    }
    std::string back;
    // The chunks are joined before inflating: a single chunk is a piece of the stream and not a
    // stream of its own.
    ASSERT_TRUE(InflateExact(cap.block, msg.size(), back));
    EXPECT_EQ(back, msg);
}

TEST(Framing, RoundTripSetsThePeersTransportState) {
    struct Case { int32_t chunk; bool compress; size_t length; };
    // The cases are a single chunk, 8 chunks (5000 at 700), the same size compressed, and a
    // compressed message that still exceeds one chunk of 70000 because half of it is random.
    for (auto c : {Case{64000, false, 28}, Case{700, false, 5000}, Case{700, true, 5000}, Case{70000, true, 150000}}) {
        SocketPair p;
        TransportState sst, rst;
        std::string msg = Message(c.length, 'x');
        msg.replace(c.length / 2, std::string::npos, RandomBytes(c.length - c.length / 2));
        std::string got;
        FrameResult rr;
        bool receivingSeen = true;
        FramingOptions ro = Server();
        // Gathers the flag over all the chunk callbacks, so one callback made with Receiving down
        // is enough to fail the test.
        ro.onChunk = [&](int32_t, int32_t) { receivingSeen = receivingSeen && rst.Receiving.load(); };
        std::thread rx([&] { rr = ReceiveFramed(*p.b, rst, ro, got); });
        FrameResult sr = SendFramed(*p.a, sst, FramingOptions::Desk(c.chunk, c.compress), msg);
        rx.join();
        EXPECT_TRUE(sr.complete);
        EXPECT_TRUE(rr.complete);
        EXPECT_FALSE(rr.disconnected);
        EXPECT_EQ(got, msg);
        // The receiver takes over the sender's chunk size and compression from the headers; a
        // server uses both for its answer.
        EXPECT_EQ(rst.AnnouncedChunkSize.load(), c.chunk);
        EXPECT_EQ(rst.LastCompressed.load(), c.compress);
        EXPECT_TRUE(receivingSeen);
        EXPECT_FALSE(rst.Receiving.load());
        EXPECT_FALSE(sst.Sending.load());
    }
}

TEST(Framing, ServerAnswersInTheRequestsCompressionAndAnnouncedChunkSize) {
    SocketPair p;
    TransportState server;
    std::string got;
    // The reply is compressed because the request was, even though that makes it larger.
    const std::string reply = BuildFresh(0x02200099, RandomBytes(5000));  // grows when deflated

    // A compressed request announcing chunk size 500 in a chunk of 28 bytes.
    std::string req = BuildFresh(0x0220003F, "0123456789");
    std::string z;
    ASSERT_TRUE(DeflateMessage(req, z));
    // The total is the size of the plain request, while the chunk itself carries the deflated
    // bytes.
    std::thread client([&] { SendRaw(*p.b, z, 500, static_cast<int32_t>(req.size()), kModeCompressed); });
    ASSERT_TRUE(ReceiveFramed(*p.a, server, Server(), got).complete);
    client.join();
    EXPECT_EQ(got, req);
    EXPECT_EQ(server.AnnouncedChunkSize.load(), 500);
    EXPECT_TRUE(server.LastCompressed.load());

    Captured cap;
    client = std::thread([&] { cap = CaptureOne(*p.b); });
    // The same TransportState is used for receiving and for sending. It is what carries the
    // request's mode and chunk size over to the reply.
    ASSERT_TRUE(SendFramed(*p.a, server, Server(), reply).complete);
    client.join();
    EXPECT_EQ(server.SendChunkSize.load(), 500);
    std::string back;
    ASSERT_TRUE(InflateExact(cap.block, reply.size(), back));
    EXPECT_EQ(back, reply);
    // Counted on the deflated block, rounded up, as the chunks divide what is sent and not the
    // plain reply.
    ASSERT_EQ(cap.headers.size(), (cap.block.size() + 499) / 500);
    for (const auto& h : cap.headers) {
        EXPECT_EQ(h.Mode, kModeCompressed);
        EXPECT_EQ(h.ChunkSize, 500);
        EXPECT_EQ(h.TotalLength, static_cast<int32_t>(reply.size()));
    }

    // One plain request and the answers are plain again.
    client = std::thread([&] { SendRaw(*p.b, req, 64000, static_cast<int32_t>(req.size()), kModePlain); });
    ASSERT_TRUE(ReceiveFramed(*p.a, server, Server(), got).complete);
    client.join();
    // The mode follows the latest request, so one compressed request does not bind the rest of the
    // connection.
    EXPECT_FALSE(server.LastCompressed.load());
    client = std::thread([&] { cap = CaptureOne(*p.b); });
    ASSERT_TRUE(SendFramed(*p.a, server, Server(), reply).complete);
    client.join();
    EXPECT_EQ(cap.headers[0].Mode, kModePlain);
    EXPECT_EQ(cap.block, reply);
}

TEST(Framing, WrongAcknowledgementResendsTheSameChunk) {
    SocketPair p;
    TransportState st;
    std::string msg = Message(2500);
    std::vector<ChunkHeader> seen;
    std::string block;
    std::thread peer([&] {
        bool lied = false;
        for (;;) {
            ChunkHeader h = ReadHeader(*p.b);
            seen.push_back(h);
            std::string d = ReadBytes(*p.b, static_cast<size_t>(h.ChunkLength));
            // Lies once, about chunk 1. The continue skips the append below, so block ends up
            // right only if the same chunk comes again.
            if (h.ChunkIndex == 1 && !lied) {
                lied = true;
                ChunkHeader wrong = h;
                wrong.ChunkIndex = 7;
                p.b->WriteExact(wrong.Encode(), 10000);
                continue;
            }
            block += d;
            p.b->WriteExact(h.Encode(), 10000);
            if (h.ChunkIndex + 1 == h.ChunkCount) break;
        }
        ReadBytes(*p.b, 1);
    });
    FrameResult r = SendFramed(*p.a, st, FramingOptions::Desk(1000, false), msg);
    peer.join();
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.resends, 1);
    // 2500 bytes make three chunks and the resend makes a fourth: indices 0, 1, 1, 2.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1], seen[2]);
    EXPECT_EQ(block, msg);
}

TEST(Framing, ReceiverStoresAResentChunkAtItsPlace) {
    SocketPair p;
    TransportState st;
    std::string msg = Message(2500);
    std::thread peer([&] {
        // Sends one of the three chunks, of 1000, 1000 and 500 bytes, and waits for its echo. A
        // fill replaces the data but leaves the header correct, so the receiver has no reason to
        // refuse it.
        auto chunk = [&](int32_t i, std::string_view fill = {}) {
            std::string d = msg.substr(static_cast<size_t>(i) * 1000, 1000);
            if (!fill.empty()) d.assign(d.size(), fill[0]);
            ChunkHeader h{kModePlain, i, 3, static_cast<int32_t>(d.size()), 1000, 2500};
            WriteChunk(*p.b, h, d);
            EXPECT_EQ(ReadHeader(*p.b), h);
        };
        chunk(0);
        chunk(1, "?");  // damaged, then sent again right
        // The place of a chunk is its index times the chunk size, here 1000, so the second copy
        // overwrites the first. Appending would give 3500 bytes.
        chunk(1);
        chunk(2);
        char z = 0;
        p.b->WriteExact(std::string_view(&z, 1), 10000);
    });
    std::string got;
    FrameResult r = ReceiveFramed(*p.a, st, Server(), got);
    peer.join();
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(got, msg);
}

TEST(Framing, BadModeGetsNoAcknowledgementAndTheConnectionGoesOn) {
    SocketPair p;
    TransportState st;
    LogLines log;
    FramingOptions o = Server();
    log.Attach(o);
    std::string msg = Message(28);
    // No peer thread is needed: the few bytes wait in the socket, and no echo is expected for
    // them.
    WriteChunk(*p.b, ChunkHeader{0x00, 0, 1, 28, 64000, 28}, msg);
    // Filled beforehand to show that a refusal empties the output and does not leave an earlier
    // message in it.
    std::string got = "stale";
    FrameResult r = ReceiveFramed(*p.a, st, o, got);
    EXPECT_TRUE(r.refused);
    EXPECT_FALSE(r.complete);
    EXPECT_FALSE(r.disconnected);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(p.b->Readable(), 0u);  // no echo came back
    // A refused header must not alter the transport state, or the next reply would follow values
    // from a bad chunk.
    EXPECT_EQ(st.AnnouncedChunkSize.load(), 0);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("неверный режим"), std::string::npos) << log.lines[0];

    // This works only if the 28 data bytes of the refused chunk were read off as well. Left in the
    // socket, they would be taken for the next header.
    std::thread peer([&] { SendRaw(*p.b, msg, 64000, 28, kModePlain); });
    r = ReceiveFramed(*p.a, st, o, got);
    peer.join();
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(got, msg);
}

TEST(Framing, MalformedChunkHeadersAreRefusedWithoutAcknowledgement) {
    const int64_t cap = 10000;
    // A valid first chunk of a 9000-byte message: 4000 + 4000 + 1000 bytes in three chunks.
    const ChunkHeader good0{kModePlain, 0, 3, 4000, 4000, 9000};
    struct Case {
        const char* name;
        std::vector<ChunkHeader> before;  // accepted first (and acknowledged)
        ChunkHeader bad;
        const char* reason;
    };
    // A header may break more than one rule, and the expected reason then depends on the order of
    // the checks. Index 0 is not below a count of 0, but the count is reported; a length of -5
    // with chunk size -1 is reported as a bad size. In the case past the cap, chunk 2 starts at
    // 8000 and would end at 12000, above the 10000 allowed.
    const std::vector<Case> cases = {
        {"mode 0xFE", {}, {0xFE, 0, 1, 10, 100, 10}, "неверный режим"},
        {"negative index", {}, {kModePlain, -1, 1, 10, 100, 10}, "номер блока"},
        {"first chunk not 0", {}, {kModePlain, 1, 3, 10, 100, 300}, "номер блока"},
        {"index equal to count", {}, {kModePlain, 3, 3, 10, 100, 300}, "номер блока"},
        {"index beyond chunk 0's count", {good0}, {kModePlain, 3, 5, 1000, 4000, 9000}, "номер блока"},
        {"count 0", {}, {kModePlain, 0, 0, 10, 100, 10}, "число блоков"},
        {"negative count", {}, {kModePlain, 0, -4, 10, 100, 10}, "число блоков"},
        {"length above chunk size", {}, {kModePlain, 0, 1, 101, 100, 101}, "длина блока"},
        // A negative chunk 0 length would place chunk 1 before the buffer.
        {"negative length", {}, {kModePlain, 0, 2, -100, 100, 100}, "длина блока меньше 0"},
        {"chunk size 0", {}, {kModePlain, 0, 1, 0, 0, 10}, "размер блока"},
        {"negative chunk size", {}, {kModePlain, 0, 1, -5, -1, 10}, "размер блока"},
        {"negative total", {}, {kModePlain, 0, 1, 10, 100, -1}, "общая длина"},
        {"total above the cap", {}, {kModePlain, 0, 1, 10, 100, static_cast<int32_t>(cap + 1)}, "общая длина"},
        {"plain data past the cap", {good0, {kModePlain, 1, 3, 4000, 4000, 9000}},
         {kModePlain, 2, 3, 4000, 4000, 9000}, "за пределами"},
        {"compressed data past zlib's bound", {}, {kModeCompressed, 0, 1, 200, 200, 100}, "за пределами"},
        // Data past a gap would have the receiver fill the gap for nothing.
        {"gap after the chunks so far", {good0}, {kModePlain, 2, 3, 1000, 4000, 9000}, "пропущен"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair p;
        TransportState st;
        LogLines log;
        FramingOptions o = Server();
        o.maxMessageLength = cap;
        log.Attach(o);
        std::string got = "stale";
        FrameResult r;
        std::thread rx([&] { r = ReceiveFramed(*p.a, st, o, got); });
        // Brings the receiver to the state the case needs. The echoes show that these chunks were
        // accepted, so the refusal is due to the bad one.
        for (const auto& h : c.before) {
            WriteChunk(*p.b, h, std::string(static_cast<size_t>(h.ChunkLength), 'd'));
            EXPECT_EQ(ReadHeader(*p.b), h);
        }
        // The announced length may be negative, so the data sent is held between 0 and 4000 bytes.
        WriteChunk(*p.b, c.bad, std::string(static_cast<size_t>(std::max(0, std::min(c.bad.ChunkLength, 4000))), 'd'));
        rx.join();
        EXPECT_TRUE(r.refused);
        EXPECT_FALSE(r.complete);
        EXPECT_TRUE(got.empty());
        EXPECT_EQ(p.b->Readable(), 0u);
        ASSERT_EQ(log.lines.size(), 1u);
        // Looks for the reason in the log line, so a case cannot pass by being refused under some
        // other rule.
        EXPECT_NE(log.lines[0].find(c.reason), std::string::npos) << log.lines[0];
    }
}

TEST(Framing, CompressedMessageMustInflateToExactlyTheTotalLength) {
    std::string msg = Message(3000, 'k');
    std::string z;
    ASSERT_TRUE(DeflateMessage(msg, z));
    std::string damaged = z;
    // Changes a byte in the middle, leaving the start of the stream intact, so the damage has to
    // be found while inflating or by the checksum at the end.
    damaged[z.size() / 2] ^= 0x21;
    struct Case { const char* name; std::string block; int32_t total; };
    for (const auto& c : {Case{"total one short", z, 2999}, Case{"total one over", z, 3001},
                          Case{"damaged stream", damaged, 3000}, Case{"plain bytes", msg.substr(0, 1000), 3000}}) {
        SCOPED_TRACE(c.name);
        SocketPair p;
        TransportState st;
        LogLines log;
        FramingOptions o = Server();
        log.Attach(o);
        // The chunks themselves are well formed, so they are acknowledged as usual and SendRaw
        // runs to its end. The refusal comes once the whole block is there to be inflated.
        std::thread peer([&] { SendRaw(*p.b, c.block, 64000, c.total, kModeCompressed); });
        std::string got = "stale";
        FrameResult r = ReceiveFramed(*p.a, st, o, got);
        peer.join();
        EXPECT_TRUE(r.refused);
        EXPECT_FALSE(r.complete);
        EXPECT_TRUE(got.empty());
        EXPECT_EQ(log.lines.size(), 1u);
    }
}

TEST(Framing, MessageWholeButClosingByteLostIsStillComplete) {
    SocketPair p;
    TransportState st;
    LogLines log;
    FramingOptions o = Server();
    log.Attach(o);
    std::string msg = Message(100);
    std::thread peer([&] {
        ChunkHeader h{kModePlain, 0, 1, 100, 64000, 100};
        WriteChunk(*p.b, h, msg);
        // Waits for the echo of the last chunk before closing, so the whole message is known to
        // have arrived.
        ReadHeader(*p.b);
        p.b.reset();  // gone before the closing byte
    });
    std::string got;
    FrameResult r = ReceiveFramed(*p.a, st, o, got);
    peer.join();
    // Both flags are set together: the caller can use the message but cannot expect more on this
    // connection. Code that looks at disconnected first would lose it.
    EXPECT_TRUE(r.complete);
    EXPECT_TRUE(r.disconnected);
    EXPECT_EQ(got, msg);
    EXPECT_TRUE(log.lines.empty());  // a graceful close is not logged
}

TEST(Framing, ClosingByteThatNeverComesIsLoggedAsAReadError) {
    SocketPair p;
    TransportState st;
    LogLines log;
    FramingOptions o = Server();
    // Short, because this test does wait for the time-out. The first header is already in the
    // socket by then.
    o.readTimeoutMs = 20;
    log.Attach(o);
    std::string msg = Message(100);
    WriteChunk(*p.b, ChunkHeader{kModePlain, 0, 1, 100, 64000, 100}, msg);
    std::string got;
    FrameResult r = ReceiveFramed(*p.a, st, o, got);
    EXPECT_TRUE(r.complete);
    EXPECT_TRUE(r.disconnected);  // the server closes a connection that stalls mid-message
    EXPECT_EQ(got, msg);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "При чтении ошибка - Read Timeout");
}

TEST(Framing, PeerClosingBetweenChunksLosesTheMessageSilently) {
    SocketPair p;
    TransportState st;
    LogLines log;
    FramingOptions o = Server();
    log.Attach(o);
    std::thread peer([&] {
        // Announces two chunks and 1500 bytes, of which the first 1000 are sent before the peer
        // goes away.
        ChunkHeader h{kModePlain, 0, 2, 1000, 1000, 1500};
        WriteChunk(*p.b, h, std::string(1000, 'a'));
        ReadHeader(*p.b);
        p.b.reset();
    });
    std::string got;
    FrameResult r = ReceiveFramed(*p.a, st, o, got);
    peer.join();
    EXPECT_FALSE(r.complete);
    EXPECT_TRUE(r.disconnected);
    EXPECT_EQ(r.error, NetError::Closed);
    // The first chunk was received and acknowledged, but part of a message is not handed out.
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(log.lines.empty());
}

TEST(Framing, WaitForARequestThatRunsOutLeavesTheConnectionUsable) {
    SocketPair p;
    TransportState st;
    FramingOptions o = Server();
    // Shortens just the wait for a message to begin, which on a server is the normal idle time
    // between requests.
    o.firstHeaderTimeoutMs = 20;
    std::string msg = Message(40);
    std::string head = ChunkHeader{kModePlain, 0, 1, 40, 64000, 40}.Encode();
    ASSERT_EQ(p.b->WriteExact(head.substr(0, 10), 1000), NetError::None);  // half a header, then silence
    std::string got;
    FrameResult r = ReceiveFramed(*p.a, st, o, got);
    // Running out here means that no request came, so the connection stays open. A stall inside a
    // message, as in the closing byte test, ends it.
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.disconnected);
    EXPECT_TRUE(got.empty());
    // The rest arrives: the next wait goes on from the bytes already there.
    ASSERT_EQ(p.b->WriteExact({std::string_view(head).substr(10), msg, std::string(1, '\0')}, 1000), NetError::None);
    // The 10 bytes read earlier must have been kept. If they were dropped, the remainder of the
    // header would be read from the wrong offset.
    r = ReceiveFramed(*p.a, st, o, got);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(got, msg);
    EXPECT_EQ(ReadHeader(*p.b).TotalLength, 40);
}

TEST(Framing, PeerThatNeverAcknowledgesEndsTheSendWithinTheResendBound) {
    struct Case { const char* name; FramingOptions o; int sends; };
    FramingOptions desk = FramingOptions::Desk(1000, false);
    desk.readTimeoutMs = 10;
    // Two resends after the first attempt make three sends, while the server's options give up
    // after a single one.
    desk.maxResends = 2;
    FramingOptions server = Server();
    server.readTimeoutMs = 10;
    for (const auto& c : {Case{"resend on a missing echo", desk, 3}, Case{"fail on a missing echo", server, 1}}) {
        SCOPED_TRACE(c.name);
        SocketPair p;
        TransportState st;
        // The server's options send in the announced size, so it is set by hand here. The desk
        // uses its own 1000.
        st.AnnouncedChunkSize = 1000;
        FrameResult r = SendFramed(*p.a, st, c.o, Message(1500));
        EXPECT_FALSE(r.complete);
        EXPECT_TRUE(r.disconnected);
        EXPECT_TRUE(r.timedOut);
        EXPECT_EQ(r.resends, c.sends - 1);
        // The message has a second chunk of 500 bytes, but what waits in the socket is whole
        // copies of the first: the sender does not go on without an echo, nor does it send a
        // closing byte.
        EXPECT_EQ(p.b->Readable(), static_cast<size_t>(c.sends) * (kChunkHeaderSize + 1000));
    }
}

TEST(Framing, PeerThatAlwaysAcknowledgesTheWrongChunkEndsTheSend) {
    SocketPair p;
    TransportState st;
    FramingOptions o = FramingOptions::Desk(1000, false);
    o.maxResends = 3;
    std::thread peer([&] {
        // One first attempt and three resends. Each gets an echo with index 9, which does not
        // match the chunk 0 that was sent.
        for (int k = 0; k < 4; ++k) {
            ChunkHeader h = ReadHeader(*p.b);
            ReadBytes(*p.b, static_cast<size_t>(h.ChunkLength));
            h.ChunkIndex = 9;
            p.b->WriteExact(h.Encode(), 10000);
        }
    });
    FrameResult r = SendFramed(*p.a, st, o, Message(500));
    peer.join();
    EXPECT_FALSE(r.complete);
    EXPECT_TRUE(r.disconnected);
    EXPECT_EQ(r.resends, 3);
}

TEST(Framing, CancelledSenderStopsResending) {
    SocketPair p;
    TransportState st;
    FramingOptions o = FramingOptions::Desk(1000, false);
    o.readTimeoutMs = 10;
    // Set high so that the resend bound cannot end the loop before the cancellation does.
    o.maxResends = 1000;
    int asked = 0;
    // Answers no twice and then yes. With the question put before each send, two copies of the
    // chunk go out, as the byte count below confirms.
    o.cancelled = [&] { return ++asked > 2; };
    FrameResult r = SendFramed(*p.a, st, o, Message(500));
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(p.b->Readable(), 2u * (kChunkHeaderSize + 500));
}

TEST(Framing, NoChunkSizeAnnouncedSendsOnlyTheClosingByte) {
    SocketPair p;
    TransportState st;  // AnnouncedChunkSize 0: nothing received yet
    FrameResult r = SendFramed(*p.a, st, Server(), Message(100));
    // Without an announced size there is nothing to divide the message by, so it is left out and
    // just the closing byte ends the exchange.
    EXPECT_EQ(r.chunkCount, 0);
    ASSERT_EQ(p.b->Readable(), 1u);
    EXPECT_EQ(ReadBytes(*p.b, 1), std::string(1, '\0'));
}

TEST(Framing, EmptyMessageOrClosedConnectionSendsNothing) {
    SocketPair p;
    TransportState st;
    // An empty message is no error: not even a closing byte is written, and the connection counts
    // as good. The closed connection below does report itself.
    EXPECT_FALSE(SendFramed(*p.a, st, FramingOptions::Desk(1000, false), "").disconnected);
    EXPECT_EQ(p.b->Readable(), 0u);
    p.a->Disconnect();
    EXPECT_TRUE(SendFramed(*p.a, st, FramingOptions::Desk(1000, false), Message(30)).disconnected);
}

TEST(Framing, SendReplyStampsTheTickClearsSendingAndEmptiesTheReply) {
    SocketPair p;
    TransportState st;
    st.AnnouncedChunkSize = 64000;
    LogLines log;
    FramingOptions o = Server();
    log.Attach(o);
    std::string reply = BuildFresh(0x02000003, std::string(55, '\0'));
    // Copied first, because SendReply empties the string it is given.
    const std::string sent = reply;
    Captured cap;
    std::thread peer([&] { cap = CaptureOne(*p.b); });
    // Taken before the call, so that a tick stamped during it cannot be smaller.
    int64_t before = platform::GetCpuTicks();
    FrameResult r = SendReply(*p.a, st, o, reply, "$1076");
    peer.join();
    EXPECT_TRUE(r.complete);
    EXPECT_TRUE(reply.empty());
    EXPECT_FALSE(st.Sending.load());
    EXPECT_GE(st.LastPacketTick.load(), before);
    EXPECT_EQ(cap.block, sent);
    EXPECT_TRUE(log.lines.empty());

    // An empty reply sends nothing but still stamps the tick.
    st.LastPacketTick = 0;
    // The reply is already empty, from the first call. The tick was set to 0 above so that a new
    // stamp can be told from the old one.
    SendReply(*p.a, st, o, reply, "$1076");
    EXPECT_NE(st.LastPacketTick.load(), 0);
    EXPECT_EQ(p.b->Readable(), 0u);
}

TEST(Framing, DeskAndServerTalkOverLoopbackTcp) {
    platform::TcpServer server;
    std::atomic<int> answered{0};
    server.OnExecute = [&](const std::shared_ptr<TcpConnection>& c) {
        // Each call handles one request, but the reply needs the mode and chunk size the request
        // set, so the state must not be reset between calls. thread_local keeps it for the calls
        // made on the same thread.
        thread_local TransportState st;
        std::string req;
        FrameResult r = ReceiveFramed(*c, st, Server(), req);
        if (r.disconnected) {
            c->Disconnect();
            return;
        }
        auto h = MessageHeader::Decode(req);
        // A request that cannot be decoded gets no reply, and answered does not count it.
        if (!h || !h->WellFormed()) return;
        std::string reply = BuildReply(*h, h->MsgCode + 1, std::string(MessagePayload(req)) + "!");
        SendReply(*c, st, Server(), reply, "$0000");
        ++answered;
    };
    // Port 0 lets the system choose a free port, and the client then asks the server which one it
    // got.
    ASSERT_TRUE(server.Start(0, "127.0.0.1"));
    platform::TcpClient client("127.0.0.1", server.Port());
    client.SetReadTimeout(10000);
    ASSERT_EQ(client.Connect(), NetError::None);
    TransportState desk;
    FramingOptions o = FramingOptions::Desk(4000, true);
    o.firstHeaderTimeoutMs = o.readTimeoutMs = 10000;
    for (int i = 0; i < 3; ++i) {
        // The payloads are 9000, 9001 and 9002 bytes with different seeds, so a reply left over
        // from an earlier round would not match.
        std::string payload = RandomBytes(9000 + i, i);
        std::string req = BuildFresh(0x02200099, payload, i);
        ASSERT_TRUE(SendFramed(*client.Connection(), desk, o, req).complete);
        std::string got;
        ASSERT_TRUE(ReceiveFramed(*client.Connection(), desk, o, got).complete);
        auto h = MessageHeader::Decode(got);
        ASSERT_TRUE(h);
        // The handler answers with the request's code plus one: 0x02200099 becomes 0x0220009A.
        EXPECT_EQ(h->MsgCode, 0x0220009Au);
        EXPECT_EQ(h->MsgCounter, i);  // echoed
        EXPECT_EQ(MessagePayload(got), payload + "!");
        EXPECT_TRUE(desk.LastCompressed.load());
        EXPECT_EQ(desk.AnnouncedChunkSize.load(), 4000);  // the server answered in the desk's size
    }
    client.Disconnect();
    server.Stop();
    // Read after Stop, because the handler raises the count once SendReply has returned, which may
    // be later than the moment the client has its answer.
    EXPECT_EQ(answered.load(), 3);
}

// The desk and the link client read servers and take totals up to 64 MiB:
// a chunk header announcing that much with one byte of data must cost no
// more memory than the byte.  A plain message is the byte; a compressed one
// fails to inflate and is refused.
TEST(Framing, AnnouncedLengthCostsNoMemoryBeyondTheDataThatCame) {
    const int32_t announced = 64 << 20;
    struct Case { const char* name; FramingOptions o; uint8_t mode; bool complete; };
    for (const auto& c : {Case{"desk, plain", FramingOptions::Desk(64000, false), kModePlain, true},
                          Case{"desk, compressed", FramingOptions::Desk(64000, true), kModeCompressed, false},
                          Case{"link client", FramingOptions::LinkClient(), kModeCompressed, false}}) {
        SCOPED_TRACE(c.name);
        SocketPair p;
        TransportState st;
        FramingOptions o = c.o;
        o.firstHeaderTimeoutMs = o.readTimeoutMs = 10000;
        std::thread peer([&] {
            // One chunk with one byte of data, in a message said to have 64 << 20 = 67108864
            // bytes.
            const ChunkHeader h{c.mode, 0, 1, 1, 64000, announced};
            WriteChunk(*p.b, h, "x");
            EXPECT_EQ(ReadHeader(*p.b), h);
            char z = 0;
            p.b->WriteExact(std::string_view(&z, 1), 10000);
        });
        // The peak is a high-water mark for the process and does not fall again, so it is the
        // growth from here on that counts.
        const long before = testsupport::PeakResidentKiB();
        std::string got = "stale";
        FrameResult r = ReceiveFramed(*p.a, st, o, got);
        peer.join();
        // Far below the 64 MiB announced (the sanitizer's shadow of an
        // untouched allocation is an eighth of it).
        EXPECT_LT(testsupport::PeakResidentKiB() - before, 32 * 1024);
        // In plain mode the announced total is an upper figure and not a promise: the one byte is
        // delivered as the message. Compressed data has to inflate to exactly the total, so it is
        // refused.
        EXPECT_EQ(r.complete, c.complete);
        EXPECT_EQ(r.refused, !c.complete);
        EXPECT_EQ(got.size(), c.complete ? 1u : 0u);
        // Compared inside EXPECT_TRUE, so a failure does not print a string that could be as long
        // as the announced size.
        EXPECT_TRUE(got == (c.complete ? "x" : ""));
    }
}

// A chunk before the last is acknowledged on its header, so the sender can
// write the next one while this one is read; the last is acknowledged only
// once its data is in, so a send that ends complete delivered everything.
TEST(Framing, EarlierChunksAreAcknowledgedOnTheirHeaderTheLastOnItsData) {
    SocketPair p;
    TransportState st;
    const std::string msg = Message(1500);
    std::string got;
    FrameResult r;
    std::thread rx([&] { r = ReceiveFramed(*p.a, st, Server(), got); });

    const ChunkHeader h0{kModePlain, 0, 2, 1000, 1000, 1500};
    // Sends the header alone. A receiver that waited for the data before answering would leave the
    // read below without an echo until its time-out.
    WriteChunk(*p.b, h0, {});
    EXPECT_EQ(ReadHeader(*p.b), h0);  // before its data was sent
    EXPECT_EQ(p.b->WriteExact(msg.substr(0, 1000), 10000), NetError::None);

    const ChunkHeader h1{kModePlain, 1, 2, 500, 1000, 1500};
    WriteChunk(*p.b, h1, {});
    // Gives the receiver time to answer too early. If the machine is slow the check may miss such
    // an echo, but it cannot fail a correct receiver.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(p.b->Readable(), 0u);  // no echo without the data
    EXPECT_EQ(p.b->WriteExact(msg.substr(1000), 10000), NetError::None);
    // The data is in now, so the echo that was held back arrives, and the sender may take the
    // message as delivered.
    EXPECT_EQ(ReadHeader(*p.b), h1);
    const char closing = 0;
    EXPECT_EQ(p.b->WriteExact(std::string_view(&closing, 1), 10000), NetError::None);

    rx.join();
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(got, msg);
}
