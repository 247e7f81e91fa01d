// Load on the client port of the real server program: 200 clients connect
// to a server started on loopback in a fresh demo folder, each registers,
// logs in and then polls; the program reports polls per second and the
// latency of a poll (median, 99th percentile, worst).  With the 200 clients
// still connected, a 201st connection must be closed at once without
// harming the others.
//
//   bench_client_port [--server PATH] [--make-demo PATH] [--clients N]
//                     [--polls N]
//
// The programs are looked for beside this one's build folder
// (../server/server and ../server/make_demo) unless given.  Everything is
// bounded: connects and answers by time-outs, the whole run by two minutes,
// after which the server is killed and the run fails.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "platform/tcp.h"

namespace {

using bench::Clock;
using bench::Workstation;

constexpr char kPassword[] = "bench";
constexpr int kRunBoundSeconds = 120;

pid_t g_server = -1;

}  // namespace

int main(int argc, char** argv) {
    std::string serverBin = bench::Beside(argv[0], "../server/server");
    std::string demoBin = bench::Beside(argv[0], "../server/make_demo");
    int clients = 200;
    int polls = 200;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--server") serverBin = argv[i + 1];
        else if (a == "--make-demo") demoBin = argv[i + 1];
        else if (a == "--clients") clients = std::clamp(std::atoi(argv[i + 1]), 1, 200);
        else if (a == "--polls") polls = std::clamp(std::atoi(argv[i + 1]), 1, 100000);
    }

    // The whole run is bounded: past it the server is killed and we fail.
    bench::BoundRun(kRunBoundSeconds, "bench_client_port", [] {
        if (g_server > 0) ::kill(g_server, SIGKILL);
    });

    bench::TempFolder folder("bench_port");
    if (!folder.ok()) return 1;
    const std::string dir = folder.path();
    const int port = bench::MakeDemoFolder(demoBin, dir, kPassword);
    if (port == 0) return 1;

    g_server = bench::Start({serverBin, "--headless", "--workdir", dir}, true);
    if (g_server < 0) return 1;
    auto stopServer = [] { bench::StopProcess(g_server); };

    // Wait for the port (the bases load first).
    if (!bench::WaitForPort(port)) {
        std::fprintf(stderr, "server did not open its client port\n");
        stopServer();
        return 1;
    }
    const std::string login = bench::LoginPayload(dir, kPassword);

    std::vector<std::unique_ptr<Workstation>> ws;
    for (int i = 0; i < clients; ++i) ws.push_back(std::make_unique<Workstation>(port));
    std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
    std::atomic<int> joined{0}, failedJoin{0}, failedPolls{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            Workstation& w = *ws[static_cast<size_t>(i)];
            if (!bench::Join(w, login)) {
                failedJoin.fetch_add(1);
                joined.fetch_add(1);
                return;
            }
            joined.fetch_add(1);
            while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            auto& lat = latencies[static_cast<size_t>(i)];
            lat.reserve(static_cast<size_t>(polls));
            for (int p = 0; p < polls; ++p) {
                const auto t0 = Clock::now();
                if (w.Ask(0x0220003F, "") != 0x0220003F) {
                    failedPolls.fetch_add(1);
                    return;
                }
                lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
        });
    }
    while (joined.load() < clients) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto start = Clock::now();
    go.store(true);
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    // A 201st connection while the 200 are still connected.
    bool refusedCleanly = false;
    double closedAfterMs = -1;
    if (clients == 200) {
        Workstation extra(port);
        const auto t0 = Clock::now();
        if (extra.Connect()) {
            char b;
            const platform::NetError e = extra.Connection()->ReadExact(&b, 1, 3000);
            closedAfterMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            refusedCleanly = e == platform::NetError::Closed || e == platform::NetError::Reset;
        } else {
            refusedCleanly = true;  // not even accepted
        }
        // The others still work.
        if (ws[0]->Ask(0x0220003F, "") != 0x0220003F) refusedCleanly = false;
    }

    for (auto& w : ws) w->Close();
    stopServer();

    std::vector<double> all;
    for (auto& v : latencies) all.insert(all.end(), v.begin(), v.end());
    const double total = static_cast<double>(all.size());
    std::vector<double> copy = all;
    std::printf("clients: %d (joined %d), polls each: %d\n", clients, clients - failedJoin.load(), polls);
    std::printf("polls: %.0f in %.3f s = %.0f polls/s\n", total, seconds, seconds > 0 ? total / seconds : 0.0);
    std::printf("poll latency: median %.0f us, p99 %.0f us, worst %.0f us\n", bench::Percentile(copy, 0.5),
                bench::Percentile(copy, 0.99), all.empty() ? 0.0 : *std::max_element(all.begin(), all.end()));
    if (clients == 200)
        std::printf("201st connection: %s (closed after %.1f ms)\n", refusedCleanly ? "refused cleanly" : "NOT refused",
                    closedAfterMs);
    const bool ok = failedJoin.load() == 0 && failedPolls.load() == 0 && (clients != 200 || refusedCleanly);
    if (!ok)
        std::printf("FAILED: %d clients did not join, %d poll runs broke\n", failedJoin.load(), failedPolls.load());
    return ok ? 0 : 1;
}
