// The file version of a Windows program file (PE32 or PE32+), read from
// its version resource without any Windows service.
//
// The walk: DOS header ("MZ", e_lfanew) -> "PE\0\0" and the file header ->
// the optional header's resource directory entry -> the section that holds
// it -> resource type 16 (RT_VERSION), name 1 (or the first), first
// language -> the VS_VERSIONINFO block.  From that block come the fixed
// version information (VS_FIXEDFILEINFO, signature 0xFEEF04BD: the file
// version as four 16-bit numbers) and the "FileVersion" text of the string
// table (the one the translation list names first, else the first table
// that has the key).
//
// Every offset, size and count read from the file is checked against the
// bytes really there; a damaged, truncated or non-PE file gives "no
// version" (false), never a read outside the buffer.  Layout constants are
// in pe_format below.
//
// All functions are pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

namespace pe_format {
constexpr uint16_t kDosMagic = 0x5A4D;            // "MZ"
constexpr size_t kDosLfanewOffset = 0x3C;         // int32 offset of the PE signature
constexpr uint32_t kPeSignature = 0x00004550;     // "PE\0\0"
constexpr size_t kFileHeaderSize = 20;            // Machine .. Characteristics
constexpr size_t kSectionHeaderSize = 40;
constexpr uint16_t kOptionalMagic32 = 0x10B;      // PE32
constexpr uint16_t kOptionalMagic64 = 0x20B;      // PE32+
// Offset of NumberOfRvaAndSizes inside the optional header; the data
// directories (8 bytes each: RVA, size) follow it.
constexpr size_t kRvaCountOffset32 = 92;
constexpr size_t kRvaCountOffset64 = 108;
constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr size_t kResourceDirHeaderSize = 16;     // ..., uint16 named count, uint16 id count
constexpr size_t kResourceDirEntrySize = 8;       // uint32 name or id, uint32 offset
constexpr uint32_t kResourceSubdirFlag = 0x80000000;  // in the entry's offset word
constexpr uint32_t kResourceNameFlag = 0x80000000;    // in the entry's name word
constexpr size_t kResourceDataEntrySize = 16;     // RVA, size, code page, reserved
constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kVersionInfoId = 1;            // VS_VERSION_INFO
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr size_t kFixedInfoSize = 52;             // 13 DWORDs
constexpr size_t kBlockHeaderSize = 6;            // wLength, wValueLength, wType
// Limits that no real program file comes near; beyond them the file is
// treated as damaged.
constexpr uint16_t kMaxSections = 96;
constexpr uint32_t kMaxVersionResource = 1u << 20;
}  // namespace pe_format

struct FileVersion {
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t release = 0;
    uint16_t build = 0;
    bool operator==(const FileVersion&) const = default;
};

// What the version resource holds.  hasFixed tells whether the fixed
// information was found; fileVersionText is the "FileVersion" string in code
// page 1251 (empty when the resource has none).
struct VersionInfo {
    bool hasFixed = false;
    FileVersion fixed;
    std::string fileVersionText;
};

// "major.minor.release.build".
std::string FormatFileVersion(const FileVersion& v);

// Reads the version resource of a PE image held in memory.  False when the
// image is not a PE file, has no version resource, or the resource holds
// neither fixed information nor a "FileVersion" text.
bool ReadVersionInfo(std::string_view image, VersionInfo& out);

// The same for a file (Windows-style path, mapped at the file-system edge).
// Only the headers and the version resource are read, not the whole file.
bool ReadFileVersionInfo(std::string_view winPath, VersionInfo& out);

// The version text the server shows and sends: the "FileVersion" text, or,
// when that is empty, the four fixed numbers joined by ".".  False (and an
// empty text) when the file is missing, unreadable or has no version.
bool GetFileVersionText(std::string_view winPath, std::string& out);
bool VersionTextOf(std::string_view image, std::string& out);

}  // namespace platform
