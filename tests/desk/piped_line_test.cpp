// The piped password of the windowed desk: the first line of a pipe,
// arriving in pieces, is handed over once without its line end; an empty
// line, an empty input and an overlong one give nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "desk/piped_password.h"

namespace {

struct Pipe {
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        CloseWriter();
        ::close(fds[0]);
    }
    void Write(const std::string& s) { EXPECT_EQ(::write(fds[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    void CloseWriter() {
        if (fds[1] >= 0) ::close(fds[1]);
        fds[1] = -1;
    }
    int fds[2] = {-1, -1};
};

// Runs the loop until `done` or 10 s.
bool RunUntil(platform::EventLoop& loop, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < end) {
        loop.ProcessPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

TEST(PipedLine, TheFirstLineComesOnceInWhateverPiecesItArrives) {
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        bool closeAfter;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"one line", {"demo\n"}, false, {"demo"}},
        {"in pieces, Windows line end, more lines after", {"de", "mo\r", "\nsecond\n"}, false, {"demo"}},
        {"a last line without its end", {"demo"}, true, {"demo"}},
        {"an empty line", {"\nlater\n"}, false, {}},
        {"empty input", {}, true, {}},
        {"too long without a line end", {std::string(desk::PipedLine::kMaxLine + 1, 'x'), "\n"}, false, {}},
    };
    for (const Case& c : cases) {
        platform::EventLoop loop;
        Pipe pipe;
        std::vector<std::string> lines;
        desk::PipedLine piped(loop, pipe.fds[0], [&](std::string& line) { lines.push_back(line); });
        for (const std::string& p : c.pieces) {
            pipe.Write(p);
            loop.ProcessPending();
        }
        if (c.closeAfter) pipe.CloseWriter();
        EXPECT_TRUE(RunUntil(loop, [&] { return piped.Done(); })) << c.what;
        EXPECT_EQ(lines, c.expected) << c.what;
    }
}

TEST(PipedLine, AnOpenPipeWithoutALineKeepsWaiting) {
    platform::EventLoop loop;
    Pipe pipe;
    int lines = 0;
    desk::PipedLine piped(loop, pipe.fds[0], [&](std::string&) { ++lines; });
    pipe.Write("dem");
    // A few polls pass without a line end: nothing yet, still waiting.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < until) {
        loop.ProcessPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(piped.Done());
    EXPECT_EQ(lines, 0);
    pipe.Write("o\n");
    EXPECT_TRUE(RunUntil(loop, [&] { return piped.Done(); }));
    EXPECT_EQ(lines, 1);
}

}  // namespace
