// AbsNumberStores: the two counter stores "n_abs.dat" (fire-service
// messages) and "n_abs.dam" (police messages) in the archive folder, each a
// sequence of 12-byte records {int32 key, int64 value}, each key at most once.
//
// One lock covers both files and every user: the archive thread (which holds
// it across reading, incrementing and writing its own counter, so no number
// is given out twice), the link client threads and the main window.  The
// lock is held only for file operations and the log callback; the log
// callback must not call back into the stores.
//
// Damage: a file whose length is not a whole number of records has its
// partial tail ignored when read (with a log line) and overwritten by the
// next appended record, so every record stays on a 12-byte boundary.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "tables/archive_format.h"

namespace server {

class AbsNumberStores {
public:
    using LogFn = std::function<void(std::string_view)>;

    AbsNumberStores() = default;
    AbsNumberStores(const AbsNumberStores&) = delete;
    AbsNumberStores& operator=(const AbsNumberStores&) = delete;

    // The archive folder, put unchanged in front of the file names.
    void SetFolder(std::string folder);
    std::string Folder() const;
    void SetLog(LogFn log);

    // The key's value, or -1 when the key is absent or the file cannot be
    // read.  Creates an empty file when missing.
    int64_t Get(archive::AbsKind kind, int32_t key);
    // Whether the key has a record (a stored -1 among them).
    bool Has(archive::AbsKind kind, int32_t key);
    // Overwrites the key's value or appends a record; creates the file when
    // missing.  False when the file cannot be written.
    bool Set(archive::AbsKind kind, int32_t key, int64_t value);
    // Under one hold of the lock: v := the key's value (absent or negative
    // counts as 0), store v + 1, return v.  -1 when the store cannot be read
    // or written (no number is given then).
    int64_t TakeNext(archive::AbsKind kind, int32_t key);
    // Creates both files empty when missing; false when one cannot be made.
    bool EnsureFiles();

    std::string FilePath(archive::AbsKind kind) const;

private:
    struct Lookup {
        bool readable = false;
        int64_t value = -1;
        int64_t keyAt = -1;      // byte position of the key's record
        int64_t appendAt = 0;    // where a new record goes
    };
    Lookup Find(archive::AbsKind kind, int32_t key);   // lock held
    bool Store(archive::AbsKind kind, int32_t key, int64_t value, const Lookup& at);  // lock held
    void Log(std::string_view text);

    mutable std::mutex lock_;
    std::string folder_;
    LogFn log_;
};

}  // namespace server
