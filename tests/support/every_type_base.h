// A base holding one field of every type code, for the tests that carry a
// whole table from the server's files to the desk: its description text
// and a writer of its records (lists, a heap, array fields), in the form
// the database service creates and fills a base.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tables/gfbase.h"

namespace testsupport {

// The description of "T.gfb": no records yet, the six system fields, then
// one user field of every type.
inline std::string EveryTypeDescription() {
    const char* const fields[] = {
        "n_abs Integer",    "p_d Byte",          "crc Byte",          "r_dt Cardinal",    "dost Byte",
        "user Byte",        "s String 5",        "b Byte",            "bo Boolean",       "w Word",
        "f Float",          "d Double",          "c Cardinal",        "dt Datetime",      "m Memo",
        "ab Arraybyte 3",   "fl File",           "i64 Int64",         "de Desc",          "ws Wordspr 5",
        "bs Bytespr 5",     "ch Char",           "ai Autoinc",        "a64 Autoinc64",    "co Color",
        "abo Arrayboolean 2", "as Arraystring 2 3", "vs VarString",   "dts DatetimeS",    "i Integer"};
    std::string s = "[Main]\r\nCountRecord=0\r\nN_Abscount=1\r\nType=1\r\n[Fields]\r\n";
    int n = 1;
    for (const char* f : fields) s += std::to_string(n++) + "=" + f + "\r\n";
    return s;
}

// Sets the fields of the record being appended to the values of record k
// (1, 2, ...); record 2 holds an empty varstring.  Either table: the server
// table writes them on Post, the desk table sends them.
template <class Table>
void SetEveryType(Table& t, int k) {
    t.FieldByName("s")->SetString("s" + std::to_string(k));
    t.FieldByName("b")->SetInteger(k);
    t.FieldByName("bo")->SetBoolean(k % 2 == 1);
    t.FieldByName("w")->SetInteger(1000 + k);
    t.FieldByName("f")->SetFloat(k * 0.5);
    t.FieldByName("d")->SetFloat(k * 0.25);
    t.FieldByName("c")->SetCardinal(4000000000u + static_cast<uint32_t>(k));
    t.FieldByName("dt")->SetDateTime(45000.5 + k);
    t.FieldByName("ab")->SetArrayByte(std::string(3, static_cast<char>(k)));
    t.FieldByName("i64")->SetInt64(-5000000000LL * k);
    t.FieldByName("ws")->SetString(k % 2 ? "north" : "south");
    t.FieldByName("bs")->SetString(k % 2 ? "one" : "two");
    t.FieldByName("a64")->SetInt64(k);
    t.FieldByName("co")->SetInteger(0xABC + k);
    t.FieldByName("abo")->SetArrayByte(std::string("\x01\x00", 2));
    t.FieldByName("as")->SetArrayString({"a" + std::to_string(k), "b"});
    t.FieldByName("vs")->SetString(k == 2 ? "" : "text " + std::to_string(k));
    t.FieldByName("dts")->SetCardinal(86400u * static_cast<uint32_t>(k));
    t.FieldByName("i")->SetInteger(-k);
}

// Appends record k of the base with SetEveryType's values.
inline void AppendEveryType(tables::TGFBaseS& t, int k) {
    t.Append();
    SetEveryType(t, k);
    ASSERT_GE(t.Post(), 1);
}

}  // namespace testsupport
