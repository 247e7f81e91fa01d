#include "platform/pe_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/paths.h"

namespace platform {

using namespace pe_format;

namespace {

// Random access to the bytes of an image: exact reads that fail when the
// range is not wholly inside the image.
class Source {
public:
    virtual ~Source() = default;
    virtual bool Read(uint64_t offset, uint64_t size, std::string& out) = 0;
};

class MemorySource : public Source {
public:
    explicit MemorySource(std::string_view image) : image_(image) {}
    bool Read(uint64_t offset, uint64_t size, std::string& out) override {
        if (offset > image_.size() || size > image_.size() - offset) return false;
        out.assign(image_.data() + offset, static_cast<size_t>(size));
        return true;
    }

private:
    std::string_view image_;
};

class FileSource : public Source {
public:
    explicit FileSource(std::string_view winPath) {
        fd_ = ::open(NativePath(winPath).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return;
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        size_ = static_cast<uint64_t>(st.st_size);
    }
    ~FileSource() override {
        if (fd_ >= 0) ::close(fd_);
    }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    bool IsOpen() const { return fd_ >= 0; }

    bool Read(uint64_t offset, uint64_t size, std::string& out) override {
        if (fd_ < 0 || offset > size_ || size > size_ - offset) return false;
        out.resize(static_cast<size_t>(size));
        size_t done = 0;
        while (done < out.size()) {
            ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                                static_cast<off_t>(offset + done));
            if (n <= 0) return false;  // error, or the file shrank under us
            done += static_cast<size_t>(n);
        }
        return true;
    }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

struct Section {
    uint32_t virtualAddress = 0;
    uint32_t rawSize = 0;
    uint32_t rawPointer = 0;
};

// The parts of a PE file needed to reach its resources.
class PeImage {
public:
    explicit PeImage(Source& src) : src_(src) {}

    // Reads the headers; false when this is not a PE file with resources.
    bool Open() {
        std::string buf;
        if (!src_.Read(0, kDosLfanewOffset + 4, buf)) return false;
        ByteReader dos(buf);
        if (dos.u16() != kDosMagic) return false;
        dos.seek(kDosLfanewOffset);
        const uint64_t peOffset = dos.u32();

        if (!src_.Read(peOffset, 4 + kFileHeaderSize, buf)) return false;
        ByteReader fh(buf);
        if (fh.u32() != kPeSignature) return false;
        fh.skip(2);  // Machine
        const uint16_t sectionCount = fh.u16();
        fh.skip(12);  // TimeDateStamp, PointerToSymbolTable, NumberOfSymbols
        const uint16_t optionalSize = fh.u16();
        if (!fh.ok() || sectionCount == 0 || sectionCount > kMaxSections) return false;

        const uint64_t optionalOffset = peOffset + 4 + kFileHeaderSize;
        if (!src_.Read(optionalOffset, optionalSize, buf)) return false;
        ByteReader oh(buf);
        const uint16_t magic = oh.u16();
        size_t countOffset;
        if (magic == kOptionalMagic32)
            countOffset = kRvaCountOffset32;
        else if (magic == kOptionalMagic64)
            countOffset = kRvaCountOffset64;
        else
            return false;
        oh.seek(countOffset);
        const uint32_t directoryCount = oh.u32();
        if (!oh.ok() || directoryCount <= kResourceDirectoryIndex) return false;
        oh.skip(8 * kResourceDirectoryIndex);
        resourceRva_ = oh.u32();
        const uint32_t resourceSize = oh.u32();
        if (!oh.ok() || resourceRva_ == 0 || resourceSize == 0) return false;

        if (!src_.Read(optionalOffset + optionalSize,
                       uint64_t{sectionCount} * kSectionHeaderSize, buf))
            return false;
        ByteReader sh(buf);
        for (uint16_t i = 0; i < sectionCount; ++i) {
            sh.seek(size_t{i} * kSectionHeaderSize + 12);  // after Name[8], VirtualSize
            Section s;
            s.virtualAddress = sh.u32();
            s.rawSize = sh.u32();
            s.rawPointer = sh.u32();
            sections_.push_back(s);
        }
        return sh.ok();
    }

    // Reads size bytes at an RVA; they must lie in the raw data of one
    // section.
    bool ReadRva(uint64_t rva, uint64_t size, std::string& out) {
        for (const Section& s : sections_) {
            if (rva < s.virtualAddress) continue;
            const uint64_t inside = rva - s.virtualAddress;
            if (inside >= s.rawSize || size > s.rawSize - inside) continue;
            return src_.Read(uint64_t{s.rawPointer} + inside, size, out);
        }
        return false;
    }

    uint32_t ResourceRva() const { return resourceRva_; }

private:
    Source& src_;
    uint32_t resourceRva_ = 0;
    std::vector<Section> sections_;
};

struct DirEntry {
    uint32_t name = 0;    // id, or a name offset with kResourceNameFlag
    uint32_t offset = 0;  // from the resource root, kResourceSubdirFlag for a directory
    bool IsId(uint32_t id) const { return (name & kResourceNameFlag) == 0 && name == id; }
    bool IsSubdir() const { return (offset & kResourceSubdirFlag) != 0; }
    uint32_t Target() const { return offset & ~kResourceSubdirFlag; }
};

bool ReadDirectory(PeImage& pe, uint32_t dirOffset, std::vector<DirEntry>& entries) {
    std::string buf;
    const uint64_t dirRva = uint64_t{pe.ResourceRva()} + dirOffset;
    if (!pe.ReadRva(dirRva, kResourceDirHeaderSize, buf)) return false;
    ByteReader h(buf);
    h.seek(12);
    const uint32_t count = uint32_t{h.u16()} + h.u16();
    if (!h.ok() || count == 0) return false;
    if (!pe.ReadRva(dirRva + kResourceDirHeaderSize, uint64_t{count} * kResourceDirEntrySize, buf))
        return false;
    ByteReader r(buf);
    entries.clear();
    for (uint32_t i = 0; i < count; ++i) {
        DirEntry e;
        e.name = r.u32();
        e.offset = r.u32();
        entries.push_back(e);
    }
    return r.ok();
}

// Type RT_VERSION -> name VS_VERSION_INFO (or the first) -> first language
// -> the resource bytes.
bool ReadVersionResource(PeImage& pe, std::string& out) {
    std::vector<DirEntry> entries;
    if (!ReadDirectory(pe, 0, entries)) return false;
    const DirEntry* type = nullptr;
    for (const DirEntry& e : entries)
        if (e.IsId(kRtVersion)) { type = &e; break; }
    if (!type || !type->IsSubdir()) return false;

    const uint32_t namesOffset = type->Target();
    if (!ReadDirectory(pe, namesOffset, entries)) return false;
    DirEntry name = entries.front();
    for (const DirEntry& e : entries)
        if (e.IsId(kVersionInfoId)) { name = e; break; }
    if (!name.IsSubdir()) return false;

    // Each level is read afresh from its own offset; a directory that points
    // back at itself or at a parent only ever costs these three reads.
    if (!ReadDirectory(pe, name.Target(), entries)) return false;
    const DirEntry language = entries.front();
    if (language.IsSubdir()) return false;

    std::string buf;
    if (!pe.ReadRva(uint64_t{pe.ResourceRva()} + language.Target(), kResourceDataEntrySize, buf))
        return false;
    ByteReader d(buf);
    const uint32_t dataRva = d.u32();
    const uint32_t dataSize = d.u32();
    if (!d.ok() || dataSize < kBlockHeaderSize || dataSize > kMaxVersionResource) return false;
    return pe.ReadRva(dataRva, dataSize, out);
}

// --- The VS_VERSIONINFO tree -------------------------------------------------
//
// Every node is a block: uint16 wLength (whole block), uint16 wValueLength,
// uint16 wType (0 binary, 1 text), a NUL-terminated UTF-16 key, padding to
// 32 bits, the value, padding to 32 bits, then the child blocks.  Offsets
// below are from the start of the resource, which is where the alignment
// counts from.

size_t Align4(size_t v) { return (v + 3) & ~size_t{3}; }

std::string Utf16ToUtf8(std::string_view bytes) {
    std::string out;
    const size_t n = bytes.size() / 2;
    auto unit = [&](size_t i) {
        return static_cast<uint16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                     (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    };
    auto put = [&](uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    };
    for (size_t i = 0; i < n; ++i) {
        const uint16_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            const uint16_t lo = unit(i + 1);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                put(0x10000 + ((uint32_t{u} - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
                continue;
            }
        }
        put(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
    return out;
}

// Key text as lower-case ASCII (the keys are ASCII; others do not match).
std::string LowerAsciiKey(std::string_view utf16) {
    std::string out;
    for (size_t i = 0; i + 1 < utf16.size(); i += 2) {
        const uint16_t u = static_cast<uint16_t>(static_cast<uint8_t>(utf16[i]) |
                                                 (static_cast<uint8_t>(utf16[i + 1]) << 8));
        char c = u < 0x80 ? static_cast<char>(u) : '?';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        out += c;
    }
    return out;
}

struct Block {
    std::string key;          // lower-case ASCII
    uint16_t valueLength = 0;
    uint16_t type = 0;
    size_t valueStart = 0;    // absolute offsets into the resource
    size_t end = 0;           // end of the block
    size_t childrenStart = 0; // for binary values; text values run to the end
};

// Reads the block at pos, which must end by limit.  False on any damage.
bool ReadBlock(std::string_view data, size_t pos, size_t limit, Block& b) {
    if (pos > limit || limit - pos < kBlockHeaderSize) return false;
    ByteReader r(data.substr(pos, kBlockHeaderSize));
    const uint16_t length = r.u16();
    b.valueLength = r.u16();
    b.type = r.u16();
    if (length < kBlockHeaderSize || length > limit - pos) return false;
    b.end = pos + length;
    size_t k = pos + kBlockHeaderSize;
    size_t keyEnd = k;
    while (true) {
        if (b.end - keyEnd < 2) return false;  // key without its NUL
        if (data[keyEnd] == 0 && data[keyEnd + 1] == 0) break;
        keyEnd += 2;
    }
    b.key = LowerAsciiKey(data.substr(k, keyEnd - k));
    b.valueStart = std::min(Align4(keyEnd + 2), b.end);
    // A binary value is wValueLength bytes; whatever follows is children.
    const size_t room = b.end - b.valueStart;
    const size_t valueBytes = b.type == 0 ? b.valueLength : size_t{b.valueLength} * 2;
    b.childrenStart = valueBytes >= room ? b.end : std::min(Align4(b.valueStart + valueBytes), b.end);
    return true;
}

// Calls fn(block) for each child block in [from, to).  Stops at the first
// damaged child; what came before it stands.
template <typename Fn>
void ForEachChild(std::string_view data, size_t from, size_t to, Fn fn) {
    size_t pos = from;
    Block child;
    while (pos < to && ReadBlock(data, pos, to, child)) {
        fn(child);
        pos = Align4(child.end);  // child.end > pos, so this always advances
    }
}

// The text value of a String block: UTF-16 up to its NUL or the block's end.
std::string TextValue(std::string_view data, const Block& b) {
    if (b.valueLength == 0) return {};
    size_t end = b.valueStart;
    while (b.end - end >= 2 && !(data[end] == 0 && data[end + 1] == 0)) end += 2;
    return Utf8ToCp1251(Utf16ToUtf8(data.substr(b.valueStart, end - b.valueStart)));
}

void ParseVersionBlock(std::string_view data, VersionInfo& out) {
    Block root;
    if (!ReadBlock(data, 0, data.size(), root) || root.key != "vs_version_info") return;
    // The root's value is binary whatever its type word says.
    const size_t room = root.end - root.valueStart;
    root.childrenStart = root.valueLength >= room
                             ? root.end
                             : std::min(Align4(root.valueStart + root.valueLength), root.end);
    if (root.valueLength >= kFixedInfoSize && room >= kFixedInfoSize) {
        ByteReader f(data.substr(root.valueStart, kFixedInfoSize));
        const uint32_t signature = f.u32();
        f.skip(4);  // dwStrucVersion
        const uint32_t ms = f.u32();
        const uint32_t ls = f.u32();
        if (f.ok() && signature == kFixedInfoSignature) {
            out.hasFixed = true;
            out.fixed = {static_cast<uint16_t>(ms >> 16), static_cast<uint16_t>(ms & 0xFFFF),
                         static_cast<uint16_t>(ls >> 16), static_cast<uint16_t>(ls & 0xFFFF)};
        }
    }

    struct Table {
        std::string key;
        bool hasFileVersion = false;
        std::string fileVersion;
    };
    std::vector<Table> tables;
    std::string translation;  // "llllcccc" of the first translation entry

    ForEachChild(data, root.childrenStart, root.end, [&](const Block& info) {
        if (info.key == "stringfileinfo") {
            ForEachChild(data, info.childrenStart, info.end, [&](const Block& table) {
                Table t;
                t.key = table.key;
                ForEachChild(data, table.childrenStart, table.end, [&](const Block& str) {
                    if (str.key == "fileversion" && !t.hasFileVersion) {
                        t.hasFileVersion = true;
                        t.fileVersion = TextValue(data, str);
                    }
                });
                tables.push_back(std::move(t));
            });
        } else if (info.key == "varfileinfo") {
            ForEachChild(data, info.childrenStart, info.end, [&](const Block& var) {
                if (var.key != "translation" || !translation.empty()) return;
                if (var.end - var.valueStart < 4) return;
                ByteReader v(data.substr(var.valueStart, 4));
                const uint16_t lang = v.u16();
                const uint16_t codePage = v.u16();
                char hex[9];
                std::snprintf(hex, sizeof hex, "%04x%04x", lang, codePage);
                translation = hex;
            });
        }
    });

    const Table* chosen = nullptr;
    for (const Table& t : tables)
        if (!translation.empty() && t.key == translation && t.hasFileVersion) { chosen = &t; break; }
    if (!chosen)
        for (const Table& t : tables)
            if (t.hasFileVersion) { chosen = &t; break; }
    if (chosen) out.fileVersionText = chosen->fileVersion;
}

bool ReadFrom(Source& src, VersionInfo& out) {
    out = VersionInfo{};
    PeImage pe(src);
    std::string resource;
    if (!pe.Open() || !ReadVersionResource(pe, resource)) return false;
    ParseVersionBlock(resource, out);
    return out.hasFixed || !out.fileVersionText.empty();
}

bool TextOf(const VersionInfo& info, std::string& out) {
    if (!info.fileVersionText.empty())
        out = info.fileVersionText;
    else if (info.hasFixed)
        out = FormatFileVersion(info.fixed);
    else
        out.clear();
    return !out.empty();
}

}  // namespace

std::string FormatFileVersion(const FileVersion& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
           std::to_string(v.release) + "." + std::to_string(v.build);
}

bool ReadVersionInfo(std::string_view image, VersionInfo& out) {
    MemorySource src(image);
    return ReadFrom(src, out);
}

bool ReadFileVersionInfo(std::string_view winPath, VersionInfo& out) {
    FileSource src(winPath);
    if (!src.IsOpen()) {
        out = VersionInfo{};
        return false;
    }
    return ReadFrom(src, out);
}

bool GetFileVersionText(std::string_view winPath, std::string& out) {
    VersionInfo info;
    if (!ReadFileVersionInfo(winPath, info)) {
        out.clear();
        return false;
    }
    return TextOf(info, out);
}

bool VersionTextOf(std::string_view image, std::string& out) {
    VersionInfo info;
    if (!ReadVersionInfo(image, info)) {
        out.clear();
        return false;
    }
    return TextOf(info, out);
}

}  // namespace platform
