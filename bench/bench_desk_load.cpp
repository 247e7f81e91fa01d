// The desk's start-up load against the real server on loopback: a demo
// folder whose "mvd" holds 25,000 records, the desk core (network thread,
// loader, table synchronisation) in this process, timed from "Ок" (the
// login's send) to the loader's end, plain and compressed, straight to
// the server.  Beside it, in the same run, the reference: a raw framed
// workstation's 0x02200002 "mvd" from the send to the answer's last byte.  Goal: login to loaded within 1.3 x that answer plus 10 ms
// per loader request (texts, list, "mvd", "evclass": 4).
//
//   bench_desk_load [--server PATH] [--make-demo PATH] [--records N] [--rounds N]
//
// Bounded: the whole run by five minutes, after which the server is killed.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "desk/cl.h"
#include "desk/desk_main.h"
#include "platform/cp1251.h"
#include "platform/event_loop.h"
#include "tables/gfbase.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kPassword[] = "bench";
constexpr int kRunBoundSeconds = 300;
constexpr int kLoaderRequests = 4;
pid_t g_server = -1;

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

bool FillMvd(const std::string& dataDir, int32_t records) {
    tables::TGFBaseS t;
    t.SetAutoSave(true);
    t.SetDataPath(dataDir);
    t.NameTable = "mvd";
    t.SetSorted(false);
    if (!t.Open()) return false;
    for (int32_t n = t.TotalCount; n < records; ++n) {
        t.Append();
        if (auto* f = t.FieldByName("name")) f->SetString(platform::W("Объект №") + std::to_string(n));
        if (auto* f = t.FieldByName("address")) f->SetString(platform::W("ул. Садовая, ") + std::to_string(n % 300));
        if (auto* f = t.FieldByName("city")) f->SetString(platform::W("Демоград"));
        if (auto* f = t.FieldByName("tel")) f->SetString("22-" + std::to_string(10 + n % 89));
        if (t.Post() <= 0) return false;
    }
    return true;
}

// One desk start-up: "Ок" to loaded, in ms (-1 when it did not load).
double DeskLoad(const std::string& deskDir, int port, bool compression) {
    std::ofstream(deskDir + "setup.ini", std::ios::binary | std::ios::trunc)
        << "[ServerHost]\r\nAddress=127.0.0.1\r\nPort=" << port << "\r\nCompression=" << (compression ? 1 : 0)
        << "\r\n";
    platform::EventLoop loop;
    desk::DeskViews views;
    double ms = -1;
    {
        desk::DeskMain main(loop, views, deskDir);
        desk::cl net(main, deskDir);
        main.Attach(&net);
        main.JournalFolder = desk::JournalFolderName(net.Host());
        std::thread mainThread([&] { loop.Run(); });
        net.Start();
        const auto t0 = Clock::now();
        loop.Synchronize([&] {
            main.Password = kPassword;
            main.OkClick();
        });
        while (!net.Loaded() && MsSince(t0) < 60000) std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (net.Loaded()) ms = MsSince(t0);
        net.RequestGoodbye();
        loop.Quit();
        mainThread.join();
        net.Join();
    }
    return ms;
}

void Report(const char* what, const std::vector<double>& v) {
    std::printf("  %-48s median %8.2f ms   p99 %8.2f ms\n", what, bench::Percentile(v, 0.5), bench::Percentile(v, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
    std::string serverBin = bench::Beside(argv[0], "../server/server");
    std::string demoBin = bench::Beside(argv[0], "../server/make_demo");
    int32_t records = 25000;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--server") serverBin = argv[i + 1];
        else if (a == "--make-demo") demoBin = argv[i + 1];
        else if (a == "--records") records = std::clamp(std::atoi(argv[i + 1]), 10, 1000000);
        else if (a == "--rounds") rounds = std::clamp(std::atoi(argv[i + 1]), 1, 100);
    }
    bench::BoundRun(kRunBoundSeconds, "bench_desk_load", [] {
        if (g_server > 0) ::kill(g_server, SIGKILL);
    });
    bench::TempFolder folder("bench_desk");
    bench::TempFolder deskFolder("bench_desk_ws");
    if (!folder.ok() || !deskFolder.ok()) return 1;
    const std::string dir = folder.path();
    const int port = bench::MakeDemoFolder(demoBin, dir, kPassword);
    if (port == 0) return 1;
    if (!FillMvd(dir + "data/", records)) {
        std::fprintf(stderr, "the mvd base could not be filled\n");
        return 1;
    }
    g_server = bench::Start({serverBin, "--headless", "--workdir", dir}, true);
    if (g_server < 0 || !bench::WaitForPort(port)) {
        std::fprintf(stderr, "server did not open its client port\n");
        bench::StopProcess(g_server);
        return 1;
    }
    bench::Workstation w(port);
    if (!bench::Join(w, bench::LoginPayload(dir, kPassword))) {
        std::fprintf(stderr, "login failed\n");
        bench::StopProcess(g_server);
        return 1;
    }
    std::string request;
    platform::ByteWriter(request).shortString("mvd", 8).u8(1);
    std::vector<double> answer, plain, compressed;
    size_t answerBytes = 0;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        answerBytes = w.Exchange(0x02200002, request).size();
        answer.push_back(MsSince(t0));
        plain.push_back(DeskLoad(deskFolder.path(), port, false));
        compressed.push_back(DeskLoad(deskFolder.path(), port, true));
    }
    w.Close();
    bench::StopProcess(g_server);
    if (answerBytes == 0 || *std::min_element(plain.begin(), plain.end()) < 0 ||
        *std::min_element(compressed.begin(), compressed.end()) < 0) {
        std::printf("FAILED: the server did not answer or the desk did not load\n");
        return 1;
    }
    std::printf("desk start-up on \"mvd\" of %d records, %d rounds (answer %zu bytes)\n", records, rounds, answerBytes);
    Report("reference: raw 0x02200002 \"mvd\" send to last byte", answer);
    Report("desk: \"Ок\" to loaded, plain", plain);
    Report("desk: \"Ок\" to loaded, compressed", compressed);
    const double ref = bench::Percentile(answer, 0.5);
    const double goal = 1.3 * ref + 10.0 * kLoaderRequests;
    std::printf("  goal 1.3 x reference + %d x 10 ms = %.2f ms; plain / goal %.2f, compressed / goal %.2f;"
                " plain / reference %.2f, compressed / reference %.2f\n",
                kLoaderRequests, goal, bench::Percentile(plain, 0.5) / goal, bench::Percentile(compressed, 0.5) / goal,
                bench::Percentile(plain, 0.5) / ref, bench::Percentile(compressed, 0.5) / ref);
    return 0;
}
