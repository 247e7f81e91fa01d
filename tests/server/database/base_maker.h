// Builds bases for the tests: a description with the six system fields and
// the given user fields, and records added through the table engine.
#pragma once

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tables/gfbase.h"

namespace server::testing {

struct FieldLine {
    std::string name;
    std::string type;  // the description's type word and argument, e.g. "String 20"
};

// Writes dataDir + name + ".gfb".  extraMain: further lines of [Main].
inline void WriteDescription(const std::string& dataDir, const std::string& name,
                             const std::vector<FieldLine>& userFields,
                             const std::vector<std::string>& extraMain = {}) {
    std::ofstream out(dataDir + name + ".gfb", std::ios::binary);
    out << "[Main]\r\nCountRecord=0\r\nN_Abscount=1\r\n";
    bool hasType = false;
    for (const auto& l : extraMain) {
        out << l << "\r\n";
        if (l.rfind("Type=", 0) == 0) hasType = true;
    }
    if (!hasType) out << "Type=1\r\n";
    out << "[Fields]\r\n1=n_abs Integer\r\n2=p_d Byte\r\n3=crc Byte\r\n4=r_dt Cardinal\r\n"
           "5=dost Byte\r\n6=user Byte\r\n";
    int n = 7;
    for (const auto& f : userFields) out << n++ << "=" << f.name << " " << f.type << "\r\n";
}

// The fields of a fire-service or police copy from the 7th on.
inline std::vector<FieldLine> LinkCopyFields() {
    return {{"abs_abs", "Int64"},     {"fromserv", "Integer"}, {"status", "Integer"}, {"name", "String 60"},
            {"address", "String 100"}, {"tel", "String 40"},  {"sernumv", "Integer"}};
}

// Opens an existing base of dataDir for the test to add records to.
inline std::unique_ptr<tables::TGFBaseS> OpenForTest(const std::string& dataDir,
                                                     const std::string& name) {
    auto t = std::make_unique<tables::TGFBaseS>();
    t->SetAutoSave(true);
    t->SetDataPath(dataDir);
    t->NameTable = name;
    t->SetSorted(false);
    t->Open();
    return t;
}

// Appends one record, filled by fill, and posts it; the new n_abs.
inline int32_t AddRecord(tables::TGFBaseS& t, const std::function<void(tables::TGFBaseS&)>& fill) {
    t.Append();
    fill(t);
    return t.Post();
}

// The bases of the link code: objects with the fields a copy is made of,
// and the copies "mes" and "mvd" (field 8: the server a copy came from).
inline void WriteLinkBases(const std::string& dataDir) {
    WriteDescription(dataDir, "object",
                     {{"number", "Integer"}, {"name", "String 60"}, {"sost", "Arraybyte 6"}, {"stat", "Arraybyte 8"},
                      {"addrnp", "String 40"}, {"address", "String 60"}, {"tel", "String 20"}});
    for (const char* copies : {"mes", "mvd"}) WriteDescription(dataDir, copies, LinkCopyFields());
}

}  // namespace server::testing
