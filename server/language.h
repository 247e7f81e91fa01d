// The window's text table and the language copy.
//
// Texts: the 801 texts of the window, the defaults until a language file
// replaces them by number.  It belongs to the main thread (copy it to hand
// texts to another thread).
//
// The language copy: the whole language file as read at start-up, served
// to workstations that ask for the texts.  Connection threads read it while
// the main thread may replace it, so it lives under LanguageLock.
#pragma once

#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/paths.h"

#include "tables/default_texts.h"

namespace server {

class LanguageTexts {
public:
    // The window's texts.
    DefaultTexts Texts;

    // The language file: an ini file whose section "Main" holds "res0" to
    // "res800".  When the file exists every entry is set from its key, or
    // from the built-in default when the key is missing or empty, and the
    // language copy becomes the file's bytes; true then.  A missing or
    // unreadable file changes nothing (the texts stay as they are) and
    // gives false.
    bool LoadLanguage(const std::string& fileName);

    // A copy of the language file's bytes (empty when none was loaded).
    std::string LanguageCopy() const;
    void ReplaceLanguageCopy(std::string bytes);
    // Under LanguageLock: when the file exists and holds at most maxBytes,
    // the copy becomes its bytes; otherwise it stays.  Returns the copy
    // (what a workstation asking for the texts gets); *result, when given,
    // tells how reading went.
    std::string ReloadLanguageCopy(const std::string& fileName,
                                   int64_t maxBytes = std::numeric_limits<int64_t>::max(),
                                   platform::ReadResult* result = nullptr);

private:
    mutable std::mutex LanguageLock;
    std::string copy_;
};

}  // namespace server
