// One record change broadcast to 200 clients that are logged in, subscribed
// to "object" and polling: the 99th percentile over 1,000 changes of the
// time from the post of the change until every subscriber's poll has
// brought its 0x0220000C; the goal is under 20 ms.  The server core runs in
// this process (window, database thread, main ring, client port on
// loopback) in a demo folder; the change is made by a request handler of
// the benchmark's own on the database thread (it edits "number" of the
// first object and broadcasts the record).  The main thread runs the
// window's event loop: the 20 ms dispatcher, and the drain the window posts
// as soon as a broadcast is in the ring.  Each client polls again 5 ms
// after its last answer (--poll-gap-us): 40,000 polls a second from 200
// clients, a load the port carries without queueing, so the figure is the
// server's delivery and not a backlog of polls.  The same-run reference is
// the 99th percentile of one poll's round trip of the same clients.
//
//   bench_broadcast [--make-demo PATH] [--clients N] [--changes N]
//                   [--poll-gap-us N]
//
// Bounded: the whole run by five minutes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "platform/event_loop.h"
#include "server/database/database.h"
#include "server/main_window.h"
#include "tests/support/table_change.h"

namespace {

using bench::Clock;

constexpr char kPassword[] = "bench";
constexpr int kRunBoundSeconds = 300;
constexpr uint32_t kRecordImage = 0x0220000C;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The change numbers carried by the record images of one poll answer
// (0x0220003F: the time, the count, the messages); "number" is the image's
// last four bytes.
void ImagesOf(const std::string& answer, std::vector<int32_t>& out) {
    out.clear();
    if (answer.size() < 18 + 9) return;
    platform::ByteReader r(std::string_view(answer).substr(18));
    r.skip(8);
    const uint8_t k = r.u8();
    for (uint8_t i = 0; i < k && r.ok(); ++i) {
        const size_t at = r.pos();
        auto h = protocol::MessageHeader::Decode(std::string_view(answer).substr(18 + at));
        if (!h || h->PayloadLength < 4) return;
        r.skip(protocol::kMessageHeaderSize + static_cast<size_t>(h->PayloadLength));
        if (!r.ok() || h->MsgCode != kRecordImage) continue;
        int32_t v = 0;
        std::memcpy(&v, answer.data() + 18 + at + protocol::kMessageHeaderSize + h->PayloadLength - 4, 4);
        out.push_back(v);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string demoBin = bench::Beside(argv[0], "../server/make_demo");
    int clients = 200;
    int changes = 1000;
    int pollGapUs = 5000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--make-demo") demoBin = argv[i + 1];
        else if (a == "--clients") clients = std::clamp(std::atoi(argv[i + 1]), 1, 200);
        else if (a == "--changes") changes = std::clamp(std::atoi(argv[i + 1]), 10, 100000);
        else if (a == "--poll-gap-us") pollGapUs = std::clamp(std::atoi(argv[i + 1]), 0, 100000);
    }
    bench::BoundRun(kRunBoundSeconds, "bench_broadcast", {});

    bench::TempFolder folder("bench_broadcast");
    if (!folder.ok()) return 1;
    const std::string dir = folder.path();
    const int port = bench::MakeDemoFolder(demoBin, dir, kPassword);
    if (port == 0) return 1;
    const std::string login = bench::LoginPayload(dir, kPassword);

    platform::EventLoop loop;
    server::TForm2 form(loop, dir);
    form.OnDatabaseCreated = [](server::DataBase& db) { testsupport::InstallChangeHandler(db); };
    if (!form.FormCreate()) return 1;

    const size_t n = static_cast<size_t>(clients);
    const size_t m = static_cast<size_t>(changes) + 1;
    std::vector<std::unique_ptr<std::atomic<int64_t>[]>> arrival(n);
    for (auto& a : arrival) {
        a.reset(new std::atomic<int64_t>[m]);
        for (size_t k = 0; k < m; ++k) a[k].store(0);
    }
    std::vector<std::vector<double>> pollMs(n);
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0}, failed{0};
    std::vector<double> latencyMs;
    bool ok = true;

    std::thread driver([&] {
        while (!form.ListenersActive()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::vector<std::thread> threads;
        for (size_t i = 0; i < n; ++i) {
            threads.emplace_back([&, i] {
                bench::Workstation w(port);
                std::string subscribe;
                platform::ByteWriter(subscribe).shortString("object", 8);
                if (!bench::Join(w, login) || w.Ask(0x0220000A, subscribe) != 0x0220000B) {
                    failed.fetch_add(1);
                    ready.fetch_add(1);
                    return;
                }
                ready.fetch_add(1);
                std::vector<int32_t> seen;
                while (!stop.load()) {
                    const auto t0 = Clock::now();
                    const std::string& a = w.Exchange(0x0220003F, "");
                    if (a.empty()) {
                        failed.fetch_add(1);
                        return;
                    }
                    const int64_t now = NowNs();
                    pollMs[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                    ImagesOf(a, seen);
                    for (int32_t v : seen)
                        if (v > 0 && static_cast<size_t>(v) < m) arrival[i][static_cast<size_t>(v)].store(now);
                    if (pollGapUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(pollGapUs));
                }
            });
        }
        while (ready.load() < clients) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        server::DataBase* db = form.Database();
        for (int k = 1; k <= changes && failed.load() == 0 && ok; ++k) {
            std::string value;
            platform::ByteWriter(value).i32(k);
            const int64_t t0 = NowNs();
            const int64_t slot = db->PostRequest(testsupport::ChangePacket("object", 1, "number", value));
            if (slot < 0) {
                ok = false;
                break;
            }
            const auto deadline = Clock::now() + std::chrono::seconds(2);
            int64_t last = 0;
            bool all = false;
            while (!all && Clock::now() < deadline) {
                all = true;
                last = 0;
                for (size_t i = 0; i < n && all; ++i) {
                    const int64_t t = arrival[i][static_cast<size_t>(k)].load();
                    if (t == 0) all = false;
                    last = std::max(last, t);
                }
                if (!all) std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            std::string answer;
            for (int p = 0; p < 1000 && !db->TakeReply(answer, slot); ++p)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!all) {
                std::fprintf(stderr, "change %d did not reach every subscriber within 2 s\n", k);
                ok = false;
                break;
            }
            latencyMs.push_back(static_cast<double>(last - t0) / 1e6);
        }
        stop.store(true);
        for (auto& t : threads) t.join();
        loop.Post([&loop] { loop.Quit(); });
    });
    loop.Run();
    driver.join();
    form.FormClose();

    std::vector<double> polls;
    for (auto& v : pollMs) polls.insert(polls.end(), v.begin(), v.end());
    const double p99 = bench::Percentile(latencyMs, 0.99);
    const double pollP99 = bench::Percentile(polls, 0.99);
    std::printf("record change to %d subscribers, %zu changes, poll gap %d us\n", clients, latencyMs.size(), pollGapUs);
    std::printf("  post to every subscriber's poll: median %.2f ms, p99 %.2f ms, worst %.2f ms\n",
                bench::Percentile(latencyMs, 0.5), p99,
                latencyMs.empty() ? 0.0 : *std::max_element(latencyMs.begin(), latencyMs.end()));
    std::printf("  reference, one poll's round trip: median %.3f ms, p99 %.3f ms (%zu polls)\n",
                bench::Percentile(polls, 0.5), pollP99, polls.size());
    std::printf("  p99 / goal of 20 ms = %.2f; p99 / poll round trip p99 = %.1f\n", p99 / 20.0,
                pollP99 > 0 ? p99 / pollP99 : 0.0);
    if (failed.load() != 0) std::printf("FAILED: %d clients did not join or broke off\n", failed.load());
    return ok && failed.load() == 0 && !latencyMs.empty() ? 0 : 1;
}
