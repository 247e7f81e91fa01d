// The two extracts of the archive queries (modes 2 and 3): the chosen
// records of the period as a small archive of their own.
//
// Report: int32 length of the index stream, of the record stream and of the
// pool stream, then the three streams.
//   index   0xFF, then per record {0xFF, uint16 type, int32 offset in the
//           record stream}
//   records per record six time bytes (year - 2000, month, day, hour,
//           minute, second), then its block with every text field an
//           offset into the pool stream
//   pool    length byte + characters (at most 255) per text; a text
//           already in the pool is not written again
// At most 5,000 records are written; the scan still reads the whole period.
//
// Mode 2 chooses the records of a table of types by object, event code,
// a repeat filter (option 0x01: the same object, key text and extra key
// within a minute, 15 slots) and the flag bits (0x02, 0x04, 0x08).  Mode 3
// chooses type-57 records whose start lies in the period (the scan reads
// seven days more) by text, object, flag byte and duration.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/threads/archive_query.h"

namespace server {

class ArchiveExtract {
public:
    static constexpr int32_t kMaxRecords = 5000;
    static constexpr int kDaysAfter = 7;  // mode 3

    // maxBytes: the report bound; records that would pass it are left out.
    ArchiveExtract(const ArchiveQuery& q, int64_t maxBytes);
    void Step(int64_t day, const DayArchive& archive, const DayEntry& e);
    std::string Finish() const;
    bool Cut() const { return cut_; }
    // True once kMaxRecords records are written: no later entry changes the
    // report.
    bool Full() const;

    // Puts a text (cut to 255) into the pool: the first entry of the pool
    // that starts below its last byte and holds the same text gives its
    // offset, else the text is appended.
    int32_t AddToPool(std::string_view text);

private:
    void StepExtract(int64_t day, const DayArchive& archive, const DayEntry& e);
    void StepType57(int64_t day, const DayArchive& archive, const DayEntry& e);
    // Writes one chosen record: its block re-pointed at the texts listed.
    void Write(const DayEntry& e, const uint8_t time[6], const DayArchive& archive,
               const std::vector<uint8_t>& texts, int prefixAt = -1);

    struct RepeatSlot {
        int32_t object = -1;
        std::string key;
        uint32_t extra = 0;
        double time = 0;
    };

    const ArchiveQuery& q_;
    const int64_t maxBytes_;
    std::string index_, records_, pool_;
    std::unordered_map<std::string, int32_t> poolIndex_;
    std::array<RepeatSlot, 15> slots_;
    size_t nextSlot_ = 0;
    bool cut_ = false;
};

}  // namespace server
