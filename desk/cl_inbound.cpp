// The dispatcher of `cl`: every received message by its code, and the
// sub-messages of a batch (0x02000000) and a poll reply (0x0220003F).
#include <cstdio>
#include <mutex>

#include "desk/cl.h"
#include "desk/desk_main.h"
#include "platform/bytes.h"
#include "platform/datetime.h"
#include "platform/paths.h"
#include "tables/default_texts.h"
#include "tables/record_container.h"

namespace desk {

namespace {

// The poll reply opens with the server's time as an 8-byte float, and its sub-message count byte,
// if there is one, sits right after it at position 8.
constexpr size_t kPollTimeSize = 8;
constexpr char kMapFile[] = "temp.gif";
constexpr size_t kAgencyFixedSize = 1 + 4 + 8;  // connected, key, last connection

std::string Hex(uint32_t c) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", c);
    return b;
}

// A line of the texts file counts when it starts "res", digits, "=".
bool TextLine(std::string_view line, int& number, std::string_view& value) {
    // Shorter lines are fine here, since substr clamps at the end. `number` and `value` are
    // written only on success, and `value` is a view into the caller's line, so it must be copied
    // before that line changes.
    if (line.substr(0, 3) != "res") return false;
    size_t p = 3;
    int64_t n = 0;
    while (p < line.size() && line[p] >= '0' && line[p] <= '9') {
        // Once n reaches 100000 further digits are skipped but not added, so n stays at or below
        // 999999 and a long run of digits cannot overflow the int.
        if (n < 100000) n = n * 10 + (line[p] - '0');
        ++p;
    }
    // p still at 3 means "res" had no digits. "res12=Door" passes with number 12 and value "Door",
    // while "res=Door" and "res12 =Door" are refused.
    if (p == 3 || p >= line.size() || line[p] != '=') return false;
    number = static_cast<int>(n);
    value = line.substr(p + 1);
    return true;
}

}  // namespace

void ReadInterfaceTexts(std::string_view payload, std::array<std::string, kTextCount>& texts) {
    // Every text starts from its default, so one that the payload does not name falls back to the
    // default instead of keeping the wording of an earlier load.
    for (int n = 0; n < kTextCount; ++n) texts[n] = DefaultTexts::Default(n);
    std::string line;
    for (char c : payload) {
        // A line is evaluated at its '\r' and '\n' is dropped wherever it stands, so CR LF endings
        // leave no stray byte at the start of the next line.
        if (c == '\n') continue;
        if (c != '\r') {
            // Bytes after the 255th are dropped and the line is still used, cut short.
            if (line.size() < 255) line.push_back(c);
            continue;
        }
        int number = 0;
        std::string_view value;
        // The range check keeps a number from the payload from indexing outside the array. When a
        // number occurs twice, the later line wins.
        if (TextLine(line, number, value) && number >= 0 && number < kTextCount) texts[number] = std::string(value);
        line.clear();
    }
}

void cl::Dispatch(const protocol::MessageHeader& h, std::string_view payload) {
    switch (h.MsgCode) {
    case code::kAnswer512: OnAnswer512(payload); break;
    case code::kRecordPosted: OnRecordPosted(payload); break;
    case code::kAgencies: OnAgencies(payload); break;
    case code::kRecordChanged: OnRecordChanged(payload); break;
    case code::kSubscribed: OnTableSubscribed(payload); break;
    case code::kWholeTables: OnWholeTables(payload); break;
    case code::kTexts: OnTexts(payload); break;
    case code::kLoadJobName: break;  // names a job of a kind the desk does not make
    case code::kAccessGranted: OnAccessGranted(payload); break;
    case code::kAccessDenied:
    case code::kAccessInactive: OnAccessDenied(); break;
    case code::kBatch:
        if (!payload.empty()) HandleSubMessages(payload, 0, false);
        break;
    case code::kPoll: OnPollReply(payload); break;
    case code::kTableColumns: OnTableColumns(payload); break;
    case code::kWholeTable: OnWholeTable(payload); break;
    case code::kTableList: OnTableList(payload); break;
    case code::kServerGoodbye: OnServerGoodbye(); break;
    case code::kServerClose: OnServerClose(h); break;
    case code::kDataMessage: OnDataMessage(payload); break;
    default: break;  // not a code of the desk (0x02200066 answers 0x0220008A)
    }
}

// N (the byte at pos) sub-messages, each advanced by its own header's
// length whatever its handler reads; a header or body past the container
// ends it.
void cl::HandleSubMessages(std::string_view container, size_t pos, bool inPoll) {
    if (pos >= container.size()) {
        Log("container of " + std::to_string(container.size()) + " bytes without its count; dropped");
        return;
    }
    // The count is read as unsigned, so a container can announce 0 to 255 sub-messages.
    const int n = static_cast<uint8_t>(container[pos++]);
    for (int k = 0; k < n; ++k) {
        auto h = protocol::MessageHeader::Decode(container.substr(pos));
        // The header size is subtracted only when a header was decoded; otherwise fewer bytes than
        // a header may remain and the unsigned difference would wrap.
        const size_t left = container.size() - pos - (h ? protocol::kMessageHeaderSize : 0);
        // The negative length must be refused before the cast, which would turn it into a huge
        // size. Sub-messages already handled stay applied when a later one fails here.
        if (!h || h->PayloadLength < 0 || static_cast<size_t>(h->PayloadLength) > left) {
            Log("sub-message " + std::to_string(k + 1) + " of " + std::to_string(n) +
                " runs past its container; the rest is dropped");
            return;
        }
        std::string_view body = container.substr(pos + protocol::kMessageHeaderSize,
                                                 static_cast<size_t>(h->PayloadLength));
        pos += protocol::kMessageHeaderSize + body.size();
        switch (h->MsgCode) {
        case code::kJournalIncrement:
            // ApplyJournalIncrement changes the journal on the main thread. The lambda holds a
            // view, not a copy, so it has to run while the received message still exists.
            if (inPoll) Sync([this, body] { main_.ApplyJournalIncrement(body); });
            break;
        case code::kRecordRemoved: OnRecordRemoved(body); break;
        case code::kRecordChanged: OnRecordChanged(body); break;
        case code::kRecordPosted: OnRecordPosted(body); break;
        case code::kTableColumns: OnTableColumns(body); break;
        case code::kWholeTable: OnWholeTable(body); break;
        case code::kWord4: break;
        case code::kDataMessage:
            if (inPoll) OnDataMessage(body);
            break;
        case code::kAnswer512: OnAnswer512(body); break;
        default: Log("sub-message " + Hex(h->MsgCode) + " skipped"); break;
        }
    }
}

void cl::OnAnswer512(std::string_view payload) {
    if (payload.size() < kAnswer512Size) {
        Log("answer " + Hex(code::kAnswer512) + " of " + std::to_string(payload.size()) + " bytes; dropped");
        return;
    }
    std::lock_guard<tables::TableLock> g(main_.TableLock());
    // Bytes after the first 512 are ignored. Answer and flag change under one lock, so a reader
    // holding it never sees the flag with a half-replaced answer.
    main_.Answer512.assign(payload.substr(0, kAnswer512Size));
    main_.Answer512Waiting = true;
}

void cl::OnTexts(std::string_view payload) {
    {
        std::lock_guard<tables::TableLock> g(main_.TableLock());
        // An empty answer keeps the present texts but still counts as loaded.
        if (!payload.empty()) ReadInterfaceTexts(payload, main_.Texts);
        main_.TextsLoaded = true;
    }
}

void cl::OnPollReply(std::string_view payload) {
    if (payload.empty()) return;
    platform::ByteReader r(payload);
    const double serverTime = r.f64();
    if (!r.ok()) {
        Log("poll reply of " + std::to_string(payload.size()) + " bytes; dropped");
        return;
    }
    {
        std::lock_guard<tables::TableLock> g(main_.TableLock());
        // The offset is desk time minus server time, in days: a desk at 45000.75 and a server at
        // 45000.50 give 0.25, so the desk is six hours ahead. The lock ends with this block
        // because the sub-messages below may hand over to the main thread.
        main_.ClockOffset = main_.Now() - serverTime;
    }
    if (payload.size() > kPollTimeSize) HandleSubMessages(payload, kPollTimeSize, true);
}

void cl::OnDataMessage(std::string_view bytes) {
    TGFDataS data;
    if (!data.LoadFromBytes(bytes)) {
        Log("data message of " + std::to_string(bytes.size()) + " bytes is no container; dropped");
        return;
    }
    const std::string command = data.GetString(0, 1, 0);
    // A missing group or parameter gives an empty string, so callers cannot tell it from an array
    // that is present but empty.
    auto arrayOf = [&](std::string_view param) {
        std::string out;
        if (data.GroupCount() > 1) {
            const int32_t p = data.ParamIndex(1, param);
            if (p >= 0) data.GetArrayByte(1, p, 0, out);
        }
        return out;
    };
    const std::string mapFile = main_.WorkDir + kMapFile;
    std::lock_guard<tables::TableLock> g(main_.TableLock());
    if (command == "Mes_PutGlobalClients") {
        main_.ServerList.assign(bytes);
        main_.ServerListWaiting = true;
    } else if (command == "Mes_PutMapNotFind") {
        // The waiting flag is raised here just as for a delivered map; the two outcomes differ in
        // the file, which is deleted here and written in the "Mes_PutMap" branch.
        platform::DeleteFileAt(mapFile);
        main_.MapWaiting = true;
    } else if (command == "Mes_PutDataPred") {
        main_.Card.LoadFromBytes(arrayOf("pred"));
        main_.CardWaiting = true;
    } else if (command == "Mes_PutMap") {
        const std::string map = arrayOf("map");
        // Deleting first keeps an earlier map from passing for the new one if the write fails.
        platform::DeleteFileAt(mapFile);
        platform::WriteFileAtomic(mapFile, map);
        main_.MapWaiting = true;
    } else if (command == "Mes_PutListMaps") {
        std::string packet;
        // The leading int32 tells the ring's reader which kind of packet follows. PutInboundRing
        // is called with TableLock held here and without it in OnAgencies, so it has to work both
        // ways.
        platform::ByteWriter(packet).i32(kInboundDataMessage).bytes(bytes);
        main_.PutInboundRing(1, packet);
    }
}

void cl::OnAgencies(std::string_view payload) {
    // Entries back to back: byte connected, int32 key, 8-byte time, short
    // string name; the list must end with a whole entry.
    platform::ByteReader r(payload);
    // This pass only checks the layout; the raw payload is forwarded unparsed. A three-letter name
    // makes an entry of 13 + 1 + 3 = 17 bytes, so 34 bytes hold two such entries and 30 are
    // refused. An empty list passes.
    while (r.ok() && !r.atEnd()) {
        r.skip(kAgencyFixedSize);
        r.lengthString();
    }
    if (!r.ok()) {
        Log("agency list of " + std::to_string(payload.size()) + " bytes ends inside an entry; dropped");
        return;
    }
    std::string packet;
    platform::ByteWriter(packet).i32(kInboundAgencies).bytes(payload);
    main_.PutInboundRing(1, packet);
}

void cl::OnAccessGranted(std::string_view payload) {
    if (payload.size() < kAccessBytes) {
        Log("access answer of " + std::to_string(payload.size()) + " bytes; dropped");
        return;
    }
    {
        std::lock_guard<tables::TableLock> g(main_.TableLock());
        main_.AccessBytes.assign(payload.substr(0, kAccessBytes));
    }
    // The hand-over comes after the lock's block has closed: waiting for the main thread with
    // TableLock held could deadlock if that thread wants the lock.
    Sync([this] { main_.StartLoader(); });
}

void cl::OnAccessDenied() {
    // Automatic connection goes off first, so the refused login is not repeated. The goodbye is
    // only queued here, and the connection is not closed by this method.
    autoConnect_ = false;
    QueueMessage(code::kGoodbye, {});
    Sync([this] { main_.ShowAccessDenied(); });
}

void cl::OnServerGoodbye() {
    // Unlike OnServerClose, this also turns automatic connection off, so the desk does not
    // reconnect by itself after a goodbye.
    autoConnect_ = false;
    LoseConnection();
    Sync([this] { main_.RefreshStatus(); });
}

void cl::OnServerClose(const protocol::MessageHeader& h) {
    protocol::MessageHeader back = h;
    back.MsgCode = code::kDetach;
    // The server gets its own header back with just the code changed. It is written directly, not
    // queued, because the connection is given up on the next line.
    WriteUnframed(back.Encode());
    LoseConnection();
    Sync([this] { main_.RefreshStatus(); });
}

}  // namespace desk
