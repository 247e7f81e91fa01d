// Builders of test images: a Windows version resource and a minimal PE
// file (32- or 64-bit) around it, for the version reader's tests and for
// the program files the server reads versions from.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/pe_version.h"

namespace testsupport::pe {

using platform::FileVersion;

// ---- Writing the pieces of a version resource -------------------------------

inline std::string U16(std::u16string_view s) {
    // Emits each unit low byte first, as the resource format stores UTF-16, and adds no
    // terminator: callers append two zero bytes where one is needed.
    std::string out;
    for (char16_t c : s) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

// These helpers overwrite bytes in place and never grow the string, so it must already reach past
// the field. The value is copied in the host's byte order, which matches the PE format on a
// little-endian machine.
inline void Put16(std::string& s, size_t at, uint16_t v) { std::memcpy(&s[at], &v, 2); }
inline void Put32(std::string& s, size_t at, uint32_t v) { std::memcpy(&s[at], &v, 4); }
inline uint32_t Get32(const std::string& s, size_t at) {
    uint32_t v;
    std::memcpy(&v, &s[at], 4);
    return v;
}
// The outer % 4 keeps an aligned string unchanged: 38 bytes get 2 zeros, 40 bytes get none instead
// of 4.
inline void Pad4(std::string& s) { s.append((4 - s.size() % 4) % 4, '\0'); }

// A version resource is a tree of these blocks. valueLength is kept apart from value.size()
// because its unit depends on type: UTF-16 units for text (1), bytes for binary (0).
struct VBlock {
    std::u16string key;
    uint16_t type = 0;
    uint16_t valueLength = 0;
    std::string value;
    std::vector<VBlock> children;
};

// wLength covers the block up to its last child, without trailing padding.
inline std::string Serialize(const VBlock& b) {
    // Reserves the three header words, which are filled last because the length is known only once
    // the children are in. For the default "Translation" block: 6 + 22 for the key + 2 for its
    // terminator = 30, padded to 32, plus a 4-byte value gives 36.
    std::string s(6, '\0');
    s += U16(b.key);
    s += std::string(2, '\0');
    Pad4(s);
    s += b.value;
    for (const VBlock& c : b.children) {
        // Padding goes before a child, so it counts in the parent's length but not in that of the
        // child before it. Each child starts at a multiple of 4 within its parent, which keeps its
        // own inner padding aligned in the whole resource too.
        Pad4(s);
        s += Serialize(c);
    }
    Put16(s, 0, static_cast<uint16_t>(s.size()));
    Put16(s, 2, b.valueLength);
    Put16(s, 4, b.type);
    return s;
}

inline VBlock StringEntry(std::u16string key, std::u16string value) {
    VBlock b;
    b.key = std::move(key);
    b.type = 1;
    b.valueLength = static_cast<uint16_t>(value.size() + 1);
    b.value = U16(value) + std::string(2, '\0');
    return b;
}

inline std::string FixedInfo(FileVersion v, uint32_t signature = 0xFEEF04BD) {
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

// The defaults give a complete resource. Clearing fixed, or emptying tables or translation, leaves
// that piece out altogether, and signature can be altered without touching the version numbers.
struct VersionSpec {
    bool fixed = true;
    FileVersion version{8, 0, 1, 25};
    uint32_t signature = 0xFEEF04BD;
    std::vector<StringTable> tables = {
        {u"041904e3", {{u"CompanyName", u"Maker"}, {u"FileVersion", u"8.0.1.25"}}}};
    std::vector<uint16_t> translation = {0x0419, 0x04E3};
};

inline std::string VersionResource(const VersionSpec& layout) {
    VBlock root;
    root.key = u"VS_VERSION_INFO";
    // Without the fixed part the root keeps a value length of 0 and its children follow the padded
    // key directly.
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
        // Language first, then code page: the default pair becomes the bytes 19 04 E3 04. The
        // block's type stays 0, so the length below is in bytes.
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
    // File offset just past the version resource, before the zero padding that fills up the
    // section.
    size_t dataEnd = 0;

    size_t OptionalSize() const { return pe64 ? 240 : 224; }
    size_t CountOffset() const { return kOptional + (pe64 ? 108 : 92); }
    // Skips the 4-byte entry count and two 8-byte directory entries to reach the third, the
    // resource directory. That is offset 264 in a 32-bit image (152 + 92 + 20) and 280 in a 64-bit
    // one.
    size_t ResourceDirEntry() const { return CountOffset() + 4 + 2 * 8; }
    size_t Sections() const { return kOptional + OptionalSize(); }
    size_t RsrcSection() const { return Sections() + 40; }
};

inline Pe BuildPe(const std::string& resource, bool pe64) {
    Pe pe;
    pe.pe64 = pe64;
    std::string& s = pe.image;
    const size_t rsrcSize = 0x60 + resource.size();
    // Rounds up to a multiple of 512: 0x200 stays 0x200, 0x201 becomes 0x400.
    const size_t rsrcRaw = (rsrcSize + 0x1FF) & ~size_t{0x1FF};
    // The image gets its full size, zeroed, before any field is written, because the Put helpers
    // need the room and every field not set below has to read as zero.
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
        // Copies no terminator; the name must fit the 8-byte field, and the zeroed image supplies
        // the rest.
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
    // Entries follow the 16-byte directory header, 8 bytes each: an id, then an offset counted
    // from the start of .rsrc. The high bit marks the offset as leading to another directory. Both
    // types lead to the same names directory at +0x20.
    Put32(s, Pe::kRoot + 16, 3);
    Put32(s, Pe::kRoot + 20, 0x80000000u | 0x20);
    Put32(s, Pe::kRoot + 24, 16);
    Put32(s, Pe::kRoot + 28, 0x80000000u | 0x20);
    Put16(s, Pe::kNames + 14, 1);
    Put32(s, Pe::kNames + 16, 1);
    Put32(s, Pe::kNames + 20, 0x80000000u | 0x38);
    Put16(s, Pe::kLangs + 14, 1);
    Put32(s, Pe::kLangs + 16, 0x0419);
    // No high bit here: +0x50 is the data entry itself, which ends the walk through type, name and
    // language.
    Put32(s, Pe::kLangs + 20, 0x50);
    // Unlike the directory offsets, this is an RVA, so a reader has to map it through the section
    // header: 0x2060 - 0x2000 + 0x600 = file offset 0x660, which is kData.
    Put32(s, Pe::kDataEntry, Pe::kRsrcRva + 0x60);
    Put32(s, Pe::kDataEntry + 4, static_cast<uint32_t>(resource.size()));
    Put32(s, Pe::kDataEntry + 8, 1251);
    std::memcpy(&s[Pe::kData], resource.data(), resource.size());
    pe.dataEnd = Pe::kData + resource.size();
    return pe;
}

inline Pe DefaultPe(bool pe64 = false) { return BuildPe(VersionResource(VersionSpec{}), pe64); }

// A PE image whose "FileVersion" text is `text` (and fixed numbers 8.0.1.25).
inline std::string PeWithVersionText(std::u16string text) {
    VersionSpec layout;
    // Replaces the default tables, so CompanyName is gone. The table key still agrees with the
    // default translation pair 0x0419, 0x04E3, so a lookup through that pair finds the text.
    layout.tables = {{u"041904e3", {{u"FileVersion", std::move(text)}}}};
    return BuildPe(VersionResource(layout), false).image;
}

}  // namespace testsupport::pe
