// The whole-base image of a 25,000-record "object" base with the demo's
// fields, asked of the real server on loopback with 0x02200002 (table
// image) and 0x02200019 (table content): median and 99th percentile from
// the request to the answer's last byte.  Beside it, in the same run, the
// reference: reading the base's description and column files raw, plus
// sending the same number of bytes raw over one loopback connection; the
// goal is within twice those two together.  The database thread's share,
// building the image, is measured with its own builder on the same folder
// in this process.
//
//   bench_table_image [--server PATH] [--make-demo PATH] [--records N]
//                     [--rounds N]
//
// Bounded: the whole run by five minutes, after which the server is killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "platform/cp1251.h"
#include "server/database/database.h"
#include "tables/gfbase.h"
#include "tests/support/fake_core.h"

namespace {

using bench::Clock;

constexpr char kPassword[] = "bench";
constexpr int kRunBoundSeconds = 300;

pid_t g_server = -1;

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Reads the description and every file of the base's folder.
size_t ReadBaseRaw(const std::string& dataDir, const std::string& name) {
    size_t bytes = bench::ReadFile(dataDir + name + ".gfb").size();
    for (const auto& e : std::filesystem::directory_iterator(dataDir + name))
        if (e.is_regular_file()) bytes += bench::ReadFile(e.path().string()).size();
    return bytes;
}

// One loopback connection that carries `bytes` raw bytes per round.
class RawLoopback {
public:
    RawLoopback() {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        ::listen(listener, 1);
        send_ = ::socket(AF_INET, SOCK_STREAM, 0);
        ok_ = ::connect(send_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        receive_ = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        const int one = 1;
        ::setsockopt(send_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ok_ = ok_ && receive_ >= 0;
    }
    ~RawLoopback() {
        ::close(send_);
        ::close(receive_);
    }
    bool ok() const { return ok_; }
    // Milliseconds from the first byte written to the last byte read.
    double Round(const std::string& data) {
        const auto t0 = Clock::now();
        std::thread writer([&] {
            size_t done = 0;
            while (done < data.size()) {
                const ssize_t n = ::send(send_, data.data() + done, data.size() - done, 0);
                if (n <= 0) return;
                done += static_cast<size_t>(n);
            }
        });
        std::vector<char> buf(1 << 16);
        size_t got = 0;
        while (got < data.size()) {
            const ssize_t n = ::recv(receive_, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        const double ms = MsSince(t0);
        writer.join();
        return ms;
    }

private:
    int send_ = -1;
    int receive_ = -1;
    bool ok_ = false;
};

// A connected loopback pair: the listener's side and the connecting side.
std::pair<int, int> LoopbackPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    ::listen(listener, 1);
    const int connecting = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(connecting, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(listener);
        ::close(connecting);
        return {-1, -1};
    }
    const int accepted = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    return {accepted, connecting};
}

// The same bytes through the chunk layer (64,000-byte chunks, each
// acknowledged) between two threads of this process: the part of the
// answer's time that the protocol itself takes.
double FramedRound(platform::TcpConnection& from, platform::TcpConnection& to, const std::string& message) {
    protocol::FramingOptions sendOpts = protocol::FramingOptions::PlainClient(10000);
    const protocol::FramingOptions receiveOpts = protocol::FramingOptions::PlainClient(10000);
    protocol::TransportState sendState, receiveState;
    const auto t0 = Clock::now();
    std::thread sender([&] { protocol::SendFramed(from, sendState, sendOpts, message); });
    std::string got;
    protocol::ReceiveFramed(to, receiveState, receiveOpts, got);
    const double ms = MsSince(t0);
    sender.join();
    return got.size() == message.size() ? ms : -1;
}

void Report(const char* what, const std::vector<double>& v) {
    std::printf("  %-44s median %8.2f ms   p99 %8.2f ms\n", what, bench::Percentile(v, 0.5), bench::Percentile(v, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
    std::string serverBin = bench::Beside(argv[0], "../server/server");
    std::string demoBin = bench::Beside(argv[0], "../server/make_demo");
    int32_t records = 25000;
    int rounds = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--server") serverBin = argv[i + 1];
        else if (a == "--make-demo") demoBin = argv[i + 1];
        else if (a == "--records") records = std::clamp(std::atoi(argv[i + 1]), 10, 1000000);
        else if (a == "--rounds") rounds = std::clamp(std::atoi(argv[i + 1]), 3, 1000);
    }
    bench::BoundRun(kRunBoundSeconds, "bench_table_image", [] {
        if (g_server > 0) ::kill(g_server, SIGKILL);
    });

    bench::TempFolder folder("bench_image");
    if (!folder.ok()) return 1;
    const std::string dir = folder.path();
    const std::string dataDir = dir + "data/";
    const int port = bench::MakeDemoFolder(demoBin, dir, kPassword);
    if (port == 0) return 1;
    const auto fillStart = Clock::now();
    if (!bench::FillObjects(dataDir, records)) {
        std::fprintf(stderr, "the object base could not be filled\n");
        return 1;
    }
    std::printf("object base: %d records, filled in %.1f s\n", records, MsSince(fillStart) / 1000);

    bench::Workstation w(port);
    if (!bench::StartAndJoin(g_server, serverBin, dir, port, kPassword, w)) return 1;
    RawLoopback raw;
    if (!raw.ok()) return 1;
    const auto [accepted, connecting] = LoopbackPair();
    if (accepted < 0) return 1;
    platform::TcpConnection framedFrom(accepted), framedTo(connecting);

    std::string request;
    platform::ByteWriter(request).shortString("object", 8).u8(0);
    std::vector<double> image, firstChunk, content, reading, sending, reference, framed;
    size_t imageBytes = 0, contentBytes = 0, rawBytes = 0;
    bool answered = true;
    std::string imageAnswer;
    for (int r = 0; r < rounds && answered; ++r) {
        auto t0 = Clock::now();
        const std::string& a = w.Exchange(0x02200002, request);
        image.push_back(MsSince(t0));
        firstChunk.push_back(std::chrono::duration<double, std::milli>(w.FirstChunk() - t0).count());
        answered = a.size() > 18 + 17 && a[1] == '\x03';
        imageBytes = a.size();
        if (r == 0) imageAnswer = a;  // for the chunk layer's rounds below
        t0 = Clock::now();
        const std::string& b = w.Exchange(0x02200019, request);
        content.push_back(MsSince(t0));
        answered = answered && b.size() > 18 + 26 && b[1] == '\x1A';
        contentBytes = b.size();

        t0 = Clock::now();
        rawBytes = ReadBaseRaw(dataDir, "object");
        reading.push_back(MsSince(t0));
        sending.push_back(raw.Round(std::string(imageBytes, 'x')));
        reference.push_back(reading.back() + sending.back());
        framed.push_back(FramedRound(framedFrom, framedTo, imageAnswer));
    }
    bench::StopProcess(g_server);
    if (!answered) {
        std::printf("FAILED: the server did not answer with the base's image\n");
        return 1;
    }

    // The database thread's share: its own builder (SerializeBase, the
    // buffer kept from one image to the next as on the thread) on the same
    // folder, started in this process once the server has stopped.
    std::vector<double> build;
    {
        testsupport::FakeCore core;
        server::DataBase db(core, dir);
        if (!db.Startup()) return 1;
        for (int r = 0; r < rounds; ++r) {
            const auto t0 = Clock::now();
            if (!db.SerializeBase("object", true)) return 1;
            build.push_back(MsSince(t0));
        }
        db.ReleaseBases();
    }

    std::printf("whole-base image of \"object\", %d rounds (answer %zu bytes, content %zu bytes, files %zu bytes)\n",
                rounds, imageBytes, contentBytes, rawBytes);
    Report("0x02200002 request to last byte", image);
    Report("0x02200002 request to first chunk", firstChunk);
    Report("0x02200019 request to last byte", content);
    Report("reference: read the files raw", reading);
    Report("reference: send the bytes raw on loopback", sending);
    Report("reference: both together", reference);
    Report("the chunk layer alone, same bytes, in process", framed);
    Report("database thread: build the image", build);
    const double ref = bench::Percentile(reference, 0.5);
    const double ratioImage = ref > 0 ? bench::Percentile(image, 0.5) / ref : 0;
    const double ratioContent = ref > 0 ? bench::Percentile(content, 0.5) / ref : 0;
    std::printf("ratio to the reference (medians): 0x02200002 %.2f, 0x02200019 %.2f (goal: at most 2)\n", ratioImage,
                ratioContent);
    return 0;
}
