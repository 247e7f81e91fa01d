// A DataBase thread on real bases in a fresh folder, driven pass by pass
// on the test's thread, with the main window's ring recorded.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "server/database/database.h"
#include "tests/server/database/base_maker.h"
#include "tests/support/fake_core.h"
#include "tests/support/temp_dir.h"

namespace server::testing {

inline std::string Name9(const std::string& n) {
    std::string s(1, static_cast<char>(n.size()));
    s += n;
    s.resize(9, '\0');
    return s;
}

template <typename T>
std::string Le(T v) {
    std::string s;
    platform::ByteWriter(s).put(v);
    return s;
}

inline std::string Op(uint8_t code) { return std::string{static_cast<char>(code), '\x02'}; }

struct TableServiceTest : ::testing::Test {
    testsupport::TempDir dir;
    testsupport::FakeCore core;
    std::string data;
    std::unique_ptr<DataBase> db;

    void SetUp() override {
        data = dir / "data/";
        std::filesystem::create_directory(data);
    }
    // setup.ini listing the bases (and further lines), then the start-up.
    void Start(const std::vector<std::string>& bases, const std::string& more = {}) {
        std::ofstream ini(dir / "setup.ini", std::ios::binary);
        ini << "[DataBase]\r\nPathData=" << data << "\r\n";
        for (size_t i = 0; i < bases.size(); ++i) ini << "DataBase" << i + 1 << "=" << bases[i] << "\r\n";
        ini << more;
        ini.close();
        db = std::make_unique<DataBase>(core, dir.path());
        ASSERT_TRUE(db->Startup());
        core.ring.clear();
    }
    // Posts a request, runs one pass; the answer when one was stored.
    std::optional<std::string> Ask(const std::string& packet) {
        const int64_t slot = db->PostRequest(packet);
        EXPECT_GE(slot, 0);
        db->RunPass();
        std::string answer;
        if (!db->TakeReply(answer, slot)) {
            db->CancelRequest(slot);
            return std::nullopt;
        }
        return answer;
    }
    void Event(const std::string& packet) {
        EXPECT_TRUE(db->PostEvent(0, packet));
        db->RunPass();
    }
    // The ring packets of one operation word, in order.
    std::vector<std::string> Reports(uint16_t op) {
        std::vector<std::string> out;
        for (const auto& p : core.Ring())
            if (p.bytes.size() >= 2 && static_cast<uint8_t>(p.bytes[0]) == (op & 0xFF) &&
                static_cast<uint8_t>(p.bytes[1]) == (op >> 8)) {
                EXPECT_EQ(p.kind, 3);
                out.push_back(p.bytes);
            }
        return out;
    }
    bool LoggedInDplog(const std::string& part) {
        return testsupport::ReadFile(dir / "dplog.log").find(part) != std::string::npos;
    }
    // A 0x0303 report.
    static std::string CountReport(const std::string& base, int32_t count) {
        return std::string("\x03\x03", 2) + Name9(base) + Le<int32_t>(count) + std::string(4, '\0');
    }
    // Logs a connection in with the level of that password's user.
    void Login(const std::string& password, int32_t connection) {
        std::string p = Op(0xF6);
        platform::ByteWriter(p).u16(1).lengthString(password).i32(connection);
        ASSERT_TRUE(Ask(p).has_value());
    }
    // "users" with a clerk of level 1 (password "CLERK") and an
    // administrator of level 0 (password "BOSS"); "ud" lets level 1 in.
    void MakeUsers() {
        WriteDescription(data, "users", {{"name", "String 20"}, {"password", "String 10"}, {"level", "Integer"}});
        auto users = OpenForTest(data, "users");
        for (auto [name, password, level] : {std::tuple{"boss", "BOSS", 0}, std::tuple{"clerk", "CLERK", 1}})
            AddRecord(*users, [&](tables::TGFBaseS& t) {
                t.FieldByName("name")->SetString(name);
                t.FieldByName("password")->SetString(password);
                t.FieldByName("level")->SetInteger(level);
            });
        WriteDescription(data, "ud", {{"level", "Integer"}, {"prog", "Arraybyte 8"}, {"progd", "Arraybyte 64"}});
        auto ud = OpenForTest(data, "ud");
        AddRecord(*ud, [](tables::TGFBaseS& t) {
            t.FieldByName("level")->SetInteger(1);
            t.FieldByName("prog")->SetArrayByte(std::string(8, '\xFF'));
            t.FieldByName("progd")->SetArrayByte(std::string(64, '\x01'));
        });
    }
};

}  // namespace server::testing
