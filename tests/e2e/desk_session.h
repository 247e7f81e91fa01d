// A desk connection to the real server: logged in as the police desk, its
// table set made from a table list as the desk's window makes it; and the
// server's own bases opened from the test.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "e2e_support.h"
#include "platform/bytes.h"
#include "tables/gfbase.h"
#include "tests/support/desk_owner.h"

namespace e2e {

inline std::string Name8(std::string_view name) {
    std::string s;
    platform::ByteWriter(s).shortString(name, 8);
    return s;
}

inline std::string DeskLogin(std::string_view hash) {
    std::string p;
    platform::ByteWriter(p).u16(36).u16(8).u16(0).u16(0).u16(1).lengthString(hash);
    return p;
}

// Opens the server's base of that name in its data folder (path with its
// closing slash) from this process, saving every change.
inline void OpenBase(tables::TGFBaseS& t, const std::string& data, const char* name) {
    t.SetAutoSave(true);
    t.SetDataPath(data);
    t.NameTable = name;
    t.SetSorted(false);
    ASSERT_TRUE(t.Open()) << name;
}

struct Desk {
    // `tables`: the list's names, each ended by "\r\n".
    Desk(RunningServer& server, std::string_view password, std::string_view tables)
        : tcp(ConnectWithin(server.clientPort, 5000)) {
        EXPECT_TRUE(tcp);
        owner.Attach(tcp ? tcp->Connection().get() : nullptr);
        owner.Request(0x0220003A, DeskLogin(server.Hash(password)));
        EXPECT_EQ(owner.ReceiveOne().size(), 81u) << "login";
        owner.Receive(protocol::BuildFresh(tables::client_feed::kMsgTableList, tables));
    }
    std::unique_ptr<platform::TcpClient> tcp;
    testsupport::DeskOwner owner;
};

}  // namespace e2e
