/*
 * Keeps the list of links in memory in step with the records of the card container and serves the
 * rows of the links grid. LoadLinks and AddNewLink both end in AddLink, which makes the record
 * and, for an outgoing link, starts its thread; an incoming link is just a record for the link
 * port to match. Threads and connections refer to links by index, so a deleted link is marked and
 * stays in the list, while LinkRows maps the visible rows to indexes. The container and the list
 * have separate locks, and no method here holds both at once.
 */
#include "server/links.h"

#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "platform/ini.h"
#include "server/threads/soob_thread.h"
#include "tables/field_types.h"

namespace server {

namespace {

using namespace remote_params;

constexpr uint8_t kBooleanType = FieldTypeCode(FieldType::Boolean);
constexpr uint8_t kByteType = FieldTypeCode(FieldType::Byte);
constexpr uint8_t kIntegerType = FieldTypeCode(FieldType::Integer);
constexpr uint8_t kVarStringType = FieldTypeCode(FieldType::VarString);
constexpr uint32_t kCodeLinkHello = 1;  // makes the link thread connect at once
// Times count in days, so two minutes are 2 / 1440, about 0.00139.
constexpr double kTwoMinutes = 2.0 / (24 * 60);
// The lowest byte is red and the second is green, so 0x8000 is a half-strength green.
constexpr uint32_t kColorRed = 255;
constexpr uint32_t kColorGreen = 0x8000;
constexpr uint32_t kColorBlack = 0;

// Falls back to def when the text is no number, so a mistyped port or key box does not stop the
// dialog's values from being taken.
int32_t NumberOr(std::string_view text, int32_t def) {
    int32_t v = 0;
    return platform::ParseIniInteger(text, v) ? v : def;
}

}  // namespace

// Adds the group in memory without saving; the caller holds CardContainerLock and calls SaveLocked
// itself.
int32_t AddRemoteGroup(TGFDataS& data) {
    int32_t g = data.AddGroup(card::kGroupRemote);
    data.AddParam(g, kIn, kBooleanType, 1);
    data.AddParam(g, kType, kByteType, 1);
    data.AddParam(g, kIp, kVarStringType, 0);
    data.AddParam(g, kPort, kIntegerType, 4);
    data.AddParam(g, kPred, kVarStringType, 0);
    data.AddParam(g, kSernum, kIntegerType, 4);
    return g;
}

// Looks the parameters up by name, so their order in the group does not matter. The caller holds
// CardContainerLock, and rec must be an existing record.
RemoteRecord ReadRemoteRecord(TGFDataS& data, int32_t g, int32_t rec) {
    RemoteRecord r;
    r.In = data.GetBoolean(g, data.ParamIndex(g, kIn), rec);
    r.Type = data.GetByte(g, data.ParamIndex(g, kType), rec);
    r.Ip = data.GetString(g, data.ParamIndex(g, kIp), rec);
    r.Port = data.GetInteger(g, data.ParamIndex(g, kPort), rec);
    r.Pred = data.GetString(g, data.ParamIndex(g, kPred), rec);
    r.Sernum = data.GetInteger(g, data.ParamIndex(g, kSernum), rec);
    return r;
}

ServerLinks::ServerLinks(CoreServices& core, CardContainer& card, LogFn log)
    : core_(core), card_(card), log_(std::move(log)) {}

// All threads are asked to stop before the first one is freed, so they can wind down side by side.
ServerLinks::~ServerLinks() {
    RequestStopThreads();
    FreeThreads();
}

// Returns -1 without a counter store, but -1 can also be a stored value; HasStoredNumber tells the
// two apart. Every kind other than fire uses the police numbers.
int64_t ServerLinks::StoredNumber(uint8_t kind, int32_t key) {
    if (!soob_) return -1;
    return kind == kLinkFire ? soob_->GetMesAbsNumber(key) : soob_->GetMvdAbsNumber(key);
}

bool ServerLinks::HasStoredNumber(uint8_t kind, int32_t key) {
    return soob_ && soob_->HasAbsNumber(kind == kLinkFire ? archive::AbsKind::Mes : archive::AbsKind::Mvd, key);
}

bool ServerLinks::StoreNumber(uint8_t kind, int32_t key, int64_t value) {
    if (!soob_) return false;
    return kind == kLinkFire ? soob_->SetMesAbsNumber(key, value)
                             : soob_->SetMvdAbsNumber(key, value);
}

// Copies the records out and releases the container lock before adding links, because AddLink may
// lock it again in PeerPushCount and a std::mutex cannot be locked twice by one thread.
void ServerLinks::LoadLinks() {
    std::vector<RemoteRecord> records;
    {
        std::lock_guard<std::mutex> g(card_.CardContainerLock);
        TGFDataS& data = card_.Data;
        int32_t group = data.GroupIndex(card::kGroupRemote);
        if (group < 0) {
            AddRemoteGroup(data);
            card_.SaveLocked();
        } else {
            for (int32_t r = 0; r < data.RecordCount(group); ++r)
                records.push_back(ReadRemoteRecord(data, group, r));
        }
    }
    for (const RemoteRecord& r : records) AddLink(r);
    RebuildLinksGrid();
}

// Returns the push count kept for a peer, entering the peer with 0 if it is not there yet. It
// takes CardContainerLock itself, so callers must not hold it.
int32_t ServerLinks::PeerPushCount(int32_t key) {
    std::lock_guard<std::mutex> g(card_.CardContainerLock);
    TGFDataS& data = card_.Data;
    int32_t group = data.GroupIndex(card::kGroupServers);
    if (group < 0) {
        group = data.AddGroup(card::kGroupServers);
        data.AddParam(group, kNumber, kIntegerType, 4);
        data.AddParam(group, kNumI, kIntegerType, 4);
    }
    const int32_t pNumber = data.ParamIndex(group, kNumber);
    const int32_t pNumI = data.ParamIndex(group, kNumI);
    for (int32_t r = 0; r < data.RecordCount(group); ++r)
        if (data.GetInteger(group, pNumber, r) == key) return data.GetInteger(group, pNumI, r);
    int32_t rec = -1;
    // Record -1 means a new one at the end. The next line works out its position, which is 3 once
    // there are four records, so that the second field lands in the same record.
    data.SetInteger(group, pNumber, rec, key);
    rec = data.RecordCount(group) - 1;
    data.SetInteger(group, pNumI, rec, 0);
    card_.SaveLocked();
    return 0;
}

// Returns the link's index in the list, or -1 if it was refused. An own key is refused because the
// number store keeps this server's counter under that same key, and the link would read it as the
// peer's confirmed number.
int32_t ServerLinks::AddLink(const RemoteRecord& record) {
    if (record.Sernum == ownNumber_) {
        Log("Link refused: its key " + std::to_string(record.Sernum) +
            " is this server's own number - " + record.Ip);
        return -1;
    }
    const uint8_t storeKind = record.Type == kLinkFire ? kLinkFire : kLinkPolice;
    // The peer's acknowledged number P and this server's own counter Q.  An
    // absent own key counts as 0, as the counter store itself enters it.
    int64_t peerNumber = StoredNumber(storeKind, record.Sernum);
    int64_t ownCounter = StoredNumber(storeKind, ownNumber_);
    if (ownCounter < 0) ownCounter = 0;

    stru_GlobalClient link;
    link.Incoming = record.In;
    link.PeerIp = record.Ip.substr(0, kPeerIpLength);
    // For instance, 70000 cast to 16 bits would become port 4464.
    if (record.Port >= 1 && record.Port <= 65535) {
        link.Port = static_cast<uint16_t>(record.Port);
    } else {
        // A port outside the TCP range would wrap to another port; the link
        // keeps port 0, on which its thread never connects.
        link.Port = 0;
        core_.WriteLog("Link port out of range (" + std::to_string(record.Port) + ") - " + record.Ip);
    }
    link.Key = record.Sernum;
    // The starting transport state: for an incoming link, the link port loads these values before
    // it receives the first message.
    link.Compressed = true;
    link.AnnouncedBlockSize = 900;
    link.EnterpriseName = record.Pred;
    link.LinkKind = record.Type;

    // An incoming link is complete at this point: it waits to be connected to, so it gets no
    // thread and no push count, and nothing is written to the number store.
    if (link.Incoming) {
        link.AckedMesNumber = -1;
        link.AckedMvdNumber = -1;
        std::lock_guard<std::mutex> g(list_.LinkListLock);
        list_.Links.push_back(std::move(link));
        return static_cast<int32_t>(list_.Links.size() - 1);
    }

    link.AckedPushCount = PeerPushCount(link.Key);
    // Only a peer the store has no number for starts below the own counter;
    // a stored -1 (a peer that has confirmed nothing yet) is kept, or every
    // restart would skip what it has not received.
    if (peerNumber == -1 && !HasStoredNumber(storeKind, record.Sernum)) {
        // With an own counter of 500 the peer starts at 499. The value is stored at once, so the
        // next load finds an entry and keeps it, even when the counter was 0 and the entry is -1.
        peerNumber = ownCounter - 1;
        StoreNumber(storeKind, link.Key, peerNumber);
    }
    if (record.Type == kLinkFire) link.AckedMesNumber = peerNumber;
    else link.AckedMvdNumber = peerNumber;
    link.AckedCounter = 0;

    int32_t index;
    {
        std::lock_guard<std::mutex> g(list_.LinkListLock);
        // The record is copied, not moved as above, because its address and port are still read
        // for the thread below.
        list_.Links.push_back(link);
        index = static_cast<int32_t>(list_.Links.size() - 1);
    }
    auto thread = std::make_shared<gcl>(core_, &list_, soob_);
    thread->SetLinkIndex(index);
    thread->SetHost(link.PeerIp);
    thread->SetPort(link.Port);
    // The hello is queued before Resume, so the thread finds it when it first runs. The length 1
    // is given explicitly because a view made from the literal alone would end at the zero byte
    // and be empty.
    thread->QueueMessage(kCodeLinkHello, std::string_view("\0", 1));
    thread->Resume();
    {
        std::lock_guard<std::mutex> g(list_.LinkListLock);
        // The record is reached by index again, since another link appended in the meantime may
        // have moved the list's storage.
        list_.Links[static_cast<size_t>(index)].Thread = thread;
    }
    return index;
}

// Stores the dialog's values as a new record and starts the link from it. Returns the link's
// index, or -1 if it was refused.
int32_t ServerLinks::AddNewLink(const LinkDialogValues& v) {
    RemoteRecord r;
    r.Pred = v.Name;
    r.Ip = v.Ip;
    r.Port = NumberOr(v.Port, kDefaultLinkPort);
    r.Sernum = NumberOr(v.Key, 0);
    // The dialog counts its kinds from 0 and the record from 1, so the first choice is stored as 1
    // and the second as 2.
    r.Type = static_cast<uint8_t>(v.TypeIndex + 1);
    r.In = v.Incoming;
    // AddLink makes the same check, but only after the record would have been saved; testing here
    // keeps a refused link out of the container.
    if (r.Sernum == ownNumber_) {
        Log("Link refused: its key " + std::to_string(r.Sernum) +
            " is this server's own number - " + r.Ip);
        return -1;
    }
    RemoteRecord stored;
    {
        std::lock_guard<std::mutex> g(card_.CardContainerLock);
        TGFDataS& data = card_.Data;
        int32_t group = data.GroupIndex(card::kGroupRemote);
        if (group < 0) group = AddRemoteGroup(data);
        int32_t rec = -1;
        data.SetString(group, data.ParamIndex(group, kPred), rec, r.Pred);
        rec = data.RecordCount(group) - 1;
        data.SetString(group, data.ParamIndex(group, kIp), rec, r.Ip);
        data.SetInteger(group, data.ParamIndex(group, kPort), rec, r.Port);
        data.SetInteger(group, data.ParamIndex(group, kSernum), rec, r.Sernum);
        data.SetByte(group, data.ParamIndex(group, kType), rec, r.Type);
        data.SetBoolean(group, data.ParamIndex(group, kIn), rec, r.In);
        // Saved once after all six fields are set, so no half-filled record is written out.
        card_.SaveLocked();
        // The link is built from what the container gives back, just as LoadLinks will build it
        // after a restart.
        stored = ReadRemoteRecord(data, group, rec);
    }
    int32_t index = AddLink(stored);
    RebuildLinksGrid();
    return index;
}

// Must run after a link is added or deleted, or rows point to the wrong links. With four links of
// which index 1 is deleted, LinkRows holds 0, 2, 3, so grid row 2 is link 2.
void ServerLinks::RebuildLinksGrid() {
    std::lock_guard<std::mutex> g(list_.LinkListLock);
    list_.LinkRows.clear();
    for (size_t i = 0; i < list_.Links.size(); ++i)
        if (list_.Links[i].LinkKind != kLinkDeleted) list_.LinkRows.push_back(static_cast<int32_t>(i));
}

int32_t ServerLinks::LinkRowCount() {
    std::lock_guard<std::mutex> g(list_.LinkListLock);
    return static_cast<int32_t>(list_.LinkRows.size());
}

// Counts the heading row and keeps at least one row below it: no links and one link both give 2,
// five links give 6.
int32_t ServerLinks::GridRowCount() {
    int32_t rows = LinkRowCount() + 1;
    return rows < 2 ? 2 : rows;
}

// Grid rows count from 1 because row 0 is the heading; a heading, blank or outside row gives -1.
int32_t ServerLinks::LinkAtRow(int32_t row) {
    std::lock_guard<std::mutex> g(list_.LinkListLock);
    if (row < 1 || static_cast<size_t>(row) > list_.LinkRows.size()) return -1;
    return list_.LinkRows[static_cast<size_t>(row - 1)];
}

// Takes the link out of use in the list first, then removes its record from the container. True
// means the row named a link, even if no stored record had its key.
bool ServerLinks::DeleteLinkAtRow(int32_t row) {
    int32_t key = 0;
    std::shared_ptr<gcl> thread;
    {
        std::lock_guard<std::mutex> g(list_.LinkListLock);
        if (row < 1 || static_cast<size_t>(row) > list_.LinkRows.size()) return false;
        stru_GlobalClient& link = list_.Links[static_cast<size_t>(list_.LinkRows[static_cast<size_t>(row - 1)])];
        key = link.Key;
        // This mark alone makes the link port refuse the peer's new connections and the grid leave
        // the link out.
        link.LinkKind = kLinkDeleted;
        if (!link.Incoming) thread = link.Thread;
    }
    // The thread is freed at shutdown; here it is only told to stop.
    if (thread) thread->RequestStop();
    RebuildLinksGrid();
    std::lock_guard<std::mutex> g(card_.CardContainerLock);
    TGFDataS& data = card_.Data;
    int32_t group = data.GroupIndex(card::kGroupRemote);
    if (group < 0) return true;
    const int32_t pSernum = data.ParamIndex(group, kSernum);
    for (int32_t r = 0; r < data.RecordCount(group); ++r) {
        if (data.GetInteger(group, pSernum, r) == key) {
            // DeleteRecord is given the value of the record's parameter 0, not its position r. The
            // loop ends after one deletion, so the positions that shift afterwards are not used.
            data.DeleteRecord(card::kGroupRemote, data.GetInteger(group, 0, r));
            card_.SaveLocked();
            break;
        }
    }
    return true;
}

// Sets a flag in the record and sends nothing itself. It does not look at the direction;
// ResendEnabledAtRow answers that question, with false for incoming links.
bool ServerLinks::ResendAllAtRow(int32_t row) {
    std::lock_guard<std::mutex> g(list_.LinkListLock);
    if (row < 1 || static_cast<size_t>(row) > list_.LinkRows.size()) return false;
    list_.Links[static_cast<size_t>(list_.LinkRows[static_cast<size_t>(row - 1)])].ResendAll = true;
    return true;
}

bool ServerLinks::ResendEnabledAtRow(int32_t row) {
    std::lock_guard<std::mutex> g(list_.LinkListLock);
    if (row < 1 || static_cast<size_t>(row) > list_.LinkRows.size()) return false;
    return !list_.Links[static_cast<size_t>(list_.LinkRows[static_cast<size_t>(row - 1)])].Incoming;
}

// Gives the text and colour of one cell. A row without a link or an unknown column gives an empty
// cell, which covers the blank row of an empty grid.
ServerLinks::CellText ServerLinks::LinkCell(int32_t column, int32_t row, double now) {
    CellText cell;
    std::lock_guard<std::mutex> g(list_.LinkListLock);
    if (row < 1 || static_cast<size_t>(row) > list_.LinkRows.size()) return cell;
    const stru_GlobalClient& link = list_.Links[static_cast<size_t>(list_.LinkRows[static_cast<size_t>(row - 1)])];
    switch (column) {
        case 0: cell.text = std::to_string(row); break;
        case 1: cell.text = platform::W(link.Incoming ? "Вход." : "Исх."); break;
        case 2: cell.text = link.EnterpriseName; break;
        case 3:
            if (link.LinkKind == kLinkFire) cell.text = platform::W("МЧС");
            else if (link.LinkKind == kLinkPolice) cell.text = platform::W("МВД");
            else if (link.LinkKind == kLinkGps) cell.text = "GPS";
            break;
        case 4: cell.text = link.PeerIp; break;
        case 5:
            cell.text = link.LastConnect == 0 ? platform::W("Нет связи")
                                              : platform::FormatDateTime(link.LastConnect);
            // Age is tested before the connection state, so a connected link that has been silent
            // for over two minutes is red too: with 12:00:00 as the last activity, it turns red
            // after 12:02:00. A link that was never connected has time 0 and is red as well.
            if (now > link.LastConnect + kTwoMinutes) cell.color = kColorRed;
            else if (link.Connected) cell.color = kColorGreen;
            else cell.color = kColorBlack;
            break;
        default: break;
    }
    return cell;
}

// The pointers are copied out under the lock and the calls made after it, because the link threads
// work on the same list and may need the lock themselves.
void ServerLinks::RequestStopThreads() {
    std::vector<std::shared_ptr<gcl>> threads;
    {
        std::lock_guard<std::mutex> g(list_.LinkListLock);
        for (auto& link : list_.Links)
            if (link.Thread) threads.push_back(link.Thread);
    }
    for (auto& t : threads) t->RequestStop();
}

// Moves the pointers out of the records, so a second call finds nothing to free. StopThread runs
// without the lock, or a thread that needs the list to finish could not end.
void ServerLinks::FreeThreads() {
    std::vector<std::shared_ptr<gcl>> threads;
    {
        std::lock_guard<std::mutex> g(list_.LinkListLock);
        for (auto& link : list_.Links)
            if (link.Thread) threads.push_back(std::move(link.Thread));
    }
    for (auto& t : threads) t->StopThread();
}

}  // namespace server
