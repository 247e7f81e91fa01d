// Code page 1251: conversion to and from UTF-8, the code page's lower- and
// upper-case tables, case-insensitive comparison and substring search.
//
// Every text of the system (settings, tables, messages, archives) is a byte
// string in code page 1251; UTF-8 appears only at the edges (source code
// literals, the Qt windows, log viewers).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// UTF-8 to code page 1251; characters the code page lacks become '?'.
std::string Utf8ToCp1251(std::string_view utf8);
// Code page 1251 to UTF-8.  The one unassigned byte (0x98) becomes U+FFFD.
std::string Cp1251ToUtf8(std::string_view cp);

// Shorthand for literals written in UTF-8 in the source.
inline std::string W(std::string_view utf8) { return Utf8ToCp1251(utf8); }

unsigned char LowerChar1251(unsigned char c);
unsigned char UpperChar1251(unsigned char c);
std::string LowerCase1251(std::string_view s);
std::string UpperCase1251(std::string_view s);

// Byte-wise comparison after lower-casing both sides: <0, 0, >0.
int CompareText1251(std::string_view a, std::string_view b);
inline bool SameText1251(std::string_view a, std::string_view b) {
    return CompareText1251(a, b) == 0;
}
// Position of needle in haystack ignoring case, or npos.  An empty needle
// is found at 0.
size_t FindText1251(std::string_view haystack, std::string_view needle);
// True when s begins with prefix ignoring case.
bool StartsText1251(std::string_view prefix, std::string_view s);

// The Russian alphabetical order, ignoring case: signs and digits (in code
// order) before Latin letters, Latin before Cyrillic, Cyrillic in alphabet
// order with Ё right after Е (and the other Slavic letters beside their
// Russian neighbours: Ґ after Г, Є after Ё, І and Ї after И, Ў after У);
// the remaining letters of the code page come last.
// CollationKey1251 gives a byte string whose plain byte order is that
// order, so that many texts can be keyed once and sorted fast.
std::string CollationKey1251(std::string_view s);
// <0, 0, >0 in that order (0 exactly when the texts are equal ignoring case).
int CollateText1251(std::string_view a, std::string_view b);

}  // namespace platform
