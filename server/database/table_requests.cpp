/*
 * Answers requests for the list of open bases, for columns and for whole images. A handler that
 * names a base checks the packet, finds the base, builds the answer in the work buffer and hands
 * it to PutReply. That buffer is shared with DataBase: SerializeColumn appends to it, while
 * SerializeBase and SerializeBaseFile clear it first, so an answer must be put before another is
 * begun. Where a request also subscribes or reports the requested name, that follows the reply.
 */
#include "server/database/table_requests.h"

#include <stdexcept>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "server/database/database.h"
#include "server/database/table_packets.h"
#include "server/database/table_service_format.h"
#include "tables/gfbase.h"
#include "tables/record_image.h"
#include "tables/table_image.h"

namespace server {

namespace ts = table_service;
namespace fmt = tables::format;

namespace {

// The answer head of the column requests: name, record count, columns.
void ColumnsHead(std::string& out, const tables::TGFBaseS& base, int32_t columns) {
    // Nine name bytes and two int32 make 17 bytes, with the column count at offset 13.
    platform::ByteWriter w(out);
    tables::image::WriteTableName(w, base.NameTable);
    w.i32(base.Count());
    w.i32(columns);
}

// Logs a packet too short or with a bad name; false then.
bool ReadRequestName(DataBase& db, std::string_view packet, size_t at, size_t minimum, const char* what,
                     std::string& name, std::string_view& raw) {
    // The minimum covers the fixed fields the caller reads later, so they need no test of their
    // own. On success raw views the nine name bytes inside the packet, which serve as the answer
    // for an unknown base.
    if (packet.size() >= minimum && ReadBaseName(packet, at, name, &raw)) return true;
    db.WriteLog(std::string(what) + " request refused: " + std::to_string(packet.size()) + " bytes or a bad base name");
    return false;
}

// Builds the selected-columns answer for the wanted names in the work buffer.
void SelectedColumns(DataBase& db, size_t index, const std::vector<std::string>& wanted) {
    tables::TGFBaseS& base = *db.Base(index);
    std::string& work = db.WorkBuffer();
    work.clear();
    ColumnsHead(work, base, 0);
    int32_t columns = 0;
    // Walking the base's fields, not the wanted names, gives field order and one column per field
    // even if a name is asked for twice.
    for (const auto& f : base.Fields()) {
        bool asked = false;
        for (const std::string& n : wanted)
            if (n == f->Name) asked = true;
        if (!asked) continue;
        // These requests carry no connection id, so no level can be looked up and password values
        // go out blank.
        if (!db.SerializeColumn(index, f->Number, false)) throw std::runtime_error("column");
        ++columns;
    }
    // The head counts the columns that follow.
    platform::ByteWriter(work).patch<int32_t>(fmt::kColumnsAnswerColumns, columns);
}

// The answer of 0xA8/0xA9 for the wanted names, and the 0x0302 report.
void AnswerSelected(DataBase& db, const DbRequest& req, const std::string& name, std::string_view raw,
                    const std::vector<std::string>& wanted) {
    const int32_t index = db.FindOpenBase(name);
    if (index < 0) {
        db.PutReply(req, raw);
    } else {
        SelectedColumns(db, static_cast<size_t>(index), wanted);
        db.PutReply(req, db.WorkBuffer());
    }
    db.PostBaseRequested(name);
}

// Field names compare lower-cased, by length and characters, cut to 15.
std::string WantedName(std::string_view text) {
    return platform::LowerCase1251(text.substr(0, fmt::kFieldNameMax));
}

}  // namespace

void OnRequestListBases(DataBase& db, const DbRequest& req) {
    std::string& work = db.WorkBuffer();
    work.clear();
    platform::ByteWriter w(work);
    for (size_t i = 0; i < db.BaseCount(); ++i) {
        const tables::TGFBaseS* base = db.Base(i);
        if (!base || !base->Opened) continue;
        tables::image::WriteTableName(w, base->NameTable);
        // The reader needs this number to find the next base, so it must equal the count of
        // descriptors written by the loop.
        w.i32(base->GetMaxNumberFileds() + 1);
        for (const auto& f : base->Fields()) w.bytes(tables::Stru_FieldDesc::Of(*f).ToBytes());
    }
    db.PutReply(req, work);
}

// 0xA2 and 0xAA share the request layout.
static void AnswerImageRequest(DataBase& db, const DbRequest& req, bool wholeBase) {
    const std::string_view packet = req.Bytes();
    std::string name;
    std::string_view raw;
    if (!ReadRequestName(db, packet, ts::kImageRequestName, ts::kImageRequestMin, wholeBase ? "Table image" : "Columns",
                         name, raw))
        return;
    platform::ByteReader r(packet);
    r.seek(ts::kImageRequestConnection);
    const int32_t connection = r.i32();
    // A packet of 15 bytes ends just before the flag and is valid; it means no subscription. The
    // size test keeps the index inside the packet.
    const bool subscribe = packet.size() > ts::kImageRequestFlag &&
                           static_cast<uint8_t>(packet[ts::kImageRequestFlag]) == ts::kSubscribeFlag;
    const bool administrator = db.IsAdministrator(connection);

    const int32_t index = db.FindOpenBase(name);
    if (index < 0) {
        db.PutReply(req, raw);
    } else if (wholeBase) {
        if (!db.SerializeBase(name, administrator)) throw std::runtime_error("table image");
        // SerializeBase rebuilds the buffer, so the flag has to be set after it. It tells what was
        // asked for, not whether the connection was newly added.
        db.WorkBuffer()[fmt::kTableImageFlag] = static_cast<char>(subscribe ? 1 : 0);
        db.PutReply(req, db.WorkBuffer());
    } else {
        tables::TGFBaseS& base = *db.Base(static_cast<size_t>(index));
        std::string& work = db.WorkBuffer();
        work.clear();
        const int32_t fields = base.GetMaxNumberFileds() + 1;
        // The full count can be written at once: the loop adds that many columns or throws.
        ColumnsHead(work, base, fields);
        for (int32_t n = 1; n <= fields; ++n)
            if (!db.SerializeColumn(static_cast<size_t>(index), n, administrator)) throw std::runtime_error("column");
        db.PutReply(req, work);
    }
    if (index >= 0 && subscribe) db.AddSubscriber(static_cast<size_t>(index), connection);
    db.PostBaseRequested(name);
}

void OnRequestColumns(DataBase& db, const DbRequest& req) { AnswerImageRequest(db, req, false); }

void OnRequestTableImage(DataBase& db, const DbRequest& req) { AnswerImageRequest(db, req, true); }

void OnRequestSelectedColumns(DataBase& db, const DbRequest& req) {
    const std::string_view packet = req.Bytes();
    std::string name;
    std::string_view raw;
    if (!ReadRequestName(db, packet, ts::kNamedRequestName, ts::kNamedRequestMin, "Selected columns", name, raw))
        return;
    std::vector<std::string> wanted;
    // A packet of 48 bytes gives names at 11 and 27; at 43 the remaining 5 bytes are too few for a
    // name and are ignored.
    for (size_t at = ts::kSelectedNamesAt; at + fmt::kFieldNameBytes <= packet.size(); at += fmt::kFieldNameBytes) {
        const size_t length = static_cast<unsigned char>(packet[at]);
        if (length > fmt::kFieldNameMax) continue;  // no field has such a name
        wanted.push_back(WantedName(packet.substr(at + 1, length)));
    }
    AnswerSelected(db, req, name, raw, wanted);
}

void OnRequestOperatorColumns(DataBase& db, const DbRequest& req) {
    const std::string_view packet = req.Bytes();
    std::string name;
    std::string_view raw;
    // The minimum is 11 + 2 = 13 bytes, so the kind word at the end cannot overlap the name.
    if (!ReadRequestName(db, packet, ts::kNamedRequestName, ts::kNamedRequestMin + ts::kOperatorKindBytes,
                         "Operator columns", name, raw))
        return;
    platform::ByteReader r(packet);
    r.seek(packet.size() - ts::kOperatorKindBytes);
    const uint16_t kind = r.u16();
    std::vector<std::string> wanted;
    const std::string path = platform::JoinWinPath(db.WorkingFolder(), ts::kOperatorIni);
    // Another kind or a missing file leaves the list empty, and a known base then answers with its
    // head and zero columns.
    if (kind == ts::kDutyOperatorKind && platform::FileExists(path)) {
        platform::IniFile ini(path);
        for (int n = 1;; ++n) {
            // A missing key reads as the end mark, so a gap ends the list: with Field1 and Field3
            // present, just Field1 is taken.
            const std::string value = ini.ReadString(name, ts::kOperatorKey + std::to_string(n), ts::kOperatorEnd);
            if (value == ts::kOperatorEnd) break;
            wanted.push_back(WantedName(value));
        }
    }
    AnswerSelected(db, req, name, raw, wanted);
}

void OnRequestBaseImage(DataBase& db, const DbRequest& req) {
    const std::string_view packet = req.Bytes();
    std::string name;
    std::string_view raw;
    if (!ReadRequestName(db, packet, ts::kNamedRequestName, ts::kNamedRequestMin, "Base file image", name, raw))
        return;
    // An unknown base gets an empty answer here, not its name bytes, and this request posts no
    // report of the name.
    if (db.FindOpenBase(name) < 0) {
        db.PutReply(req, std::string_view());
        return;
    }
    // No connection id comes with this request, hence no administrator's view. A failed build
    // leaves the request without an answer.
    if (!db.SerializeBaseFile(name, false)) return;  // logged
    db.PutReply(req, db.WorkBuffer());
}

}  // namespace server
