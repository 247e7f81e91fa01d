// TGFDataS, the typed record container: named groups, each with an ordered
// list of typed parameters and a list of records stored as byte arrays.  It
// is the payload of most messages of both programs, the carrier of nested
// containers (a serialised container as the arraybyte value of another) and
// the file format of the server's enterprise card and list of links.  The
// byte layout is in tables/record_container_format.h.
//
// Indexes of groups, parameters and records are 0-based.  Accessors never
// throw on bad indexes: they give -1, false or the getter's default.  A
// record argument of -1 appends a zero-filled record first (its "dn_abs"
// takes the group's NextNumber); -2 takes the group's CurrentRecord, the
// record most recently located by ParamOffset.  A record too short to hold
// the parameter's value (possible only in loaded bytes) fails like a bad
// record index.
//
// LoadFromBytes takes bytes from the network or a file: it checks every
// count and length against the bytes that remain, refuses a malformed block
// (returns false) and then leaves the container as it was.  Also refused:
// a group or parameter id above kMaxId, an arraybyte Size above
// kMaxArrayByteSize (every appended record would be zero-filled to it).
//
// No lock: a container is used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tables/field_types.h"

// One typed parameter of a group.
struct stru_gfdata_par {
    int32_t Id = 0;
    // string[15] as stored: length byte, then the characters; the bytes
    // behind the name are zero in a parameter made by AddParam or AddGroup
    // and kept as read in a loaded one.
    std::array<char, 16> Name{};
    uint8_t ParamType = 0;
    // Fixed width for the fixed types, the byte count for arraybyte, the
    // caller's number (no part in any offset) for varstring.
    int32_t Size = 0;
    int32_t Reserved = 0;

    std::string NameText() const;
    void SetName(std::string_view name);  // cut to 15 characters
};

// One group: its parameters (the first is always the integer "dn_abs") and
// its records.
struct stru_gfdata_group {
    int32_t Id = 0;
    std::string Name;
    int32_t NextNumber = 0;
    int32_t CurrentRecord = 0;
    std::vector<stru_gfdata_par> Params;
    std::vector<std::string> Records;

    int32_t ParamCount() const { return static_cast<int32_t>(Params.size()); }
};

class TGFDataS {
public:
    int32_t Reserved1 = 0;
    int32_t Reserved2 = 0;
    int32_t Reserved3 = 0;
    double Stamp = 0;  // set to now by every SaveToBytes; nothing reads it
    std::vector<stru_gfdata_group> Groups;
    // Folder (with its trailing backslash) and name of the container's file.
    std::string FileName;
    std::string Path;

    int32_t GroupCount() const { return static_cast<int32_t>(Groups.size()); }

    // Appends a group with the parameter "dn_abs"; returns its index, or -1
    // when a group already has the highest id (possible only in groups
    // built by hand: loading refuses such ids).
    int32_t AddGroup(std::string_view name);
    // Appends a parameter and widens existing records by its zero value;
    // returns its index, or -1 for a bad group, a type code a container
    // does not use, an arraybyte size below 0 or above kMaxArrayByteSize,
    // or no id left.
    int32_t AddParam(int32_t group, std::string_view name, uint8_t paramType, int32_t size);
    int32_t GroupIndex(std::string_view name) const;
    int32_t ParamIndex(int32_t group, std::string_view name) const;
    int32_t RecordCount(int32_t group) const;

    // Offset of the parameter's value in record rec (see the comment at the
    // top for -1 and -2; rec is set to the record reached), or -1.
    int32_t ParamOffset(int32_t group, int32_t param, int32_t& rec);

    bool SetInteger(int32_t group, int32_t param, int32_t rec, int32_t value);
    bool SetByte(int32_t group, int32_t param, int32_t rec, uint8_t value);
    bool SetBoolean(int32_t group, int32_t param, int32_t rec, bool value);
    bool SetInt64(int32_t group, int32_t param, int32_t rec, int64_t value);
    // Datetime (8-byte calendar time) or datetimes (32-bit seconds since
    // 2000-01-01) parameters.
    bool SetDateTime(int32_t group, int32_t param, int32_t rec, double value);
    // Writes the first min(Size, value.size()) bytes; an empty value fails.
    bool SetArrayByte(int32_t group, int32_t param, int32_t rec, std::string_view value);
    // Varstring: cut to 255 characters; the record is resized.
    bool SetString(int32_t group, int32_t param, int32_t rec, std::string_view value);

    int32_t GetInteger(int32_t group, int32_t param, int32_t rec);
    uint8_t GetByte(int32_t group, int32_t param, int32_t rec);
    bool GetBoolean(int32_t group, int32_t param, int32_t rec);
    int64_t GetInt64(int32_t group, int32_t param, int32_t rec);
    std::string GetString(int32_t group, int32_t param, int32_t rec);
    // Sets bytes to the Size stored bytes and returns true; false leaves
    // bytes untouched.
    bool GetArrayByte(int32_t group, int32_t param, int32_t rec, std::string& bytes);

    // Removes the first record of the first group so named whose "dn_abs"
    // (first four bytes) equals key.
    void DeleteRecord(std::string_view groupName, int32_t key);
    // Empties the parameters and records of every group; the groups stay.
    void Clear();

    void SaveToBytes(std::string& bytes);
    std::string SaveToBytes();
    // False (container unchanged) when the bytes are not a whole container.
    bool LoadFromBytes(std::string_view bytes);

    // Writes Path + FileName through a temporary file renamed over the old
    // one; throws std::runtime_error when the file cannot be written.
    void SaveToFile();
    // Loads Path + FileName when it exists; a missing file leaves the
    // container unchanged and returns true; false for an unreadable or
    // malformed file (container unchanged).
    bool LoadFromFile();

private:
    bool ValidGroup(int32_t group) const {
        return group >= 0 && group < static_cast<int32_t>(Groups.size());
    }
    bool AppendRecord(stru_gfdata_group& g);
    // The record and offset of a located value with its parameter; rec is
    // null when locating failed.
    struct Slot {
        std::string* rec = nullptr;
        size_t off = 0;
        const stru_gfdata_par* par = nullptr;
        bool is(FieldType t) const { return rec && par->ParamType == FieldTypeCode(t); }
    };
    Slot Locate(int32_t group, int32_t param, int32_t rec);
    // A fixed-width value of parameter type `type`; false (or zero) when the
    // value cannot be located or its parameter has another type.
    template <typename T>
    bool SetFixed(int32_t group, int32_t param, int32_t rec, FieldType type, T value);
    template <typename T>
    T GetFixed(int32_t group, int32_t param, int32_t rec, FieldType type);
};
