// The edit journal: one text file per day, JournalFolder + yyyymmdd +
// ".ldb", code page 1251, CR LF.  Each post of a journaled table appends
// one entry: the date and time, a title naming an addition or a change of
// the table, three lines per written field (name, value before, value
// after), and an empty line.  The journal is never read back.
#pragma once

#include <cstddef>
#include <string>

#include "tables/field.h"

namespace tables {

// True when posts of this field are journaled (by type and name).
bool IsJournaled(const FieldGFB& f);
// The text of the value of record index i; false when the line is left
// out (a reference code with no entry in the list).
bool JournalValue(const FieldGFB& f, size_t i, std::string& out);
// Shown instead of the values of a "password" field.
extern const char kJournalMask[];
// The date-time line and the title line, each with its CR LF.
std::string JournalHead(double now, bool added, const std::string& table);
// Appends the entry to the file of the day; the folder is not created, and
// a failure drops the entry.
void AppendJournal(const std::string& folder, double now, const std::string& entry);
// While `on`, the calling thread's entries are gathered in memory and
// written together when it turns gathering off (or another thread or
// another day's file writes first), in one write instead of one each.
// For a thread that posts many records in a row; per calling thread.
void GatherJournalEntries(bool on);

}  // namespace tables
