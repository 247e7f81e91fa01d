// The DataBase thread's images and broadcasts: column images, whole-base
// images, the change broadcast, subscriber lists and the reports about
// them, and the levels of the connections' logins that decide who sees a
// "password" field.
#include <stdexcept>

#include "platform/bytes.h"
#include "server/database/database.h"
#include "server/database/table_service_format.h"
#include "tables/gfbase.h"
#include "tables/record_image.h"
#include "tables/table_image.h"

namespace server {

namespace ts = table_service;

namespace {

bool IsPassword(const tables::FieldGFB& f) { return f.Name == kPasswordFieldName; }

// A 0x0305 report: name, the ids, the image.
std::string RecordReport(const tables::TGFBaseS& base, const std::vector<int32_t>& ids, std::string_view image) {
    std::string out;
    platform::ByteWriter w(out);
    w.u16(ts::kReportRecordChanged);
    tables::image::WriteTableName(w, base.NameTable);
    w.i32(static_cast<int32_t>(ids.size()));
    for (int32_t id : ids) w.i32(id);
    w.bytes(image);
    return out;
}

}  // namespace

// Returns the index of the first match, or -1. A closed base is passed over even when its name
// fits.
int32_t DataBase::FindOpenBase(std::string_view name) const {
    for (size_t i = 0; i < bases_.size(); ++i)
        if (bases_[i] && bases_[i]->Opened && bases_[i]->NameTable == name) return static_cast<int32_t>(i);
    return -1;
}

bool DataBase::PutMainRing(std::string_view bytes) { return PostMainRing(kMainRingKind, bytes, "main-ring report"); }

// A connection with no recorded level counts as no administrator, so password values are held back
// from it.
bool DataBase::IsAdministrator(int32_t connectionId) const {
    const auto it = levels_.find(connectionId);
    return it != levels_.end() && adminLevels_.IsAdminLevel(it->second);
}

// Appends one column to the work buffer without clearing it; the caller writes the head first and
// calls this in field order. After false the buffer may end in a partial column, so the caller
// must not send it.
bool DataBase::SerializeColumn(size_t baseIndex, int32_t fieldNumber, bool administrator) {
    try {
        tables::TGFBaseS* base = Base(baseIndex);
        // Field numbers run from 1 to GetMaxNumberFileds() + 1: if that method returns 4 there are
        // five fields, and number 5 reads index 4.
        if (!base || fieldNumber < 1 || fieldNumber > base->GetMaxNumberFileds() + 1)
            throw std::out_of_range("no such field");
        const tables::FieldGFB& f = *base->Fields()[static_cast<size_t>(fieldNumber - 1)];
        // A blanked column still takes its place, so the column count in the head stays right.
        const auto values = !administrator && IsPassword(f) ? tables::ColumnValues::Blank : tables::ColumnValues::Stored;
        tables::AppendColumnImage(work_, f, base->Count(), base->TotalCount, values);
        return true;
    } catch (...) {
        WriteLog("Error $7012");
        return false;
    }
}

bool DataBase::SerializeBase(std::string_view name, bool administrator) {
    return SerializeWholeBase(name, administrator, false);
}

bool DataBase::SerializeBaseFile(std::string_view name, bool administrator) {
    return SerializeWholeBase(name, administrator, true);
}

// Writes the head, the columns in field order, then a trailer for template bases, which the base
// file form does not get. An unknown base returns false before the buffer is touched; a later
// failure empties it.
bool DataBase::SerializeWholeBase(std::string_view name, bool administrator, bool baseFile) {
    const int32_t index = FindOpenBase(name);
    if (index < 0) return false;
    try {
        work_.clear();
        const tables::TGFBaseS& base = *bases_[static_cast<size_t>(index)];
        const int32_t fields = base.GetMaxNumberFileds() + 1;
        if (baseFile) tables::AppendBaseFileHead(work_, base, fields);
        else tables::AppendTableImageHead(work_, base, fields, 0);
        for (int32_t n = 1; n <= fields; ++n)
            if (!SerializeColumn(static_cast<size_t>(index), n, administrator)) throw std::runtime_error("column");
        if (!baseFile && base.BaseType == tables::format::kTemplateBaseType) tables::AppendTemplateTrailer(work_, base);
        return true;
    } catch (...) {
        // Never a partial image.
        work_.clear();
        WriteLog(std::string(baseFile ? "Base file image" : "Whole-base image") + " not built - " + std::string(name));
        return false;
    }
}

// Sends the record's image to the base's subscribers, in one report when they may see the same
// bytes and otherwise in two, split by login level. Exceptions end in the log and do not reach the
// caller.
void DataBase::BroadcastRecord(size_t baseIndex, int32_t nabs) {
    try {
        tables::TGFBaseS* base = Base(baseIndex);
        if (!base) throw std::out_of_range("no such base");
        std::string image;
        base->GetRecordImage(nabs, image);
        std::vector<int32_t> ids;
        base->GetSubscribers(ids);
        if (ids.empty()) return;

        // Stays empty when the base has no password field, which the test below takes as one image
        // for everybody.
        std::string without;
        if (base->FieldExists(kPasswordFieldName)) {
            without = image;
            ShowRecordImageTo(*base, without, false);
        }
        if (!without.empty() && without != image) {
            std::vector<int32_t> admins, others;
            // The level is looked up anew for each broadcast, so a changed level takes effect with
            // the next record sent.
            for (int32_t id : ids) (IsAdministrator(id) ? admins : others).push_back(id);
            if (!admins.empty()) PutMainRing(RecordReport(*base, admins, image));
            if (!others.empty()) PutMainRing(RecordReport(*base, others, without));
            return;
        }
        PutMainRing(RecordReport(*base, ids, image));
    } catch (...) {
        WriteLog("Error $7001");
    }
}

// Changes the image in place; when WithoutEntry returns false the image stays as it was.
void DataBase::ShowRecordImageTo(const tables::TGFBaseS& base, std::string& image, bool administrator) {
    if (administrator || !base.FieldExists(kPasswordFieldName)) return;
    std::string without;
    if (tables::image::WithoutEntry(base, image, kPasswordFieldName, without)) image = std::move(without);
}

// Returns false for a missing base or an id already listed, and posts a count just for a new
// entry. OnEventClientGone relies on the ids being unique, as it removes one match per base.
bool DataBase::AddSubscriber(size_t baseIndex, int32_t connectionId) {
    tables::TGFBaseS* base = Base(baseIndex);
    if (!base) return false;
    const std::string id = std::to_string(connectionId);
    for (const std::string& s : base->Subscribers)
        if (s == id) return false;
    base->Subscribers.push_back(id);
    PostSubscriberCount(*base);
    return true;
}

void DataBase::PostSubscriberCount(const tables::TGFBaseS& base) {
    std::string out;
    platform::ByteWriter w(out);
    w.u16(ts::kReportSubscribers);
    tables::image::WriteTableName(w, base.NameTable);
    w.i32(static_cast<int32_t>(base.Subscribers.size()));
    // The zeros fill the report up to 2 + 9 + 4 + 4 = 19 bytes.
    w.zeros(4);
    PutMainRing(out);
}

// Takes the name as it was requested, so a name that matches no open base is reported too.
void DataBase::PostBaseRequested(std::string_view name) {
    std::string out;
    platform::ByteWriter w(out);
    w.u16(ts::kReportBaseRequested);
    w.shortString(name, kBaseNameMax);
    PutMainRing(out);
}

}  // namespace server
