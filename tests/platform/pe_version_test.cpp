#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "platform/cp1251.h"
#include "platform/pe_version.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// ---- Writing the pieces of a version resource -------------------------------

std::string U16(std::u16string_view s) {
    std::string out;
    for (char16_t c : s) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

void Put16(std::string& s, size_t at, uint16_t v) { std::memcpy(&s[at], &v, 2); }
void Put32(std::string& s, size_t at, uint32_t v) { std::memcpy(&s[at], &v, 4); }
uint32_t Get32(const std::string& s, size_t at) {
    uint32_t v;
    std::memcpy(&v, &s[at], 4);
    return v;
}
void Pad4(std::string& s) { s.append((4 - s.size() % 4) % 4, '\0'); }

struct VBlock {
    std::u16string key;
    uint16_t type = 0;
    uint16_t valueLength = 0;
    std::string value;
    std::vector<VBlock> children;
};

// wLength covers the block up to its last child, without trailing padding.
std::string Serialize(const VBlock& b) {
    std::string s(6, '\0');
    s += U16(b.key);
    s += std::string(2, '\0');
    Pad4(s);
    s += b.value;
    for (const VBlock& c : b.children) {
        Pad4(s);
        s += Serialize(c);
    }
    Put16(s, 0, static_cast<uint16_t>(s.size()));
    Put16(s, 2, b.valueLength);
    Put16(s, 4, b.type);
    return s;
}

VBlock StringEntry(std::u16string key, std::u16string value) {
    VBlock b;
    b.key = std::move(key);
    b.type = 1;
    b.valueLength = static_cast<uint16_t>(value.size() + 1);
    b.value = U16(value) + std::string(2, '\0');
    return b;
}

std::string FixedInfo(FileVersion v, uint32_t signature = 0xFEEF04BD) {
    std::string s(52, '\0');
    Put32(s, 0, signature);
    Put32(s, 4, 0x00010000);
    Put32(s, 8, (uint32_t{v.major} << 16) | v.minor);
    Put32(s, 12, (uint32_t{v.release} << 16) | v.build);
    Put32(s, 16, (uint32_t{v.major} << 16) | v.minor);  // product version
    Put32(s, 20, (uint32_t{v.release} << 16) | v.build);
    return s;
}

struct StringTable {
    std::u16string key;
    std::vector<std::pair<std::u16string, std::u16string>> strings;
};

struct VersionSpec {
    bool fixed = true;
    FileVersion version{8, 0, 1, 25};
    uint32_t signature = 0xFEEF04BD;
    std::vector<StringTable> tables = {
        {u"041904e3", {{u"CompanyName", u"Maker"}, {u"FileVersion", u"8.0.1.25"}}}};
    std::vector<uint16_t> translation = {0x0419, 0x04E3};
};

std::string VersionResource(const VersionSpec& layout) {
    VBlock root;
    root.key = u"VS_VERSION_INFO";
    if (layout.fixed) {
        root.value = FixedInfo(layout.version, layout.signature);
        root.valueLength = 52;
    }
    if (!layout.tables.empty()) {
        VBlock sfi;
        sfi.key = u"StringFileInfo";
        sfi.type = 1;
        for (const StringTable& t : layout.tables) {
            VBlock tb;
            tb.key = t.key;
            tb.type = 1;
            for (const auto& [k, v] : t.strings) tb.children.push_back(StringEntry(k, v));
            sfi.children.push_back(tb);
        }
        root.children.push_back(sfi);
    }
    if (!layout.translation.empty()) {
        VBlock vfi;
        vfi.key = u"VarFileInfo";
        vfi.type = 1;
        VBlock tr;
        tr.key = u"Translation";
        for (uint16_t w : layout.translation) tr.value += std::string(reinterpret_cast<char*>(&w), 2);
        tr.valueLength = static_cast<uint16_t>(tr.value.size());
        vfi.children.push_back(tr);
        root.children.push_back(vfi);
    }
    return Serialize(root);
}

// ---- A minimal PE file around it --------------------------------------------
//
// 0x000 DOS header (e_lfanew = 0x80)
// 0x080 "PE\0\0", file header, optional header, two section headers
// 0x400 .text (0x200 bytes, RVA 0x1000)
// 0x600 .rsrc (RVA 0x2000): root directory at +0x00 (types 3 and 16),
//       names at +0x20, languages at +0x38, data entry at +0x50, the
//       version resource at +0x60.
struct Pe {
    static constexpr size_t kPeOffset = 0x80;
    static constexpr size_t kFileHeader = kPeOffset + 4;
    static constexpr size_t kOptional = kFileHeader + 20;
    static constexpr size_t kRsrc = 0x600;
    static constexpr uint32_t kRsrcRva = 0x2000;
    static constexpr size_t kRoot = kRsrc;
    static constexpr size_t kNames = kRsrc + 0x20;
    static constexpr size_t kLangs = kRsrc + 0x38;
    static constexpr size_t kDataEntry = kRsrc + 0x50;
    static constexpr size_t kData = kRsrc + 0x60;

    bool pe64 = false;
    std::string image;
    size_t dataEnd = 0;

    size_t OptionalSize() const { return pe64 ? 240 : 224; }
    size_t CountOffset() const { return kOptional + (pe64 ? 108 : 92); }
    size_t ResourceDirEntry() const { return CountOffset() + 4 + 2 * 8; }
    size_t Sections() const { return kOptional + OptionalSize(); }
    size_t RsrcSection() const { return Sections() + 40; }
};

Pe BuildPe(const std::string& resource, bool pe64) {
    Pe pe;
    pe.pe64 = pe64;
    std::string& s = pe.image;
    const size_t rsrcSize = 0x60 + resource.size();
    const size_t rsrcRaw = (rsrcSize + 0x1FF) & ~size_t{0x1FF};
    s.assign(Pe::kRsrc + rsrcRaw, '\0');

    s[0] = 'M';
    s[1] = 'Z';
    Put32(s, 0x3C, Pe::kPeOffset);
    std::memcpy(&s[Pe::kPeOffset], "PE\0\0", 4);
    Put16(s, Pe::kFileHeader, pe64 ? 0x8664 : 0x014C);
    Put16(s, Pe::kFileHeader + 2, 2);  // sections
    Put16(s, Pe::kFileHeader + 16, static_cast<uint16_t>(pe.OptionalSize()));
    Put16(s, Pe::kFileHeader + 18, 0x0102);
    Put16(s, Pe::kOptional, pe64 ? 0x20B : 0x10B);
    Put32(s, pe.CountOffset(), 16);
    Put32(s, pe.ResourceDirEntry(), Pe::kRsrcRva);
    Put32(s, pe.ResourceDirEntry() + 4, static_cast<uint32_t>(rsrcSize));

    auto section = [&](size_t at, const char* name, uint32_t rva, uint32_t vsize, uint32_t raw,
                       uint32_t ptr) {
        std::memcpy(&s[at], name, std::strlen(name));
        Put32(s, at + 8, vsize);
        Put32(s, at + 12, rva);
        Put32(s, at + 16, raw);
        Put32(s, at + 20, ptr);
    };
    section(pe.Sections(), ".text", 0x1000, 0x200, 0x200, 0x400);
    section(pe.RsrcSection(), ".rsrc", Pe::kRsrcRva, static_cast<uint32_t>(rsrcSize),
            static_cast<uint32_t>(rsrcRaw), Pe::kRsrc);
    std::memset(&s[0x400], 0xCC, 0x200);

    // Root: an icon type (id 3) first, then RT_VERSION (16).
    Put16(s, Pe::kRoot + 14, 2);
    Put32(s, Pe::kRoot + 16, 3);
    Put32(s, Pe::kRoot + 20, 0x80000000u | 0x20);
    Put32(s, Pe::kRoot + 24, 16);
    Put32(s, Pe::kRoot + 28, 0x80000000u | 0x20);
    Put16(s, Pe::kNames + 14, 1);
    Put32(s, Pe::kNames + 16, 1);
    Put32(s, Pe::kNames + 20, 0x80000000u | 0x38);
    Put16(s, Pe::kLangs + 14, 1);
    Put32(s, Pe::kLangs + 16, 0x0419);
    Put32(s, Pe::kLangs + 20, 0x50);
    Put32(s, Pe::kDataEntry, Pe::kRsrcRva + 0x60);
    Put32(s, Pe::kDataEntry + 4, static_cast<uint32_t>(resource.size()));
    Put32(s, Pe::kDataEntry + 8, 1251);
    std::memcpy(&s[Pe::kData], resource.data(), resource.size());
    pe.dataEnd = Pe::kData + resource.size();
    return pe;
}

Pe DefaultPe(bool pe64 = false) { return BuildPe(VersionResource(VersionSpec{}), pe64); }

std::string TextOf(const std::string& image) {
    std::string text;
    VersionTextOf(image, text);
    return text;
}

struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() /
               ("pever_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

}  // namespace

class PeVersionBothFormats : public ::testing::TestWithParam<bool> {};

TEST_P(PeVersionBothFormats, ReadsFixedNumbersAndFileVersionText) {
    VersionSpec layout;
    layout.version = {8, 0, 3, 412};
    layout.tables = {{u"041904e3", {{u"FileVersion", u"8.0.3.412 (сборка)"}}}};
    Pe pe = BuildPe(VersionResource(layout), GetParam());
    VersionInfo info;
    ASSERT_TRUE(ReadVersionInfo(pe.image, info));
    EXPECT_TRUE(info.hasFixed);
    EXPECT_EQ(info.fixed, (FileVersion{8, 0, 3, 412}));
    EXPECT_EQ(info.fileVersionText, W("8.0.3.412 (сборка)"));  // code page 1251
    EXPECT_EQ(TextOf(pe.image), W("8.0.3.412 (сборка)"));
}

INSTANTIATE_TEST_SUITE_P(Pe32AndPe64, PeVersionBothFormats, ::testing::Values(false, true));

TEST(PeVersion, FallsBackToFixedNumbersWhenTextIsEmptyOrMissing) {
    VersionSpec empty;
    empty.tables = {{u"041904e3", {{u"FileVersion", u""}}}};
    EXPECT_EQ(TextOf(BuildPe(VersionResource(empty), false).image), "8.0.1.25");

    VersionSpec none;
    none.tables.clear();
    none.version = {65535, 0, 7, 1};
    EXPECT_EQ(TextOf(BuildPe(VersionResource(none), true).image), "65535.0.7.1");
}

TEST(PeVersion, TextAloneWhenFixedInfoIsMissingOrBad) {
    VersionSpec noFixed;
    noFixed.fixed = false;
    VersionInfo info;
    ASSERT_TRUE(ReadVersionInfo(BuildPe(VersionResource(noFixed), false).image, info));
    EXPECT_FALSE(info.hasFixed);
    EXPECT_EQ(info.fileVersionText, "8.0.1.25");

    VersionSpec badSignature;
    badSignature.signature = 0xFEEF04BE;
    ASSERT_TRUE(ReadVersionInfo(BuildPe(VersionResource(badSignature), false).image, info));
    EXPECT_FALSE(info.hasFixed);

    badSignature.tables.clear();  // neither fixed info nor text: no version
    EXPECT_FALSE(ReadVersionInfo(BuildPe(VersionResource(badSignature), false).image, info));
}

TEST(PeVersion, StringTableNamedByTranslationWins) {
    VersionSpec layout;
    layout.tables = {{u"040904b0", {{u"FileVersion", u"1.0 english"}}},
                   {u"041904E3", {{u"FileVersion", u"1.0 russian"}}}};
    layout.translation = {0x0419, 0x04E3};
    EXPECT_EQ(TextOf(BuildPe(VersionResource(layout), false).image), "1.0 russian");

    layout.translation = {0x0407, 0x04E4};  // names no table: the first one counts
    EXPECT_EQ(TextOf(BuildPe(VersionResource(layout), false).image), "1.0 english");
    layout.translation.clear();
    EXPECT_EQ(TextOf(BuildPe(VersionResource(layout), false).image), "1.0 english");

    // The named table without the key: the first table that has it.
    layout.tables[1].strings = {{u"ProductName", u"x"}};
    layout.translation = {0x0419, 0x04E3};
    EXPECT_EQ(TextOf(BuildPe(VersionResource(layout), false).image), "1.0 english");
}

TEST(PeVersion, DamagedStringPartKeepsFixedNumbers) {
    Pe pe = DefaultPe();
    // The StringFileInfo block follows the root header, key and fixed info.
    const size_t sfi = Pe::kData + 40 + 52;  // header and key: 40 bytes
    ASSERT_EQ(pe.image.substr(sfi + 6, 4), U16(u"St"));
    Put16(pe.image, sfi, 0xFFF0);
    VersionInfo info;
    ASSERT_TRUE(ReadVersionInfo(pe.image, info));
    EXPECT_EQ(info.fixed, (FileVersion{8, 0, 1, 25}));
    EXPECT_EQ(info.fileVersionText, "");
    EXPECT_EQ(TextOf(pe.image), "8.0.1.25");
}

TEST(PeVersion, DamagedImagesGiveNoVersion) {
    struct Case {
        const char* what;
        std::function<void(Pe&)> mangle;
    };
    const std::vector<Case> cases = {
        {"empty", [](Pe& p) { p.image.clear(); }},
        {"only MZ", [](Pe& p) { p.image.resize(2); }},
        {"no MZ", [](Pe& p) { p.image[0] = 'Z'; }},
        {"e_lfanew past the end", [](Pe& p) { Put32(p.image, 0x3C, uint32_t(p.image.size() - 2)); }},
        {"e_lfanew huge", [](Pe& p) { Put32(p.image, 0x3C, 0xFFFFFFFF); }},
        {"no PE signature", [](Pe& p) { p.image[Pe::kPeOffset + 2] = 'X'; }},
        {"no sections", [](Pe& p) { Put16(p.image, Pe::kFileHeader + 2, 0); }},
        {"65535 sections", [](Pe& p) { Put16(p.image, Pe::kFileHeader + 2, 0xFFFF); }},
        {"optional header past the end", [](Pe& p) { Put16(p.image, Pe::kFileHeader + 16, 0xFFFF); }},
        {"optional header too short", [](Pe& p) { Put16(p.image, Pe::kFileHeader + 16, 2); }},
        {"unknown optional magic", [](Pe& p) { Put16(p.image, Pe::kOptional, 0x107); }},
        {"two data directories", [](Pe& p) { Put32(p.image, p.CountOffset(), 2); }},
        {"no resource directory", [](Pe& p) { Put32(p.image, p.ResourceDirEntry(), 0); }},
        {"resource RVA in no section", [](Pe& p) { Put32(p.image, p.ResourceDirEntry(), 0x9000); }},
        {"resource RVA in .text", [](Pe& p) { Put32(p.image, p.ResourceDirEntry(), 0x1100); }},
        {"section data past the end", [](Pe& p) { Put32(p.image, p.RsrcSection() + 20, 0x7FFFFF00); }},
        {"section pointer wraps", [](Pe& p) { Put32(p.image, p.RsrcSection() + 20, 0xFFFFFFF0); }},
        {"empty root", [](Pe& p) { Put16(p.image, Pe::kRoot + 14, 0); }},
        {"root count past the section",
         [](Pe& p) { Put16(p.image, Pe::kRoot + 12, 0xFFFF); Put16(p.image, Pe::kRoot + 14, 0xFFFF); }},
        {"no RT_VERSION", [](Pe& p) { Put32(p.image, Pe::kRoot + 24, 17); }},
        {"RT_VERSION as a name", [](Pe& p) { Put32(p.image, Pe::kRoot + 24, 0x80000010); }},
        {"type entry not a directory", [](Pe& p) { Put32(p.image, Pe::kRoot + 28, 0x20); }},
        {"type offset past the section", [](Pe& p) { Put32(p.image, Pe::kRoot + 28, 0xFFFFFFFF); }},
        {"name entry points at the root", [](Pe& p) { Put32(p.image, Pe::kNames + 20, 0x80000000); }},
        {"name entry not a directory", [](Pe& p) { Put32(p.image, Pe::kNames + 20, 0x38); }},
        {"language entry is a directory", [](Pe& p) { Put32(p.image, Pe::kLangs + 20, 0x80000038); }},
        {"data RVA outside", [](Pe& p) { Put32(p.image, Pe::kDataEntry, 0x50000); }},
        {"data size huge", [](Pe& p) { Put32(p.image, Pe::kDataEntry + 4, 0xFFFFFFFF); }},
        {"data size past the section",
         [](Pe& p) { Put32(p.image, Pe::kDataEntry + 4, Get32(p.image, Pe::kDataEntry + 4) + 0x400); }},
        {"data size below a block header", [](Pe& p) { Put32(p.image, Pe::kDataEntry + 4, 4); }},
        {"root length zero", [](Pe& p) { Put16(p.image, Pe::kData, 0); }},
        {"root length past the data", [](Pe& p) { Put16(p.image, Pe::kData, 0xFFFF); }},
        {"root key wrong", [](Pe& p) { p.image[Pe::kData + 6] = 'W'; }},
        {"root key without NUL", [](Pe& p) {
             const uint16_t len = static_cast<uint16_t>(6 + 4);
             Put16(p.image, Pe::kData, len);  // block ends inside its key
         }},
        {"cut inside the resource", [](Pe& p) { p.image.resize(p.dataEnd - 1); }},
    };
    for (bool pe64 : {false, true}) {
        for (const Case& c : cases) {
            Pe pe = DefaultPe(pe64);
            c.mangle(pe);
            VersionInfo info;
            std::string text = "stale";
            EXPECT_FALSE(ReadVersionInfo(pe.image, info)) << c.what << (pe64 ? " (PE32+)" : "");
            EXPECT_FALSE(VersionTextOf(pe.image, text)) << c.what;
            EXPECT_EQ(text, "") << c.what;
        }
    }
}

TEST(PeVersion, EveryTruncationIsSafe) {
    for (bool pe64 : {false, true}) {
        const Pe pe = DefaultPe(pe64);
        for (size_t n = 0; n <= pe.image.size(); ++n) {
            VersionInfo info;
            const bool ok = ReadVersionInfo(std::string_view(pe.image).substr(0, n), info);
            ASSERT_EQ(ok, n >= pe.dataEnd) << "length " << n;
            if (ok) {
                ASSERT_EQ(info.fileVersionText, "8.0.1.25");
            }
        }
    }
}

TEST(PeVersion, RandomManglingNeverReadsOutside) {
    // Under the sanitizers a read past the buffer fails the run; here every
    // answer must at least be coherent.
    std::mt19937 rng(20240611);
    const Pe pe32 = DefaultPe(false);
    const Pe pe64 = DefaultPe(true);
    int accepted = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string img = (i % 2 ? pe64 : pe32).image;
        const int flips = 1 + static_cast<int>(rng() % 8);
        for (int f = 0; f < flips; ++f) {
            // Mostly the headers and the resource tree, where offsets live.
            size_t at;
            switch (rng() % 3) {
                case 0: at = rng() % 0x200; break;
                case 1: at = Pe::kRsrc + rng() % 0x60; break;
                default: at = rng() % img.size(); break;
            }
            img[at] = static_cast<char>(rng() % 4 == 0 ? 0xFF : rng());
        }
        if (rng() % 5 == 0) img.resize(rng() % img.size());
        VersionInfo info;
        if (ReadVersionInfo(img, info)) {
            ++accepted;
            EXPECT_TRUE(info.hasFixed || !info.fileVersionText.empty());
            std::string text;
            EXPECT_TRUE(VersionTextOf(img, text));
            EXPECT_FALSE(text.empty());
        }
    }
    // Most flips land in bytes that do not matter; some version must survive.
    EXPECT_GT(accepted, 0);
}

TEST(PeVersion, ReadsFromFileByWindowsPath) {
    TempDir dir;
    fs::create_directories(dir.path / "exe");
    {
        std::ofstream f(dir.path / "exe" / "oper.exe", std::ios::binary);
        const Pe pe = DefaultPe(true);
        f.write(pe.image.data(), static_cast<std::streamsize>(pe.image.size()));
    }
    {
        std::ofstream f(dir.path / "exe" / "objects.exe", std::ios::binary);
        f << "not a program";
    }
    const std::string base = dir.path.string() + "\\exe\\";
    std::string text;
    EXPECT_TRUE(GetFileVersionText(base + "oper.exe", text));
    EXPECT_EQ(text, "8.0.1.25");
    EXPECT_FALSE(GetFileVersionText(base + "objects.exe", text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(GetFileVersionText(base + "missing.exe", text));
    VersionInfo info;
    EXPECT_FALSE(ReadFileVersionInfo(dir.path.string(), info));  // a folder
    EXPECT_EQ(FormatFileVersion({1, 2, 3, 4}), "1.2.3.4");
}
