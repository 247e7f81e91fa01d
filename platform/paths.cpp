/*
 * Maps backslash paths to Linux ones just before the file system is touched, so callers keep and
 * join paths in their stored form. The name checks look at text alone; the file functions do not
 * repeat them, so checking a name is up to the caller. The two writers that must not show half a
 * file share a helper that fills a temporary file beside the target, then publish it by rename or
 * link. File-system failures come back as results or as an empty list.
 */
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "platform/fd_io.h"

namespace fs = std::filesystem;

namespace platform {

std::string NativePath(std::string_view p) {
    std::string s(p);
    for (auto& c : s)
        if (c == '\\') c = '/';
    return s;
}

bool IsSafeName(std::string_view name) {
    if (name.empty()) return false;
    if (name[0] == '\\' || name[0] == '/') return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    if (name.find('\0') != std::string_view::npos) return false;
    size_t start = 0;
    // The loop also runs with start equal to the size, which lets a trailing separator through:
    // "dop\" gives "dop", then an empty last part that is accepted. "a\..\b" fails at its second
    // part.
    while (start <= name.size()) {
        size_t end = name.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(start, end - start);
        if (part == "." || part == "..") return false;
        if (part.empty() && end != name.size()) return false;  // "a//b"
        start = end + 1;
    }
    return true;
}

bool IsPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char ch : name) {
        // Where char is signed, Cyrillic letters in code page 1251 are negative and would fail the
        // test below 0x20 without this cast.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return false;
        if (std::string_view("\\/:*?\"<>|").find(ch) != std::string_view::npos) return false;
    }
    return true;
}

std::string PrintableName(std::string_view name) {
    std::string out(name.substr(0, 255));
    for (char& ch : out)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
    return out;
}

bool IsWordName(std::string_view name, size_t maxLength) {
    if (name.empty() || name.size() > maxLength) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string WithSeparator(std::string folder) {
    // An empty folder becomes "\" here, whereas JoinWinPath leaves it empty and returns the bare
    // name.
    if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '\\';
    return folder;
}

std::string JoinWinPath(std::string_view folder, std::string_view name) {
    std::string s(folder);
    if (!s.empty() && s.back() != '\\' && s.back() != '/') s += '\\';
    s += name;
    return s;
}

bool FileExists(std::string_view p) {
    struct stat st;
    return ::stat(NativePath(p).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(std::string_view p) {
    std::string n = NativePath(p);
    // An empty path stands for the current directory, as in ListFiles and ListEntries.
    if (n.empty()) n = ".";
    struct stat st;
    return ::stat(n.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(std::string_view p) {
    std::string n = NativePath(p);
    if (n.empty()) return true;
    std::error_code ec;
    fs::create_directories(n, ec);
    // The error code is ignored on purpose of the result: a folder that someone else created
    // meanwhile still counts as success.
    return DirectoryExists(p);
}

int64_t FileSize(std::string_view p) {
    struct stat st;
    // A folder or device also gives -1; an empty file gives 0.
    if (::stat(NativePath(p).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

bool FileWriteTime(std::string_view p, double& out) {
    struct stat st;
    if (::stat(NativePath(p).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Nanoseconds are cut, not rounded, to milliseconds: 999,999,999 gives 999, so the value never
    // reaches 1000.
    out = LocalCalendarTime(st.st_mtim.tv_sec, static_cast<int>(st.st_mtim.tv_nsec / 1000000));
    return true;
}

bool DeleteFileAt(std::string_view p) { return ::unlink(NativePath(p).c_str()) == 0; }

// An existing file under the new name is replaced; a move to another file system fails.
bool RenameFileAt(std::string_view from, std::string_view to) {
    return ::rename(NativePath(from).c_str(), NativePath(to).c_str()) == 0;
}

bool ReadWholeFile(std::string_view p, std::string& out) {
    out.clear();
    int fd = ::open(NativePath(p).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Room for the whole file at once: a string grown piece by piece would
    // hold its old and new buffers together at each step.
    struct stat st {};
    // The size is only a hint for the reservation. The loop reads until end of file, so a file
    // that has grown or reports size 0 is still read to its end.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the read before any byte arrived, so it is simply tried again.
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

namespace {

std::atomic<unsigned> g_tempCounter{0};

// A temporary file beside the target holding the bytes; "" when it could
// not be written whole (nothing is left behind then).
std::string WriteTemporary(const std::string& target, std::string_view bytes) {
    // The process id keeps processes apart and the counter keeps threads apart: target "a.dat",
    // process 812 and counter 3 give "a.dat.tmp812_3". The file sits beside the target because
    // rename and link work only within one file system.
    std::string tmp = target + ".tmp" + std::to_string(::getpid()) + "_" +
                      std::to_string(g_tempCounter.fetch_add(1));
    // O_EXCL makes a leftover file of the same name an error instead of writing into it.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return {};
    bool ok = WriteFully(fd, bytes);
    // Closing can report a write error that came late, so it counts as a failed write.
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        ::unlink(tmp.c_str());
        return {};
    }
    return tmp;
}

}  // namespace

bool WriteFileAtomic(std::string_view p, std::string_view bytes) {
    const std::string target = NativePath(p);
    const std::string tmp = WriteTemporary(target, bytes);
    if (tmp.empty()) return false;
    // Rename swaps the name in one step: a reader opens either the old file or the new one. If it
    // fails, the old target is untouched.
    if (::rename(tmp.c_str(), target.c_str()) == 0) return true;
    ::unlink(tmp.c_str());
    return false;
}

CreateResult CreateFileNew(std::string_view p, std::string_view bytes) {
    const std::string target = NativePath(p);
    struct stat st;
    // An early way out that spares writing the bytes; the link below still decides. lstat does not
    // follow links, so a dangling symbolic link counts as existing too.
    if (::lstat(target.c_str(), &st) == 0) return CreateResult::Exists;
    const std::string tmp = WriteTemporary(target, bytes);
    if (tmp.empty()) return CreateResult::Failed;
    // link() refuses an existing name, which rename() would replace.
    const int r = ::link(tmp.c_str(), target.c_str());
    // Saved at once, because the unlink that follows may overwrite errno.
    const int err = errno;
    ::unlink(tmp.c_str());
    // Both names led to the same file after the link, so removing the temporary one left the
    // target whole.
    if (r == 0) return CreateResult::Created;
    return err == EEXIST ? CreateResult::Exists : CreateResult::Failed;
}

ReadResult ReadFileBounded(std::string_view p, int64_t maxBytes, std::string& out) {
    out.clear();
    const std::string n = NativePath(p);
    int fd = ::open(n.c_str(), O_RDONLY | O_CLOEXEC);
    // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist there and
    // counts as missing.
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadResult::Missing : ReadResult::Failed;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return ReadResult::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return S_ISDIR(st.st_mode) ? ReadResult::Missing : ReadResult::Failed;
    }
    // Checked before reading, so an oversized file costs no buffer.
    if (st.st_size > maxBytes) {
        ::close(fd);
        return ReadResult::TooLarge;
    }
    // The file may grow while it is read: one byte past its size shows it.
    const bool ok = PreadUpTo(fd, out, static_cast<size_t>(st.st_size) + 1, 0);
    ::close(fd);
    if (!ok) {
        out.clear();
        return ReadResult::Failed;
    }
    // With maxBytes 100 and a size of 100, up to 101 bytes are asked for; getting 101 means the
    // file outgrew the limit after the size check.
    if (static_cast<int64_t>(out.size()) > maxBytes) {
        out.clear();
        return ReadResult::TooLarge;
    }
    return ReadResult::Ok;
}

bool AppendToFile(std::string_view p, std::string_view bytes) {
    // O_APPEND moves to the current end at each write, so bytes added by another writer are not
    // overwritten. The mode matters only when the file is created.
    int fd = ::open(NativePath(p).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = WriteFully(fd, bytes);
    if (::close(fd) != 0) ok = false;
    return ok;
}

namespace {

bool MatchMask(std::string_view mask, std::string_view name) {
    // Iterative '*' / '?' matcher, case-insensitive in code page 1251.
    size_t m = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' ||
                                LowerChar1251(mask[m]) == LowerChar1251(name[n]))) {
            ++m; ++n;
        } else if (m < mask.size() && mask[m] == '*') {
            // Remembers the star and where its match begins; at first it covers no characters.
            star = m++;
            mark = n;
        } else if (star != std::string_view::npos) {
            // On a mismatch the latest star takes one more character and matching resumes after
            // it. For "*.db" and "a.b.db" the first dot fails at "b", so the star grows to "a.b"
            // and the rest fits. Earlier stars need no second try.
            m = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    // Only stars may be left over, so "a*" matches "a", while "*.*" matches only names with a dot.
    return m == mask.size();
}

}  // namespace

std::vector<std::string> ListFiles(std::string_view folder, std::string_view pattern) {
    std::vector<std::string> out;
    std::string dir = NativePath(folder);
    if (dir.empty()) dir = ".";
    std::error_code ec;
    // A folder that cannot be opened sets the error code and skips the loop, so the caller gets
    // the same empty list as for a folder without matches.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::string name = it->path().filename().string();
        if (MatchMask(pattern, name)) out.push_back(name);
    }
    // Directory order is unspecified. The sort compares bytes, so "B" comes before "a".
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> ListEntries(std::string_view folder, bool folders) {
    std::vector<std::string> out;
    std::string dir = NativePath(folder);
    if (dir.empty()) dir = ".";
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code keeps a failed entry test from being taken for an iteration error,
        // which would end the loop.
        std::error_code tec;
        const bool isDir = it->is_directory(tec);
        const bool isFile = it->is_regular_file(tec);
        // An entry that is neither a folder nor a regular file, such as a socket, appears in
        // neither list.
        if (folders ? !isDir : !isFile) continue;
        std::string name = it->path().filename().string();
        if (name == "." || name == "..") continue;
        out.push_back(std::move(name));
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace platform
