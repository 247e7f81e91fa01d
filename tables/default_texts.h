// DefaultTexts: the 801 interface and log texts of the product, addressed
// by number 0 to 800, in code page 1251.  A new object holds the defaults
// (entries 704 to 800 are empty); the server's language loader replaces
// entries by number.  Every module that shows or logs texts keeps its own
// copy; an object has no lock and belongs to the thread that uses it (copy
// it to hand texts to another thread).
#pragma once

#include <array>
#include <string>
#include <string_view>

class DefaultTexts {
public:
    static constexpr int kCount = 801;        // entries 0 .. 800
    static constexpr int kFilledCount = 704;  // entries with a default text

    DefaultTexts();

    // The current text of entry n (code page 1251); empty outside 0..800.
    const std::string& Text(int n) const;
    const std::string& operator[](int n) const { return Text(n); }
    // Replaces one entry; false (nothing changed) outside 0..800.
    bool Replace(int n, std::string text);

    // The built-in default of entry n in code page 1251 / as UTF-8; empty
    // outside 0..800.
    static const std::string& Default(int n);
    static std::string_view DefaultUtf8(int n);

private:
    std::array<std::string, kCount> texts_;
};
