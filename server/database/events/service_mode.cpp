// The service-mode sweep (event 0xF8, every second): an object whose
// service mode ("sost" byte 0 bit 0x20) has passed its end "bobsl" leaves
// it; the base's subscribers get the new "sost" as a one-field record
// change, and the archive gets record 0xF005 with the two parts of "obsls".
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "server/database/database.h"
#include "server/database/events/event_records.h"
#include "server/database/events/record_access.h"
#include "server/database/table_service_format.h"
#include "server/threads/event_records.h"
#include "tables/record_image.h"

namespace server {

namespace {

using namespace events;

constexpr uint8_t kServiceMode = 0x20;

// The 0x0305 report of one field of physical record p to the subscribers.
std::string FieldReport(const tables::TGFBaseS& base, const std::vector<int32_t>& ids, int32_t p,
                        const tables::FieldGFB& field) {
    std::string out;
    platform::ByteWriter w(out);
    w.u16(table_service::kReportRecordChanged);
    tables::image::WriteTableName(w, base.NameTable);
    w.i32(static_cast<int32_t>(ids.size()));
    for (int32_t id : ids) w.i32(id);
    tables::image::WriteTableName(w, base.NameTable);
    w.i32(p - 1);
    w.i32(base.TotalCount);
    tables::image::WriteName(w, field.Name);
    tables::image::WriteValue(w, field, static_cast<size_t>(p) - 1, tables::image::Kind::Record);
    return out;
}

}  // namespace

void DataBase::OnEventServiceModeSweep(const DbEvent&) {
    const int32_t index = FindOpenBase("object");
    if (index < 0) return;
    tables::TGFBaseS& b = *Base(static_cast<size_t>(index));
    const double now = CalendarNow();
    for (int32_t p = 1; p <= b.TotalCount; ++p) {
        if (IsDeleted(b, p)) continue;
        std::string sost = BytesAt(b, "sost", p);
        if (sost.empty() || !(static_cast<uint8_t>(sost[0]) & kServiceMode)) continue;
        if (!(TimeAt(b, "bobsl", p) < now)) continue;
        sost[0] = static_cast<char>(static_cast<uint8_t>(sost[0]) & ~kServiceMode);
        SeekRecord(b, p);
        b.Edit();
        tables::FieldGFB* f = FieldAt(b, "sost", p);
        f->SetArrayByte(sost);
        b.Post();
        std::vector<int32_t> ids;
        b.GetSubscribers(ids);
        if (!ids.empty()) PostMainRing(kMainRingKind, FieldReport(b, ids, p, *f), "service-mode change");
        PostArchive(event_records::kStateChannel,
                    BuildServiceEndRecord(static_cast<uint8_t>(IntAt(b, "typeo", p)), IntAt(b, "number", p),
                                          StringAt(b, "name", p), StringAt(b, "obsls", p), now),
                    "service-mode record");
    }
}

void DataBase::InstallServiceModeSweep() {
    SetEventHandler(kEventServiceModeSweep, "$702D", [this](const DbEvent& e) { OnEventServiceModeSweep(e); });
}

}  // namespace server
