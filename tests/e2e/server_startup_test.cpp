// 01: the server program's start-up and shutdown, on a demo working folder
// with ports of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "desk_session.h"
#include "e2e_support.h"
#include "platform/cp1251.h"
#include "tables/record_container.h"

namespace {

namespace fs = std::filesystem;

// The numbers are picked when the object is made, so the test knows them before the server runs
// and can connect without asking it.
struct Ports {
    int client = e2e::FreePort();
    int link = e2e::FreePort();
    int oneShot = e2e::FreePort();
};

// A demo working folder (made by make_demo) listening on free ports.
struct DemoFolder {
    e2e::TempDir dir;
    Ports ports;

    DemoFolder() {
        // EXPECT, not ASSERT: a fatal assertion returns from its function, which a constructor
        // does not allow. A failure here is recorded and the steps below still run.
        EXPECT_EQ(e2e::RunProgram({MAKE_DEMO_BINARY, dir.path(), "--password", "demo"}), 0);
        // The server learns its ports from this file alone, since Command() passes none, so the
        // keys must be rewritten before the process starts.
        std::string setup = e2e::ReadFile(dir / "setup.ini");
        setup = e2e::SetKey(setup, "DefaultPort", std::to_string(ports.client));
        setup = e2e::SetKey(setup, "DefaultPortMch", std::to_string(ports.link));
        setup = e2e::SetKey(setup, "DefaultPortMchIn", std::to_string(ports.oneShot));
        e2e::WriteFile(dir / "setup.ini", setup);
    }
    std::vector<std::string> Command() const {
        return {SERVER_BINARY, "--headless", "--workdir", dir.path()};
    }
};

// The search resumes one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(ServerStartup, TheDemoFolderIsMadeForTheRunCommandsPort) {
    e2e::TempDir dir;
    ASSERT_EQ(e2e::RunProgram({MAKE_DEMO_BINARY, dir.path()}), 0);
    const std::string setup = e2e::ReadFile(dir / "setup.ini");
    // The line end is part of the searched text, so a longer value such as 125430 would not match.
    EXPECT_NE(setup.find("DefaultPort=12543\r\n"), std::string::npos);
    EXPECT_NE(setup.find("PathData=data\\\r\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "data/users.gfb"));
    EXPECT_TRUE(fs::exists(dir / "data/object.gfb"));
    EXPECT_NE(e2e::ReadFile(dir / "ini/mvd.ini").find("1=mvd"), std::string::npos);
    // A second run leaves the folder alone.
    ASSERT_TRUE(fs::exists(dir / "data/users/password.ffb"));
    // The bytes are kept from before the second run. They must not be empty, or the comparison
    // would pass without showing that any content survived.
    const std::string users = e2e::ReadFile(dir / "data/users/password.ffb");
    ASSERT_FALSE(users.empty());
    ASSERT_EQ(e2e::RunProgram({MAKE_DEMO_BINARY, dir.path()}), 0);
    EXPECT_EQ(e2e::ReadFile(dir / "data/users/password.ffb"), users);
}

TEST(ServerStartup, TheDemoFolderHasTheDesksFolderAnObjectInAlarmAndTheServersOwnCard) {
    e2e::TempDir dir;
    ASSERT_EQ(e2e::RunProgram({MAKE_DEMO_BINARY, dir.path(), "--password", "demo"}), 0);
    EXPECT_EQ(e2e::ReadFile(dir / "desk/setup.ini"), "[ServerHost]\r\nAddress=127.0.0.1\r\nPort=12543\r\n");
    const std::string wav = e2e::ReadFile(dir / "desk/att.wav");
    // A plain PCM WAV header takes 44 bytes, so a larger file carries sound data too. "RIFF" fills
    // bytes 0 to 3, a four-byte size follows, and "WAVE" starts at 8.
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 4), "WAVE");

    // An even own number, which names the server in the desk's server list.
    const std::string setup = e2e::ReadFile(dir / "setup.ini");
    const size_t at = setup.find("OwnNumber=");
    ASSERT_NE(at, std::string::npos);
    // "OwnNumber=" is 10 characters long, so the parse starts at the value and stops at the first
    // character that is no digit. A value without digits throws, which fails the test.
    const int own = std::stoi(setup.substr(at + 10));
    EXPECT_EQ(own % 2, 0);

    // One police-desk copy in alarm, owned by this server.
    tables::TGFBaseS mvd;
    e2e::OpenBase(mvd, dir / "data/", "mvd");
    int alarmed = 0;
    for (mvd.First(); !mvd.Eof(); mvd.Next()) {
        if (mvd.FieldByName("status")->GetInteger() == 2) ++alarmed;
        // The upper 32 bits of the key hold the owning server's number: with own number 2, a key
        // of 2 * 4294967296 + 7 shifts down to 2. This is checked for every record, in alarm or
        // not.
        EXPECT_EQ(mvd.FieldByName("abs_abs")->GetInt64() >> 32, own);
    }
    EXPECT_EQ(alarmed, 1);

    // The card container: the server's own card among the server cards.
    TGFDataS card;
    card.Path = dir / "remote/";
    card.FileName = "card.gfd";
    ASSERT_TRUE(card.LoadFromFile());
    // Group indexes are looked up by name and checked before use, because a negative one means the
    // group was not found.
    const int32_t clients = card.GroupIndex("clients");
    ASSERT_GE(clients, 0);
    ASSERT_EQ(card.RecordCount(clients), 1);
    EXPECT_EQ(card.GetInteger(clients, 1, 0), own);
    EXPECT_EQ(card.GetString(clients, 2, 0), "127.0.0.1");
    EXPECT_EQ(card.GetString(clients, 5, 0), platform::W("Демоград"));
    const int32_t main = card.GroupIndex("main");
    ASSERT_GE(main, 0);
    EXPECT_EQ(card.GetString(main, card.ParamIndex(main, "city"), 0), platform::W("Демоград"));
}

TEST(ServerStartup, OpensTheBasesThenListensOnItsThreePorts) {
    // Declared before the process, so it is destroyed after it and the folder object outlives the
    // server object.
    DemoFolder demo;
    e2e::Process server(demo.Command());
    // This connection is also the wait for the start-up to finish; the checks below rely on it.
    auto client = e2e::ConnectWithin(demo.ports.client, 20000);
    ASSERT_TRUE(client) << server.Output();

    for (int port : {demo.ports.link, demo.ports.oneShot}) {
        auto c = e2e::ConnectWithin(port, 5000);
        ASSERT_TRUE(c) << port;
        // Not served yet: the connection is closed at once.
        char b;
        // The read has to fail with a close or a reset. A byte received or any other error fails
        // the check.
        platform::NetError e = c->Connection()->ReadExact(&b, 1);
        EXPECT_TRUE(e == platform::NetError::Closed || e == platform::NetError::Reset) << port;
    }
    // The server is ended before its log and output are read, so both are complete by then.
    server.Signal(SIGTERM);
    ASSERT_TRUE(server.Wait(5000));
    EXPECT_EQ(server.ExitCode(), 0);

    // The ports opened on the all-loaded report, after every base was
    // reported opened: the 18 listed bases and the two template bases that
    // "shablons" registers.
    const std::string log = e2e::ReadFile(demo.dir / "data.log");
    EXPECT_NE(log.find("Bases loaded (20 declared, 20 opened); listening on ports: client " +
                       std::to_string(demo.ports.client)),
              std::string::npos)
        << log;
    // The output is converted to CP1251 so that it has the same encoding as the W() texts it is
    // searched for.
    const std::string out = platform::Utf8ToCp1251(server.Output());
    // The newline after the name keeps a longer name with the same beginning from counting. These
    // seven are a sample; the total of 20 below covers the rest.
    for (const char* base : {"users", "ud", "object", "mvd", "shablons", "sh000101", "sh0003fc"})
        EXPECT_EQ(Count(out, platform::W("Загружена база данных - ") + base + "\n"), 1u) << base;
    EXPECT_EQ(Count(out, platform::W("Загружена база данных - ")), 20u);
    for (const char* folder : {"sound", "remote", "soob", "map"})
        EXPECT_TRUE(fs::is_directory(demo.dir / folder)) << folder;
    EXPECT_TRUE(fs::exists(demo.dir / "remote/card.gfd"));
    EXPECT_TRUE(fs::exists(demo.dir / "soob/n_abs.dat"));
}

// The parameter is the signal number. Each value runs as a test of its own, with a new folder,
// ports and server.
class ServerShutdown : public ::testing::TestWithParam<int> {};

TEST_P(ServerShutdown, EndsCleanlyOnTheSignal) {
    const int sig = GetParam();
    DemoFolder demo;
    e2e::Process server(demo.Command());
    // The client stays connected through the shutdown, so the server has to end with a connection
    // open.
    auto client = e2e::ConnectWithin(demo.ports.client, 20000);
    ASSERT_TRUE(client) << server.Output();

    const auto start = std::chrono::steady_clock::now();
    server.Signal(sig);
    // The result is stored and asserted only after the time is taken, so the measurement covers
    // just the signal and the wait.
    const bool ended = server.Wait(5000);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    ASSERT_TRUE(ended) << "still running 5 s after signal " << sig;
    EXPECT_EQ(server.ExitCode(), 0) << server.Output();
    RecordProperty("shutdown_ms", static_cast<int>(ms));
    EXPECT_LT(ms, 5000) << "shutdown took " << ms << " ms after signal " << sig;
    std::printf("shutdown after signal %d took %lld ms\n", sig, static_cast<long long>(ms));

    // The connected client was let go.
    char b;
    EXPECT_NE(client->Connection()->ReadExact(&b, 1), platform::NetError::None);
    // Nothing is left listening.
    platform::TcpClient again("127.0.0.1", static_cast<uint16_t>(demo.ports.client));
    EXPECT_NE(again.Connect(), platform::NetError::None);
}

// The lambda ends the test names in the signal's name instead of an index.
INSTANTIATE_TEST_SUITE_P(Signals, ServerShutdown, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

TEST(ServerStartup, WithoutSetupIniItLogsWhyAndFails) {
    e2e::TempDir dir;
    // The folder is used as created, without make_demo, so it holds no setup.ini.
    e2e::Process server({SERVER_BINARY, "--headless", "--workdir", dir.path()});
    ASSERT_TRUE(server.Wait(10000));
    EXPECT_EQ(server.ExitCode(), 1);
    const std::string log = e2e::ReadFile(dir / "data.log");
    EXPECT_NE(log.find("setup.ini cannot be read"), std::string::npos) << log;
    EXPECT_NE(server.Output().find("setup.ini cannot be read"), std::string::npos);
    // The start gives up before a remote folder is made.
    EXPECT_FALSE(fs::exists(dir / "remote"));
}

TEST(ServerStartup, ABadArgumentIsRefused) {
    e2e::Process server({SERVER_BINARY, "--no-such-option"});
    ASSERT_TRUE(server.Wait(10000));
    // Exit code 2 tells a refused command line from a failed start, which ends with 1.
    EXPECT_EQ(server.ExitCode(), 2);
    EXPECT_NE(server.Output().find("usage"), std::string::npos);
}

}  // namespace
