#include "tables/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "platform/cp1251.h"
#include "platform/fd_io.h"
#include "platform/datetime.h"
#include "platform/paths.h"
#include "tables/table_format.h"
#include "tables/text_convert.h"
#include "tables/type_codes.h"

namespace tables {

const char kJournalMask[] = "********";

bool IsJournaled(const FieldGFB& f) {
    const std::string& n = f.Name;
    switch (f.FieldType) {
    case tc::Integer: return n != "n_abs";
    case tc::Byte: return n != "p_d" && n != "crc" && n != "dost" && n != "user";
    case tc::Cardinal: case tc::DateTime: return n != "r_dt";
    case tc::String: case tc::Boolean: case tc::Word: case tc::Float: case tc::Double:
    case tc::DateTimes: case tc::WordSpr: case tc::ByteSpr: case tc::VarString:
        return true;
    default:
        return false;
    }
}

bool JournalValue(const FieldGFB& f, size_t i, std::string& out) {
    const Stru_Data& c = f.Columns;
    auto at = [i](const auto& v) { return i < v.size() ? v[i] : typename std::decay_t<decltype(v)>::value_type{}; };
    switch (f.FieldType) {
    case tc::Integer: out = std::to_string(at(c.IntValues)); return true;
    case tc::String: out = at(c.StrValues); return true;
    case tc::Byte: out = std::to_string(at(c.ByteValues)); return true;
    case tc::Boolean: out = at(c.BoolValues) ? "1" : "0"; return true;
    case tc::Word: out = std::to_string(at(c.WordValues)); return true;
    case tc::Float: out = FormatGeneral(at(c.SingleValues)); return true;
    case tc::Double: out = FormatGeneral(at(c.DoubleValues)); return true;
    case tc::Cardinal: out = std::to_string(at(c.CardValues)); return true;
    case tc::DateTime: out = platform::FormatDateTime(at(c.DateValues)); return true;
    case tc::DateTimes: out = platform::FormatDateTime(SecondsToDateTime(at(c.CardValues))); return true;
    case tc::WordSpr: case tc::ByteSpr: {
        uint32_t code = f.FieldType == tc::WordSpr ? at(c.WordValues) : at(c.ByteValues);
        if (code == 0) return false;
        for (size_t k = 0; k < f.RefCount(); ++k)
            if (f.RefCode(k) == code) {
                out = f.RefText(k);
                return true;
            }
        return false;
    }
    case tc::VarString: out = f.HeapText(at(c.IntValues)); return true;
    default: return false;
    }
}

std::string JournalHead(double now, bool added, const std::string& table) {
    static const std::string kAdded = platform::W("Добавление записи базы - ");
    static const std::string kChanged = platform::W("Редактирование записи базы - ");
    return platform::FormatDateTime(now) + "\r\n" + (added ? kAdded : kChanged) + table + "\r\n";
}

namespace {

// The day file the journal wrote last, kept open: every table of a process
// journals into the same file of the day, so a burst of posts costs one
// appending write each instead of an open, a write and a close.  The file
// is opened again for another day or folder, and when it was removed since
// (the open file has no name left).  Entries of a gathering thread wait in
// `pending_` for the end of its gathering, a write of another file or of
// another thread; they keep their order.
class KeptJournal {
public:
    static constexpr size_t kMaxPending = 64 * 1024;

    ~KeptJournal() {
        std::lock_guard<std::mutex> g(lock_);
        Flush();
        Close();
    }

    void Append(const std::string& path, const std::string& entry, bool gather) {
        std::lock_guard<std::mutex> g(lock_);
        if (!pending_.empty() && path != pendingPath_) Flush();
        if (pending_.empty()) pendingPath_ = path;
        pending_ += entry;
        if (!gather || pending_.size() >= kMaxPending) Flush();
    }

    void Flush() {
        if (pending_.empty()) return;
        if (fd_ >= 0 && (pendingPath_ != path_ || !StillThere())) Close();
        if (fd_ < 0) {
            fd_ = ::open(pendingPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd_ >= 0) path_ = pendingPath_;
        }
        // A failed write drops the entries; the next one opens the file anew.
        if (fd_ >= 0 && !platform::WriteFully(fd_, pending_)) Close();
        pending_.clear();
    }

    std::mutex lock_;

private:
    bool StillThere() const {
        struct stat st;
        return ::fstat(fd_, &st) == 0 && st.st_nlink > 0;
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        path_.clear();
    }

    std::string path_;
    int fd_ = -1;
    std::string pending_;
    std::string pendingPath_;
};

KeptJournal& Kept() {
    static KeptJournal kept;
    return kept;
}

thread_local bool g_gathering = false;

}  // namespace

void AppendJournal(const std::string& folder, double now, const std::string& entry) {
    Kept().Append(platform::NativePath(folder + platform::FormatYmd(now) + format::kJournalExt), entry,
                  g_gathering);
}

void GatherJournalEntries(bool on) {
    g_gathering = on;
    if (on) return;
    KeptJournal& k = Kept();
    std::lock_guard<std::mutex> g(k.lock_);
    k.Flush();
}

}  // namespace tables
