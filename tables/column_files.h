// The open files of one table: column files and side files are opened once
// and kept open while the table uses them, so that a post costs one
// positioned write per changed element instead of an open, seek, write and
// close.  A process-wide budget bounds the descriptors kept open; past it a
// file is opened for the one operation and closed again.
//
// Paths are Windows paths (mapped at this edge).  Used by the thread that
// owns the table; not locked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tables {

class ColumnFiles {
public:
    ColumnFiles() = default;
    ~ColumnFiles();
    ColumnFiles(const ColumnFiles&) = delete;
    ColumnFiles& operator=(const ColumnFiles&) = delete;

    // Writes all bytes at offset; false (errno set) when the file cannot be
    // opened or the write stores fewer bytes.  A missing file is created
    // only when `create` is set.
    bool WriteAt(const std::string& path, int64_t offset, std::string_view bytes, bool create);
    // Reads up to n bytes at offset (fewer at the end of the file).
    bool ReadAt(const std::string& path, int64_t offset, size_t n, std::string& out);
    // Sets the length; false when the file is missing or cannot be changed.
    bool Truncate(const std::string& path, int64_t length);
    // Creates the file anew (or empties it) with `length` zero bytes.
    bool CreateZeroed(const std::string& path, int64_t length);
    // Length of the file, -1 when missing.
    int64_t Size(const std::string& path);
    bool Exists(const std::string& path);
    // Closes the file if it is kept open (before it is moved or removed).
    void Forget(const std::string& path);
    void CloseAll();

private:
    struct Entry {
        int fd = -1;
        int64_t size = 0;
    };
    // The kept entry of path, or a one-off descriptor in `temp` (closed by
    // the caller through Release); nullptr when it cannot be opened.
    Entry* Acquire(const std::string& path, bool create, Entry& temp);
    void Release(Entry* e, Entry& temp);

    std::unordered_map<std::string, Entry> open_;
};

}  // namespace tables
