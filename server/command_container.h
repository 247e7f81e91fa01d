// The containers of the text commands that servers and workstations
// exchange as 0x02200099 messages: the command word is parameter 1 of group
// 0, record 0 (read by position); an answer is a group "main" with the
// varstring "command" and one record holding the word, and for the answers
// that carry bytes a group "data" with one arraybyte parameter whose size
// is the length of those bytes.
//
// Plain functions on a caller's container; any thread.
#pragma once

#include <string>
#include <string_view>

#include "tables/record_container.h"

namespace server {

// The command word of a loaded request or answer ("" when it has none).
std::string CommandWord(TGFDataS& data);
// Empties `data` and makes it an answer holding `word`.
void SetCommandAnswer(TGFDataS& data, std::string_view word);
// Adds the group "data" with the arraybyte `name` holding `bytes` (an empty
// value gives a parameter of size 0 and a record without bytes).
void AddCommandData(TGFDataS& data, std::string_view name, std::string_view bytes);
// An answer container with `word` and, when dataName is given, its bytes;
// serialised.
std::string CommandAnswerBytes(std::string_view word, std::string_view dataName = {},
                               std::string_view bytes = {});

}  // namespace server
