// Sample messages for the compression tests and the framing benchmark.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "protocol/message.h"

namespace testsupport {

// A message resembling a table image: records of numbers, short names and
// flags, which deflate shrinks to a few times smaller.
inline std::string TableLikeMessage(size_t length) {
    std::mt19937 g(42);
    static const char* names[] = {"obj", "mvd", "mes", "evclass", "users", "gps", "heat", "filess"};
    std::string payload;
    payload.reserve(length);
    while (payload.size() + protocol::kMessageHeaderSize < length) {
        uint32_t n = g();
        payload.append(reinterpret_cast<const char*>(&n), 4);
        const char* name = names[n % 8];
        payload.push_back(static_cast<char>(std::char_traits<char>::length(name)));
        payload.append(name);
        payload.append(15 - std::char_traits<char>::length(name), '\0');
        payload.push_back(static_cast<char>(n >> 24 & 3));
    }
    payload.resize(length - protocol::kMessageHeaderSize);
    return protocol::BuildFresh(protocol::kCodeTextCommand, payload);
}

// Bytes that do not compress.
inline std::string RandomBytes(size_t n, unsigned seed = 1) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(g());
    return s;
}

}  // namespace testsupport
