// Ini files with the semantics of the Windows profile functions and the
// class library's ini-file object:
// - section and key names are matched without regard to letter case
//   (code page 1251), the first match wins; names and values are trimmed of
//   blanks, and a value enclosed in one pair of double quotes loses them;
// - ReadInteger takes decimal, "$hex" or "0xhex" and gives the default for
//   anything else; ReadBool is ReadInteger(default 0/1) != 0; ReadFloat
//   accepts '.' or ',' as the decimal separator;
// - WriteString drops control characters (below 0x20, 0x7F) from the
//   section, key and value it writes, so no text adds a line or a key;
// - every write goes to disk at once (written to a temporary file and
//   renamed); the other lines of the file, comments included, are kept;
// - a missing file reads as empty; the first write creates it.
// The file is re-read when it changed on disk since the last access, so two
// objects on the same file see each other's writes.  All members may be
// called from any thread; each object has its own lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// A text without its control characters (below 0x20, 0x7F): a line end
// inside a value would start a line (a key, a section) of its own.
std::string WithoutControls(std::string_view text);

class IniFile {
public:
    explicit IniFile(std::string winPath);
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    const std::string& FileName() const { return path_; }

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view def = {});
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def);
    bool ReadBool(std::string_view section, std::string_view key, bool def);
    double ReadFloat(std::string_view section, std::string_view key, double def);

    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    bool WriteInteger(std::string_view section, std::string_view key, int32_t value);
    bool WriteBool(std::string_view section, std::string_view key, bool value);
    // Writes several integer keys of one section with one write that
    // rewrites the file in place instead of replacing it: for counters that
    // change on every record write (replacing a file costs a rename each
    // time).  The other lines are kept as by WriteString.
    bool WriteIntegersInPlace(std::string_view section,
                              const std::vector<std::pair<std::string, int32_t>>& values);

    bool SectionExists(std::string_view section);
    bool ValueExists(std::string_view section, std::string_view key);
    std::vector<std::string> ReadSections();
    // Key names of a section in file order.
    std::vector<std::string> ReadSection(std::string_view section);
    // "key=value" for every key of a section.
    std::vector<std::string> ReadSectionValues(std::string_view section);
    bool EraseSection(std::string_view section);
    bool DeleteKey(std::string_view section, std::string_view key);

    // The raw lines of the file (without line ends).
    std::vector<std::string> Lines();

private:
    void Refresh();
    bool Save();
    bool SaveInPlace();
    // Sets key=value in the section's lines (adding the section or key).
    void SetLine(std::string_view section, std::string_view key, std::string_view value);
    // Index of the section header line, or -1.
    long FindSection(std::string_view section) const;
    // Index of the key line inside the section starting after header, or -1.
    long FindKey(long header, std::string_view key) const;
    long SectionEnd(long header) const;

    std::string path_;
    std::mutex lock_;
    std::vector<std::string> lines_;
    bool loaded_ = false;
    int64_t stampSize_ = -1;
    int64_t stampTime_ = 0;
};

// Parses a number the way ReadInteger does; false when it is not one.
bool ParseIniInteger(std::string_view text, int32_t& out);

// Splits file content into lines at CR LF, LF or CR.
std::vector<std::string> SplitLines(std::string_view content);

}  // namespace platform
