#include "server/database/subscriptions.h"

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "server/database/database.h"
#include "server/database/table_packets.h"
#include "server/database/table_service_format.h"
#include "tables/gfbase.h"
#include "tables/record_image.h"
#include "tables/table_image_format.h"

namespace server {

namespace ts = table_service;

namespace {

// A String[n] field whose length byte may claim more than n: cut to n.
std::string TextAt(std::string_view packet, size_t at, size_t n) {
    const size_t length = std::min<size_t>(static_cast<unsigned char>(packet[at]), n);
    return std::string(packet.substr(at + 1, length));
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
        db.WriteLog("Template slot event refused: slot " + std::to_string(slot) + " of base " + name);
        return;
    }
    const std::string_view forwarded = packet.substr(ts::kSlotEventForwarded, ts::kSlotEventSize - ts::kSlotEventForwarded);
    for (size_t i = 0; i < db.BaseCount(); ++i) {
        tables::TGFBaseS* base = db.Base(i);
        if (!base || !base->Opened || base->NameTable != name) continue;
        tables::stru_neispsh& s = base->Faults[static_cast<size_t>(slot - 1)];
        s.go = packet[ts::kSlotEventGo] != 0;
        s.nn = platform::LowerCase1251(TextAt(packet, ts::kSlotEventNn, tables::format::kSlotCodeMax));
        s.ni = platform::LowerCase1251(TextAt(packet, ts::kSlotEventNi, tables::format::kSlotCodeMax));
        s.namen = TextAt(packet, ts::kSlotEventNamen, 255);

        std::vector<int32_t> ids;
        base->GetSubscribers(ids);
        if (ids.empty()) continue;
        std::string report;
        platform::ByteWriter w(report);
        w.u16(ts::kReportTemplateSlot);
        tables::image::WriteTableName(w, base->NameTable);
        w.i32(static_cast<int32_t>(ids.size()));
        for (int32_t id : ids) w.i32(id);
        w.bytes(forwarded);
        db.PutMainRing(report);
    }
}

}  // namespace server
