// The DataBase thread's bases made and altered while the server runs:
// creating a base (0xA0) and opening it, adding (0xA3) and deleting (0xA4)
// a field, turning a dictionary field into a text field (0xB4) and editing
// a dictionary's items (0xAF).
#include <algorithm>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "server/database/base_requests.h"
#include "server/database/database.h"
#include "tables/field_names.h"
#include "tables/gfbase.h"
#include "tables/type_codes.h"

namespace server {

namespace br = base_requests;
namespace tc = tables::tc;

namespace {

constexpr char kSetupFile[] = "setup.ini";
constexpr char kSecDataBase[] = "DataBase";
// 255 is also the largest length that one byte can hold; ConvertToVarString cuts its texts to this
// size so that the length byte of a pool entry cannot overflow.
constexpr int32_t kMaxText = 255;       // string, list and arraystring texts
constexpr int32_t kMaxArrayBytes = 65535;

// The name of a request's String[8] at bytes 2..10; false when it does not
// fit or is no base name (1 to 8 letters, digits or underscores).
bool RequestBaseName(std::string_view packet, std::string& name) {
    // The name is filled in even when the result is false, so a caller can still log what was
    // read; it must not be used as a base name then.
    platform::ByteReader in(packet);
    in.skip(br::kBaseName);
    name = in.shortString(tables::format::kTableNameMax);
    return in.ok() && platform::IsWordName(name, tables::format::kTableNameMax);
}

// The type word and argument of a [Fields] line that 0xA0 writes: the size
// for strings and byte arrays, the array length for lists; throws for an
// unknown type or a width the table engine would not read back.
std::string CreatedLineType(const tables::Stru_FieldDesc& d) {
    // Both bounds are inclusive. The exception thrown for a bad width is caught per field in
    // OnRequestCreateBase, so it costs that one column and not the whole base.
    auto within = [](int32_t v, int32_t lo, int32_t hi) {
        if (v < lo || v > hi) throw std::runtime_error("width out of bounds");
        return std::to_string(v);
    };
    switch (d.FieldType) {
    case tc::Integer: return "Integer";
    case tc::String: return "String " + within(d.Size, 1, kMaxText);
    case tc::Byte: return "Byte";
    case tc::Boolean: return "Boolean";
    case tc::Word: return "Word";
    case tc::Float: return "Float";
    case tc::Double: return "Double";
    case tc::Cardinal: return "Cardinal";
    case tc::DateTime: return "DateTime";
    case tc::Memo: return "Memo";
    case tc::ArrayByte: return "ArrayByte " + within(d.Size, 1, kMaxArrayBytes);
    case tc::File: return "File";
    case tc::Int64: return "Int64";
    case tc::Desc: return "Desc";
    // For the list types the number written is ArrayLength, not Size: it is the width that
    // OnRequestEditDictionary later compares with the width in the request.
    case tc::WordSpr: return "WordSpr " + within(d.ArrayLength, 1, kMaxText);
    case tc::ByteSpr: return "ByteSpr " + within(d.ArrayLength, 1, kMaxText);
    case tc::Char: return "Char";
    case tc::AutoInc: return "AutoInc";
    case tc::AutoInc64: return "AutoInc64";
    case tc::Color: return "Color";
    case tc::ArrayBoolean: return "ArrayBoolean " + within(d.Size, 1, kMaxArrayBytes);
    case tc::ArrayString:
        return "ArrayString " + within(d.Size, 1, kMaxText) + " " + within(d.ArrayLength, 1, kMaxText);
    case tc::VarString: return "VarString";
    case tc::DateTimes: return "DateTimeS";
    default: throw std::runtime_error("unknown field type");
    }
}

std::string DescriptionHead(int32_t type) {
    return "[Main]\r\nCountRecord=0\r\nN_Abscount=1\r\nType=" + std::to_string(type) +
           "\r\n";
}

// The order is fixed: OnRequestCreateBase numbers these lines from 1, and other code addresses
// them by number, for example CopyLinkedRecords, which reads the record number from field 1 and
// the deleted bit from field 2.
const char* const kSystemLines[] = {"n_abs Integer", "p_d Byte", "crc Byte", "r_dt Cardinal", "dost Byte", "user Byte"};

}  // namespace

// The callbacks hold a plain pointer to this object, so it must outlive their registration. Both
// the base handlers of this file and the attached-file and object-copy events are bound here.
void DataBase::InstallBaseHandlers() {
    SetRequestHandler(kRequestCreateBase, "$7028", [this](const DbRequest& r) { OnRequestCreateBase(r); });
    SetRequestHandler(kRequestAddField, "$701E", [this](const DbRequest& r) { OnRequestAddField(r); });
    SetRequestHandler(kRequestDeleteField, "$701F", [this](const DbRequest& r) { OnRequestDeleteField(r); });
    SetRequestHandler(kRequestFieldToVarString, "$7030", [this](const DbRequest& r) { OnRequestFieldToVarString(r); });
    SetRequestHandler(kRequestEditDictionary, "$7031", [this](const DbRequest& r) { OnRequestEditDictionary(r); });
    SetRequestHandler(kRequestCreateTemplate, "$7006", [this](const DbRequest& r) { OnRequestCreateTemplate(r); });
    SetRequestHandler(kRequestTemplateSettings, "$7017", [this](const DbRequest& r) { OnRequestTemplateSettings(r); });
    SetEventHandler(kEventAddFile, "$702B", [this](const DbEvent& e) { OnEventAddFile(e); });
    SetEventHandler(kEventDeleteFile, "$702A", [this](const DbEvent& e) { OnEventDeleteFile(e); });
    SetEventHandler(kEventCopyObject, "$7032", [this](const DbEvent& e) { OnEventCopyObject(e); });
}

// ---- reports ------------------------------------------------------------------

void DataBase::PostBaseSize(const tables::TGFBaseS& base) {
    platform::ByteWriter w;
    w.u16(kMainRingBaseSize).shortString(base.NameTable, kBaseNameMax).i32(base.Count()).i32(base.DataSize()).zeros(4);
    core_.PutMainRing(kMainRingKind, w.str());
}

// Op 0x030B: the base's TableImage for each of the ids; administrators and
// the others get their own image when the base has a "password" field.
void DataBase::AnnounceImage(std::string_view name, const std::vector<int32_t>& ids) {
    // The ids are split because one message carries one image for all its receivers. With ids 4, 7
    // and 9, of which 7 is an administrator, two messages result: one for 7 and one for 4 and 9.
    std::vector<int32_t> admins, others;
    for (int32_t id : ids) (IsAdministrator(id) ? admins : others).push_back(id);
    for (const auto* group : {&admins, &others}) {
        if (group->empty()) continue;
        // work_ is a shared member that SerializeBase fills, so it is emptied first; otherwise the
        // second group's message would also carry the first group's image, which may hold the
        // password field.
        work_.clear();
        // A failed image drops the message for this group; the loop still goes on to the other
        // one.
        if (!SerializeBase(name, group == &admins)) continue;
        platform::ByteWriter w;
        w.u16(kMainRingTableImage).i32(static_cast<int32_t>(group->size()));
        for (int32_t id : *group) w.i32(id);
        w.bytes(work_);
        core_.PutMainRing(kMainRingKind, w.str());
    }
}

// ---- opening a created base ------------------------------------------------------

bool DataBase::WriteNewDescription(const std::string& name, const std::string& content) {
    // Anything but Created counts as failure, so a description that is already there is reported
    // as false and the caller gives up.
    const std::string path = platform::JoinWinPath(settings_.pathData, name + tables::format::kDescExt);
    if (!platform::ForceDirectories(settings_.pathData)) return false;
    return platform::CreateFileNew(path, content) == platform::CreateResult::Created;
}

// Opens the base, lets the caller record its index, then sends the image to the subscribers of
// announcingBase, and last posts the load reports. afterOpen runs before the announcement and does
// not depend on Opened, so a callback that needs an open base must test that itself.
int32_t DataBase::OpenCreatedBase(const std::string& name, std::string_view announcingBase,
                                  const std::function<void(int32_t)>& afterOpen) {
    // OpenBase counts the base as declared.
    const int32_t index = OpenBase(name, false);
    tables::TGFBaseS& base = *bases_[static_cast<size_t>(index)];
    base.SetSorted(false);
    const int64_t t0 = Ticks();
    base.Open();
    const int64_t t1 = Ticks();
    if (afterOpen) afterOpen(index);
    // FindBase gives a negative index for an unknown name; the announcement is then skipped and
    // the rest goes on.
    if (const int32_t announcing = FindBase(announcingBase); announcing >= 0) {
        std::vector<int32_t> ids;
        bases_[static_cast<size_t>(announcing)]->GetSubscribers(ids);
        if (!ids.empty()) AnnounceImage(name, ids);
    }
    // Only a successful opening is counted and reported with its time, while the all-loaded report
    // below is posted in both cases.
    if (base.Opened) {
        opened_ += 1;
        PostBaseOpened(base, MsBetween(t0, t1));
    }
    PostAllLoaded();
    return index;
}

// Refreshes the cached field numbers of the bases that other code reads by number. It must run
// after anything that can renumber fields. The index test matters when several bases share a name:
// only the remembered one may set the cache.
void DataBase::RememberFieldNumbers(int32_t index) {
    tables::TGFBaseS* base = Base(static_cast<size_t>(index));
    if (!base) return;
    const std::string& name = base->NameTable;
    if (name == "shuser" && index == remembered_.shuser) {
        fields_.shuserNewobj = base->FieldNumber("newobj");
    } else if (name == "smsobj" && index == remembered_.smsobj) {
        fields_.smsobjNObj = base->FieldNumber("n_obj");
        fields_.smsobjPeople = base->FieldNumber("people");
        fields_.smsobjTypesms = base->FieldNumber("typesms");
        fields_.smsobjTyped = base->FieldNumber("typed");
        fields_.smsobjShn = base->FieldNumber("shn");
    } else if (name == "object" && index == remembered_.object) {
        fields_.objPo = base->FieldNumber("po");
        fields_.objVt = base->FieldNumber("vt");
        fields_.objSr = base->FieldNumber("sr");
        fields_.objCh = base->FieldNumber("ch");
        fields_.objPa = base->FieldNumber("pa");
        fields_.objSu = base->FieldNumber("su");
        fields_.objVo = base->FieldNumber("vo");
        fields_.objLsdate = base->FieldNumber("lsdate");
        fields_.objLsdate2 = base->FieldNumber("lsdate2");
        fields_.objStatus = base->FieldNumber("status");
        fields_.objSost = base->FieldNumber("sost");
        fields_.objStat = base->FieldNumber("stat");
        fields_.objZmes = base->FieldNumber("zmes");
    }
}

// ---- 0xA0 create a base -----------------------------------------------------------

void DataBase::OnRequestCreateBase(const DbRequest& req) {
    const std::string_view packet = req.Bytes();
    std::string name;
    if (!RequestBaseName(packet, name)) {
        WriteLog("Error $7028 - base name refused: " + platform::PrintableName(name));
        // A reply of one zero byte means refusal throughout this handler; success is a single byte
        // 1 at the end.
        PutReply(req, std::string(1, '\0'));
        return;
    }
    if (FindBase(name) >= 0) {
        PutReply(req, std::string(1, '\0'));
        return;
    }
    const std::string folder = settings_.pathData + name + "\\";
    // Tested before a single column is written: the loop below writes empty column files, which
    // would replace the data of a base that exists on disk but is not open.
    if (platform::FileExists(platform::JoinWinPath(settings_.pathData, name + tables::format::kDescExt))) {
        WriteLog("Error $7006 - the description of " + name + " exists");
        PutReply(req, std::string(1, '\0'));
        return;
    }

    // The description is written once, whole, after the column files.
    std::string content = DescriptionHead(1) + "[Fields]\r\n";
    // The system lines take the numbers 1 to 6; user fields then restart at kFirstUserField,
    // whatever number this loop ended on.
    int32_t k = 1;
    for (const char* line : kSystemLines) content += std::to_string(k++) + "=" + line + "\r\n";
    if (!platform::ForceDirectories(folder)) throw std::runtime_error("cannot create the base folder");
    std::vector<std::string> names;
    k = br::kFirstUserField;
    // A field's number follows from its place in the request, because k advances with each
    // descriptor, even a skipped or refused one. If the second of three is refused, the third
    // still gets kFirstUserField + 2. An incomplete descriptor at the end is ignored.
    for (size_t at = br::kCreateFields; at + tables::format::kFieldDescSize <= packet.size();
         at += tables::format::kFieldDescSize, ++k) {
        // The guard is inside the loop so that a bad descriptor is logged and left out while the
        // remaining fields are still created.
        try {
            tables::Stru_FieldDesc d;
            if (!tables::Stru_FieldDesc::FromBytes(packet.substr(at), d)) throw std::runtime_error("bad descriptor");
            if (d.FieldType == 0 || d.FieldType == 17) continue;  // its number stays unused
            std::string field;
            if (!tables::NormaliseRequestedName(d.Name, field)) throw std::runtime_error("bad field name");
            // names holds accepted fields only, so a name whose first descriptor was refused may
            // still be taken by a later one. The comparison uses the normalised name.
            if (tables::IsSystemFieldName(field) || std::find(names.begin(), names.end(), field) != names.end())
                throw std::runtime_error("repeated field name " + field);
            // Built before any file is made, so an unknown type or a bad width throws without
            // leaving a column file behind.
            const std::string line = field + " " + CreatedLineType(d);
            if (!platform::WriteFileAtomic(folder + field + tables::format::kColumnExt, ""))
                throw std::runtime_error("cannot create the column of " + field);
            // A text field needs a second file for its texts. It starts with one zero byte, the
            // same first byte that ConvertToVarString puts in its pool, so that no text has offset
            // 0.
            if (d.FieldType == tc::VarString &&
                !platform::WriteFileAtomic(folder + field + tables::format::kHeapExt, std::string(1, '\0')))
                throw std::runtime_error("cannot create the text store of " + field);
            // Reached only after the field's files exist, so the description never lists a column
            // whose creation failed.
            names.push_back(field);
            content += std::to_string(k) + "=" + line + "\r\n";
        } catch (const std::exception& e) {
            WriteLog(std::string("Error $7012 - ") + name + ": " + e.what());
        }
    }
    if (!WriteNewDescription(name, content)) {
        WriteLog("Error $7028 - the description of " + name + " cannot be written");
        PutReply(req, std::string(1, '\0'));
        return;
    }

    // Listed in the settings, so that every start opens it.
    platform::IniFile setup(workingFolder_ + kSetupFile);
    // Takes the first key without a value: with DataBase1 and DataBase2 set, the name goes to
    // DataBase3, and a gap left earlier is filled first. A failed write is logged but does not
    // stop the base from being opened for this run.
    for (int n = 1;; ++n) {
        const std::string key = kSecDataBase + std::to_string(n);
        if (!setup.ReadString(kSecDataBase, key).empty()) continue;
        if (!setup.WriteString(kSecDataBase, key, name)) WriteLog("Error $7028 - setup.ini not written for " + name);
        break;
    }
    // Announced to its own subscribers: a new base has none, so clients
    // learn of it from the catalogue.
    OpenCreatedBase(name, name, [this, &name](int32_t index) {
        // Other code finds these bases by remembered index, which must be set here because the
        // base did not exist until now.
        if (name == "smstype") remembered_.smstype = index;
        if (name == "smstel") remembered_.smstel = index;
        if (name == "smsobj") {
            // The index has to be stored first: RememberFieldNumbers compares against it and would
            // otherwise leave the field numbers unset.
            remembered_.smsobj = index;
            RememberFieldNumbers(index);
        }
    });
    PutReply(req, std::string(1, '\1'));
}

// ---- 0xA3 add a field, 0xA4 delete a field ---------------------------------------------

void DataBase::OnRequestAddField(const DbRequest& req) {
    const std::string_view packet = req.Bytes();
    std::string name;
    tables::Stru_FieldDesc d;
    // The offset is clamped because substr throws when it lies past the end; a short packet thus
    // gives an empty descriptor text to parse instead of an exception.
    const bool parsed = RequestBaseName(packet, name) &&
                        tables::Stru_FieldDesc::FromBytes(packet.substr(std::min(packet.size(), br::kAddFieldDesc)), d);
    // The loop does not stop at the first match: each base of that name is altered and answered in
    // turn.
    for (size_t i = 0; i < bases_.size(); ++i) {
        tables::TGFBaseS* base = bases_[i].get();
        if (!base || base->NameTable != name) continue;
        std::string reply;
        if (parsed) base->AddField(d, reply);
        else reply.assign(1, '\0');
        // A one-byte reply is passed on as it is. Any other reply is replaced by the leading part
        // of the request, which gives the client back the field it asked for.
        PutReply(req, reply.size() == 1 ? reply : std::string(packet.substr(0, br::kAddFieldSize)));
        PostBaseSize(*base);
        // Run whatever the result was, since reading the numbers again is harmless when nothing
        // changed.
        RememberFieldNumbers(static_cast<int32_t>(i));
    }
}

void DataBase::OnRequestDeleteField(const DbRequest& req) {
    const std::string_view packet = req.Bytes();
    std::string name;
    RequestBaseName(packet, name);
    platform::ByteReader in(packet);
    in.skip(br::kFieldName);
    tables::Stru_FieldDesc d;
    d.Name = in.shortString(tables::format::kFieldNameMax);
    // A name cut off by the end of the packet is emptied, so that a fragment cannot match a
    // shorter field and delete it.
    if (!in.ok()) d.Name.clear();
    for (size_t i = 0; i < bases_.size(); ++i) {
        tables::TGFBaseS* base = bases_[i].get();
        // An empty name is what an unreadable request leaves, and it must not match a base.
        if (!base || base->NameTable != name || name.empty()) continue;
        std::string reply;
        base->DeleteField(d, reply);
        // The sense differs from creating a base: here a zero byte from DeleteField means the
        // field is gone. The client then gets zero followed by the base and field names, or a lone
        // 1 on failure.
        if (reply.size() == 1 && reply[0] == '\0') {
            std::string answer(1, '\0');
            platform::ByteWriter(answer).shortString(name, kBaseNameMax).shortString(d.Name, tables::format::kFieldNameMax);
            PutReply(req, answer);
            PostBaseSize(*base);
            // Deleting a field can move others, so the cached numbers are read again before
            // anything uses them.
            RememberFieldNumbers(static_cast<int32_t>(i));
        } else {
            PutReply(req, std::string(1, '\1'));
        }
    }
}

// ---- 0xB4 dictionary field to text field -------------------------------------------------

void DataBase::OnRequestFieldToVarString(const DbRequest& req) {
    const std::string_view packet = req.Bytes();
    std::string name;
    platform::ByteReader in(packet);
    in.skip(br::kFieldName);
    const std::string fieldName = platform::LowerCase1251(in.shortString(tables::format::kFieldNameMax));
    const uint8_t wanted = in.u8();
    // The request names its target type, and VarString is the one conversion done; with any other
    // value the loop is skipped and the request is merely echoed.
    if (RequestBaseName(packet, name) && in.ok() && wanted == tc::VarString) {
        for (size_t i = 0; i < bases_.size(); ++i) {
            tables::TGFBaseS* base = bases_[i].get();
            if (!base || base->NameTable != name) continue;
            const uint8_t type = base->FieldType(fieldName);
            // Only list fields are converted, so repeating the request after a success changes
            // nothing.
            if (!tc::IsRefList(type)) continue;
            try {
                ConvertToVarString(*base, fieldName);
            } catch (const std::exception& e) {
                WriteLog("Error $7030 - " + name + "." + fieldName + ": " + e.what());
            }
        }
    }
    // The answer is the request itself in all cases. Clients learn of a finished conversion from
    // the new image that ConvertToVarString sends to subscribers.
    PutReply(req, packet);
}

void DataBase::ConvertToVarString(tables::TGFBaseS& base, const std::string& fieldName) {
    // The pool: one zero byte, then each distinct text once; one offset per
    // physical record, deleted ones included.  No offset is 0.
    std::string pool(1, '\0');
    // Four bytes per record, in record order. For the texts "ab", "c", "ab" the pool becomes 0, 2,
    // a, b, 1, c and the offsets are 1, 4, 1: the third record shares the first one's entry.
    std::string offsets;
    platform::ByteWriter ow(offsets);
    const int32_t number = base.FieldNumber(fieldName);
    // TotalCount rather than Count, because a column is addressed by physical position; leaving
    // out deleted records would shift all later offsets to the wrong record.
    for (int32_t rec = 1; rec <= base.TotalCount; ++rec) {
        tables::FieldGFB* f = base.FieldByNumberAbs(number, rec);
        // A missing field value becomes an empty text. That is a normal entry too: one zero length
        // byte, shared by all empty records.
        const std::string text = f ? f->GetString().substr(0, kMaxText) : std::string();
        size_t at = 1;
        int32_t offset = -1;
        // Walks the pool entry by entry, each being a length byte and its text. The walk starts at
        // 1 to pass the leading zero byte, which would otherwise be taken for an empty text.
        while (at < pool.size()) {
            const size_t len = static_cast<uint8_t>(pool[at]);
            if (len == text.size() && pool.compare(at + 1, len, text) == 0) {
                offset = static_cast<int32_t>(at);
                break;
            }
            at += 1 + len;
        }
        if (offset < 0) {
            offset = static_cast<int32_t>(pool.size());
            platform::ByteWriter(pool).lengthString(text);
        }
        ow.i32(offset);
    }

    // The text store first (new), then the column (the old one kept in
    // memory to put back), then the description; the list goes last.
    const std::string folder = base.BaseFolder();
    const std::string column = folder + fieldName + tables::format::kColumnExt;
    const std::string heap = folder + fieldName + tables::format::kHeapExt;
    std::string oldColumn;
    const bool hadColumn = platform::FileExists(column);
    // Without a copy of the old column a later failure could not be undone, so the conversion
    // stops before anything on disk is changed.
    if (hadColumn && !platform::ReadWholeFile(column, oldColumn)) throw std::runtime_error("cannot read the column");
    if (!platform::WriteFileAtomic(heap, pool)) throw std::runtime_error("cannot write the text store");
    // Nothing refers to the new text store yet, so removing it is enough to return to the old
    // state.
    if (!platform::WriteFileAtomic(column, offsets)) {
        platform::DeleteFileAt(heap);
        throw std::runtime_error("cannot write the column");
    }
    platform::IniFile desc(base.DescriptionPath());
    // The line keeps its number and gets a new type, so the field stays in its place. This write
    // is the switch: until it succeeds the description still calls the field a list, and the old
    // column must be put back.
    if (!desc.WriteString(tables::format::kSecFields, std::to_string(number), fieldName + " VarString")) {
        if (hadColumn) platform::WriteFileAtomic(column, oldColumn);
        else platform::DeleteFileAt(column);
        platform::DeleteFileAt(heap);
        throw std::runtime_error("cannot write the description");
    }
    // Deleted only now, when the description no longer needs it; any earlier, and a failed step
    // would leave a list field without its list.
    platform::DeleteFileAt(folder + fieldName + tables::format::kListExt);

    // Memory and disk agree again: the base is opened anew and shown.
    base.Open();
    const int32_t index = FindBase(base.NameTable);
    RememberFieldNumbers(index);
    PostBaseSize(base);
    // Subscribers hold the field under its old type, so they are sent the whole table image again
    // and not a single change.
    std::vector<int32_t> ids;
    base.GetSubscribers(ids);
    if (!ids.empty()) AnnounceImage(base.NameTable, ids);
}

// ---- 0xAF edit a dictionary item ------------------------------------------------------------

void DataBase::OnRequestEditDictionary(const DbRequest& req) {
    const std::string_view packet = req.Bytes();
    // The answer has a fixed length: a byte 1 and kEditEcho bytes of the request from the base
    // name on, padded with zeros when the packet is short. It is the same whether or not the edit
    // succeeds.
    std::string answer(1, '\1');
    answer += packet.substr(std::min(packet.size(), br::kBaseName), br::kEditEcho);
    answer.resize(1 + br::kEditEcho, '\0');

    std::string name;
    platform::ByteReader in(packet);
    in.skip(br::kFieldName);
    const std::string fieldName = in.shortString(tables::format::kFieldNameMax);
    const uint8_t type = in.u8();
    const uint8_t width = in.u8();
    const uint8_t operation = in.u8();
    const int32_t index = RequestBaseName(packet, name) ? FindBase(name) : -1;
    tables::TGFBaseS* base = index >= 0 ? bases_[static_cast<size_t>(index)].get() : nullptr;
    tables::FieldGFB* field = base && in.ok() ? base->FieldByName(fieldName) : nullptr;
    // The client's idea of the field must agree with the server's in type and width, so a request
    // based on an outdated structure changes nothing. A width of at least 1 is needed below, where
    // the first byte is read and width - 1 is computed.
    if (field && field->FieldType == type && tc::IsRefList(type) && field->ArrayLength == width && width >= 1) {
        const bool word = type == tc::WordSpr;
        // Word lists store the code low byte first: the bytes 34 12 (hex) give 0x1234. Byte lists
        // use the first byte alone. The casts stop bytes above 127 from being sign-extended.
        const uint32_t code = packet.size() >= br::kEditCode + 2
                                  ? (word ? static_cast<uint8_t>(packet[br::kEditCode]) |
                                                (static_cast<uint32_t>(static_cast<uint8_t>(packet[br::kEditCode + 1])) << 8)
                                          : static_cast<uint8_t>(packet[br::kEditCode]))
                                  : 0;
        // Operations 1 and 2 carry the text in S bytes; its length byte is
        // at most S - 1.
        std::string textBytes;
        std::string text;
        bool textOk = false;
        if (packet.size() >= br::kEditText + width) {
            textBytes.assign(packet.substr(br::kEditText, width));
            const size_t len = static_cast<uint8_t>(textBytes[0]);
            // With a width of 20, lengths 0 to 19 pass. A larger length byte leaves textOk false,
            // which blocks adding and renaming but not deleting, as that needs no text.
            textOk = len <= static_cast<size_t>(width) - 1;
            if (textOk) text.assign(textBytes, 1, len);
        }
        bool changed = false;
        uint32_t blockCode = code;
        // Adding ignores the code in the request: the server picks a free one, and blockCode
        // passes it on to the clients. A text already in the list gives fresh = 0, the value for
        // "nothing to add".
        if (operation == 1 && textOk) {
            bool exists = false;
            for (size_t k = 0; k < field->RefCount(); ++k)
                if (field->RefText(k) == text) exists = true;
            const uint32_t fresh = exists ? 0 : field->FreeListCode(word ? br::kWordSprTopCode : br::kByteSprTopCode);
            if (fresh != 0) {
                changed = base->AddListItem(fieldName, fresh, text);
                blockCode = fresh;
            }
        } else if (operation == 2 && textOk) {
            changed = base->RenameListItem(fieldName, code, text);
        } else if (operation == 3) {
            // Looked up first because DeleteListItem has no result that is used here: without this
            // test an unknown code could be announced as a deletion.
            bool exists = false;
            for (size_t k = 0; k < field->RefCount(); ++k)
                if (field->RefCode(k) == code) exists = true;
            if (exists) {
                try {
                    base->DeleteListItem(fieldName, static_cast<int32_t>(code));
                    changed = true;
                } catch (const std::exception&) {
                    changed = false;
                }
            }
            // Replaces whatever text the request had with a marker of the same width, so the block
            // is equally long for all three operations.
            textBytes.assign(1, '\xFF');
            textBytes.append(static_cast<size_t>(width) - 1, ' ');
        }
        if (changed) {
            std::string block;
            platform::ByteWriter w(block);
            // The leading zero holds the place of the block's length, which is patched in once all
            // parts are written and counts its own four bytes.
            w.i32(0).u32(br::kDictionaryBlockCode).shortString(name, kBaseNameMax);
            // The echo without its first byte, which belongs to the reply and not to the block.
            w.bytes(std::string_view(answer).substr(1));
            w.u8(operation);
            // The code takes two bytes in both cases, a byte code being followed by a zero, so the
            // text starts at the same place.
            if (word) w.u16(static_cast<uint16_t>(blockCode));
            else w.u8(static_cast<uint8_t>(blockCode)).u8(0);
            w.bytes(textBytes);
            w.patch<int32_t>(0, static_cast<int32_t>(block.size()));
            NotifyDictionaryChange(*base, block);
        }
    }
    PutReply(req, answer);
}

// One message serves all subscribers: the count and the ids come first, then the block unchanged.
// Unlike AnnounceImage it makes no difference between administrators and others.
void DataBase::NotifyDictionaryChange(tables::TGFBaseS& base, std::string_view block) {
    std::vector<int32_t> ids;
    base.GetSubscribers(ids);
    if (ids.empty()) return;
    platform::ByteWriter w;
    w.u16(kMainRingDictionaryEdit).shortString(base.NameTable, kBaseNameMax).i32(static_cast<int32_t>(ids.size()));
    for (int32_t id : ids) w.i32(id);
    w.bytes(block);
    core_.PutMainRing(kMainRingKind, w.str());
}

}  // namespace server
