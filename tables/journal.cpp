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
// (the open file has no name left).
class KeptJournal {
public:
    ~KeptJournal() { Close(); }

    void Append(const std::string& path, const std::string& entry) {
        std::lock_guard<std::mutex> g(lock_);
        if (fd_ >= 0 && (path != path_ || !StillThere())) Close();
        if (fd_ < 0) {
            fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd_ < 0) return;
            path_ = path;
        }
        // A failed write drops the entry; the next one opens the file anew.
        if (!platform::WriteFully(fd_, entry)) Close();
    }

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

    std::mutex lock_;
    std::string path_;
    int fd_ = -1;
};

}  // namespace

void AppendJournal(const std::string& folder, double now, const std::string& entry) {
    static KeptJournal kept;
    kept.Append(platform::NativePath(folder + platform::FormatYmd(now) + format::kJournalExt), entry);
}

}  // namespace tables
