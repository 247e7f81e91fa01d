// The event path of the real server, end to end: 8 driver connections send
// alarm events (sub-op 0x04: disarming and arming of 25,000 guarded objects
// by turns, one event in flight per object) to a server on loopback; every
// event changes its object, which the database thread archives in the day
// archive "sk8_" and broadcasts to a logged-in subscriber of "object" that
// polls nonstop.
//
// Reported: events per second from the first send until the last event's
// record is in the day archive and, when the subscriber is subscribed, its
// change in the subscriber's polls; the 99th percentile from sending an
// event to the poll that brings its change; and, from the same run, two
// references as ratios: keep-alives (0x0300000E) on the same connections,
// and the same events on a server whose record lookups are plain scans.
// Every acknowledged event must be archived and delivered, else the run
// fails.
//
// The server runs in a child process of the benchmark: the server core of
// the server program (its main window, headless), so that the reference
// run can switch the table engine to plain scans in that process alone.
//
// Then, on the indexed run's folder with as many GPS trackers as objects
// added, the time of one pass of the periodic sweeps (sweep_pass.h), beside
// a plain read of the fields they read.
//
//   bench_event_path [--make-demo PATH] [--events N]
//                    [--plain-events N] [--objects N] [--sweep-passes N]
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "bench_support.h"
#include "sweep_pass.h"
#include "platform/datetime.h"
#include "platform/event_loop.h"
#include "server/main_window.h"
#include "tables/gfbase.h"

namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;

constexpr char kPassword[] = "bench";
constexpr int kConnections = 8;
constexpr int kTemplate = 0x000101;  // the demo's object template
constexpr int32_t kFirstObject = 100000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Adds the guarded objects to the demo folder's "object"; `first` gets the
// 0-based record index of the first of them.
bool AddObjects(const std::string& dir, int count, int32_t& first) {
    tables::TGFBaseS t;
    if (!OpenObjects(t, dir + "data/", true)) return false;
    first = t.TotalCount;
    for (int i = 0; i < count; ++i) {
        t.Append();
        t.FieldByName("number")->SetInteger(kFirstObject + i);
        t.FieldByName("name")->SetString("Object " + std::to_string(i));
        t.FieldByName("status")->SetInteger(3);
        t.FieldByName("nsh")->SetInteger(kTemplate);
        t.FieldByName("sost")->SetArrayByte(std::string(4, '\0'));
        t.FieldByName("stat")->SetArrayByte(std::string(8, '\0'));
        // A daily test report, last one now: the sweeps check every deadline.
        t.FieldByName("ktime")->SetArrayByte(std::string("\x01\x00\x00", 3));
        t.FieldByName("testdate")->SetDateTime(platform::Now());
        if (t.Post() < 0) return false;
    }
    return true;
}

std::string EventPayload(int32_t object, bool disarm) {
    std::string p;
    platform::ByteWriter w(p);
    w.u8(0).u8(0).u8(0).shortString(disarm ? "E401" : "R401", 4).i32(object).i32(0).u8(0).zeros(8).u8(0).u16(0);
    return p;
}

// Records of a type in the day archive's index.
size_t ArchivedOfType(const std::string& stem, uint16_t type) {
    const std::string index = ReadFile(stem + ".fz8");
    size_t n = 0;
    for (size_t at = 5; at + 7 <= index.size(); at += 7) {
        uint16_t t;
        std::memcpy(&t, index.data() + at + 1, 2);
        if (t == type) ++n;
    }
    return n;
}

struct RunResult {
    bool ok = false;
    bool subscribed = false;
    int64_t acked = 0;
    double seconds = 0;        // first send to last archived (and delivered)
    double ackSeconds = 0;     // first send to last acknowledgement
    double p50 = 0, p99 = 0;   // send to the poll bringing the change, ms
    double keepAlivesPerSecond = 0;
};

// The child's server: the server program's core on the folder, headless,
// with indexed or plain-scan lookups; SIGTERM shuts it down in order.  The
// benchmark forks it while no other thread of its own is busy.
[[noreturn]] void ServeInChild(const std::string& dir, bool plain) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    tables::SetIndexedLookups(!plain);
    {
        platform::EventLoop loop;
        server::TForm2 window(loop);
        window.OnClosed = [&loop] { loop.Quit(); };
        if (!window.FormCreate(nullptr)) ::_exit(1);
        std::thread stopper([&] {
            int sig = 0;
            sigwait(&stopSignals, &sig);
            loop.Post([&window] { window.FormClose(); });
        });
        loop.Run();
        window.FormClose();
        stopper.join();
    }
    ::_exit(0);
}

RunResult Run(const std::string& dir, int port, int32_t firstIndex, int objects, int events, bool plain, int keepAlives) {
    RunResult r;
    pid_t server = ::fork();
    if (server == 0) ServeInChild(dir, plain);
    if (!WaitForPort(port)) {
        StopProcess(server);
        return r;
    }

    // The subscriber.
    Workstation subscriber(port);
    if (!Join(subscriber, LoginPayload(dir, kPassword))) {
        StopProcess(server);
        return r;
    }
    std::string name;
    platform::ByteWriter(name).shortString("object", 8);
    r.subscribed = subscriber.Ask(0x0220000A, name) == 0x0220000B;

    std::vector<std::unique_ptr<Workstation>> drivers;
    for (int i = 0; i < kConnections; ++i) {
        drivers.push_back(std::make_unique<Workstation>(port));
        if (!drivers.back()->Connect() || drivers.back()->Ask(0x02000001, std::string("\x15\x00", 2)) != 0x02000003) {
            StopProcess(server);
            return r;
        }
    }

    // Reference: keep-alives on the same connections.
    if (keepAlives > 0) {
        const auto k0 = Clock::now();
        std::vector<std::thread> ts;
        for (int c = 0; c < kConnections; ++c)
            ts.emplace_back([&, c] {
                for (int i = 0; i < keepAlives / kConnections; ++i) drivers[static_cast<size_t>(c)]->Ask(0x0300000E, "");
            });
        for (auto& t : ts) t.join();
        r.keepAlivesPerSecond = keepAlives / std::chrono::duration<double>(Clock::now() - k0).count();
    }

    // Send times per object, in order; the poller matches changes to them.
    std::vector<std::mutex> locks(64);
    std::vector<std::vector<Clock::time_point>> sent(static_cast<size_t>(objects));
    std::vector<size_t> seen(static_cast<size_t>(objects), 0);
    std::vector<double> latencies;
    std::atomic<int64_t> delivered{0};
    std::atomic<bool> stop{false};
    std::thread poller;
    if (r.subscribed) {
        poller = std::thread([&] {
            // The demo's own objects come first.
            while (!stop.load()) {
                const std::string poll = subscriber.Exchange(0x02000000, "");
                const auto at = Clock::now();
                if (poll.size() <= 19) continue;
                size_t pos = 19;
                while (pos + 18 <= poll.size()) {
                    auto h = protocol::MessageHeader::Decode(std::string_view(poll).substr(pos));
                    if (!h) break;
                    if (h->MsgCode == 0x0220000C && pos + 18 + 13 <= poll.size()) {
                        int32_t rec;
                        std::memcpy(&rec, poll.data() + pos + 18 + 9, 4);
                        const int64_t object = rec - firstIndex;
                        if (object >= 0 && object < objects) {
                            std::lock_guard<std::mutex> g(locks[static_cast<size_t>(object) % locks.size()]);
                            auto& s = sent[static_cast<size_t>(object)];
                            size_t& k = seen[static_cast<size_t>(object)];
                            if (k < s.size()) {
                                latencies.push_back(Ms(at - s[k]));
                                ++k;
                                delivered.fetch_add(1);
                            }
                        }
                    }
                    pos += 18 + static_cast<size_t>(h->PayloadLength);
                }
            }
        });
    }

    std::atomic<int64_t> acked{0};
    std::atomic<bool> failed{false};
    const auto t0 = Clock::now();
    std::vector<std::thread> ts;
    for (int c = 0; c < kConnections; ++c)
        ts.emplace_back([&, c] {
            Workstation& d = *drivers[static_cast<size_t>(c)];
            int64_t k = 0;
            for (int i = c; i < events; i += kConnections, ++k) {
                // Connection c owns objects c, c + 8, ...; it goes through
                // them in a scattered order (7919 is prime to the count), so
                // that lookups reach the whole base; each object is disarmed,
                // then armed, and so on.
                const int64_t mine = (objects + kConnections - 1 - c) / kConnections;
                const int64_t slot = (k % mine) * 7919 % mine;
                const int32_t object = static_cast<int32_t>(c + slot * kConnections);
                const bool disarm = (k / mine) % 2 == 0;
                {
                    std::lock_guard<std::mutex> g(locks[static_cast<size_t>(object) % locks.size()]);
                    sent[static_cast<size_t>(object)].push_back(Clock::now());
                }
                if (d.Ask(0x03000006, EventPayload(kFirstObject + object, disarm)) != 0x03000007) {
                    failed = true;
                    return;
                }
                acked.fetch_add(1);
            }
        });
    for (auto& t : ts) t.join();
    r.ackSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.acked = acked.load();
    const std::string stem = dir + "soob/sk8_" + platform::FormatYmd(platform::Now());
    const auto bound = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < bound) {
        const bool archived = ArchivedOfType(stem, 0x0104) >= static_cast<size_t>(r.acked);
        const bool all = !r.subscribed || delivered.load() >= r.acked;
        if (archived && all) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    stop = true;
    if (poller.joinable()) poller.join();
    const size_t archived = ArchivedOfType(stem, 0x0104);
    r.ok = !failed && archived == static_cast<size_t>(r.acked) && (!r.subscribed || delivered.load() == r.acked);
    if (!r.ok)
        std::fprintf(stderr, "acked %lld, archived %zu, delivered %lld\n", static_cast<long long>(r.acked), archived,
                     static_cast<long long>(delivered.load()));
    r.p50 = Percentile(latencies, 0.50);
    r.p99 = Percentile(latencies, 0.99);
    StopProcess(server);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::string demoBin = Beside(argv[0], "../server/make_demo");
    int events = 200000, plainEvents = 10000, objects = 25000, sweepPasses = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--make-demo") demoBin = argv[i + 1];
        else if (a == "--events") events = std::max(kConnections, std::atoi(argv[i + 1]));
        else if (a == "--plain-events") plainEvents = std::max(kConnections, std::atoi(argv[i + 1]));
        else if (a == "--objects") objects = std::max(kConnections, std::atoi(argv[i + 1]));
        else if (a == "--sweep-passes") sweepPasses = std::max(1, std::atoi(argv[i + 1]));
    }
    BoundRun(600, "bench_event_path", [] {});

    TempFolder base("bench_events"), plainDir("bench_events_plain");
    if (!base.ok() || !plainDir.ok()) return 1;
    const int port = MakeDemoFolder(demoBin, base.path(), kPassword);
    int32_t firstIndex = 0;
    if (port == 0 || !AddObjects(base.path(), objects, firstIndex)) return 1;
    std::error_code ec;
    fs::copy(base.path(), plainDir.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) return 1;

    const RunResult indexed = Run(base.path(), port, firstIndex, objects, events, false, events);
    const RunResult plain = Run(plainDir.path(), port, firstIndex, objects, plainEvents, true, 0);
    if (!indexed.ok || !plain.ok) {
        std::fprintf(stderr, "bench_event_path: a run failed (indexed %d, plain %d)\n", indexed.ok, plain.ok);
        return 1;
    }
    const double rate = static_cast<double>(indexed.acked) / indexed.seconds;
    const double plainRate = static_cast<double>(plain.acked) / plain.seconds;
    std::printf("bench_event_path: %d objects, %d driver connections, %lld events\n", objects, kConnections,
                static_cast<long long>(indexed.acked));
    std::printf("  events end to end      %10.0f /s (%s)\n", rate,
                indexed.subscribed ? "archived and delivered to the subscriber" : "archived; no subscribe command on this server");
    std::printf("  acknowledged           %10.0f /s\n", static_cast<double>(indexed.acked) / indexed.ackSeconds);
    if (indexed.subscribed)
        std::printf("  send to subscriber p99 %10.2f ms (p50 %.2f ms)\n", indexed.p99, indexed.p50);
    std::printf("  keep-alives            %10.0f /s   events/keep-alives = %.3f\n", indexed.keepAlivesPerSecond,
                rate / indexed.keepAlivesPerSecond);
    std::printf("  events with plain scans%10.0f /s   indexed/plain      = %.2f\n", plainRate, rate / plainRate);

    if (!AddTrackers(base.path(), objects, kFirstObject)) return 1;
    const SweepPass sweep = MeasureSweepPass(base.path(), sweepPasses);
    if (!sweep.ok) {
        std::fprintf(stderr, "bench_event_path: the sweep pass did not run\n");
        return 1;
    }
    std::printf("  sweep pass             %10.2f ms (%d objects, %d trackers; object %.2f, service mode %.2f, GPS %.2f)\n",
                sweep.PassMs(), sweep.objects, sweep.trackers, sweep.objectMs, sweep.serviceMs, sweep.gpsMs);
    std::printf("  read of the swept fields%9.2f ms   sweep/read         = %.2f\n", sweep.scanMs,
                sweep.PassMs() / sweep.scanMs);
    return 0;
}
