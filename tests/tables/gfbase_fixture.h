// Shared pieces of the record table tests: a temporary data folder per
// test, a description writer in the form the database service uses, and
// small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/paths.h"
#include "tables/gfbase.h"

namespace gfbase_test {

namespace fs = std::filesystem;

inline const char* const kSystemFields[] = {"n_abs Integer", "p_d Byte",  "crc Byte",
                                            "r_dt Cardinal", "dost Byte", "user Byte"};

class DataDir {
public:
    DataDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = fs::temp_directory_path() /
                ("gfb_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~DataDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // The data folder as the settings give it (ending in a separator).
    std::string Data() const { return path_.string() + "/"; }
    std::string File(const std::string& rel) const { return (path_ / rel).string(); }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// Writes T.gfb: [Main] counters and [Fields] with the system fields first
// (when `system`) and then the given lines.
inline void WriteDescription(const DataDir& d, const std::string& table, const std::vector<std::string>& fields,
                             int count = 0, int nabs = 1, bool system = true, const std::string& extra = {}) {
    std::string s = "[Main]\r\nCountRecord=" + std::to_string(count) + "\r\nN_Abscount=" + std::to_string(nabs) +
                    "\r\nType=1\r\n" + extra + "[Fields]\r\n";
    int n = 1;
    if (system)
        for (const char* f : kSystemFields) s += std::to_string(n++) + "=" + f + "\r\n";
    for (const auto& f : fields) s += std::to_string(n++) + "=" + f + "\r\n";
    ASSERT_TRUE(platform::WriteFileAtomic(d.File(table + ".gfb"), s));
}

inline std::string ReadFile(const std::string& path) {
    std::string s;
    platform::ReadWholeFile(path, s);
    return s;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(platform::WriteFileAtomic(path, bytes));
}

template <typename T>
std::string Bytes(T v) {
    std::string s(sizeof(T), '\0');
    std::memcpy(s.data(), &v, sizeof(T));
    return s;
}

template <typename T>
T At(const std::string& s, size_t off) {
    T v{};
    if (off + sizeof(T) <= s.size()) std::memcpy(&v, s.data() + off, sizeof(T));
    return v;
}

// A table set up as the database service sets one up, opened; log lines
// are collected.
struct OpenTable {
    std::unique_ptr<tables::TGFBaseS> t = std::make_unique<tables::TGFBaseS>();
    std::vector<std::string> log;
    double now = platform::EncodeDate(2026, 3, 14) + platform::EncodeTime(10, 20, 30, 0);

    OpenTable(const DataDir& d, const std::string& name, bool open = true) {
        t->OnLog = [this](std::string_view s) { log.emplace_back(s); };
        t->Clock = [this] { return now; };
        t->SetAutoSave(true);
        t->SetDataPath(d.Data());
        t->NameTable = name;
        t->SetSorted(false);
        if (open) t->Open();
    }
    tables::TGFBaseS* operator->() { return t.get(); }
    tables::TGFBaseS& operator*() { return *t; }
    bool Logged(const std::string& part) const {
        for (const auto& l : log)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

// Appends one record with an integer field set; the record's n_abs.
inline int32_t AppendInt(tables::TGFBaseS& t, const char* field, int32_t v) {
    t.Append();
    if (field) t.FieldByName(field)->SetInteger(v);
    return t.Post();
}

}  // namespace gfbase_test
