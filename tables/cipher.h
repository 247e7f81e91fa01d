// TCryptLib, the string cipher both programs use one way: a password text
// is turned into upper-case hexadecimal text (EncryptString), which is what
// the users base stores and what the desk sends at login.  The result
// depends only on the text, the component password and the two keys, so
// server and desk must use the same ones (tables/cipher_settings.h).
//
// The setters refuse bad values with ECryptLib, whose message is the
// component's fixed text; the refused value is not kept (the password
// becomes empty, a key becomes 1).  A component is used by one thread;
// EncryptString keeps its generator state local, so calls never disturb
// each other.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tables/cipher_settings.h"

class ECryptLib : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TCryptLib {
public:
    static constexpr size_t kMaxPassword = 12;
    static constexpr size_t kBlockSize = 32768;

    // Password and keys from the built-in defaults of CipherSettings.
    TCryptLib();
    // Password and keys from settings (values the setters would refuse
    // raise ECryptLib, as assigning them would).
    explicit TCryptLib(const CipherSettings& settings);

    // Stored, not used by the string path.
    std::string Infile;
    std::string Outfile;
    bool Compression = true;
    std::function<void(TCryptLib&)> OnBadPassword;  // never fired by the string path

    const std::string& Password() const { return password_; }
    int32_t AddKey() const { return addKey_; }
    int32_t MultKey() const { return multKey_; }

    // More than 12 characters: Password := "" and "TCryptLib.Password is too long".
    void SetPassword(std::string_view value);
    // 0 or 2147483647: MultKey := 1 and "TCryptLib.MultKey is too big".
    void SetMultKey(int32_t value);
    // 0 or 2147483647: AddKey := 1 and "TCryptLib.AddKey is too big".
    void SetAddKey(int32_t value);

    // Two upper-case hexadecimal digits per byte of s (code page 1251).
    std::string EncryptString(std::string_view s) const;

private:
    std::string password_;
    int32_t addKey_ = 0;
    int32_t multKey_ = 0;
};
