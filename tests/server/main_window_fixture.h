// A created main window in a temporary working folder (settings with two
// driver lines, no bases), with helpers that put clients into its slots
// over socket pairs.  Nothing runs the event loop: tests call the timer
// handlers themselves.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/bytes.h"
#include "platform/event_loop.h"
#include "platform/paths.h"
#include "server/main_window.h"
#include "server/main_window_view.h"
#include "tests/support/net.h"
#include "tests/support/temp_dir.h"

namespace servertest {

// A worker thread's statistics answer (the time thread's is the first 16
// bytes of it).
inline std::string StatisticsAnswer(int64_t busy, int64_t count, int32_t inUse, int32_t free, int32_t read,
                                    int32_t write) {
    std::string s;
    platform::ByteWriter(s).i64(busy).i64(count).i32(inUse).i32(free).i32(read).i32(write);
    return s;
}

struct MainWindowFixture {
    testsupport::TempDir dir;
    platform::EventLoop loop;
    std::unique_ptr<server::TForm2> form;
    std::vector<testsupport::SocketPair> connections;

    void WriteSetup(const std::string& drivers = "5=21\r\n7=3\r\n", const std::string& main = "OwnNumber=5\r\n") {
        platform::WriteFileAtomic(
            dir / "setup.ini",
            "[Main]\r\n" + main + "DefaultPort=" + std::to_string(testsupport::FreePort()) +
                "\r\nDefaultPortMch=" + std::to_string(testsupport::FreePort()) +
                "\r\nDefaultPortMchIn=" + std::to_string(testsupport::FreePort()) +
                "\r\n[DataBase]\r\nPathData=data\\\r\n[Drivers]\r\n" + drivers);
    }

    // Writes the settings unless done, creates the window and runs its
    // start-up.
    server::TForm2& Create() {
        if (!platform::FileExists(dir / "setup.ini")) WriteSetup();
        form = std::make_unique<server::TForm2>(loop, dir.path());
        EXPECT_TRUE(form->FormCreate());
        return *form;
    }
    server::MainWindowView& View() { return form->View(); }

    // A connection in the next free slot, set up as a client of that kind.
    int32_t AddClient(uint16_t kind, const std::string& name = {}, uint8_t driverNumber = 0) {
        connections.emplace_back();
        const int32_t slot = form->Clients().Connect(connections.back().a);
        EXPECT_GT(slot, 0);
        server::Stru_Client& s = form->Clients().Slot(slot);
        s.ClientKind.store(kind);
        s.DeviceNumber.store(driverNumber);
        form->Clients().SetNameText(slot, name);
        return slot;
    }

    // The messages waiting in a slot's queue, oldest first (taken).
    std::vector<std::string> TakeAll(int32_t slot) {
        std::vector<std::string> out;
        std::string m;
        while (form->TakeClientQueue(slot, m)) out.push_back(m);
        return out;
    }
};

}  // namespace servertest
