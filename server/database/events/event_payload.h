// The payload of a driver's event as its handler reads it: a copy padded
// with zero bytes to the length of its layout, so that a short payload reads
// as if the missing bytes were 0.
//
// Database thread only, like the handlers.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bytes.h"
#include "server/threads/event_records.h"

namespace server::events {

class Payload {
public:
    Payload(std::string_view payload, size_t length) : bytes_(payload) {
        if (bytes_.size() < length) bytes_.resize(length, '\0');
    }
    platform::ByteReader At(size_t offset) const {
        platform::ByteReader r(bytes_);
        r.seek(offset);
        return r;
    }
    uint8_t U8(size_t at) const { return At(at).u8(); }
    uint16_t U16(size_t at) const { return At(at).u16(); }
    int32_t I32(size_t at) const { return At(at).i32(); }
    // Code: a length byte (above 4 reads as 4) and 4 characters.
    std::string Code(size_t at) const {
        const size_t n = std::min<size_t>(U8(at), event_records::kCodeMax);
        return bytes_.substr(at + 1, n);
    }
    template <size_t N>
    void Copy(size_t at, std::array<uint8_t, N>& out) const {
        std::copy_n(reinterpret_cast<const uint8_t*>(bytes_.data()) + at, N, out.begin());
    }
    std::string_view Bytes(size_t at, size_t n) const { return std::string_view(bytes_).substr(at, n); }

private:
    std::string bytes_;
};

}  // namespace server::events
