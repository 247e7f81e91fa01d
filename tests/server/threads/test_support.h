// Helpers of the worker-thread tests: builders of archive packets, byte
// access and bounded waits (the shared recorder and temporary folders come
// from tests/support).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bytes.h"
#include "platform/paths.h"
#include "server/threads/core_services.h"
#include "tests/support/fake_core.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

inline std::string Bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s += static_cast<char>(static_cast<uint8_t>(b));
    return s;
}

// string[255] as the packets carry texts: a length byte and 255 bytes.
inline std::string Text256(std::string_view text) {
    platform::ByteWriter w;
    w.shortString(text, 255);
    return w.take();
}

// The 42-byte head shared by typed packets (from offset 2) and structures.
inline std::string RecordHead(std::string_view stem, uint8_t granularity, double when,
                              uint16_t type) {
    platform::ByteWriter w;
    w.shortString(stem, 30).u8(granularity).f64(when).u16(type);
    return w.take();
}

inline std::string TypedPacket(std::string_view stem, uint8_t granularity, double when,
                               uint16_t type, std::string_view block) {
    return std::string("p\x05", 2) + RecordHead(stem, granularity, when, type) + std::string(block);
}

inline std::string StructPacket(std::string_view stem, uint8_t granularity, double when,
                                uint16_t type, std::string_view fields) {
    return std::string("s\x00", 2) + RecordHead(stem, granularity, when, type) +
           std::string(fields);
}

template <typename T>
T At(const std::string& bytes, size_t offset) {
    platform::ByteReader r(bytes);
    r.seek(offset);
    return r.get<T>();
}

// Polls cond every millisecond, at most bound times.
template <typename F>
bool WaitFor(F cond, int bound = 5000) {
    for (int i = 0; i < bound; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

}  // namespace testsupport
