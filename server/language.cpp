/*
 * Fills the text table from a language file and keeps that file's raw bytes as a separate copy
 * guarded by a mutex.
 */
#include "server/language.h"

#include "platform/ini.h"
#include "platform/paths.h"

namespace server {

bool LanguageTexts::LoadLanguage(const std::string& fileName) {
    try {
        if (!platform::FileExists(fileName)) return false;
        std::string bytes;
        if (!platform::ReadWholeFile(fileName, bytes)) return false;
        platform::IniFile ini(fileName);
        for (int i = 0; i < DefaultTexts::kCount; ++i) {
            std::string value = ini.ReadString("Main", "res" + std::to_string(i));
            Texts.Replace(i, value.empty() ? DefaultTexts::Default(i) : std::move(value));
        }
        // The file is read twice, as bytes and as an ini file. ReplaceLanguageCopy takes
        // LanguageLock itself, so the lock must not be held here.
        ReplaceLanguageCopy(std::move(bytes));
        return true;
    } catch (...) {
        return false;
    }
}

std::string LanguageTexts::LanguageCopy() const {
    std::lock_guard<std::mutex> g(LanguageLock);
    return copy_;
}

void LanguageTexts::ReplaceLanguageCopy(std::string bytes) {
    std::lock_guard<std::mutex> g(LanguageLock);
    copy_ = std::move(bytes);
}

std::string LanguageTexts::ReloadLanguageCopy(const std::string& fileName, int64_t maxBytes,
                                              platform::ReadResult* result) {
    // The lock spans both the read and the copying of the return value, so no other replacement
    // can slip between them. Texts is not touched.
    std::lock_guard<std::mutex> g(LanguageLock);
    std::string bytes;
    const platform::ReadResult r = platform::ReadFileBounded(fileName, maxBytes, bytes);
    if (r == platform::ReadResult::Ok) copy_ = std::move(bytes);
    if (result) *result = r;
    return copy_;
}

}  // namespace server
