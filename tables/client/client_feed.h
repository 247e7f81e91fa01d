// Feeding the desk's tables from the server's table messages, each step in
// the order the desk applies it, under the table's lock (the step and the
// RebuildIndex after it together):
//
//   0x0220001A whole table (and each body of 0x02200026):
//       ClearData, SetCount, per column AddField + ReceiveColumn,
//       RebuildIndex, the template block of a template base (kind 2) into
//       BaseName, BaseDesc, Faults; with the head's byte 25 not 0 also
//       Complete and FlagRefresh.
//   0x02200003 records: SetCount, per column AddField + ReceiveColumn,
//       RebuildIndex, FlagRefresh.
//   0x0220000C record changed: ReceiveRecord (slot at bytes 9..12),
//       RebuildIndex, FlagRefresh.
//   0x0220000E record removed: DeleteRecord, RebuildIndex, FlagRefresh.
//   0x0220000D record written: PostedNumber, EndEdit.
//
// The caller picks the table by the message's table name (TableNameOf);
// a message for a table it lacks is its own concern.  A head that its
// message cannot carry (a record count above the bytes that follow or the
// framing's cap, more column blocks than fit) is logged and the message
// dropped before anything changes.
//
// ClientTableSet is the desk's array of tables: created from the table
// list 0x02200045 with component names "b" + index, all under one lock,
// and freed only when no reader holds one.  The set (and so its lock)
// outlives every reader of its tables.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tables/client/gfbase_c.h"

namespace tables::client_feed {

constexpr uint32_t kMsgRecords = 0x02200003;
constexpr uint32_t kMsgRecordChanged = 0x0220000C;
constexpr uint32_t kMsgRecordWritten = 0x0220000D;
constexpr uint32_t kMsgRecordRemoved = 0x0220000E;
constexpr uint32_t kMsgWholeTable = 0x0220001A;
constexpr uint32_t kMsgTables = 0x02200026;
constexpr uint32_t kMsgTableList = 0x02200045;

using Log = std::function<void(std::string_view)>;

// The head of a whole table or records message.
struct TableHead {
    std::string Name;
    int32_t RecordCount = 0;
    int32_t ColumnCount = 0;
    int32_t Kind = 0;     // whole table only: 2 = template base
    int32_t IType = 0;    // whole table only
    uint8_t Flag = 0;     // whole table only: byte 25, the load is complete
};

// What 0x0220000D says: the table, the record's number and the kind byte.
struct WriteAck {
    std::string Name;
    int32_t Number = 0;
    uint8_t Kind = 0;
};

// The String[8] table name at the start of a message; false when the
// message is too short for it or its length byte is above 8.
bool TableNameOf(std::string_view payload, std::string& name);

// Each returns false (logged through the table's OnLog) when the message
// is refused as a whole; the head is filled as far as it was read.
bool FeedWholeTable(TGFBaseC& t, std::string_view body, TableHead* head = nullptr);
bool FeedRecords(TGFBaseC& t, std::string_view payload, TableHead* head = nullptr);
bool FeedRecordChanged(TGFBaseC& t, std::string_view payload);
bool FeedRecordRemoved(TGFBaseC& t, std::string_view payload, int32_t* nabs = nullptr);
bool FeedRecordWritten(TGFBaseC& t, std::string_view payload, WriteAck* ack = nullptr);

// The table bodies of 0x02200026 (int32 count, then per table an 18-byte
// message header and a body of its payload length).  A body whose header
// is bad or runs past the payload ends the list; the bodies before stay.
std::vector<std::string_view> SplitTables(std::string_view payload, const Log& log = {});
// The names of 0x02200045, one per line (empty lines skipped).
std::vector<std::string> TableListNames(std::string_view payload);

}  // namespace tables::client_feed

namespace tables {

class ClientTableSet {
public:
    using Send = std::function<void(TGFBaseC& table, int32_t command, const void* data, int32_t size)>;

    // send: the OnNetDataSend of every table created.
    explicit ClientTableSet(Send send, client_feed::Log log = {});
    ~ClientTableSet();
    ClientTableSet(const ClientTableSet&) = delete;
    ClientTableSet& operator=(const ClientTableSet&) = delete;

    // The lock of every table of the set.
    TableLock& Lock() { return lock_; }

    // Drops the tables there are and creates one per listed name.
    void CreateFromList(std::string_view payload);
    // The table of that NameTable (first of that name), or none.  The
    // holder keeps it alive; read it under Lock().
    std::shared_ptr<TGFBaseC> Find(std::string_view nameTable) const;
    std::vector<std::shared_ptr<TGFBaseC>> All() const;
    // Connection lost: every table is cleared, then let go; a table that a
    // reader still holds is freed when the reader lets it go.
    void DropAll();
    // Applies one table message by its code to the table it names (each
    // table of 0x02200026); false when it names no table of the set or is
    // refused.
    bool Apply(uint32_t code, std::string_view payload);

private:
    Send send_;
    client_feed::Log log_;
    mutable TableLock lock_;
    std::vector<std::shared_ptr<TGFBaseC>> tables_;
};

}  // namespace tables
