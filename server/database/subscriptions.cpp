/*
 * Keeps the lists of connections that follow a base's changes, and passes template slot changes on
 * to them. A subscription stores the connection id as decimal text in the base's Subscribers; the
 * client-gone handler searches for that same text, and the slot handler reads the list back as
 * numbers to address its report. The two handlers that parse a packet check its size and name
 * before they read further fields.
 */
#include "server/database/subscriptions.h"

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "server/database/database.h"
#include "server/database/table_packets.h"
#include "server/database/table_service_format.h"
#include "tables/field_names.h"
#include "tables/gfbase.h"
#include "tables/record_image.h"
#include "tables/table_image_format.h"

namespace server {

namespace ts = table_service;

namespace {

// A String[n] field whose length byte may claim more than n: cut to n,
// without control characters (the texts go into a description file).
std::string TextAt(std::string_view packet, size_t at, size_t n) {
    // The length byte is read unsigned, so 200 stays 200 and is then cut to n. The caller must
    // have checked that the packet reaches at + n.
    const size_t length = std::min<size_t>(static_cast<unsigned char>(packet[at]), n);
    return platform::WithoutControls(packet.substr(at + 1, length));
}

// Section "N" + slot of the base's description file, when the file exists.
void WriteSlotDescription(DataBase& db, const std::string& name, int slot, std::string_view packet) {
    const std::string path = platform::JoinWinPath(db.Settings().pathData, name + tables::format::kDescExt);
    if (!platform::FileExists(path)) return;
    platform::IniFile ini(path);
    const std::string section = "N" + std::to_string(slot);
    // The chain stops at the first write that fails, so later keys are not attempted and one log
    // line covers the slot.
    const bool ok = ini.WriteBool(section, "go", packet[ts::kSlotEventGo] != 0) &&
                    ini.WriteString(section, "nn", TextAt(packet, ts::kSlotEventNn, tables::format::kSlotCodeMax)) &&
                    ini.WriteString(section, "ni", TextAt(packet, ts::kSlotEventNi, tables::format::kSlotCodeMax)) &&
                    ini.WriteString(section, "namen", TextAt(packet, ts::kSlotEventNamen, 255));
    if (!ok) db.WriteLog("Template slot " + std::to_string(slot) + " not written into " + platform::PrintableName(path));
}

}  // namespace

void OnRequestSubscribe(DataBase& db, const DbRequest& req) {
    const std::string_view packet = req.Bytes();
    std::string name;
    if (packet.size() < ts::kSubscribeSize || !ReadBaseName(packet, ts::kSubscribeName, name)) {
        db.WriteLog("Subscription request refused: " + std::to_string(packet.size()) + " bytes or a bad name");
        return;
    }
    const int32_t index = db.FindOpenBase(name);
    if (index < 0) return;  // never answered
    platform::ByteReader r(packet);
    r.seek(ts::kSubscribeConnection);
    const int32_t connection = r.i32();
    std::string answer;
    platform::ByteWriter w(answer);
    tables::image::WriteTableName(w, db.Base(static_cast<size_t>(index))->NameTable);
    db.PutReply(req, answer);
    // The reply is put before the subscription, whose count report follows it. A connection
    // already listed gets the same answer but no second report.
    db.AddSubscriber(static_cast<size_t>(index), connection);
}

void OnEventClientGone(DataBase& db, const DbEvent& ev) {
    if (!ev.hasClientId) {
        db.WriteLog("Client-gone event without a connection id: " + std::to_string(ev.packet.size()) + " bytes");
        return;
    }
    db.ForgetConnection(ev.clientId);
    const std::string id = std::to_string(ev.clientId);
    for (size_t i = 0; i < db.BaseCount(); ++i) {
        tables::TGFBaseS* base = db.Base(i);
        if (!base) continue;
        for (auto it = base->Subscribers.begin(); it != base->Subscribers.end(); ++it) {
            if (*it != id) continue;
            // Erasing invalidates the iterator, so the loop must end here. One removal is enough
            // because AddSubscriber refuses an id already listed. The report comes after the
            // removal so that it carries the new count.
            base->Subscribers.erase(it);
            db.PostSubscriberCount(*base);
            break;
        }
    }
}

void OnEventBaseSettings(DataBase& db, const DbEvent& ev) {
    const std::string_view packet = ev.packet;
    std::string name;
    if (packet.size() < ts::kSlotEventSize || !ReadBaseName(packet, ts::kSlotEventName, name)) {
        db.WriteLog("Template slot event refused: " + std::to_string(packet.size()) + " bytes or a bad name");
        return;
    }
    const int slot = static_cast<unsigned char>(packet[ts::kSlotEventNumber]);
    if (slot < 1 || slot > tables::format::kFaultCount) {
        db.WriteLog("Template slot event refused: slot " + std::to_string(slot) + " of base " + platform::PrintableName(name));
        return;
    }
    // The name becomes part of a file path in WriteSlotDescription, and ReadBaseName checks just
    // its length, so this test has to come before the write.
    if (!platform::IsSafeName(name) || !tables::IsPathSafeName(name)) {
        db.WriteLog("Template slot event refused: base name " + platform::PrintableName(name));
        return;
    }
    WriteSlotDescription(db, name, slot, packet);
    const std::string_view forwarded = packet.substr(ts::kSlotEventForwarded, ts::kSlotEventSize - ts::kSlotEventForwarded);
    for (size_t i = 0; i < db.BaseCount(); ++i) {
        tables::TGFBaseS* base = db.Base(i);
        if (!base || !base->Opened || base->NameTable != name) continue;
        // Slots count from 1, the array from 0: slot 16 is Faults[15]. The two codes are stored
        // lower-cased here, while the description file is given them in the packet's case.
        tables::stru_neispsh& s = base->Faults[static_cast<size_t>(slot - 1)];
        s.go = packet[ts::kSlotEventGo] != 0;
        s.nn = platform::LowerCase1251(TextAt(packet, ts::kSlotEventNn, tables::format::kSlotCodeMax));
        s.ni = platform::LowerCase1251(TextAt(packet, ts::kSlotEventNi, tables::format::kSlotCodeMax));
        s.namen = TextAt(packet, ts::kSlotEventNamen, 255);

        std::vector<int32_t> ids;
        base->GetSubscribers(ids);
        // The slot is already stored at this point; a base without subscribers just sends no
        // report.
        if (ids.empty()) continue;
        std::string report;
        platform::ByteWriter w(report);
        w.u16(ts::kReportTemplateSlot);
        tables::image::WriteTableName(w, base->NameTable);
        w.i32(static_cast<int32_t>(ids.size()));
        for (int32_t id : ids) w.i32(id);
        // For two subscribers the report has 2 + 9 + 4 + 8 + 277 = 300 bytes.
        w.bytes(forwarded);
        db.PutMainRing(report);
    }
}

}  // namespace server
