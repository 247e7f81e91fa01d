// The DataBase thread's template bases: names from the installation's
// TemplatePrefix, a base made for a new "shablons" record or from a whole
// image of the import folder (0xB6), removal when its record goes, and the
// titles and IType of 0xAB.  A template base is one whose description has
// Type 2.
#include <unistd.h>

#include <cstdio>

#include "platform/bytes.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "server/database/base_requests.h"
#include "server/database/database.h"
#include "tables/field_names.h"
#include "tables/gfbase.h"
#include "tables/text_convert.h"
#include "tables/type_codes.h"

namespace server {

namespace br = base_requests;
namespace tc = tables::tc;

namespace {

constexpr char kShablons[] = "shablons";
constexpr int32_t kTemplateType = 2;
constexpr int kTemplateNames = 256;

// TemplateDefaultFields: the [Fields] of every template base, with the
// type and element width each column must have.
struct DefaultField {
    const char* name;
    // The text written after the number in [Fields]; OnRequestCreateTemplate also quotes it when a
    // received column does not fit.
    const char* line;
    uint8_t type;
    // Compared for String columns only; the other types are matched by type alone. "code String 4"
    // takes 5 bytes an element.
    int32_t size;
};
constexpr DefaultField kDefaultFields[] = {
    {"n_abs", "n_abs Integer", tc::Integer, 4}, {"p_d", "p_d Byte", tc::Byte, 1},
    {"crc", "crc Byte", tc::Byte, 1},           {"r_dt", "r_dt Cardinal", tc::Cardinal, 4},
    {"dost", "dost Byte", tc::Byte, 1},         {"user", "user Byte", tc::Byte, 1},
    {"code", "code String 4", tc::String, 5},   {"zoneuser", "zoneuser Word", tc::Word, 2},
    {"clas", "clas Word", tc::Word, 2},         {"desc", "desc VarString", tc::VarString, 4},
};
// Files of a template base removed with it, in its folder.
constexpr const char* kTemplateFiles[] = {"clas.ffb",  "code.ffb",  "crc.ffb",  "desc.ffb",
                                          "desc.ffv",  "dost.ffb",  "n_abs.ffb", "p_d.ffb",
                                          "r_dt.ffb",  "user.ffb",  "zoneuser.ffb"};

// digits is a minimum, filled with zeros: Hex(0x1A, 4) gives "001A" and Hex(10, 2) gives "0A",
// while a wider value keeps all its digits. Eight digits and the closing zero fit buf.
std::string Hex(uint32_t v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}


// A template description without its texts, which go through the ini
// writer: [Main] counts and type, the sixteen groups' "go", [Fields].
std::string TemplateSkeleton(int32_t records, int32_t nabs, int32_t type, const int32_t* itype,
                             const uint8_t* go) {
    std::string d = "[Main]\r\nCountRecord=" + std::to_string(records) + "\r\nN_Abscount=" + std::to_string(nabs) +
                    "\r\nType=" + std::to_string(type) + "\r\n";
    // A null itype leaves the key out, as for a base made from a "shablons" record.
    if (itype) d += "IType=" + std::to_string(*itype) + "\r\n";
    // Sections count from 1 and go from 0, so [N1] takes go[0]; a null go writes 0 throughout. The
    // three text keys stay empty here, and OnRequestCreateTemplate fills them afterwards.
    for (int k = 1; k <= br::kTemplateGroups; ++k)
        d += "[N" + std::to_string(k) + "]\r\ngo=" + std::to_string(go ? go[k - 1] : 0) + "\r\nnn=\r\nni=\r\nnamen=\r\n";
    d += "[Fields]\r\n";
    // Numbered from 1 in the table's order: the section begins with "1=n_abs Integer" and ends
    // with "10=desc VarString".
    int n = 1;
    for (const DefaultField& f : kDefaultFields) d += std::to_string(n++) + "=" + f.line + "\r\n";
    return d;
}

}  // namespace

// ---- names --------------------------------------------------------------------------

std::string DataBase::AllocateTemplateName() {
    // The used names are known only from "shablons", so without that base the result is empty.
    const int32_t index = FindBase(kShablons);
    if (index < 0) return {};
    tables::TGFBaseS& shablons = *bases_[static_cast<size_t>(index)];
    // With a templatePrefix of 0x1A the prefix is "sh001A". If undeleted records hold "sh001A00"
    // and "sh001A02", the first gap is 1 and the result is "sh001A01".
    const std::string prefix = "sh" + Hex(settings_.templatePrefix, 4);
    bool used[kTemplateNames] = {};
    for (int32_t rec = 1; rec <= shablons.Count(); ++rec) {
        // Bit 0 of field 2 marks a deleted record; skipping it makes its number free again.
        tables::FieldGFB* flags = shablons.FieldByNumberRec(2, rec);
        if (flags && (flags->GetInteger() & 0x01)) continue;  // deleted
        tables::FieldGFB* name = shablons.FieldByNumberRec(7, rec);
        const std::string text = name ? name->GetString() : std::string();
        if (text.compare(0, prefix.size(), prefix) != 0 || text.size() < prefix.size()) continue;
        // Characters 7 and 8 as a hexadecimal number, 0 when they are not one.
        uint32_t number = 0;
        // A name that is just the prefix therefore occupies number 0. Two hexadecimal digits give
        // at most 255, which keeps number inside used.
        if (text.size() < 8 || !tables::ParseHex32(std::string_view(text).substr(6, 2), number)) number = 0;
        used[number] = true;
    }
    // The lowest free number wins; with all 256 taken the loop runs out and the result is empty.
    for (int i = 0; i < kTemplateNames; ++i)
        if (!used[i]) return prefix + Hex(static_cast<uint32_t>(i), 2);
    return {};
}

// ---- creation -----------------------------------------------------------------------

bool DataBase::CreateTemplateFromRecord(const std::string& name, std::string_view title, std::string_view fullDesc) {
    // The name becomes part of paths under the data folder, so its form is checked before anything
    // touches the disk.
    if (!platform::IsWordName(name, kBaseNameMax) || FindBase(name) >= 0) {
        WriteLog("Error $7006 - template name refused: " + name);
        return false;
    }
    // The base starts with no records and N_Abscount 1. An existing description makes this step
    // fail instead of being overwritten.
    if (!WriteNewDescription(name, TemplateSkeleton(0, 1, kTemplateType, nullptr, nullptr))) {
        WriteLog("Error $7006 - the description of " + name + " exists or cannot be written");
        return false;
    }
    // Both texts go into the description already on disk, before the base is opened from it.
    platform::IniFile desc(platform::JoinWinPath(settings_.pathData, name + tables::format::kDescExt));
    desc.WriteString(tables::format::kSecMain, tables::format::kKeyName, title);
    desc.WriteString(tables::format::kSecMain, tables::format::kKeyDesc, fullDesc);
    // The engine makes the folder and the empty column files as it opens.
    OpenCreatedBase(name, kShablons);
    return true;
}

void DataBase::OnRequestCreateTemplate(const DbRequest& req) {
    const std::string_view packet = req.Bytes();
    platform::ByteReader in(packet);
    in.skip(br::kBaseName);
    const std::string name = in.shortString(kBaseNameMax);
    if (!in.ok() || !platform::IsWordName(name, kBaseNameMax)) {
        WriteLog("Error $7006 - template name refused");
        PutReply(req, std::string(1, '\0'));
        return;
    }
    // A name already in use gets the same 0 answer as a refused one, but no log line.
    if (FindBase(name) >= 0) {
        PutReply(req, std::string(1, '\0'));
        return;
    }
    const int32_t records = in.i32();
    const int32_t nabs = in.i32();
    const int32_t type = in.i32();
    const int32_t itype = in.i32();
    const std::string title = in.shortString(255);
    const std::string fullDesc = in.shortString(255);
    uint8_t go[br::kTemplateGroups] = {};
    std::string nn[br::kTemplateGroups], ni[br::kTemplateGroups], namen[br::kTemplateGroups];
    // Everything up to the column count is read before the first write, so a packet cut in this
    // part leaves no description behind.
    for (int k = 0; k < br::kTemplateGroups; ++k) {
        go[k] = in.u8();
        nn[k] = in.shortString(4);
        ni[k] = in.shortString(4);
        namen[k] = in.lengthString();
    }
    const int32_t columns = in.i32();
    in.skip(4);
    // A negative record count must stop here: converted to uint64_t below it would become a huge
    // number.
    if (!in.ok() || records < 0 || columns < 0) {
        WriteLog("Error $7006 - template image of " + name + " is cut or malformed");
        PutReply(req, std::string(1, '\0'));
        return;
    }
    // Type and IType are taken from the packet here, whereas CreateTemplateFromRecord fixes the
    // type at 2 and writes no IType.
    if (!WriteNewDescription(name, TemplateSkeleton(records, nabs, type, &itype, go))) {
        WriteLog("Error $7006 - the description of " + name + " exists or cannot be written");
        PutReply(req, std::string(1, '\0'));
        return;
    }
    platform::IniFile desc(platform::JoinWinPath(settings_.pathData, name + tables::format::kDescExt));
    desc.WriteString(tables::format::kSecMain, tables::format::kKeyName, title);
    desc.WriteString(tables::format::kSecMain, tables::format::kKeyDesc, fullDesc);
    for (int k = 0; k < br::kTemplateGroups; ++k) {
        const std::string sec = "N" + std::to_string(k + 1);
        desc.WriteString(sec, "nn", nn[k]);
        desc.WriteString(sec, "ni", ni[k]);
        desc.WriteString(sec, "namen", namen[k]);
    }

    // The columns, each in its own guard; one whose data runs past the
    // packet ends them.
    const std::string folder = settings_.pathData + name + "\\";
    const uint64_t r = static_cast<uint64_t>(records);
    for (int32_t c = 0; c < columns && in.ok(); ++c) {
        tables::Stru_FieldDesc d;
        if (!tables::Stru_FieldDesc::FromBytes(std::string_view(reinterpret_cast<const char*>(in.cursor()), in.remaining()), d))
            break;
        in.skip(tables::format::kFieldDescSize);
        // Bytes per record. It stays 0 for an unlisted type or a String without a positive size;
        // no values are then read for the column.
        uint64_t width = 0;
        switch (d.FieldType) {
        case tc::Integer: case tc::Cardinal: case tc::VarString: width = 4; break;
        case tc::String: case tc::ArrayByte: width = d.Size > 0 ? static_cast<uint64_t>(d.Size) : 0; break;
        case tc::Byte: width = 1; break;
        case tc::Word: width = 2; break;
        default: break;
        }
        // Dividing avoids an overflow of width * r. 100 Cardinal records need 400 bytes; with 399
        // left, 399 / 4 is 99, and 100 > 99 ends the columns.
        if (width > 0 && r > in.remaining() / width) break;
        const std::string values = in.bytes(static_cast<size_t>(width * r));
        std::string pool;
        if (d.FieldType == tc::VarString) {
            // A VarString column has a second part after its 4-byte values: an int32 length and
            // that many bytes of text store, which go to a file of their own.
            const int32_t m = in.i32();
            if (!in.ok() || m < 0 || static_cast<uint64_t>(m) > in.remaining()) break;
            pool = in.bytes(static_cast<size_t>(m));
        }
        // Values and text store are already taken from the packet, so a column that fails in here
        // is logged and skipped while the reader stands at the next description.
        try {
            std::string field;
            if (!tables::NormaliseRequestedName(d.Name, field)) throw std::runtime_error("bad column name");
            // Only the default columns have a required type; a column with another name passes
            // with the type it states.
            for (const DefaultField& f : kDefaultFields)
                if (field == f.name && (d.FieldType != f.type || (f.type == tc::String && d.Size != f.size)))
                    throw std::runtime_error("column " + field + " is not " + f.line);
            // Repeated for each column, since an earlier one may have failed before the folder was
            // made.
            if (!platform::ForceDirectories(folder)) throw std::runtime_error("cannot create the folder");
            if (!platform::WriteFileAtomic(folder + field + tables::format::kColumnExt, values))
                throw std::runtime_error("cannot write " + field);
            if (d.FieldType == tc::VarString &&
                !platform::WriteFileAtomic(folder + field + tables::format::kHeapExt, pool))
                throw std::runtime_error("cannot write the text store of " + field);
        } catch (const std::exception& e) {
            WriteLog(std::string("Error $7012 - ") + name + ": " + e.what());
        }
    }

    // Each open "shablons" base gets a record with the new name. RemoveTemplate leaves null slots
    // in bases_, hence the null check; a negative result of Post means there is no record to
    // broadcast.
    for (size_t i = 0; i < bases_.size(); ++i) {
        tables::TGFBaseS* shablons = bases_[i].get();
        if (!shablons || shablons->NameTable != kShablons || !shablons->Opened) continue;
        shablons->Append();
        if (tables::FieldGFB* f = shablons->FieldByName("name")) f->SetString(name);
        const int32_t n = shablons->Post();
        if (n >= 0) BroadcastRecord(i, n);
    }
    // Opened after the column files are written, so that the base finds its data in place.
    OpenCreatedBase(name, kShablons);
    PutReply(req, std::string(1, '\1'));
}

// ---- removal --------------------------------------------------------------------------

bool DataBase::RemoveTemplate(const std::string& name) {
    const int32_t index = FindBase(name);
    tables::TGFBaseS* base = index >= 0 ? bases_[static_cast<size_t>(index)].get() : nullptr;
    const std::string descPath = platform::JoinWinPath(settings_.pathData, name + tables::format::kDescExt);
    // Both the loaded type and the one on disk must be 2. A description without the key reads as 1
    // and is refused, so nothing of an ordinary base is deleted.
    if (!base || base->BaseType != kTemplateType ||
        platform::IniFile(descPath).ReadInteger(tables::format::kSecMain, tables::format::kKeyType, 1) != kTemplateType) {
        WriteLog("Error $701C - " + name + " is no template base; only its shablons record was removed");
        return false;
    }
    // Counted down while the base still exists, as Opened cannot be read after the reset.
    if (base->Opened) opened_ -= 1;
    declared_ -= 1;
    // Copied now because the base is gone after the reset. Its slot stays in bases_ as null, so
    // the indexes of the other bases do not shift.
    const std::string folder = base->BaseFolder();
    // The base lets go of its files before they go.
    bases_[static_cast<size_t>(index)].reset();
    // Deleting by list leaves other files in the folder alone, and the folder then stays as well.
    for (const char* file : kTemplateFiles) {
        const std::string path = folder + file;
        if (platform::FileExists(path)) platform::DeleteFileAt(path);
    }
    ::rmdir(platform::NativePath(folder).c_str());  // only when empty
    platform::DeleteFileAt(descPath);
    // The removal is announced once the slot is empty and the deletions have been tried.
    platform::ByteWriter w;
    w.u16(kMainRingBaseRemoved).shortString(name, kBaseNameMax);
    core_.PutMainRing(kMainRingKind, w.str());
    PostAllLoaded();
    return true;
}

// ---- 0xAB titles and IType ----------------------------------------------------------------

void DataBase::OnRequestTemplateSettings(const DbRequest& req) {
    const std::string_view packet = req.Bytes();
    platform::ByteReader in(packet);
    in.skip(br::kBaseName);
    const std::string name = in.shortString(kBaseNameMax);
    const uint8_t mode = in.u8();
    const std::string title = in.lengthString();
    const std::string fullDesc = in.lengthString();
    tables::TGFBaseS* base = nullptr;
    // Searched by name and type together: a base of that name with another type counts as not
    // found.
    for (const auto& b : bases_)
        if (b && b->NameTable == name && b->BaseType == kTemplateType) {
            base = b.get();
            break;
        }
    // Nothing has been changed up to here, so a cut packet leaves the base as it was.
    if (!base || !in.ok()) {
        if (base) WriteLog("Error $7017 - settings of " + name + " cut short");
        PutReply(req, "");
        return;
    }
    base->BaseName = title;
    base->BaseDesc = fullDesc;
    // Mode 1 gives IType 2; any other value, such as 0 or 5, gives 1. The answer returns the mode
    // as received.
    base->IType = mode == 1 ? 2 : 1;
    // The throw leaves this handler before any reply is put.
    if (!base->SaveInfo()) throw std::runtime_error("description not written");
    // Memory takes the texts as the description stores them.
    platform::IniFile desc(base->DescriptionPath());
    base->BaseName = desc.ReadString(tables::format::kSecMain, tables::format::kKeyName);
    base->BaseDesc = desc.ReadString(tables::format::kSecMain, tables::format::kKeyDesc);
    // The name goes back byte for byte as it came, while the texts are the reread ones, so the
    // client sees what was stored.
    std::string answer(packet.substr(br::kBaseName, tables::format::kTableNameBytes));
    platform::ByteWriter(answer).u8(mode).lengthString(base->BaseName).lengthString(base->BaseDesc);
    PutReply(req, answer);
}

}  // namespace server
