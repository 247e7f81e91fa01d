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
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/bytes.h"
#include "platform/tcp.h"
#include "protocol/framing.h"
#include "protocol/message.h"
#include "tables/cipher.h"
#include "tables/cipher_settings.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kPassword[] = "bench";
constexpr int kRunBoundSeconds = 120;

pid_t g_server = -1;

int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

pid_t Start(const std::vector<std::string>& argv, bool quiet) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (quiet) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

int RunToEnd(const std::vector<std::string>& argv) {
    const pid_t pid = Start(argv, true);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string SetKey(const std::string& text, const std::string& key, const std::string& value) {
    std::istringstream in(text);
    std::string out, line;
    while (std::getline(in, line)) {
        if (line.rfind(key + "=", 0) == 0) line = key + "=" + value + "\r";
        out += line + "\n";
    }
    return out;
}

// One workstation on the port.
class Workstation {
public:
    explicit Workstation(int port) : tcp_("127.0.0.1", static_cast<uint16_t>(port)) {
        tcp_.SetConnectTimeout(3000);
        tcp_.SetReadTimeout(10000);
        opts_.chunkSize = 64000;
        opts_.compress = protocol::CompressRule::Never;
        opts_.firstHeaderTimeoutMs = 10000;
        opts_.readTimeoutMs = 10000;
        opts_.writeTimeoutMs = 10000;
        opts_.disconnectOnTimeout = false;
    }
    bool Connect() { return tcp_.Connect() == platform::NetError::None; }
    // The answer's code, 0 when none came.
    uint32_t Ask(uint32_t code, std::string_view payload) {
        auto conn = tcp_.Connection();
        if (!conn) return 0;
        const std::string m = protocol::BuildMessage(protocol::MessageHeader::Fresh(code, 0, ++counter_), payload);
        if (!protocol::SendFramed(*conn, state_, opts_, m).complete) return 0;
        std::string answer;
        if (!protocol::ReceiveFramed(*conn, state_, opts_, answer).complete) return 0;
        auto h = protocol::MessageHeader::Decode(answer);
        return h && h->MsgCounter == counter_ ? h->MsgCode : 0;
    }
    std::shared_ptr<platform::TcpConnection> Connection() { return tcp_.Connection(); }
    void Close() { tcp_.Disconnect(); }

private:
    platform::TcpClient tcp_;
    protocol::TransportState state_;
    protocol::FramingOptions opts_;
    int64_t counter_ = 0;
};

// Connects, registers as a duty operator and logs in; a connection the
// server closes at once (its slot not yet free) is tried again.
bool Join(Workstation& w, const std::string& login) {
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (w.Connect() && w.Ask(0x02000001, std::string("\x01\x00", 2)) == 0x02000003)
            return w.Ask(0x02000002, login) == 0x02000003;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

double Percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

std::string Beside(const char* argv0, const char* relative) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) self = fs::absolute(argv0);
    return (self.parent_path() / relative).lexically_normal().string();
}

}  // namespace

int main(int argc, char** argv) {
    std::string serverBin = Beside(argv[0], "../server/server");
    std::string demoBin = Beside(argv[0], "../server/make_demo");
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
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(kRunBoundSeconds));
        std::fprintf(stderr, "bench_client_port: run bound of %d s passed\n", kRunBoundSeconds);
        if (g_server > 0) ::kill(g_server, SIGKILL);
        ::_exit(3);
    }).detach();

    std::string tmpl = (fs::temp_directory_path() / "bench_port_XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 1;
    const std::string dir = tmpl + "/";
    struct Cleanup {
        std::string dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{dir};

    if (RunToEnd({demoBin, dir, "--password", kPassword}) != 0) {
        std::fprintf(stderr, "make_demo failed (%s)\n", demoBin.c_str());
        return 1;
    }
    const int port = FreePort();
    std::string setup = ReadFile(dir + "setup.ini");
    setup = SetKey(setup, "DefaultPort", std::to_string(port));
    setup = SetKey(setup, "DefaultPortMch", std::to_string(FreePort()));
    setup = SetKey(setup, "DefaultPortMchIn", std::to_string(FreePort()));
    std::ofstream(dir + "setup.ini", std::ios::binary | std::ios::trunc) << setup;

    g_server = Start({serverBin, "--headless", "--workdir", dir}, true);
    if (g_server < 0) return 1;
    auto stopServer = [] {
        if (g_server <= 0) return;
        ::kill(g_server, SIGTERM);
        for (int i = 0; i < 1000; ++i) {
            int status;
            if (::waitpid(g_server, &status, WNOHANG) == g_server) {
                g_server = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(g_server, SIGKILL);
        ::waitpid(g_server, nullptr, 0);
        g_server = -1;
    };

    // Wait for the port (the bases load first).
    bool up = false;
    for (int i = 0; i < 400 && !up; ++i) {
        Workstation probe(port);
        up = probe.Connect() && probe.Ask(0x0300000E, "") == 0x0300000E;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!up) {
        std::fprintf(stderr, "server did not open its client port\n");
        stopServer();
        return 1;
    }

    TCryptLib cipher(ReadCipherSettings(dir + "setup.ini"));
    std::string login;
    platform::ByteWriter(login).u16(1).lengthString(cipher.EncryptString(kPassword));

    std::vector<std::unique_ptr<Workstation>> ws;
    for (int i = 0; i < clients; ++i) ws.push_back(std::make_unique<Workstation>(port));
    std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
    std::atomic<int> joined{0}, failedJoin{0}, failedPolls{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            Workstation& w = *ws[static_cast<size_t>(i)];
            if (!Join(w, login)) {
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
    std::printf("poll latency: median %.0f us, p99 %.0f us, worst %.0f us\n", Percentile(copy, 0.5),
                Percentile(copy, 0.99), all.empty() ? 0.0 : *std::max_element(all.begin(), all.end()));
    if (clients == 200)
        std::printf("201st connection: %s (closed after %.1f ms)\n", refusedCleanly ? "refused cleanly" : "NOT refused",
                    closedAfterMs);
    const bool ok = failedJoin.load() == 0 && failedPolls.load() == 0 && (clients != 200 || refusedCleanly);
    if (!ok)
        std::printf("FAILED: %d clients did not join, %d poll runs broke\n", failedJoin.load(), failedPolls.load());
    return ok ? 0 : 1;
}
