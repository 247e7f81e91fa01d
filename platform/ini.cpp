/*
 * Keeps an ini file as a list of raw lines and answers every query by scanning that list, so
 * comments and unknown lines survive an edit. A public call takes the lock, lets Refresh reload
 * the lines if the file's size or modification time changed, then finds the section header and the
 * key below it. Writers change the lines in memory and save the whole text in the same locked
 * stretch. The private helpers take no lock themselves and rely on the caller holding it, with
 * line indexes valid only until the list changes.
 */
#include "platform/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/cp1251.h"
#include "platform/fd_io.h"
#include "platform/paths.h"

namespace platform {

namespace {

// The result is a view into the argument, so it lives no longer than the text passed in. Only
// spaces and tabs count as blanks.
std::string_view Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// The section name of a header line, or false when the line is not one.
bool HeaderName(std::string_view line, std::string_view& name) {
    std::string_view t = Trim(line);
    if (t.empty() || t[0] != '[') return false;
    size_t close = t.find(']');
    if (close == std::string_view::npos) return false;
    // Text after the first closing bracket is ignored: "[ Main ] x" gives "Main".
    name = Trim(t.substr(1, close - 1));
    return true;
}

// Key and value of a key line; false for blank lines and comments.
bool KeyValue(std::string_view line, std::string_view& key, std::string_view& value) {
    std::string_view t = Trim(line);
    if (t.empty() || t[0] == ';') return false;
    size_t eq = t.find('=');
    // A line without '=' still counts as a key, with an empty value.
    if (eq == std::string_view::npos) {
        key = t;
        value = {};
        return true;
    }
    // The first '=' splits the line, so "a=b=c" gives key "a" and value "b=c".
    key = Trim(t.substr(0, eq));
    value = Trim(t.substr(eq + 1));
    return true;
}

}  // namespace

// A line end closes a line rather than opening another: "a\r\n\r\nb\r\n" gives "a", "" and "b",
// with no empty line at the end. This lets a save add CR LF after each line without the file
// growing.
std::vector<std::string> SplitLines(std::string_view c) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < c.size()) {
        size_t j = c.find_first_of("\r\n", i);
        if (j == std::string_view::npos) {
            out.emplace_back(c.substr(i));
            break;
        }
        out.emplace_back(c.substr(i, j - i));
        if (c[j] == '\r' && j + 1 < c.size() && c[j + 1] == '\n') ++j;
        i = j + 1;
    }
    return out;
}

bool ParseIniInteger(std::string_view text, int32_t& out) {
    std::string_view t = Trim(text);
    if (t.empty()) return false;
    bool neg = false;
    size_t i = 0;
    if (t[i] == '+' || t[i] == '-') {
        neg = t[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < t.size() && t[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= t.size()) return false;
    uint64_t v = 0;
    for (; i < t.size(); ++i) {
        char c = t[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v * base + d;
        // Checked after every digit, so v stays within 32 bits before the next multiplication and
        // the 64-bit sum cannot overflow, however long the text is.
        if (v > 0xFFFFFFFFull) return false;
    }
    if (base == 10) {
        if (!neg && v > 0x7FFFFFFFull) return false;
        // The negative range reaches one further: "-2147483648" is accepted while "2147483648" is
        // not. The negation below is done in 64 bits because that magnitude does not fit int32_t.
        if (neg && v > 0x80000000ull) return false;
        out = neg ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
    } else {
        // Hexadecimal numbers fill all 32 bits ($FFFFFFFF is -1).
        uint32_t u = static_cast<uint32_t>(v);
        // Unsigned subtraction wraps, so "-$1" becomes 0xFFFFFFFF, which is -1.
        out = neg ? static_cast<int32_t>(0u - u) : static_cast<int32_t>(u);
    }
    return true;
}

IniFile::IniFile(std::string winPath) : path_(std::move(winPath)) {}

// Brings lines_ in step with the disk; call it under the lock before using the lines. A missing
// file has size -1, which is also the initial stamp, so loaded_ is what tells "never looked" from
// "looked and found none".
void IniFile::Refresh() {
    struct stat st;
    int64_t size = -1, mtime = 0;
    if (::stat(NativePath(path_).c_str(), &st) == 0) {
        size = st.st_size;
        mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    if (loaded_ && size == stampSize_ && mtime == stampTime_) return;
    std::string content;
    lines_.clear();
    if (size >= 0 && ReadWholeFile(path_, content)) lines_ = SplitLines(content);
    loaded_ = true;
    stampSize_ = size;
    stampTime_ = mtime;
}

// Every line gets CR LF, so a file that had bare LF or CR ends is converted by its first save.
bool IniFile::Save() {
    std::string content;
    for (const auto& l : lines_) {
        content += l;
        content += "\r\n";
    }
    bool ok = WriteFileAtomic(path_, content);
    // Cleared after a failure too, so an edit that did not reach the disk is dropped from memory
    // by the next Refresh.
    loaded_ = false;  // re-stat on the next access
    return ok;
}

long IniFile::FindSection(std::string_view section) const {
    std::string_view want = Trim(section);
    for (size_t i = 0; i < lines_.size(); ++i) {
        std::string_view name;
        if (HeaderName(lines_[i], name) && SameText1251(name, want)) return static_cast<long>(i);
    }
    return -1;
}

// Gives the index one past the section's last line: the next header, or the line count for the
// last section. The range includes blank lines and comments.
long IniFile::SectionEnd(long header) const {
    size_t i = static_cast<size_t>(header) + 1;
    for (; i < lines_.size(); ++i) {
        std::string_view name;
        if (HeaderName(lines_[i], name)) break;
    }
    return static_cast<long>(i);
}

// The search starts below a header, so keys standing before the first header are never found.
long IniFile::FindKey(long header, std::string_view key) const {
    std::string_view want = Trim(key);
    long end = SectionEnd(header);
    for (long i = header + 1; i < end; ++i) {
        std::string_view k, v;
        if (KeyValue(lines_[i], k, v) && SameText1251(k, want)) return i;
    }
    return -1;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view def) {
    std::lock_guard<std::mutex> g(lock_);
    Refresh();
    long h = FindSection(section);
    if (h < 0) return std::string(def);
    long k = FindKey(h, key);
    if (k < 0) return std::string(def);
    std::string_view name, value;
    // FindKey returns only an index, so the line is split again here. The views point into lines_,
    // hence the copy returned while the lock is still held.
    KeyValue(lines_[k], name, value);
    // The length test keeps a lone quote from serving as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) {
    int32_t v;
    // The lock is taken inside ReadString. A missing key comes back as empty text, which does not
    // parse, and so ends in the default like any malformed number.
    return ParseIniInteger(ReadString(section, key), v) ? v : def;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

double IniFile::ReadFloat(std::string_view section, std::string_view key, double def) {
    std::string s = ReadString(section, key);
    if (s.empty()) return def;
    for (auto& c : s)
        if (c == ',') c = '.';
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(s.c_str(), &end);
    // The whole text must be used up: "1,5" becomes "1.5" and is read, while "1.5x" gives the
    // default, as does a value out of range.
    if (end == s.c_str() || *end != '\0' || errno == ERANGE) return def;
    return v;
}

// Changes memory only; the caller refreshes before and saves after. An existing key line is
// replaced whole, so its old spacing and quotes go.
void IniFile::SetLine(std::string_view section, std::string_view key, std::string_view value) {
    std::string line = std::string(Trim(key)) + "=" + std::string(value);
    long h = FindSection(section);
    if (h < 0) {
        // Sets a new section apart with one blank line, unless the file is empty or already ends
        // in one.
        if (!lines_.empty() && !Trim(lines_.back()).empty()) lines_.emplace_back();
        lines_.push_back("[" + std::string(Trim(section)) + "]");
        lines_.push_back(line);
    } else {
        long k = FindKey(h, key);
        if (k >= 0) {
            lines_[k] = line;
        } else {
            // After the section's last non-blank line.
            long end = SectionEnd(h);
            // With the header at 2, keys at 3 and 4, a blank at 5 and the next header at 6, at
            // moves from 6 to 5, so the blank stays between the sections. It never moves above the
            // line after the header.
            long at = end;
            while (at - 1 > h && Trim(lines_[at - 1]).empty()) --at;
            lines_.insert(lines_.begin() + at, line);
        }
    }
}

std::string WithoutControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Where char is signed, bytes from 0x80 up, such as Cyrillic letters, would compare as
        // negative and be dropped without this cast.
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7F) out += ch;
    }
    return out;
}

bool IniFile::WriteString(std::string_view section, std::string_view key,
                          std::string_view value) {
    std::lock_guard<std::mutex> g(lock_);
    Refresh();
    SetLine(WithoutControls(section), WithoutControls(key), WithoutControls(value));
    return Save();
}

bool IniFile::WriteIntegersInPlace(std::string_view section,
                                   const std::vector<std::pair<std::string, int32_t>>& values) {
    std::lock_guard<std::mutex> g(lock_);
    Refresh();
    // All values go into memory before the single save; if a key appears twice in the list, the
    // later value stays.
    for (const auto& [key, v] : values) SetLine(section, key, std::to_string(v));
    return SaveInPlace();
}

bool IniFile::SaveInPlace() {
    std::string content;
    for (const auto& l : lines_) {
        content += l;
        content += "\r\n";
    }
    loaded_ = false;  // re-read on the next access unless the stamp is taken below
    // Opened without O_TRUNC, so the old content is overwritten from the start and not emptied
    // first.
    int fd = ::open(NativePath(path_).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // stampSize_ still holds the size Refresh saw: over 120 old bytes, 118 new ones need the cut
    // below and 120 or more do not. The cut comes after the write, and only if that succeeded.
    bool ok = PwriteFully(fd, content, 0);
    // Cut only when the content became shorter than the file was.
    if (ok && (stampSize_ < 0 || static_cast<int64_t>(content.size()) < stampSize_) &&
        ::ftruncate(fd, static_cast<off_t>(content.size())) != 0)
        ok = false;
    // Taken after the write and the cut, so the stamp describes the file as this call left it. A
    // size that differs from the content leaves loaded_ false and forces a re-read.
    struct stat st;
    if (ok && ::fstat(fd, &st) == 0 && st.st_size == static_cast<off_t>(content.size())) {
        // The lines in memory are the file's content: no re-read needed.
        stampSize_ = st.st_size;
        stampTime_ = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        loaded_ = true;
    }
    // close can report a write error that came late, so the stamp just taken is withdrawn as well.
    if (::close(fd) != 0) {
        ok = false;
        loaded_ = false;
    }
    return ok;
}

bool IniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
    // WriteString takes the lock, which is not recursive, so it must not be held here.
    return WriteString(section, key, std::to_string(value));
}

bool IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    return WriteString(section, key, value ? "1" : "0");
}

bool IniFile::SectionExists(std::string_view section) {
    std::lock_guard<std::mutex> g(lock_);
    Refresh();
    return FindSection(section) >= 0;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) {
    std::lock_guard<std::mutex> g(lock_);
    Refresh();
    long h = FindSection(section);
    // A key with an empty value counts as existing.
    return h >= 0 && FindKey(h, key) >= 0;
}

std::vector<std::string> IniFile::ReadSections() {
    std::lock_guard<std::mutex> g(lock_);
    Refresh();
    std::vector<std::string> out;
    for (const auto& l : lines_) {
        std::string_view name;
        // A section name that occurs twice is listed twice, although lookups reach only the first.
        if (HeaderName(l, name)) out.emplace_back(name);
    }
    return out;
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) {
    std::lock_guard<std::mutex> g(lock_);
    Refresh();
    std::vector<std::string> out;
    long h = FindSection(section);
    if (h < 0) return out;
    long end = SectionEnd(h);
    for (long i = h + 1; i < end; ++i) {
        std::string_view k, v;
        if (KeyValue(lines_[i], k, v)) out.emplace_back(k);
    }
    return out;
}

std::vector<std::string> IniFile::ReadSectionValues(std::string_view section) {
    std::lock_guard<std::mutex> g(lock_);
    Refresh();
    std::vector<std::string> out;
    long h = FindSection(section);
    if (h < 0) return out;
    long end = SectionEnd(h);
    for (long i = h + 1; i < end; ++i) {
        std::string_view k, v;
        // Built from the trimmed parts, so "a = 1" gives "a=1" and a line without '=' gives
        // "key=". Enclosing quotes stay, unlike in ReadString.
        if (KeyValue(lines_[i], k, v)) out.push_back(std::string(k) + "=" + std::string(v));
    }
    return out;
}

bool IniFile::EraseSection(std::string_view section) {
    std::lock_guard<std::mutex> g(lock_);
    Refresh();
    long h = FindSection(section);
    // Nothing to erase counts as success and leaves the file unwritten.
    if (h < 0) return true;
    long end = SectionEnd(h);
    // Removes the header and all lines up to the next header, comments included.
    lines_.erase(lines_.begin() + h, lines_.begin() + end);
    return Save();
}

bool IniFile::DeleteKey(std::string_view section, std::string_view key) {
    std::lock_guard<std::mutex> g(lock_);
    Refresh();
    long h = FindSection(section);
    if (h < 0) return true;
    long k = FindKey(h, key);
    if (k < 0) return true;
    // Only the first match goes; a later duplicate of the key in this section then becomes the one
    // that reads find.
    lines_.erase(lines_.begin() + k);
    return Save();
}

std::vector<std::string> IniFile::Lines() {
    std::lock_guard<std::mutex> g(lock_);
    Refresh();
    return lines_;
}

}  // namespace platform
