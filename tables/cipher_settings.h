// The component password and keys of the string cipher (TCryptLib), read
// by both programs, server and desk, from their "setup.ini" under the same
// keys, so that a password hashed by the desk matches the hash stored by the
// server:
//
//   [Cipher]
//   Password=<at most 12 characters>
//   AddKey=<integer, not 0 and not 2147483647>
//   MultKey=<integer, not 0 and not 2147483647>
//
// A missing or empty key, a value that is no number, or a value the cipher
// refuses gives the built-in default below (the value the programs have
// always used).  Changing any of them makes every stored password hash
// unusable, so the server and all desks must carry the same values.
//
// The values are secrets: never log or show them; the problem texts name
// only the key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {
class IniFile;
}

struct CipherSettings {
    static constexpr char kSection[] = "Cipher";
    static constexpr char kPasswordKey[] = "Password";
    static constexpr char kAddKeyKey[] = "AddKey";
    static constexpr char kMultKeyKey[] = "MultKey";

    // Built-in defaults.
    static constexpr char kDefaultPassword[] = "274915";
    static constexpr int32_t kDefaultAddKey = 6173;
    static constexpr int32_t kDefaultMultKey = 3469;

    std::string Password = kDefaultPassword;
    int32_t AddKey = kDefaultAddKey;
    int32_t MultKey = kDefaultMultKey;
};

// Reads the settings from an open ini file.  Each value replaced by its
// default because it was unusable adds one text to problems (when given),
// naming the key but not the value, for the caller's log.
CipherSettings ReadCipherSettings(platform::IniFile& ini, std::vector<std::string>* problems = nullptr);
// The same from the ini file at a (Windows-style) path, e.g. "setup.ini".
CipherSettings ReadCipherSettings(const std::string& iniPath, std::vector<std::string>* problems = nullptr);
