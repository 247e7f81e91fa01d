/*
 * Collects the archive entries that match a query into one report. Step is called per entry and
 * applies the filters of the query's mode; an accepted entry goes to Write, which appends to three
 * buffers: index, records and text pool. Text offsets inside an entry refer to its day's pool, so
 * Write copies the texts into the report's own pool and re-points the offsets. Finish joins the
 * buffers behind their lengths. The repeat filter remembers earlier entries, so the outcome
 * depends on the order in which entries are fed in.
 */
#include "server/threads/archive_extract.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/bytes.h"
#include "tables/archive_format.h"

namespace server {

namespace {

// Times are counted in days, so a minute is 1/1440 and a second 1/86400.
constexpr double kOneMinute = 1.0 / 1440.0;
constexpr double kThreeMinutes = 3.0 / 1440.0;
constexpr double kTenthSecond = 0.1 / 86400.0;
constexpr size_t kTimeBytes = 6;

// Width of the additional number that takes part in the repeat check.
enum class Extra : uint8_t { None, Byte, Word };

// How mode 2 reads a record type.  -1: the field is absent.
struct ExtractType {
    // Type words that share one layout; the positions below are byte offsets into the entry's
    // field block, except extraAt, which counts in the entry's tail.
    std::vector<uint16_t> types;
    int objectAt;       // -1: object 0
    int codeAt;         // -1: the fixed code
    uint16_t code;
    int keyAt;          // String[4]
    Extra extra;
    int extraAt;
    int flagAt;
    // The order decides how the texts enter the report's pool: type 14 lists 9 before 5, so the
    // text at 9 is added first.
    std::vector<uint8_t> texts;  // re-pointed in this order
    int prefixAt = -1;           // type 14: the text that takes the prefix
};

// Reading a row, type 259: object at 1, code at 11, key at 13, one extra byte at 49 of the tail,
// flag at 27, texts at 18 and 22. Type 4 has no code field and counts as code 32.
const std::vector<ExtractType>& ExtractTypes() {
    static const std::vector<ExtractType> t = {
        {{4}, 1, -1, 32, -1, Extra::None, 0, -1, {5, 9, 13, 17}},
        {{5}, 1, -1, 32, -1, Extra::None, 0, -1, {5}},
        {{6, 7}, 1, -1, 32, -1, Extra::None, 0, -1, {5, 9}},
        {{8, 9}, 1, -1, 1, -1, Extra::None, 0, -1, {5}},
        {{10, 11, 12, 56, 88}, 1, -1, 32, -1, Extra::None, 0, -1, {5, 9, 13}},
        {{14}, 1, -1, 32, -1, Extra::None, 0, -1, {9, 5}, 14},
        {{26, 29, 33}, 1, -1, 1, -1, Extra::None, 0, -1, {5}},
        {{46}, -1, -1, 32, -1, Extra::None, 0, -1, {1}},
        {{57}, 1, -1, 32, -1, Extra::None, 0, -1, {5, 9, 34, 29}},
        {{72}, 1, -1, 32, -1, Extra::None, 0, -1, {5, 13, 9, 17, 21, 25, 29, 33}},
        {{73, 80}, 1, -1, 32, -1, Extra::None, 0, -1, {5, 9, 13}},
        {{81}, 1, -1, 32, -1, Extra::None, 0, -1, {5, 9}},
        {{256}, 1, 11, 0, -1, Extra::None, 0, -1, {18, 22}},
        {{257}, 1, 11, 0, 13, Extra::None, 0, -1, {18, 22}},
        {{259}, 1, 11, 0, 13, Extra::Byte, 49, 27, {18, 22}},
        {{260, 388}, 0, 10, 0, 12, Extra::Byte, 30, 26, {17, 21}},
        {{265}, 0, 9, 0, 11, Extra::None, 0, 25, {16, 20}},
        {{291}, 0, 10, 0, 12, Extra::None, 0, 27, {17, 21}},
        {{305}, 0, 4, 0, 6, Extra::None, 0, 20, {11, 15}},
        {{306}, 0, -1, 32, -1, Extra::None, 0, -1, {4}},
        {{511}, 0, 7, 0, 9, Extra::None, 0, 23, {14, 18}},
        {{1025, 1028, 1060, 1062}, 0, 5, 0, 7, Extra::None, 0, 21, {12, 16}},
        {{1280}, 0, 4, 0, 12, Extra::Byte, 11, 7, {17, 21}},
        {{0xE01, 0xE31, 0xE04}, 0, -1, 1, -1, Extra::Word, 13, -1, {9}},
        {{0xE05}, 0, -1, 1, -1, Extra::Word, 13, -1, {11}},
        {{0xE09}, 0, -1, 1, -1, Extra::Word, 13, -1, {13}},
        {{0xE37}, 0, -1, 1, -1, Extra::Word, 13, -1, {17}},
        {{0xF01, 0xF31, 0xF04, 0xF05, 0xF09, 0xF37}, 0, -1, 1, -1, Extra::Word, 13, -1, {}},
        {{0xF005}, 1, -1, 32, -1, Extra::None, 0, -1, {5, 9, 13}},
        {{0xF006}, 1, -1, 32, -1, Extra::None, 0, -1, {9, 5, 13, 17}},
    };
    return t;
}

const ExtractType* FindExtractType(uint16_t type) {
    // Per type word: 1 + its place in ExtractTypes(), 0 for a type mode 2
    // does not read; the scan looks up every entry of the period.
    static const std::vector<uint8_t> byType = [] {
        // One place per possible 16-bit type, so the lookup needs no range check. A place holds
        // one byte, which limits the table to 255 rows.
        std::vector<uint8_t> t(65536, 0);
        const std::vector<ExtractType>& all = ExtractTypes();
        // Walks backwards so that the earliest row wins if a type is listed twice.
        for (size_t i = all.size(); i-- > 0;)
            for (uint16_t type : all[i].types) t[type] = static_cast<uint8_t>(i + 1);
        return t;
    }();
    const uint8_t at = byType[type];
    return at == 0 ? nullptr : &ExtractTypes()[at - 1];
}

// Copies byte by byte because the fields are not aligned. A value that does not fit wholly in the
// block reads as 0: four bytes at 29 need a block of at least 33.
template <typename T>
T At(std::string_view f, size_t at) {
    T v{};
    if (at + sizeof(T) <= f.size()) std::memcpy(&v, f.data() + at, sizeof(T));
    return v;
}

// A String[4] key: at most 4 of its characters.
std::string KeyAt(std::string_view f, size_t at) {
    // With the position inside the block, at + 1 is at most its size, so substr cannot throw; a
    // block that ends early gives a shorter key.
    if (at >= f.size()) return {};
    const size_t len = std::min<size_t>(static_cast<uint8_t>(f[at]), 4);
    return std::string(f.substr(at + 1, len));
}

// Six bytes: year since 2000, month, day, hour, minute, second; 2024 is stored as 24. On failure
// the output is left untouched.
bool TimeBytesOf(double when, uint8_t out[6]) {
    archive::ArchiveTime t;
    if (!archive::SplitArchiveTime(when, t)) return false;
    const int v[6] = {t.year - 2000, t.month, t.day, t.hour, t.minute, t.second};
    for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(v[i]);
    return true;
}

// The clock bytes come straight from the entry, not from a day fraction, so no rounding can shift
// a second.
void DayTimeBytes(int64_t day, const DayEntry& e, uint8_t out[6]) {
    TimeBytesOf(static_cast<double>(day), out);
    out[3] = static_cast<uint8_t>(e.hour);
    out[4] = static_cast<uint8_t>(e.minute);
    out[5] = static_cast<uint8_t>(e.second);
}

// The clock becomes a fraction of the day: 06:00:00 is 21600 / 86400 = 0.25.
double TimeOf(int64_t day, const DayEntry& e) {
    return static_cast<double>(day) + (e.hour * 3600 + e.minute * 60 + e.second) / 86400.0;
}

}  // namespace

ArchiveExtract::ArchiveExtract(const ArchiveQuery& q, int64_t maxBytes) : q_(q), maxBytes_(maxBytes) {
    // The index starts with its lead byte, before any entry; Full counts entries with that byte
    // present.
    index_.push_back(static_cast<char>(archive::kIndexLead));
}

// Returns the offset of the text's length byte. A new text "AB" in a pool of 10 bytes gets offset
// 10 and the pool grows to 13; a later "AB" gets 10 again.
int32_t ArchiveExtract::AddToPool(std::string_view text) {
    text = text.substr(0, archive::kMaxPoolText);
    // The first entry of each text is remembered; the walk of the pool
    // would meet it first, unless it is the pool's last byte (an empty
    // text at the end), which the walk does not look at.
    auto it = poolIndex_.find(std::string(text));
    // An empty text at offset 4 of a 5-byte pool fails this test and is added again at 5. The
    // remembered offset stays 4, which passes from then on.
    if (it != poolIndex_.end() && static_cast<size_t>(it->second) + 1 < pool_.size()) return it->second;
    const int32_t at = static_cast<int32_t>(pool_.size());
    pool_.push_back(static_cast<char>(text.size()));
    pool_.append(text);
    if (it == poolIndex_.end()) poolIndex_.emplace(std::string(text), at);
    return at;
}

void ArchiveExtract::Step(int64_t day, const DayArchive& archive, const DayEntry& e) {
    if (q_.mode == ArchiveQueryMode::TypeExtract)
        StepType57(day, archive, e);
    else
        StepExtract(day, archive, e);
}

// The order of the filters shows in the result: the repeat check comes before the flag options, so
// an entry the flags then drop has already taken a slot and can suppress later ones.
void ArchiveExtract::StepExtract(int64_t day, const DayArchive& archive, const DayEntry& e) {
    const double t = TimeOf(day, e);
    if (t < q_.from || t > q_.to) return;
    const ExtractType* type = FindExtractType(e.type);
    if (!type) return;
    const int32_t object = type->objectAt < 0 ? 0 : At<int32_t>(e.fields, static_cast<size_t>(type->objectAt));
    if (!q_.Selected(object)) return;
    const uint16_t code = type->codeAt < 0 ? type->code : At<uint16_t>(e.fields, static_cast<size_t>(type->codeAt));
    // The codes form a table with one place per 16-bit code; a table of another size selects
    // nothing.
    if (q_.codes.size() != 65536 || !q_.codes[code]) return;
    const uint8_t flag = type->flagAt < 0 ? 0 : At<uint8_t>(e.fields, static_cast<size_t>(type->flagAt));
    if ((q_.options & 0x01) && e.type >= 256) {
        const std::string key = type->keyAt < 0 ? std::string() : KeyAt(e.fields, static_cast<size_t>(type->keyAt));
        // The word key of the short types may lie behind the block; past the
        // record file it reads as 0.
        uint32_t extra = 0;
        if (type->extra == Extra::Byte) extra = At<uint8_t>(e.tail, static_cast<size_t>(type->extraAt));
        if (type->extra == Extra::Word) extra = At<uint16_t>(e.tail, static_cast<size_t>(type->extraAt));
        // A repeat is measured from the last entry that took a slot, and a suppressed one does not
        // renew it. With equal keys at 10:00:00, 10:00:40 and 10:01:10, the second is dropped and
        // the third passes, being 70 seconds after the first.
        for (const RepeatSlot& s : slots_)
            if (s.object == object && s.key == key && s.extra == extra && s.time + kOneMinute > t) return;
        // The slots are a ring: the oldest is overwritten, so a repeat passes once enough other
        // entries have come between.
        slots_[nextSlot_] = {object, key, extra, t};
        nextSlot_ = (nextSlot_ + 1) % slots_.size();
    }
    // A type without a flag field counts as flag 0: it passes options 0x02 and 0x04 and is dropped
    // by 0x08. With 0x02 and 0x08 both set nothing passes.
    if ((q_.options & 0x02) && (flag & 0x20)) return;
    if ((q_.options & 0x04) && (flag & 0x04)) return;
    if ((q_.options & 0x08) && !(flag & 0x20)) return;
    if (Full()) return;
    uint8_t time[6];
    DayTimeBytes(day, e, time);
    Write(e, time, archive, type->texts, type->prefixAt);
}

// Selects by the start time stored in the entry's fields, not by the time the entry was logged.
void ArchiveExtract::StepType57(int64_t day, const DayArchive& archive, const DayEntry& e) {
    if (e.type != 57) return;
    const std::string_view f = e.fields;
    const double start = At<double>(f, 13), end = At<double>(f, 21);
    const std::string_view text = PoolText(archive, At<int32_t>(f, 29));
    // Compares whole days, both ends included: with a period from 45000.5, a start of 45000.1
    // still passes.
    if (!std::isfinite(start) || std::trunc(start) < std::trunc(q_.from) || std::trunc(start) > std::trunc(q_.to))
        return;
    // An empty list of texts selects nothing.
    if (std::find(q_.texts.begin(), q_.texts.end(), text) == q_.texts.end()) return;
    if (!q_.Selected(At<int32_t>(f, 1))) return;
    const uint8_t flag = At<uint8_t>(f, 33);
    if ((q_.options & 0x01) && flag == 0) return;
    if ((q_.options & 0x02) && flag != 0) return;
    // The tenth of a second makes exactly three minutes count as short despite rounding: 180 s
    // becomes 179.9 s, kept under 0x04 and dropped under 0x08.
    const double d = (end - start) - kTenthSecond;
    if ((q_.options & 0x04) && d >= kThreeMinutes) return;
    if ((q_.options & 0x08) && d < kThreeMinutes) return;
    uint8_t time[6];
    // A start time that cannot be split into a date is replaced by the entry's own time.
    if (!TimeBytesOf(start, time)) DayTimeBytes(day, e, time);
    static const std::vector<uint8_t> kType57Texts = {5, 9, 34, 29};
    Write(e, time, archive, kType57Texts);
}

void ArchiveExtract::Write(const DayEntry& e, const uint8_t time[6], const DayArchive& archive,
                           const std::vector<uint8_t>& texts, int prefixAt) {
    if (Full()) return;
    // Holds the texts in the order of their positions, the prefixed one last; point below consumes
    // them in that same order.
    std::vector<std::string> values;
    auto read = [&](size_t at) { return std::string(PoolText(archive, At<int32_t>(e.fields, at))); };
    for (size_t at : texts) values.push_back(read(at));
    if (prefixAt >= 0) {
        const size_t at = static_cast<size_t>(prefixAt);
        const int32_t offset = At<int32_t>(e.fields, at);
        std::string text;
        // A negative offset stands for no text, so it gets an empty text without a prefix.
        if (offset >= 0) {
            // The byte at 13 picks the prefix: 5 takes cancelText, 4 takes handlingText, followed
            // by " - " and the entry's text.
            text = (At<uint8_t>(e.fields, 13) > 4 ? q_.cancelText : q_.handlingText) + " - " + read(at);
        }
        values.push_back(std::move(text));
    }
    // Written, then taken back when the report would pass its bound.
    const size_t indexWas = index_.size(), recordsWas = records_.size(), poolWas = pool_.size();
    std::string block(e.fields);
    size_t i = 0;
    auto point = [&](size_t at) {
        const int32_t offset = AddToPool(values[i++]);
        // A position outside a short block is not patched, though its text has entered the pool.
        if (at + 4 <= block.size()) std::memcpy(block.data() + at, &offset, 4);
    };
    for (size_t at : texts) point(at);
    if (prefixAt >= 0) point(static_cast<size_t>(prefixAt));
    // Must come before the records grow, since the index entry holds the offset at which this
    // record starts.
    index_ += archive::IndexEntry(e.type, static_cast<int32_t>(records_.size()));
    records_.append(reinterpret_cast<const char*>(time), kTimeBytes);
    records_ += block;
    // The 12 is the three 4-byte lengths that Finish puts in front.
    if (static_cast<int64_t>(12 + index_.size() + records_.size() + pool_.size()) <= maxBytes_) return;
    cut_ = true;
    index_.resize(indexWas);
    records_.resize(recordsWas);
    pool_.resize(poolWas);
    // Texts first added by the withdrawn record must be forgotten as well, or AddToPool would
    // later hand out offsets to bytes that are gone or belong to another text. Nothing here tests
    // cut_, so a smaller entry may still be added afterwards.
    std::erase_if(poolIndex_, [poolWas](const auto& entry) { return static_cast<size_t>(entry.second) >= poolWas; });
}

bool ArchiveExtract::Full() const {
    // The division drops the lead byte, which is less than a whole entry.
    return static_cast<int32_t>(index_.size() / archive::kIndexEntrySize) >= kMaxRecords;
}

std::string ArchiveExtract::Finish() const {
    platform::ByteWriter w;
    // The lengths stand in the same order as the parts behind them, so a reader can find where
    // each part starts.
    w.i32(static_cast<int32_t>(index_.size())).i32(static_cast<int32_t>(records_.size()));
    w.i32(static_cast<int32_t>(pool_.size()));
    w.bytes(index_).bytes(records_).bytes(pool_);
    return w.take();
}

}  // namespace server
