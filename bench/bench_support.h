// Helpers of the benchmark drivers that start the real server: free ports,
// child processes, a demo working folder with the server running in it,
// and a workstation speaking the chunk layer.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/bytes.h"
#include "platform/tcp.h"
#include "protocol/framing.h"
#include "protocol/message.h"
#include "tables/cipher.h"
#include "tables/cipher_settings.h"
#include "tables/gfbase.h"
#include "platform/cp1251.h"

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline int FreePort() {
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

inline pid_t Start(const std::vector<std::string>& argv, bool quiet) {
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

inline int RunToEnd(const std::vector<std::string>& argv) {
    const pid_t pid = Start(argv, true);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string SetKey(const std::string& text, const std::string& key, const std::string& value) {
    std::istringstream in(text);
    std::string out, line;
    while (std::getline(in, line)) {
        if (line.rfind(key + "=", 0) == 0) line = key + "=" + value + "\r";
        out += line + "\n";
    }
    return out;
}

inline double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

// A program of the build beside this one's folder ("../server/server").
inline std::string Beside(const char* argv0, const char* relative) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) self = fs::absolute(argv0);
    return (self.parent_path() / relative).lexically_normal().string();
}

// Ends the process after the bound, calling `last` first (to kill a child).
inline void BoundRun(int seconds, const char* name, std::function<void()> last) {
    std::thread([seconds, name, last = std::move(last)] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::fprintf(stderr, "%s: run bound of %d s passed\n", name, seconds);
        if (last) last();
        ::_exit(3);
    }).detach();
}

// A fresh temporary folder (path ending in '/'), removed at the end.
class TempFolder {
public:
    explicit TempFolder(const char* stem) {
        std::string tmpl = (fs::temp_directory_path() / (std::string(stem) + "_XXXXXX")).string();
        if (::mkdtemp(tmpl.data())) path_ = tmpl + "/";
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// make_demo in `dir` with the password, and the three ports set to free
// ones; the client port's number, 0 when the folder could not be made.
inline int MakeDemoFolder(const std::string& demoBin, const std::string& dir, const std::string& password) {
    if (RunToEnd({demoBin, dir, "--password", password}) != 0) {
        std::fprintf(stderr, "make_demo failed (%s)\n", demoBin.c_str());
        return 0;
    }
    const int port = FreePort();
    std::string setup = ReadFile(dir + "setup.ini");
    setup = SetKey(setup, "DefaultPort", std::to_string(port));
    setup = SetKey(setup, "DefaultPortMch", std::to_string(FreePort()));
    setup = SetKey(setup, "DefaultPortMchIn", std::to_string(FreePort()));
    std::ofstream(dir + "setup.ini", std::ios::binary | std::ios::trunc) << setup;
    return port;
}

// The login payload of a duty operator with the password of the folder.
inline std::string LoginPayload(const std::string& dir, const std::string& password, uint16_t kind = 1) {
    TCryptLib cipher(ReadCipherSettings(dir + "setup.ini"));
    std::string login;
    platform::ByteWriter(login).u16(kind).lengthString(cipher.EncryptString(password));
    return login;
}

// One workstation on the port.
class Workstation {
public:
    explicit Workstation(int port) : tcp_("127.0.0.1", static_cast<uint16_t>(port)) {
        tcp_.SetConnectTimeout(3000);
        tcp_.SetReadTimeout(10000);
        opts_ = protocol::FramingOptions::PlainClient(10000);
        opts_.onMessageStart = [this] { firstChunk_ = Clock::now(); };
    }
    // When the first chunk of the last answer arrived.
    Clock::time_point FirstChunk() const { return firstChunk_; }
    bool Connect() { return tcp_.Connect() == platform::NetError::None; }
    // The whole answer (header first), in a buffer the workstation keeps
    // from one answer to the next (valid until the next exchange); empty
    // when none came.
    const std::string& Exchange(uint32_t code, std::string_view payload) {
        received_.clear();
        auto conn = tcp_.Connection();
        if (!conn) return received_;
        const std::string m = protocol::BuildMessage(protocol::MessageHeader::Fresh(code, 0, ++counter_), payload);
        if (!protocol::SendFramed(*conn, state_, opts_, m).complete) return received_;
        if (!protocol::ReceiveFramed(*conn, state_, opts_, received_).complete ||
            !protocol::MessageHeader::Decode(received_))
            received_.clear();
        return received_;
    }
    // The answer's code, 0 when none came.
    uint32_t Ask(uint32_t code, std::string_view payload) {
        auto h = protocol::MessageHeader::Decode(Exchange(code, payload));
        return h ? h->MsgCode : 0;
    }
    std::shared_ptr<platform::TcpConnection> Connection() { return tcp_.Connection(); }
    void Close() { tcp_.Disconnect(); }

private:
    platform::TcpClient tcp_;
    protocol::TransportState state_;
    protocol::FramingOptions opts_;
    int64_t counter_ = 0;
    Clock::time_point firstChunk_{};
    std::string received_;
};

// Connects, registers as a duty operator and logs in; a connection the
// server closes at once (its slot not yet free) is tried again.
inline bool Join(Workstation& w, const std::string& login) {
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (w.Connect() && w.Ask(0x02000001, std::string("\x01\x00", 2)) == 0x02000003)
            return w.Ask(0x02000002, login) == 0x02000003;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Waits until the port answers a keep-alive; false after about 20 s.
inline bool WaitForPort(int port) {
    for (int i = 0; i < 400; ++i) {
        Workstation probe(port);
        if (probe.Connect() && probe.Ask(0x0300000E, "") == 0x0300000E) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Stops a started server: SIGTERM, then SIGKILL after ten seconds.
inline void StopProcess(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 1000; ++i) {
        int status;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

// Opens the base of that name in dataDir (autoSave: posts also go into
// its files).
inline bool OpenBase(tables::TGFBaseS& t, const std::string& dataDir, const char* name, bool autoSave) {
    t.SetAutoSave(autoSave);
    t.SetDataPath(dataDir);
    t.NameTable = name;
    t.SetSorted(false);
    return t.Open();
}

// Opens the demo's "object" base of dataDir.
inline bool OpenObjects(tables::TGFBaseS& t, const std::string& dataDir, bool autoSave) {
    return OpenBase(t, dataDir, "object", autoSave);
}

// Adds records to an open "object" base until it holds `records`, with
// values of the demo's kind in its fields.
inline bool FillObjects(tables::TGFBaseS& t, int32_t records) {
    for (int32_t n = t.TotalCount; n < records; ++n) {
        t.Append();
        t.FieldByName("number")->SetInteger(1000 + n);
        t.FieldByName("name")->SetString(platform::W("Объект №") + std::to_string(n));
        t.FieldByName("address")->SetString(platform::W("ул. Садовая, ") + std::to_string(n % 300));
        t.FieldByName("tel")->SetString("22-" + std::to_string(10 + n % 89) + "-" + std::to_string(10 + n % 83));
        t.FieldByName("city")->SetString(platform::W("Демоград"));
        t.FieldByName("status")->SetInteger(1);
        t.FieldByName("stat")->SetArrayByte(std::string("\0\0\0\x20\0\0\0\0", 8));
        if (t.Post() <= 0) return false;
    }
    return true;
}

// Starts the server in the folder and logs the workstation in; on failure
// a line is printed, the server stopped (pid -1) and false returned.
inline bool StartAndJoin(pid_t& pid, const std::string& serverBin, const std::string& dir, int port,
                         const std::string& password, Workstation& w) {
    pid = Start({serverBin, "--headless", "--workdir", dir}, true);
    if (pid < 0 || !WaitForPort(port)) {
        std::fprintf(stderr, "server did not open its client port\n");
        StopProcess(pid);
        return false;
    }
    if (!Join(w, LoginPayload(dir, password))) {
        std::fprintf(stderr, "login failed\n");
        StopProcess(pid);
        return false;
    }
    return true;
}

// The same on the base's files.
inline bool FillObjects(const std::string& dataDir, int32_t records) {
    tables::TGFBaseS t;
    return OpenObjects(t, dataDir, true) && FillObjects(t, records);
}

}  // namespace bench
