#include "tables/cipher.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The linear congruential generator of the original class library's
// run-time: seed := seed * 134775813 + 1 (mod 2^32); a number below n is
// the upper half of the 64-bit product of the new seed and n.
class LibraryRandom {
public:
    explicit LibraryRandom(uint32_t seed) : seed_(seed) {}
    uint32_t Below(uint32_t n) {
        seed_ = seed_ * 134775813u + 1u;
        return static_cast<uint32_t>((static_cast<uint64_t>(seed_) * n) >> 32);
    }

private:
    uint32_t seed_;
};

// Characters 4*i+1 .. 4*i+4 of the password as a little-endian word;
// missing characters count as zero bytes.
uint32_t PasswordWord(std::string_view pw, size_t i) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4; ++k) {
        size_t at = i * 4 + k;
        if (at < pw.size()) w |= static_cast<uint32_t>(static_cast<uint8_t>(pw[at])) << (8 * k);
    }
    return w;
}

struct Keys {
    uint32_t key2;
    uint32_t key3;
    uint32_t mult;
    uint32_t add;
};

// Scrambles b[0 .. n-1] (positions 1 .. n of the original) in place.
void CryptBlock(uint8_t* b, size_t n, LibraryRandom& rnd, Keys& k, std::vector<uint16_t>& perm) {
    const uint32_t range = static_cast<uint32_t>(n - 1);
    for (size_t i = 0; i < n; ++i) perm[i] = static_cast<uint16_t>(rnd.Below(range));  // 0-based target
    for (size_t i = 0; i < n; ++i) {
        uint8_t x = static_cast<uint8_t>(k.key2 ^ (k.key2 >> 8) ^ (k.key2 >> 16) ^ (k.key2 >> 24));
        uint8_t r = static_cast<uint8_t>(rnd.Below(255));
        b[i] = static_cast<uint8_t>(b[i] ^ x ^ r);
        k.key2 = (b[i] + k.key2 + k.key3) * k.mult + k.add;
    }
    // Position p of the original (1 .. n-1) is index p - 1 here; the
    // generator's number below n - 1 is p - 1 already.
    for (size_t i = 0; i < n; ++i) std::swap(b[i], b[perm[i]]);
}

}  // namespace

TCryptLib::TCryptLib() : TCryptLib(CipherSettings{}) {}

TCryptLib::TCryptLib(const CipherSettings& settings) {
    SetPassword(settings.Password);
    SetAddKey(settings.AddKey);
    SetMultKey(settings.MultKey);
}

void TCryptLib::SetPassword(std::string_view value) {
    if (value.size() > kMaxPassword) {
        password_.clear();
        throw ECryptLib("TCryptLib.Password is too long");
    }
    password_ = std::string(value);
}

void TCryptLib::SetMultKey(int32_t value) {
    if (value == 0 || value == 2147483647) {
        multKey_ = 1;
        throw ECryptLib("TCryptLib.MultKey is too big");
    }
    multKey_ = value;
}

void TCryptLib::SetAddKey(int32_t value) {
    if (value == 0 || value == 2147483647) {
        addKey_ = 1;
        throw ECryptLib("TCryptLib.AddKey is too big");
    }
    addKey_ = value;
}

std::string TCryptLib::EncryptString(std::string_view s) const {
    static const char kHex[] = "0123456789ABCDEF";
    // Key schedule.
    LibraryRandom rnd(PasswordWord(password_, 0));
    Keys k{PasswordWord(password_, 1), PasswordWord(password_, 2), static_cast<uint32_t>(multKey_),
           static_cast<uint32_t>(addKey_)};

    std::string out;
    out.reserve(s.size() * 2);
    std::vector<uint8_t> block(kBlockSize);
    std::vector<uint16_t> perm(kBlockSize);
    // L div 32768 + 1 blocks, the last holding L mod 32768 bytes (maybe
    // none); generator and Key2 carry on from block to block.
    const size_t blocks = s.size() / kBlockSize + 1;
    for (size_t j = 0; j < blocks; ++j) {
        size_t n = j + 1 < blocks ? kBlockSize : s.size() % kBlockSize;
        if (n == 0) continue;
        std::copy_n(reinterpret_cast<const uint8_t*>(s.data()) + j * kBlockSize, n, block.begin());
        CryptBlock(block.data(), n, rnd, k, perm);
        for (size_t i = 0; i < n; ++i) {
            out.push_back(kHex[block[i] >> 4]);
            out.push_back(kHex[block[i] & 15]);
        }
    }
    return out;
}
