// Throughput of one large message through the chunk layer on loopback TCP,
// plain and compressed, next to references from the same run: the raw
// throughput of the same loopback connection (the same bytes written and
// read with no framing), and zlib and libdeflate compressing and inflating
// the same message in memory.  After the runs a table gives each framed
// figure as a ratio of its reference.
//
// Each loopback case runs a listener on 127.0.0.1 whose connection thread
// receives messages for as long as the connection lasts; the benchmark
// thread sends.  The listener answers each whole message (inflated, when
// compressed) with one byte outside the framing, which the sender waits
// for, so every iteration measures the whole message arriving.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <set>
#include <memory>
#include <string>

#include "platform/tcp.h"
#include "protocol/compression.h"
#include "protocol/framing.h"
#include "protocol/message.h"
#include "tests/support/sample_bytes.h"

using namespace protocol;
using platform::NetError;
using platform::TcpConnection;
using testsupport::TableLikeMessage;

namespace {

constexpr int64_t k1M = 1 << 20;
constexpr int64_t k16M = 16 << 20;

// A listener that swallows what its peer sends: framed messages, or raw
// blocks of a fixed size each answered with one byte.
class Sink {
public:
    Sink(bool framed, size_t rawBlock) {
        server_.OnExecute = [this, framed, rawBlock](const std::shared_ptr<TcpConnection>& c) {
            if (framed) {
                // A fresh block per message, as the server's ports receive.
                FramingOptions o = FramingOptions::ServerPort();
                FrameBuffer msg;
                FrameResult r = ReceiveFramed(*c, state_, o, msg);
                if (r.disconnected) c->Disconnect();
                else if (r.complete) c->WriteExact("k", 10000);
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
        char k;
        if (!r.complete || sink.Connection().ReadExact(&k, 1, 30000) != NetError::None)
            return s.SkipWithError("framed send failed");
        chunks = r.chunkCount;
    }
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * length));  // message bytes, before compression
    s.counters["chunks"] = static_cast<double>(chunks);
}

void BM_FramedPlain(benchmark::State& s) { Framed(s, false); }
void BM_FramedCompressed(benchmark::State& s) { Framed(s, true); }

// In memory, on the same message: zlib's compress2 and libdeflate at level 1,
// and each inflating its own stream.  Rates count message bytes; the
// counter "compressed" is the stream's length.
enum class Lib { Zlib, Libdeflate };

// Compresses msg into z, which has room for the larger of the two bounds;
// the stream's length, 0 on failure.
size_t Compress(Lib lib, const std::string& msg, std::string& z) {
    if (lib == Lib::Zlib) {
        uLongf n = static_cast<uLongf>(z.size());
        return compress2(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(msg.data()),
                         static_cast<uLong>(msg.size()), kCompressionLevel) == Z_OK
                   ? n
                   : 0;
    }
    static libdeflate_compressor* c = libdeflate_alloc_compressor(kCompressionLevel);
    return libdeflate_zlib_compress(c, msg.data(), msg.size(), z.data(), z.size());
}

bool Inflate(Lib lib, const std::string& z, std::string& out) {
    if (lib == Lib::Zlib) {
        uLongf n = static_cast<uLongf>(out.size());
        return uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(z.data()),
                          static_cast<uLong>(z.size())) == Z_OK &&
               n == out.size();
    }
    static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    return libdeflate_zlib_decompress(d, z.data(), z.size(), out.data(), out.size(), nullptr) ==
           LIBDEFLATE_SUCCESS;
}

// The output buffers are made once: each iteration is the library's work
// alone.
void Compressing(benchmark::State& s, Lib lib) {
    const std::string msg = TableLikeMessage(static_cast<size_t>(s.range(0)));
    std::string z(DeflateBound(msg.size()), '\0');
    size_t n = 0;
    for (auto _ : s) {
        n = Compress(lib, msg, z);
        if (n == 0) return s.SkipWithError("compression failed");
        benchmark::DoNotOptimize(z.data());
    }
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * msg.size()));
    s.counters["compressed"] = static_cast<double>(n);
}

void Inflating(benchmark::State& s, Lib lib) {
    const std::string msg = TableLikeMessage(static_cast<size_t>(s.range(0)));
    std::string z(DeflateBound(msg.size()), '\0');
    z.resize(Compress(lib, msg, z));
    std::string out(msg.size(), '\0');
    for (auto _ : s) {
        if (!Inflate(lib, z, out)) return s.SkipWithError("inflation failed");
        benchmark::DoNotOptimize(out.data());
    }
    if (out != msg) return s.SkipWithError("inflation differs");
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * msg.size()));
    s.counters["compressed"] = static_cast<double>(z.size());
}

void BM_ZlibCompress(benchmark::State& s) { Compressing(s, Lib::Zlib); }
void BM_LibdeflateCompress(benchmark::State& s) { Compressing(s, Lib::Libdeflate); }
void BM_ZlibInflate(benchmark::State& s) { Inflating(s, Lib::Zlib); }
void BM_LibdeflateInflate(benchmark::State& s) { Inflating(s, Lib::Libdeflate); }

// Keeps every run's rate (and compressed length) for the ratio table.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With --benchmark_repetitions the median stands for the runs.
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.run_type == Run::RT_Aggregate && !median) continue;
            auto rate = r.counters.find("bytes_per_second");
            if (rate == r.counters.end()) continue;
            const std::string name = r.run_name.str();
            if (median || !medians.count(name)) rates[name] = rate->second.value;
            if (median) medians.insert(name);
        }
    }
    double Rate(const std::string& name) const {
        auto it = rates.find(name);
        return it == rates.end() ? 0 : it->second;
    }
    std::map<std::string, double> rates;
    std::set<std::string> medians;
};

std::string Size(int64_t n) { return std::to_string(n); }

void PrintRatios(const Collector& c) {
    auto mb = [](double r) { return r / 1e6; };
    std::printf("\n%-44s %10s %10s %7s %6s\n", "framed", "MB/s", "ref MB/s", "ratio", "goal");
    for (int64_t len : {k1M, k16M}) {
        const double raw = c.Rate("BM_RawLoopback/" + Size(len) + "/real_time");
        for (int32_t chunk : {kDeskChunkSize, kLinkChunkSize}) {
            const std::string name = "BM_FramedPlain/" + Size(len) + "/" + std::to_string(chunk) + "/real_time";
            const double f = c.Rate(name);
            if (f > 0 && raw > 0)
                std::printf("%-44s %10.0f %10.0f %7.2f %6.2f  (of raw loopback)\n", name.c_str(), mb(f), mb(raw),
                            f / raw, 0.50);
        }
    }
    for (auto [len, chunk] : {std::pair<int64_t, int32_t>{k1M, kDeskChunkSize}, {k16M, kLinkChunkSize}}) {
        const std::string name = "BM_FramedCompressed/" + Size(len) + "/" + std::to_string(chunk) + "/real_time";
        const double f = c.Rate(name);
        const double dc = c.Rate("BM_LibdeflateCompress/" + Size(len));
        const double di = c.Rate("BM_LibdeflateInflate/" + Size(len));
        if (f > 0 && dc > 0 && di > 0) {
            const double both = 1 / (1 / dc + 1 / di);
            std::printf("%-44s %10.0f %10.0f %7.2f %6.2f  (of libdeflate compress + inflate in memory)\n",
                        name.c_str(), mb(f), mb(both), f / both, 0.70);
        }
    }
    std::printf("\n%-10s %9s %14s %14s %14s\n", "in memory", "size", "compress MB/s", "inflate MB/s", "both MB/s");
    for (int64_t len : {k1M, k16M}) {
        for (const char* lib : {"Zlib", "Libdeflate"}) {
            const double dc = c.Rate(std::string("BM_") + lib + "Compress/" + Size(len));
            const double di = c.Rate(std::string("BM_") + lib + "Inflate/" + Size(len));
            if (dc > 0 && di > 0)
                std::printf("%-10s %9lld %14.0f %14.0f %14.0f\n", lib, static_cast<long long>(len), mb(dc), mb(di),
                            mb(1 / (1 / dc + 1 / di)));
        }
    }
}

}  // namespace

BENCHMARK(BM_RawLoopback)->Arg(k1M)->Arg(k16M)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramedPlain)
    ->Args({k1M, kDeskChunkSize})
    ->Args({k1M, kLinkChunkSize})
    ->Args({k16M, kDeskChunkSize})
    ->Args({k16M, kLinkChunkSize})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramedCompressed)
    ->Args({k1M, kDeskChunkSize})
    ->Args({k16M, kLinkChunkSize})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCompress)->Arg(k1M)->Arg(k16M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibdeflateCompress)->Arg(k1M)->Arg(k16M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Arg(k1M)->Arg(k16M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibdeflateInflate)->Arg(k1M)->Arg(k16M)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Collector c;
    benchmark::RunSpecifiedBenchmarks(&c);
    PrintRatios(c);
    benchmark::Shutdown();
    return 0;
}
