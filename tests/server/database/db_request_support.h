// Helpers of the tests that send requests to a DataBase thread run on the
// test's own thread: a data folder with "setup.ini", request packets, one
// pass to serve them, and the operations the thread posted.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "server/database/database.h"
#include "tables/gfbase.h"
#include "tests/support/fake_core.h"
#include "tests/support/temp_dir.h"

namespace server::testing {

// The op word (channel 2), the base name as String[8], then the rest.
inline std::string Request(uint8_t code, const std::string& base, const std::string& rest = {}) {
    std::string p;
    platform::ByteWriter(p).u8(code).u8(0x02).shortString(base, 8).bytes(rest);
    return p;
}

// A 33-byte field descriptor.
inline std::string Desc(const std::string& name, uint8_t type, int32_t size, int32_t arrayLength) {
    tables::Stru_FieldDesc d;
    d.Name = name;
    d.FieldType = type;
    d.Size = size;
    d.ArrayLength = arrayLength;
    return d.ToBytes();
}

// Posts the request, runs one pass and takes the answer; "<none>" when the
// thread stored none.
inline std::string Ask(DataBase& db, const std::string& packet) {
    const int64_t slot = db.PostRequest(packet);
    db.RunPass();
    std::string answer;
    if (!db.TakeReply(answer, slot)) {
        db.CancelRequest(slot);
        return "<none>";
    }
    return answer;
}

// The operation words of what the thread posted to the main ring.
inline std::vector<uint16_t> Ops(testsupport::FakeCore& core) {
    std::vector<uint16_t> ops;
    for (const auto& p : core.Ring()) ops.push_back(platform::ByteReader(p.bytes).u16());
    return ops;
}

struct BaseFixture : ::testing::Test {
    testsupport::TempDir dir;
    testsupport::FakeCore core;
    std::string data;
    std::string setup;  // lines of [DataBase] after PathData

    void SetUp() override {
        data = dir / "data/";
        std::filesystem::create_directory(data);
        core.SetDataFolder(data);
    }
    std::unique_ptr<DataBase> Start() {
        std::ofstream((dir / "setup.ini"), std::ios::binary) << "[DataBase]\r\nPathData=" << data << "\r\n" << setup;
        auto db = std::make_unique<DataBase>(core, dir.path());
        EXPECT_TRUE(db->Startup());
        return db;
    }
    std::string Log() { return testsupport::ReadFile(dir / "dplog.log"); }
};

}  // namespace server::testing
