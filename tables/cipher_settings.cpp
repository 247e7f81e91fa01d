/*
 * Fills a CipherSettings from an ini file, starting from the built-in values and replacing each
 * one only when the file holds a usable value. The three are judged separately, so a refused
 * AddKey does not disturb the password or MultKey. Problem texts are built from section and key
 * names alone.
 */
#include "tables/cipher_settings.h"

#include "platform/ini.h"

namespace {

constexpr size_t kMaxPassword = 12;

// TCryptLib's setters throw on these two numbers, so they are filtered before they can reach its
// constructor; negative keys pass.
bool UsableKey(int32_t v) { return v != 0 && v != 2147483647; }

int32_t ReadKey(platform::IniFile& ini, const char* key, int32_t def, std::vector<std::string>* problems) {
    std::string text = ini.ReadString(CipherSettings::kSection, key);
    if (text.empty()) return def;
    int32_t v = 0;
    if (!platform::ParseIniInteger(text, v) || !UsableKey(v)) {
        if (problems)
            problems->push_back(std::string("Setting ") + CipherSettings::kSection + "/" + key +
                                " is not usable; the built-in value is used");
        return def;
    }
    return v;
}

}  // namespace

CipherSettings ReadCipherSettings(platform::IniFile& ini, std::vector<std::string>* problems) {
    CipherSettings s;
    std::string pw = ini.ReadString(CipherSettings::kSection, CipherSettings::kPasswordKey);
    // Twelve bytes still pass; thirteen leave the default in place.
    if (pw.size() > kMaxPassword) {
        if (problems)
            problems->push_back(std::string("Setting ") + CipherSettings::kSection + "/" +
                                CipherSettings::kPasswordKey +
                                " is longer than 12 characters; the built-in value is used");
    } else if (!pw.empty()) {
        s.Password = pw;
    }
    s.AddKey = ReadKey(ini, CipherSettings::kAddKeyKey, CipherSettings::kDefaultAddKey, problems);
    s.MultKey = ReadKey(ini, CipherSettings::kMultKeyKey, CipherSettings::kDefaultMultKey, problems);
    return s;
}

CipherSettings ReadCipherSettings(const std::string& iniPath, std::vector<std::string>* problems) {
    platform::IniFile ini(iniPath);
    return ReadCipherSettings(ini, problems);
}
