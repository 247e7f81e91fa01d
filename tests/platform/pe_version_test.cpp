/*
 * Reads version information from small PE images built in memory, with variations and damage, and
 * checks which text comes out. Tests either change a VersionSpec before BuildPe lays it out, or
 * patch bytes of a finished image at the offsets Pe gives. ReadVersionInfo returns the fixed
 * numbers and the FileVersion text separately, while VersionTextOf prefers the text and falls back
 * to the numbers. The last test takes the same path through files on disk.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "platform/cp1251.h"
#include "platform/pe_version.h"
#include "tests/support/pe_image.h"

using namespace platform;
namespace fs = std::filesystem;
using namespace testsupport::pe;

namespace {


// Drops the success flag; a failed read shows up as an empty string.
std::string TextOf(const std::string& image) {
    std::string text;
    VersionTextOf(image, text);
    return text;
}

struct TempDir {
    fs::path path;
    TempDir() {
        // The process id and the test's name keep parallel runs apart. It must be created inside a
        // running test, because current_test_info() is null elsewhere.
        path = fs::temp_directory_path() /
               ("pever_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left behind.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

}  // namespace

// The parameter is passed to BuildPe: false builds a PE32 image, true a PE32+ one.
class PeVersionBothFormats : public ::testing::TestWithParam<bool> {};

TEST_P(PeVersionBothFormats, ReadsFixedNumbersAndFileVersionText) {
    VersionSpec layout;
    layout.version = {8, 0, 3, 412};
    // The table's name is the language and the code page in hex: 0419 and 04e3, which is 1251. The
    // text itself is stored as UTF-16 and converted on reading.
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
    // The key is there but its value is empty, which counts the same as no text at all.
    empty.tables = {{u"041904e3", {{u"FileVersion", u""}}}};
    EXPECT_EQ(TextOf(BuildPe(VersionResource(empty), false).image), "8.0.1.25");

    VersionSpec none;
    none.tables.clear();
    // 65535 is the largest value a 16-bit part can hold; it must be printed unsigned, not as -1.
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
    // One more than the real signature, 0xFEEF04BD, so the numbers are ignored and the text alone
    // makes the read succeed.
    badSignature.signature = 0xFEEF04BE;
    ASSERT_TRUE(ReadVersionInfo(BuildPe(VersionResource(badSignature), false).image, info));
    EXPECT_FALSE(info.hasFixed);

    badSignature.tables.clear();  // neither fixed info nor text: no version
    EXPECT_FALSE(ReadVersionInfo(BuildPe(VersionResource(badSignature), false).image, info));
}

TEST(PeVersion, StringTableNamedByTranslationWins) {
    VersionSpec layout;
    // The English table is first, so a reader that just took the first table would fail the check
    // below.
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
    // The translation names the second table again, but that one now holds just ProductName, so
    // the search goes on to the English table.
    layout.translation = {0x0419, 0x04E3};
    EXPECT_EQ(TextOf(BuildPe(VersionResource(layout), false).image), "1.0 english");
}

TEST(PeVersion, DamagedStringPartKeepsFixedNumbers) {
    Pe pe = DefaultPe();
    // The StringFileInfo block follows the root header, key and fixed info.
    const size_t sfi = Pe::kData + 40 + 52;  // header and key: 40 bytes
    // A block's key starts 6 bytes in, after three 16-bit fields. Finding "St" there proves the
    // offset before anything is patched.
    ASSERT_EQ(pe.image.substr(sfi + 6, 4), U16(u"St"));
    // A block length of 65520 runs far past the data, so the string part is dropped while the
    // numbers read before it stay valid.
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
    // Each entry spoils one thing in an otherwise good image. In the resource tree a directory has
    // a 16-byte header and 8-byte entries, so kRoot + 24 is the second entry's id and kRoot + 28
    // its offset. The top bit of an offset marks a subdirectory, which is why 0x20 is refused
    // where a directory is expected and 0x80000038 where data is.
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
             // The 6-byte header plus two UTF-16 characters of the key: a length of 10 ends the
             // block before the key's terminator.
             const uint16_t len = static_cast<uint16_t>(6 + 4);
             Put16(p.image, Pe::kData, len);  // block ends inside its key
         }},
        {"cut inside the resource", [](Pe& p) { p.image.resize(p.dataEnd - 1); }},
    };
    for (bool pe64 : {false, true}) {
        for (const Case& c : cases) {
            // A fresh image for each case, so damage from one does not hide the effect of the
            // next.
            Pe pe = DefaultPe(pe64);
            c.mangle(pe);
            VersionInfo info;
            // The old value must be gone after a failure, so a caller cannot take it for this
            // file's version.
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
            // The limit is exact: one byte short of dataEnd is refused, dataEnd itself is enough.
            // Whatever follows the resource data is not needed.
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
        // Odd rounds use PE32+, even ones PE32. The image is copied, so damage does not pile up
        // over the rounds.
        std::string img = (i % 2 ? pe64 : pe32).image;
        const int flips = 1 + static_cast<int>(rng() % 8);
        for (int f = 0; f < flips; ++f) {
            // Mostly the headers and the resource tree, where offsets live.
            size_t at;
            // One third of the changes go to the first 0x200 bytes, one third to the start of the
            // resource section and the rest anywhere in the image.
            switch (rng() % 3) {
                case 0: at = rng() % 0x200; break;
                case 1: at = Pe::kRsrc + rng() % 0x60; break;
                default: at = rng() % img.size(); break;
            }
            // One write in four is 0xFF, which pushes lengths and offsets towards their largest
            // values; the others take the low byte of a random number.
            img[at] = static_cast<char>(rng() % 4 == 0 ? 0xFF : rng());
        }
        // One round in five also cuts the image, to between 0 and size - 1 bytes.
        if (rng() % 5 == 0) img.resize(rng() % img.size());
        VersionInfo info;
        if (ReadVersionInfo(img, info)) {
            ++accepted;
            // Success promises at least one of the two sources, which is what lets VersionTextOf
            // return a text that is not empty.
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
        // The inner block closes the stream, so the bytes are written out before the file is read
        // back.
        std::ofstream f(dir.path / "exe" / "oper.exe", std::ios::binary);
        const Pe pe = DefaultPe(true);
        f.write(pe.image.data(), static_cast<std::streamsize>(pe.image.size()));
    }
    {
        std::ofstream f(dir.path / "exe" / "objects.exe", std::ios::binary);
        f << "not a program";
    }
    // The path mixes the system's own folder name with backslashes, so the reader has to accept
    // Windows separators on this platform too.
    const std::string base = dir.path.string() + "\\exe\\";
    std::string text;
    EXPECT_TRUE(GetFileVersionText(base + "oper.exe", text));
    EXPECT_EQ(text, "8.0.1.25");
    EXPECT_FALSE(GetFileVersionText(base + "objects.exe", text));
    // The text from oper.exe was still in the variable; the failed read has to clear it.
    EXPECT_EQ(text, "");
    EXPECT_FALSE(GetFileVersionText(base + "missing.exe", text));
    VersionInfo info;
    EXPECT_FALSE(ReadFileVersionInfo(dir.path.string(), info));  // a folder
    EXPECT_EQ(FormatFileVersion({1, 2, 3, 4}), "1.2.3.4");
}
