/*
 * Applies the server's table messages to client tables. ClientTableSet::Apply finds the table by
 * the name at the start of the message and passes both to the matching Feed function; a bundle is
 * split and its bodies applied one after another. The Feed functions check the head before they
 * take the table's lock, so a message refused there leaves the table as it was. The tables of a
 * set share one lock and are held by shared pointers.
 */
#include "tables/client/client_feed.h"

#include <cstdio>
#include <mutex>

#include "platform/bytes.h"
#include "protocol/message.h"
#include "tables/table_image_format.h"

namespace tables::client_feed {

namespace {

constexpr size_t kWholeHeadSize = format::kTableImageHeadSize;
constexpr size_t kRecordsHeadSize = format::kColumnsAnswerHeadSize;

void Say(TGFBaseC& t, const std::string& text) {
    const std::string line = "Client table " + t.NameTable + ": " + text;
    if (t.OnLog) t.OnLog(line);
    else std::fprintf(stderr, "%s\n", line.c_str());
}

std::string Hex(uint32_t code) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", code);
    return b;
}

// Checks the head's counts against what the message can carry.
bool HeadFits(TGFBaseC& t, const TableHead& h, size_t bytes, size_t headSize) {
    const size_t after = bytes - headSize;
    // A message of 100 bytes may announce at most 100 records, and fewer if MaxCarried is lower,
    // which bounds what SetCount is asked for.
    if (h.RecordCount < 0 || static_cast<size_t>(h.RecordCount) > bytes ||
        h.RecordCount > TGFBaseC::MaxCarried()) {
        Say(t, "message of " + std::to_string(bytes) + " bytes announces " + std::to_string(h.RecordCount) +
                   " records; dropped");
        return false;
    }
    // Dividing the room by the descriptor size, instead of multiplying the announced count, keeps
    // a huge count from overflowing the test.
    if (h.ColumnCount < 0 || static_cast<size_t>(h.ColumnCount) > after / format::kFieldDescSize) {
        Say(t, "message of " + std::to_string(bytes) + " bytes announces " + std::to_string(h.ColumnCount) +
                   " columns; dropped");
        return false;
    }
    return true;
}

// The column blocks after the head; the position after the last one read.
size_t ReadColumns(TGFBaseC& t, std::string_view body, size_t pos, int32_t columns) {
    for (int32_t k = 0; k < columns; ++k) {
        Stru_FieldDesc d;
        if (pos > body.size() || !Stru_FieldDesc::FromBytes(body.substr(pos), d)) {
            Say(t, "column block " + std::to_string(k + 1) + " has no valid descriptor; the rest is skipped");
            // Columns already taken stay. Returning the end of the body makes a following
            // ReadTemplate find no bytes and leave the template fields alone.
            return body.size();
        }
        pos += format::kFieldDescSize;
        const int32_t index = t.AddField(d);
        t.ReceiveColumn(d, body, pos, index);
    }
    return pos;
}

// Name, description and the 16 fault entries of a template base.
void ReadTemplate(TGFBaseC& t, std::string_view body, size_t pos) {
    // Everything is read into locals and ok() is asked once at the end, so a block cut off in the
    // middle never replaces part of the table's name, description or faults.
    platform::ByteReader r(body);
    r.seek(pos);
    std::string name = r.lengthString();
    std::string desc = r.lengthString();
    std::array<stru_neispsh, kTemplateFaultCount> faults;
    for (auto& f : faults) {
        f.go = r.u8() != 0;
        f.nn = r.shortString(format::kSlotCodeMax);
        f.ni = r.shortString(format::kSlotCodeMax);
        f.namen = r.lengthString();
    }
    if (!r.ok()) {
        Say(t, "template block runs past the end of the table; not taken");
        return;
    }
    t.BaseName = std::move(name);
    t.BaseDesc = std::move(desc);
    t.Faults = std::move(faults);
}

bool ReadHead(std::string_view payload, size_t headSize, TableHead& h) {
    if (payload.size() < headSize || !TableNameOf(payload, h.Name)) return false;
    // One reader serves both heads only because the two counts stand at the same offsets in each;
    // Kind, IType and Flag exist in the longer head and stay 0 for a records message.
    static_assert(format::kTableImageCount == format::kColumnsAnswerCount &&
                  format::kTableImageFields == format::kColumnsAnswerColumns);
    platform::ByteReader r(payload);
    r.seek(format::kTableImageCount);
    h.RecordCount = r.i32();
    h.ColumnCount = r.i32();
    if (headSize == kWholeHeadSize) {
        h.Kind = r.i32();
        h.IType = r.i32();
        h.Flag = r.u8();
    }
    return r.ok();
}

// The head of a whole table or records message, read and checked.
bool TakeHead(TGFBaseC& t, std::string_view payload, size_t headSize, TableHead& h, TableHead* out) {
    const bool read = ReadHead(payload, headSize, h);
    // Copied out before the checks decide, so the caller can see the name and counts of a message
    // that HeadFits refuses.
    if (out) *out = h;
    if (!read) {
        Say(t, "table message shorter than its head; dropped");
        return false;
    }
    return HeadFits(t, h, payload.size(), headSize);
}

}  // namespace

bool TableNameOf(std::string_view payload, std::string& name) {
    platform::ByteReader r(payload);
    name = r.shortString(format::kTableNameMax);
    return r.ok();
}

bool FeedWholeTable(TGFBaseC& t, std::string_view body, TableHead* out) {
    TableHead h;
    if (!TakeHead(t, body, kWholeHeadSize, h, out)) return false;
    std::lock_guard<TableLock> g(t.Lock());
    // Old content goes only now that the head has been accepted. SetCount comes ahead of the
    // columns, whose calls are passed no record count.
    t.ClearData();
    t.SetCount(h.RecordCount);
    const size_t end = ReadColumns(t, body, kWholeHeadSize, h.ColumnCount);
    t.RebuildIndex();
    t.BaseType = h.Kind;
    t.IType = h.IType;
    if (h.Kind == format::kTemplateBaseType) ReadTemplate(t, body, end);
    // A body with Flag 0 fills the table without raising the refresh flag or setting Complete.
    if (h.Flag != 0) {
        t.Complete = 1;
        t.SetFlagRefresh(true);
    }
    return true;
}

bool FeedRecords(TGFBaseC& t, std::string_view payload, TableHead* out) {
    TableHead h;
    if (!TakeHead(t, payload, kRecordsHeadSize, h, out)) return false;
    std::lock_guard<TableLock> g(t.Lock());
    // Unlike FeedWholeTable there is no ClearData here, and Complete is not set; the refresh flag
    // goes up every time.
    t.SetCount(h.RecordCount);
    ReadColumns(t, payload, kRecordsHeadSize, h.ColumnCount);
    t.RebuildIndex();
    t.SetFlagRefresh(true);
    return true;
}

bool FeedRecordChanged(TGFBaseC& t, std::string_view payload) {
    platform::ByteReader r(payload);
    r.seek(format::kImageRecordIndex);
    const int32_t slot = r.i32();
    if (!r.ok() || payload.size() < format::kImageHeadSize) {
        Say(t, "record image shorter than its head; dropped");
        return false;
    }
    std::lock_guard<TableLock> g(t.Lock());
    t.ReceiveRecord(slot, payload);
    t.RebuildIndex();
    t.SetFlagRefresh(true);
    return true;
}

bool FeedRecordRemoved(TGFBaseC& t, std::string_view payload, int32_t* nabs) {
    platform::ByteReader r(payload);
    r.seek(format::kTableNameBytes);
    const int32_t n = r.i32();
    if (!r.ok()) {
        Say(t, "removal notice shorter than 13 bytes; dropped");
        return false;
    }
    if (nabs) *nabs = n;
    std::lock_guard<TableLock> g(t.Lock());
    t.DeleteRecord(n);
    t.RebuildIndex();
    t.SetFlagRefresh(true);
    return true;
}

bool FeedRecordWritten(TGFBaseC& t, std::string_view payload, WriteAck* ack) {
    WriteAck a;
    platform::ByteReader r(payload);
    a.Name = r.shortString(format::kTableNameMax);
    a.Number = r.i32();
    a.Kind = r.u8();
    if (!r.ok()) {
        Say(t, "write answer shorter than 14 bytes; dropped");
        return false;
    }
    if (ack) *ack = a;
    std::lock_guard<TableLock> g(t.Lock());
    // The number is stored before EndEdit so that it is already in place when the edit closes. The
    // kind byte is not applied to the table, only reported through ack.
    t.PostedNumber = a.Number;
    t.EndEdit();
    return true;
}

// The returned views point into payload, so its buffer must outlive them.
std::vector<std::string_view> SplitTables(std::string_view payload, const Log& log) {
    std::vector<std::string_view> bodies;
    platform::ByteReader r(payload);
    const int32_t count = r.i32();
    // Each table needs at least its 18-byte header: a payload of 40 bytes leaves 36 after the
    // count, so a count of 3 is refused and 2 is the most.
    if (!r.ok() || count < 0 || static_cast<size_t>(count) > r.remaining() / protocol::kMessageHeaderSize) {
        if (log) log("table bundle of " + std::to_string(payload.size()) + " bytes with a bad count; dropped");
        return bodies;
    }
    size_t pos = r.pos();
    for (int32_t k = 0; k < count; ++k) {
        auto h = protocol::MessageHeader::Decode(payload.substr(pos));
        // The header size is taken off only if a header was decoded, so a tail too short for one
        // cannot wrap the unsigned result.
        const size_t left = payload.size() - pos - (h ? protocol::kMessageHeaderSize : 0);
        if (!h || h->PayloadLength < 0 || static_cast<size_t>(h->PayloadLength) > left) {
            if (log) log("table " + std::to_string(k + 1) + " of a bundle runs past it; the rest is dropped");
            break;
        }
        pos += protocol::kMessageHeaderSize;
        bodies.push_back(payload.substr(pos, static_cast<size_t>(h->PayloadLength)));
        pos += static_cast<size_t>(h->PayloadLength);
    }
    return bodies;
}

std::vector<std::string> TableListNames(std::string_view payload) {
    std::vector<std::string> names;
    size_t at = 0;
    // For A, CR, LF, B the first pass takes A and moves to the LF, the second finds an empty piece
    // there and skips it, and the third takes B.
    while (at <= payload.size()) {
        size_t end = payload.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = payload.size();
        if (end > at) names.emplace_back(payload.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

}  // namespace tables::client_feed

namespace tables {

ClientTableSet::ClientTableSet(Send send, client_feed::Log log) : send_(std::move(send)), log_(std::move(log)) {}

ClientTableSet::~ClientTableSet() { DropAll(); }

void ClientTableSet::CreateFromList(std::string_view payload) {
    std::vector<std::string> names = client_feed::TableListNames(payload);
    DropAll();
    std::lock_guard<TableLock> g(lock_);
    for (size_t i = 0; i < names.size(); ++i) {
        auto t = std::make_shared<TGFBaseC>(lock_);
        t->Name = "b" + std::to_string(i);
        t->NameTable = names[i];
        t->OnLog = log_;
        // The handler captures this set, which is why DropAll must take it off again before
        // letting a table go.
        if (send_)
            t->OnNetDataSend = [this](TGFBaseC& tb, int32_t c, const void* d, int32_t n) { send_(tb, c, d, n); };
        t->OnRefresh = [](TGFBaseC&) {};
        tables_.push_back(std::move(t));
    }
}

std::shared_ptr<TGFBaseC> ClientTableSet::Find(std::string_view nameTable) const {
    std::lock_guard<TableLock> g(lock_);
    for (const auto& t : tables_)
        if (t->NameTable == nameTable) return t;
    return nullptr;
}

std::vector<std::shared_ptr<TGFBaseC>> ClientTableSet::All() const {
    std::lock_guard<TableLock> g(lock_);
    return tables_;
}

void ClientTableSet::DropAll() {
    std::lock_guard<TableLock> g(lock_);
    for (auto& t : tables_) {
        // A reader may still hold one of these tables, so it is emptied and marked incomplete
        // rather than just released.
        t->ClearData();
        t->Complete = 0;
        t->OnNetDataSend = nullptr;  // a table still held sends nothing more
    }
    tables_.clear();
}

bool ClientTableSet::Apply(uint32_t code, std::string_view payload) {
    using namespace client_feed;
    if (code == kMsgTables) {
        bool all = true;
        // Apply stands left of && so that one refused table does not keep the later ones from
        // being applied.
        for (std::string_view body : SplitTables(payload, log_)) all = Apply(kMsgWholeTable, body) && all;
        return all;
    }
    std::string name;
    if (!TableNameOf(payload, name)) {
        if (log_) log_("table message " + client_feed::Hex(code) + " without a table name; dropped");
        return false;
    }
    // The pointer keeps the table alive for the feed below, since Find has released the lock by
    // the time it returns.
    std::shared_ptr<TGFBaseC> t = Find(name);
    if (!t) return false;
    switch (code) {
    case kMsgWholeTable: return FeedWholeTable(*t, payload);
    case kMsgRecords: return FeedRecords(*t, payload);
    case kMsgRecordChanged: return FeedRecordChanged(*t, payload);
    case kMsgRecordRemoved: return FeedRecordRemoved(*t, payload);
    case kMsgRecordWritten: return FeedRecordWritten(*t, payload);
    default: return false;
    }
}

}  // namespace tables
