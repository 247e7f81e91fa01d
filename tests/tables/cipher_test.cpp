/*
 * Checks the text cipher and the reading of its settings from an ini file. The first tests drive
 * TCryptLib directly, comparing its hexadecimal output with fixed answers and then checking
 * length, block borders, dependence on password and keys, and the limits of the setters. The later
 * ones write a setup file into a folder of their own, pass it through ReadCipherSettings and
 * compare the outcome with the built-in values or with a cipher set up by hand. Tests share no
 * cipher object, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "platform/ini.h"
#include "tables/cipher.h"
#include "tables/cipher_settings.h"

namespace fs = std::filesystem;

namespace {

// Values go through the setters and so meet their limits: a key of 0 or a password of thirteen
// characters throws ECryptLib from here.
TCryptLib Cipher(std::string_view password, int32_t add, int32_t mult) {
    TCryptLib c;
    c.SetPassword(password);
    c.SetAddKey(add);
    c.SetMultKey(mult);
    return c;
}

// Bytes i*7+3 (mod 256), i = 0 .. n-1.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    // The bytes run 3, 10, 17 and so on, wrapping from 255 at i = 36 to 6 at i = 37. As 7 is odd,
    // all 256 values occur before the pattern repeats.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return s;
}

// Returns the message so that callers can compare it. Without a throw the marker text comes back
// and fails that comparison; an exception of another type passes through and fails the test.
std::string ExpectThrow(const std::function<void()>& f) {
    try {
        f();
    } catch (const ECryptLib& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

}  // namespace

TEST(Cipher, DefaultsAreTheBuiltInValues) {
    TCryptLib c;
    EXPECT_EQ(c.Password(), "274915");
    EXPECT_EQ(c.AddKey(), 6173);
    EXPECT_EQ(c.MultKey(), 3469);
    EXPECT_TRUE(c.Compression);
}

// Expected texts were worked out independently from the algorithm (key
// words from the password, the library generator, the three passes of the
// block scramble).  The first rows use the built-in password and keys: a
// change there would make every stored password hash unusable.
TEST(Cipher, KnownAnswers) {
    // The fourth row differs from the second only by one in the add key, which changes four of the
    // six bytes. The fifth combines the longest password, negative keys and bytes above 0x7F; the
    // last has an empty password.
    struct Case { std::string text, password; int32_t add, mult; const char* hex; } cases[] = {
        {"A", "274915", 6173, 3469, "B1"},
        {"secret", "274915", 6173, 3469, "90CCCBE4A59F"},
        {"P@ssw0rd-123", "274915", 6173, 3469, "241F2621573DFB2E9980A28C"},
        {"secret", "274915", 6174, 3469, "90CDCAE4A49E"},
        {"\xCF\xE0\xF0\xEE\xEB\xFC", "123456789012", -7, -2, "76C29EFFD91A"},
        {"abc", "", 1, 1, "740052"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(Cipher(k.password, k.add, k.mult).EncryptString(k.text), k.hex) << k.text;
}

TEST(Cipher, LongTextsCarryTheStateAcrossBlocks) {
    // 70,000 bytes: two full blocks and a block of 4,464 bytes.
    std::string hex = TCryptLib().EncryptString(Pattern(70000));
    ASSERT_EQ(hex.size(), 140000u);
    EXPECT_EQ(hex.substr(0, 16), "E48C86F4FC8E2351");
    // Digit 65536 is byte 32768, the start of the second block. The pattern repeats every 256
    // bytes, so both blocks hold the same plain bytes, and the differing digits here show that the
    // second does not start from the first one's state.
    EXPECT_EQ(hex.substr(65536, 16), "76DA6023788807E9");
    EXPECT_EQ(hex.substr(hex.size() - 16), "52E068051A58BB3C");
}

TEST(Cipher, ShapeOfTheResult) {
    TCryptLib c;
    EXPECT_EQ(c.EncryptString(""), "");
    // The last three lengths lie just below, at and just above the block size of 32768 bytes.
    for (size_t n : {1u, 2u, 17u, 32767u, 32768u, 32769u}) {
        std::string hex = c.EncryptString(Pattern(n));
        ASSERT_EQ(hex.size(), 2 * n) << n;
        EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << n;
    }
    // Exactly one full block (and an empty one) is the first block of a
    // longer text.
    std::string full = c.EncryptString(Pattern(32768));
    // 65536 digits are the first 32768 bytes: one more byte of text must not alter the block
    // before it.
    EXPECT_EQ(c.EncryptString(Pattern(32769)).substr(0, 65536), full);
}

TEST(Cipher, DeterministicAndKeyed) {
    const std::string text = "password1";
    TCryptLib a;
    const std::string base = a.EncryptString(text);
    EXPECT_EQ(a.EncryptString(text), base);  // no state carried between calls
    EXPECT_EQ(TCryptLib().EncryptString(text), base);
    // Each of these changes one input by the smallest step and keeps the other two.
    EXPECT_NE(Cipher("274915", 6174, 3469).EncryptString(text), base);
    EXPECT_NE(Cipher("274915", 6173, 3470).EncryptString(text), base);
    EXPECT_NE(Cipher("274916", 6173, 3469).EncryptString(text), base);
    EXPECT_NE(a.EncryptString("password2"), base);
}

TEST(Cipher, SettersRefuseBadValues) {
    TCryptLib c;
    EXPECT_EQ(ExpectThrow([&] { c.SetPassword("1234567890123"); }), "TCryptLib.Password is too long");
    // A refused password leaves an empty one, neither the built-in value nor a shortened text, so
    // code that catches the error and goes on would encrypt with an empty password.
    EXPECT_EQ(c.Password(), "");
    c.SetPassword("123456789012");  // twelve is allowed
    EXPECT_EQ(c.Password(), "123456789012");

    // Just 0 and the largest int32 are refused among these; negative keys are valid down to the
    // smallest. That one is written as a subtraction because 2147483648 does not fit an int.
    struct Case { int32_t value; bool bad; } keys[] = {
        {0, true}, {2147483647, true}, {-1, false}, {-2147483647 - 1, false}, {2147483646, false}, {5, false},
    };
    for (const auto& k : keys) {
        TCryptLib d;
        if (k.bad) {
            EXPECT_EQ(ExpectThrow([&] { d.SetMultKey(k.value); }), "TCryptLib.MultKey is too big");
            EXPECT_EQ(ExpectThrow([&] { d.SetAddKey(k.value); }), "TCryptLib.AddKey is too big");
            // A refused key becomes 1 and does not keep the built-in value the new object started
            // with.
            EXPECT_EQ(d.MultKey(), 1);
            EXPECT_EQ(d.AddKey(), 1);
        } else {
            d.SetMultKey(k.value);
            d.SetAddKey(k.value);
            EXPECT_EQ(d.MultKey(), k.value);
            EXPECT_EQ(d.AddKey(), k.value);
        }
    }
}

namespace {
// Makes an empty folder and only names the ini file in it; the file exists once a test writes it.
// The folder name comes from the process id and the running test, so construct it inside a test
// body and keep one alive at a time: a second would delete the first one's folder.
struct TempIni {
    fs::path dir;
    std::string path;
    TempIni() {
        dir = fs::temp_directory_path() /
              ("cipher_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / "setup.ini").string();
    }
    ~TempIni() { fs::remove_all(dir); }
};
}  // namespace

TEST(CipherSettings, MissingFileGivesTheBuiltInValues) {
    TempIni t;
    std::vector<std::string> problems;
    CipherSettings s = ReadCipherSettings(t.path, &problems);
    EXPECT_EQ(s.Password, CipherSettings::kDefaultPassword);
    EXPECT_EQ(s.AddKey, CipherSettings::kDefaultAddKey);
    EXPECT_EQ(s.MultKey, CipherSettings::kDefaultMultKey);
    // A missing file is a normal case and reports nothing, unlike a value that is present but
    // unusable.
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(TCryptLib(s).EncryptString("x"), TCryptLib().EncryptString("x"));
}

TEST(CipherSettings, ValuesFromTheFileDriveTheCipher) {
    TempIni t;
    {
        // The inner scope ends the IniFile before ReadCipherSettings reads the same path.
        platform::IniFile ini(t.path);
        ini.WriteString("Cipher", "Password", "987654");
        ini.WriteString("Cipher", "AddKey", "1234");
        ini.WriteString("cipher", "multkey", "4321");  // keys ignore letter case
    }
    std::vector<std::string> problems;
    TCryptLib c(ReadCipherSettings(t.path, &problems));
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(c.Password(), "987654");
    EXPECT_EQ(c.AddKey(), 1234);
    EXPECT_EQ(c.MultKey(), 4321);
    EXPECT_EQ(c.EncryptString("secret"), Cipher("987654", 1234, 4321).EncryptString("secret"));
}

TEST(CipherSettings, UnusableValuesFallBackWithoutRevealingThem) {
    // One bad value a row: a password of 24 characters where twelve is the limit, both refused key
    // values, and a number with trailing letters, which must not be read as 12.
    struct Case { const char* key; const char* value; } cases[] = {
        {"Password", "secret-password-too-long"},
        {"AddKey", "0"},
        {"AddKey", "2147483647"},
        {"MultKey", "12ab"},
    };
    for (const auto& k : cases) {
        TempIni t;
        {
            platform::IniFile ini(t.path);
            ini.WriteString("Cipher", k.key, k.value);
        }
        std::vector<std::string> problems;
        CipherSettings s = ReadCipherSettings(t.path, &problems);
        EXPECT_EQ(s.Password, CipherSettings::kDefaultPassword) << k.key;
        EXPECT_EQ(s.AddKey, CipherSettings::kDefaultAddKey) << k.key;
        EXPECT_EQ(s.MultKey, CipherSettings::kDefaultMultKey) << k.key;
        // Exactly one report for the one bad value; the two settings absent from the file add
        // none.
        ASSERT_EQ(problems.size(), 1u) << k.key;
        EXPECT_NE(problems[0].find(k.key), std::string::npos);
        // The report names the key but must not quote the value. For the row with "0" this means
        // that the digit 0 may not appear anywhere in the message.
        EXPECT_EQ(problems[0].find(k.value), std::string::npos);
    }
}
