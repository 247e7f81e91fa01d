// A client table fed from a whole-table message as the server lays it out,
// with fields of every kind the bound controls show, and a recorder of
// the requests it sends.
#pragma once

#include <string>
#include <vector>

#include "platform/cp1251.h"
#include "tables/client/client_feed.h"
#include "tables/type_codes.h"
#include "tests/support/temp_dir.h"
#include "tests/tables/client_table_fixture.h"
#include <fstream>

namespace bound_test {

using namespace client_test;
namespace tc = tables::tc;
using platform::W;

struct Sent {
    int32_t code;
    std::string payload;
};

inline std::string F32(float v) { return Le<float>({v}); }
inline std::string F64(double v) { return Le<double>({v}); }

// A wordspr list: values, then (uint32 code, text in `width` bytes).
inline std::string WordSpr(std::vector<uint16_t> values, std::vector<std::pair<uint32_t, std::string>> list,
                           size_t width) {
    std::string out;
    for (uint16_t v : values) out += Le<uint16_t>({v});
    out += I32(static_cast<int32_t>(list.size()));
    for (auto& [code, text] : list) out += Le<uint32_t>({code}) + Fixed(text, width);
    return out;
}

inline std::string ByteSpr(std::vector<uint8_t> values, std::vector<std::pair<uint16_t, std::string>> list,
                           size_t width) {
    std::string out(values.begin(), values.end());
    out += I32(static_cast<int32_t>(list.size()));
    for (auto& [code, text] : list) out += Le<uint16_t>({code}) + Fixed(text, width);
    return out;
}

// Two records: n_abs 10 and 11; the second flagged 0x40 in "p_d".
inline std::vector<Block> BoundBlocks(std::vector<std::pair<uint32_t, std::string>> wsList = {
                                          {300, "Beta"}, {5, "alpha"}, {7, "betamax"}}) {
    auto b = SystemBlocks({10, 11}, {0x00, 0x40});
    b.push_back({D(3, "name", tc::String, 21), Fixed("abc", 21) + Fixed("x@y.ru", 21)});
    b.push_back({D(4, "ws", tc::WordSpr, 2, 21), WordSpr({300, 300}, wsList, 21)});
    b.push_back({D(5, "bs", tc::ByteSpr, 1, 21), ByteSpr({7, 0}, {{7, "seven"}, {9, "nine"}}, 21)});
    b.push_back({D(6, "fl", tc::Float, 4), F32(3.14159f) + F32(2.5f)});
    b.push_back({D(7, "by", tc::Byte, 1), std::string("\x05\x00", 2)});
    b.push_back({D(8, "bo", tc::Boolean, 1), std::string("\x01\x00", 2)});
    b.push_back({D(9, "ab", tc::ArrayByte, 4), std::string("\x05\0\0\0\0\0\0\0", 8)});
    b.push_back({D(10, "abo", tc::ArrayBoolean, 4), std::string("\0\x01\0\0\0\0\0\0", 8)});
    b.push_back({D(11, "dt", tc::DateTime, 8), F64(45000.25) + F64(0)});
    b.push_back({D(12, "mail", tc::String, 21), Fixed("a@b", 21) + Fixed("q@w.e", 21)});
    return b;
}

// Writes `text` as the layout file "<name>.sgi" in dir; returns dir's path.
inline std::string WriteSgi(const testsupport::TempDir& dir, const std::string& name, const std::string& text) {
    std::ofstream(dir / (name + ".sgi"), std::ios::binary) << text;
    return dir.path();
}

// Three columns: the row number, "name" right-aligned, "mail" centred.
inline const char* const kThreeColumns =
    "[1]\nName=N\nNameField=NUMBERROW\nWidth=30\n"
    "[2]\nName=Name\nNameField=name\nBiDiMode=Right\nNameBiDiMode=Center\nWidth=100\n"
    "[3]\nName=Mail\nNameField=mail\nBiDiMode=Center\nWidth=50%\n";

struct BoundTable {
    tables::TableLock lock;
    tables::TGFBaseC t{lock};
    std::vector<Sent> sent;
    BoundTable() {
        t.Name = "b0";
        t.NameTable = "obj";
        t.OnNetDataSend = [this](tables::TGFBaseC&, int32_t c, const void* d, int32_t n) {
            sent.push_back({c, std::string(static_cast<const char*>(d), static_cast<size_t>(n))});
        };
        t.OnLog = [](std::string_view) {};
    }
    // Feeds the table and puts its cursor on the first record, as the
    // desk's window does after a load.
    bool Feed(const std::vector<Block>& blocks, int32_t count) {
        std::lock_guard g(lock);
        if (!tables::client_feed::FeedWholeTable(t, WholeTable("obj", count, blocks))) return false;
        t.SetRecordIndex(1);
        return true;
    }
    bool Feed() { return Feed(BoundBlocks(), 2); }
    tables::FieldGFB& Field(const char* name) { return *t.FieldByName(name); }
};

}  // namespace bound_test
