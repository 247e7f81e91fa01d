// Helpers of the end-to-end tests: a temporary working folder, free
// loopback ports, and a started program with its output collected.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <fstream>
#include <mutex>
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
#include "tables/field_types.h"
#include "tables/gfbase.h"
#include "tables/record_container.h"
#include "tests/support/net.h"
#include "tests/support/temp_dir.h"

namespace e2e {

using testsupport::FreePort;
using testsupport::ReadFile;
using testsupport::TempDir;

// The 18 header bytes of a message (fresh form with that counter), then its
// payload.
inline std::string Message(uint32_t code, int64_t counter, std::string_view payload) {
    return protocol::BuildMessage(protocol::MessageHeader::Fresh(code, 0, counter), payload);
}

// A value's little-endian bytes.
template <typename T>
std::string Raw(T v) {
    std::string s;
    platform::ByteWriter(s).put(v);
    return s;
}

// A String[n]: length byte, up to n characters, zeros to n + 1 bytes.
inline std::string Str(std::string_view text, size_t n) {
    std::string s;
    platform::ByteWriter(s).shortString(text, n);
    return s;
}

// One field of a record write or a record image: String[15] name, value.
inline std::string Item(const std::string& name, const std::string& value) { return Str(name, 15) + value; }
// The 0x0220000D body: {name, n_abs, kind (1 added, 2 edited, 3 removed)}.
inline std::string Written(const std::string& base, int32_t n, uint8_t kind) {
    return Str(base, 8) + Raw<int32_t>(n) + std::string(1, static_cast<char>(kind));
}
// The 0x0220000E body: {name, n_abs}.
inline std::string Gone(const std::string& base, int32_t n) { return Str(base, 8) + Raw<int32_t>(n); }

inline std::string U16(uint16_t v) {
    std::string s(2, '\0');
    s[0] = static_cast<char>(v & 0xFF);
    s[1] = static_cast<char>(v >> 8);
    return s;
}

// The payload of a workstation login: the kind, then the hash as a length
// byte and its characters.
inline std::string Login(uint16_t kind, std::string_view hash) {
    std::string p = U16(kind);
    p += static_cast<char>(hash.size());
    p += hash;
    return p;
}

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Replaces every "key=..." line of the text (the first '=' of the line).
inline std::string SetKey(const std::string& text, const std::string& key, const std::string& value) {
    std::string out;
    std::istringstream in(text);
    std::string line;
    bool done = false;
    while (std::getline(in, line)) {
        if (line.rfind(key + "=", 0) == 0) {
            line = key + "=" + value + "\r";
            done = true;
        }
        out += line + "\n";
    }
    EXPECT_TRUE(done) << key;
    return out;
}

// The bases a demo folder's server opens besides "users" and "ud"
// (DataBase1 and DataBase2): DataBase3 and DataBase4 become the two
// given, DataBase5 is emptied, so no other base follows.
inline void OpenTheseBases(const std::string& dir, const std::string& third, const std::string& fourth) {
    std::string setup = ReadFile(dir + "setup.ini");
    setup = SetKey(setup, "DataBase3", third);
    setup = SetKey(setup, "DataBase4", fourth);
    setup = SetKey(setup, "DataBase5", "");
    WriteFile(dir + "setup.ini", setup);
}

// A loopback port that was free a moment ago (each test takes its own).

// Runs a program and waits for it; its exit status (-1 when it did not
// start or was killed).
inline int RunProgram(const std::vector<std::string>& argv) {
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A started program whose standard output and error are collected.
class Process {
public:
    // input: what the program reads on its standard input (then closed).
    explicit Process(const std::vector<std::string>& argv, const std::string& input)
        : Process(argv, std::vector<std::string>{}, input) {}
    // env: "NAME=value" is set in the child, a bare "NAME" removed from it.
    explicit Process(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                     const std::string& input = {}) {
        int out[2], in[2];
        EXPECT_EQ(::pipe(out), 0);
        EXPECT_EQ(::pipe(in), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::close(in[0]);
            ::close(in[1]);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::close(out[0]);
            ::close(out[1]);
            for (const std::string& e : env) {
                const size_t eq = e.find('=');
                if (eq == std::string::npos) ::unsetenv(e.c_str());
                else ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
            }
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(in[0]);
        if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
        ::close(in[1]);
        fd_ = out[0];
        reader_ = std::thread([this] {
            char buf[4096];
            for (;;) {
                ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n <= 0) break;
                std::lock_guard<std::mutex> g(lock_);
                output_.append(buf, static_cast<size_t>(n));
            }
        });
    }
    ~Process() {
        if (!exited_) {
            ::kill(pid_, SIGKILL);
            Wait(10000);
        }
        if (reader_.joinable()) reader_.join();
        ::close(fd_);
    }

    pid_t Pid() const { return pid_; }
    void Signal(int sig) { ::kill(pid_, sig); }
    // Waits for the end; false when it did not end within the bound.
    bool Wait(int boundMs) {
        if (exited_) return true;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                if (reader_.joinable()) reader_.join();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    int ExitCode() const { return exitCode_; }
    std::string Output() {
        std::lock_guard<std::mutex> g(lock_);
        return output_;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    bool exited_ = false;
    int exitCode_ = -1;
    std::thread reader_;
    std::mutex lock_;
    std::string output_;
};

// Connects until a connection is accepted or the bound has passed.
inline std::unique_ptr<platform::TcpClient> ConnectWithin(int port, int boundMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (std::chrono::steady_clock::now() < deadline) {
        auto c = std::make_unique<platform::TcpClient>("127.0.0.1", static_cast<uint16_t>(port));
        c->SetConnectTimeout(1000);
        c->SetReadTimeout(5000);
        if (c->Connect() == platform::NetError::None) return c;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

#if defined(MAKE_DEMO_BINARY) && defined(SERVER_BINARY)
inline constexpr char kPassword[] = "demo";

class RunningServer;

// How a RunningServer starts.
struct ServerStart {
    std::string extraSetup;              // appended to "setup.ini"
    std::string password = kPassword;    // the demo user's password
    bool headless = true;                // passes --headless
    std::vector<std::string> env;        // see Process
    std::function<void(const std::string& dir)> prepare;  // before the start
    std::function<void(RunningServer&)> prepareServer;    // likewise, with the server object
};

inline ServerStart StartWith(const std::string& extraSetup) {
    ServerStart s;
    s.extraSetup = extraSetup;
    return s;
}

// A demo working folder (made by make_demo with the given password) on free
// ports, with the server started in it.  `prepare` may change the folder
// before the server starts; `extraSetup` is appended to "setup.ini".
class RunningServer {
public:
    explicit RunningServer(const std::string& extraSetup = {}, const std::string& password = kPassword,
                           const std::function<void(RunningServer&)>& prepare = {})
        : RunningServer(Start(extraSetup, password, prepare)) {}
    explicit RunningServer(const ServerStart& start) {
        EXPECT_EQ(RunProgram({MAKE_DEMO_BINARY, dir.path(), "--password", start.password}), 0);
        std::string setup = ReadFile(dir / "setup.ini");
        setup = SetKey(setup, "DefaultPort", std::to_string(clientPort));
        setup = SetKey(setup, "DefaultPortMch", std::to_string(FreePort()));
        setup = SetKey(setup, "DefaultPortMchIn", std::to_string(FreePort()));
        WriteFile(dir / "setup.ini", setup + start.extraSetup);
        if (start.prepare) start.prepare(dir.path());
        if (start.prepareServer) start.prepareServer(*this);
        std::vector<std::string> argv{SERVER_BINARY, "--workdir", dir.path()};
        if (start.headless) argv.insert(argv.begin() + 1, "--headless");
        argv_ = argv;
        env_ = start.env;
        Restart();
    }
    ~RunningServer() { Stop(); }
    // Ends the server (as a shutdown does) and starts it again in the same
    // folder on the same ports; the second waits until its client port
    // accepts.
    void Stop() {
        process->Signal(SIGTERM);
        process->Wait(5000);
    }
    void Restart() {
        process = std::make_unique<Process>(argv_, env_);
        auto probe = ConnectWithin(clientPort, 20000);
        EXPECT_TRUE(probe) << process->Output();
    }
    std::string Log() { return ReadFile(dir / "data.log"); }
    // The password hash as a workstation's cipher gives it.
    std::string Hash(std::string_view password) {
        TCryptLib cipher(ReadCipherSettings(dir / "setup.ini"));
        return cipher.EncryptString(password);
    }

    TempDir dir;
    int clientPort = FreePort();
    std::unique_ptr<Process> process;

private:
    std::vector<std::string> argv_;
    std::vector<std::string> env_;
    static ServerStart Start(const std::string& extraSetup, const std::string& password,
                             const std::function<void(RunningServer&)>& prepare) {
        ServerStart s = StartWith(extraSetup);
        s.password = password;
        s.prepareServer = prepare;
        return s;
    }
};
#endif

// A client of the port: whole messages over the chunk layer.
class Client {
public:
    // timeoutMs: how long a receive waits; generous, since a machine running
    // many servers under the sanitizers can hold an answer back for seconds.
    explicit Client(int port, int timeoutMs = 15000) : tcp_(ConnectWithin(port, 5000)) {
        opts_ = protocol::FramingOptions::PlainClient(timeoutMs);
    }
    bool Ok() const { return tcp_ && tcp_->Connected(); }

    bool Send(uint32_t code, std::string_view payload, int64_t counter) {
        return SendRaw(protocol::BuildMessage(protocol::MessageHeader::Fresh(code, 0, counter), payload));
    }
    bool SendRaw(const std::string& message) {
        return tcp_ && protocol::SendFramed(*tcp_->Connection(), state_, opts_, message).complete;
    }
    // The next whole message as it arrived, header included; "" when none.
    std::string Receive() {
        std::string m;
        if (!tcp_) return m;
        protocol::ReceiveFramed(*tcp_->Connection(), state_, opts_, m);
        return m;
    }
    std::string Ask(uint32_t code, std::string_view payload, int64_t counter) {
        return Send(code, payload, counter) ? Receive() : std::string();
    }
    // Whether the server has closed the connection, waiting up to boundMs.
    bool ClosedWithin(int boundMs) {
        char b;
        const platform::NetError e = tcp_->Connection()->ReadExact(&b, 1, boundMs);
        return e == platform::NetError::Closed || e == platform::NetError::Reset;
    }

private:
    std::unique_ptr<platform::TcpClient> tcp_;
    protocol::TransportState state_;
    protocol::FramingOptions opts_;
};

// Polls until `count` queued messages with that code came (their whole
// bytes, in order); fewer when the bound ran out.  Messages of other codes
// polled on the way are dropped.
inline std::vector<std::string> PollForAll(Client& c, uint32_t code, size_t count, int boundMs = 3000) {
    std::vector<std::string> found;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
        const std::string poll = c.Ask(0x02000000, "", 77);
        size_t at = 19;
        while (poll.size() > 18 && at + 18 <= poll.size() && found.size() < count) {
            auto h = protocol::MessageHeader::Decode(std::string_view(poll).substr(at));
            if (!h) break;
            const size_t size = 18 + static_cast<size_t>(h->PayloadLength);
            if (h->MsgCode == code) found.push_back(poll.substr(at, size));
            at += size;
        }
        if (found.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return found;
}

// Waits until the condition holds (up to boundMs); whether it did.
template <typename F>
bool WaitUntil(F&& holds, int boundMs = 15000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// One record of group "remote" of a demo folder's card container.
struct RemoteLink {
    bool in = false;
    uint8_t type = 1;
    std::string ip;
    int32_t port = 0;
    std::string pred;
    int32_t sernum = 0;
};

// Adds group "remote" with these links to the card container of a demo
// folder (before the server starts).
inline void AddRemoteLinks(const std::string& dir, const std::vector<RemoteLink>& links) {
    TGFDataS d;
    d.Path = dir + "/remote/";
    d.FileName = "card.gfd";
    ASSERT_TRUE(d.LoadFromFile());
    const int32_t r = d.AddGroup("remote");
    const int32_t in = d.AddParam(r, "in", FieldTypeCode(FieldType::Boolean), 1);
    const int32_t type = d.AddParam(r, "type", FieldTypeCode(FieldType::Byte), 1);
    const int32_t ip = d.AddParam(r, "ip", FieldTypeCode(FieldType::VarString), 0);
    const int32_t port = d.AddParam(r, "port", FieldTypeCode(FieldType::Integer), 4);
    const int32_t pred = d.AddParam(r, "pred", FieldTypeCode(FieldType::VarString), 0);
    const int32_t sernum = d.AddParam(r, "sernum", FieldTypeCode(FieldType::Integer), 4);
    for (const RemoteLink& l : links) {
        d.SetBoolean(r, in, -1, l.in);
        const int32_t rec = d.RecordCount(r) - 1;
        d.SetByte(r, type, rec, l.type);
        d.SetString(r, ip, rec, l.ip);
        d.SetInteger(r, port, rec, l.port);
        d.SetString(r, pred, rec, l.pred);
        d.SetInteger(r, sernum, rec, l.sernum);
    }
    d.SaveToFile();
}

// The first queued message with that code; "" when none came in time.
inline std::string PollFor(Client& c, uint32_t code, int boundMs = 3000) {
    std::vector<std::string> found = PollForAll(c, code, 1, boundMs);
    return found.empty() ? std::string() : found[0];
}

// One archive record of a trio: its type and the .fp8 bytes from its time.
struct ArchiveRecord {
    uint16_t type;
    std::string bytes;
};

// The records of an archive trio (its stem's path without extension), in
// the order of its index.
inline std::vector<ArchiveRecord> ReadTrio(const std::filesystem::path& stem) {
    std::vector<ArchiveRecord> out;
    const std::string index = ReadFile(stem.string() + ".fz8");
    const std::string records = ReadFile(stem.string() + ".fp8");
    if (index.size() < 5) return out;
    const uint8_t granularity = static_cast<uint8_t>(index[0]);
    const size_t head = granularity == 2 ? 4 : 5;  // granularity, year, month (, day)
    std::vector<std::pair<uint16_t, int32_t>> entries;
    for (size_t at = head; at + 7 <= index.size(); at += 7) {
        platform::ByteReader r(std::string_view(index).substr(at + 1, 6));
        const uint16_t type = r.u16();
        entries.emplace_back(type, r.i32());
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t from = static_cast<size_t>(entries[i].second);
        const size_t to = i + 1 < entries.size() ? static_cast<size_t>(entries[i + 1].second) : records.size();
        if (from > records.size() || to < from) break;
        out.push_back({entries[i].first, records.substr(from, to - from)});
    }
    return out;
}

// The text of the pool of an archive trio at an offset.
inline std::string PoolText(const std::filesystem::path& stem, int32_t offset) {
    const std::string pool = ReadFile(stem.string() + ".fm8");
    if (offset < 0 || static_cast<size_t>(offset) >= pool.size()) return "<none>";
    return pool.substr(static_cast<size_t>(offset) + 1, static_cast<uint8_t>(pool[static_cast<size_t>(offset)]));
}

// The value byte of a Byte field in a RecordImage message (header
// included); -1 when the image does not hold the field.
inline int FieldByteOfImage(const std::string& message, std::string_view field) {
    std::string name;
    platform::ByteWriter(name).shortString(field, 15);
    const size_t at = message.find(name, 18 + 17);
    return at == std::string::npos || at + 16 >= message.size() ? -1 : static_cast<uint8_t>(message[at + 16]);
}

// The integer of a field of the first record whose field 7 equals key.
inline int64_t ValueWhere(tables::TGFBaseS& t, int64_t key, const char* field) {
    for (t.First(); !t.Eof(); t.Next())
        if (t.FieldByNumber(7)->GetInt64() == key) return t.FieldByName(field)->GetInt64();
    return -1;
}

// Polls a base as the server's files hold it (opened by this process, so a
// half-written state just fails this try) until check holds; false when it
// did not within the bound.
inline bool BaseEventually(const std::filesystem::path& dataDir, const std::string& name,
                           const std::function<bool(tables::TGFBaseS&)>& check, int boundMs = 3000) {
    for (int waited = 0; waited < boundMs; waited += 10) {
        tables::TGFBaseS t;
        t.SetDataPath(dataDir.string() + "/");
        t.NameTable = name;
        t.SetSorted(false);
        if (t.Open() && check(t)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

#if defined(MAKE_DEMO_BINARY) && defined(SERVER_BINARY)
// A test suite whose tests share one server: the suite's SetUpTestSuite
// starts it (server_ = new RunningServer(...)); it stops after the
// suite's last test.
template <typename Suite>
class SharedServerTest : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static RunningServer& Server() { return *server_; }

    static inline RunningServer* server_ = nullptr;
};
#endif

}  // namespace e2e
