// Throughput of one large message through the chunk layer on loopback TCP,
// plain and compressed, next to the raw throughput of the same loopback
// connection (the same bytes written and read with no framing).
//
// Each case runs a listener on 127.0.0.1 whose connection thread receives
// messages for as long as the connection lasts; the benchmark thread sends.
// A framed send returns when the last chunk is acknowledged, so every
// iteration measures the whole message arriving.  The raw case ends each
// message with a one-byte answer for the same reason.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>

#include "platform/tcp.h"
#include "protocol/framing.h"
#include "protocol/message.h"

using namespace protocol;
using platform::NetError;
using platform::TcpConnection;

namespace {

// A message resembling a table image: records of numbers, short names and
// flags, which deflate shrinks to a few times smaller.
std::string TableLikeMessage(size_t length) {
    std::mt19937 g(42);
    static const char* names[] = {"obj", "mvd", "mes", "evclass", "users", "gps", "heat", "filess"};
    std::string payload;
    payload.reserve(length);
    while (payload.size() + kMessageHeaderSize < length) {
        uint32_t n = g();
        payload.append(reinterpret_cast<const char*>(&n), 4);
        const char* name = names[n % 8];
        payload.push_back(static_cast<char>(std::char_traits<char>::length(name)));
        payload.append(name);
        payload.append(15 - std::char_traits<char>::length(name), '\0');
        payload.push_back(static_cast<char>(n >> 24 & 3));
    }
    payload.resize(length - kMessageHeaderSize);
    return BuildFresh(kCodeTextCommand, payload);
}

// A listener that swallows what its peer sends: framed messages, or raw
// blocks of a fixed size each answered with one byte.
class Sink {
public:
    Sink(bool framed, size_t rawBlock) {
        server_.OnExecute = [this, framed, rawBlock](const std::shared_ptr<TcpConnection>& c) {
            if (framed) {
                FramingOptions o = FramingOptions::ServerPort();
                std::string msg;
                FrameResult r = ReceiveFramed(*c, state_, o, msg);
                if (r.disconnected) c->Disconnect();
            } else {
                buf_.resize(rawBlock);
                if (c->ReadExact(buf_.data(), rawBlock, TcpConnection::kInfinite) != NetError::None) return;
                c->WriteExact("k", 10000);
            }
        };
        server_.Start(0, "127.0.0.1");
        client_.SetHost("127.0.0.1");
        client_.SetPort(server_.Port());
        client_.SetReadTimeout(30000);
        client_.Connect();
    }
    ~Sink() {
        client_.Disconnect();
        server_.Stop();
    }
    TcpConnection& Connection() { return *client_.Connection(); }
    bool Ok() { return client_.Connected(); }

private:
    platform::TcpServer server_;
    platform::TcpClient client_;
    TransportState state_;
    std::string buf_;
};

void BM_RawLoopback(benchmark::State& s) {
    const size_t length = static_cast<size_t>(s.range(0));
    std::string msg = TableLikeMessage(length);
    Sink sink(false, length);
    if (!sink.Ok()) return s.SkipWithError("no loopback connection");
    for (auto _ : s) {
        char k;
        if (sink.Connection().WriteExact(msg, 30000) != NetError::None ||
            sink.Connection().ReadExact(&k, 1, 30000) != NetError::None)
            return s.SkipWithError("loopback failed");
    }
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * length));
}

void Framed(benchmark::State& s, bool compress) {
    const size_t length = static_cast<size_t>(s.range(0));
    const int32_t chunk = static_cast<int32_t>(s.range(1));
    std::string msg = TableLikeMessage(length);
    Sink sink(true, 0);
    if (!sink.Ok()) return s.SkipWithError("no loopback connection");
    FramingOptions o = FramingOptions::Desk(chunk, compress);
    o.readTimeoutMs = o.writeTimeoutMs = 30000;
    TransportState st;
    int64_t chunks = 0;
    for (auto _ : s) {
        FrameResult r = SendFramed(sink.Connection(), st, o, msg);
        if (!r.complete) return s.SkipWithError("framed send failed");
        chunks = r.chunkCount;
    }
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * length));  // message bytes, before compression
    s.counters["chunks"] = static_cast<double>(chunks);
}

void BM_FramedPlain(benchmark::State& s) { Framed(s, false); }
void BM_FramedCompressed(benchmark::State& s) { Framed(s, true); }

}  // namespace

BENCHMARK(BM_RawLoopback)->Arg(1 << 20)->Arg(16 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramedPlain)
    ->Args({1 << 20, kDeskChunkSize})
    ->Args({16 << 20, kDeskChunkSize})
    ->Args({16 << 20, kLinkChunkSize})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramedCompressed)
    ->Args({1 << 20, kDeskChunkSize})
    ->Args({16 << 20, kLinkChunkSize})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
