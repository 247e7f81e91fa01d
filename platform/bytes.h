// Little-endian reading and writing of binary records and messages.
//
// ByteReader never reads past its buffer: every read checks the bytes that
// remain first; a read that does not fit marks the reader failed, returns a
// zero value and moves nothing.  Callers check ok() once after a group of
// reads, or use need() up front.  String[n] is a length byte 0..n followed by
// n bytes (n + 1 bytes in all); a length byte above n is a format error.
//
// ByteWriter appends to a std::string (bytes, not text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform {

class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const void* data, size_t size)
        : p_(static_cast<const uint8_t*>(data)), size_(size) {}
    explicit ByteReader(std::string_view s) : ByteReader(s.data(), s.size()) {}

    size_t size() const { return size_; }
    size_t pos() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }
    bool ok() const { return ok_; }
    bool atEnd() const { return pos_ == size_; }
    const uint8_t* data() const { return p_; }
    const uint8_t* cursor() const { return p_ + pos_; }

    // True when n more bytes can be read; marks the reader failed otherwise.
    bool need(size_t n) {
        if (!ok_ || n > remaining()) { ok_ = false; return false; }
        return true;
    }
    void fail() { ok_ = false; }

    bool seek(size_t pos) {
        if (pos > size_) { ok_ = false; return false; }
        pos_ = pos;
        return true;
    }
    bool skip(size_t n) {
        if (!need(n)) return false;
        pos_ += n;
        return true;
    }

    template <typename T>
    T get() {
        static_assert(std::is_trivially_copyable_v<T>);
        T v{};
        if (!need(sizeof(T))) return T{};
        std::memcpy(&v, p_ + pos_, sizeof(T));  // little-endian host
        pos_ += sizeof(T);
        return v;
    }
    uint8_t u8() { return get<uint8_t>(); }
    int8_t i8() { return get<int8_t>(); }
    uint16_t u16() { return get<uint16_t>(); }
    int16_t i16() { return get<int16_t>(); }
    uint32_t u32() { return get<uint32_t>(); }
    int32_t i32() { return get<int32_t>(); }
    uint64_t u64() { return get<uint64_t>(); }
    int64_t i64() { return get<int64_t>(); }
    float f32() { return get<float>(); }
    double f64() { return get<double>(); }

    // n raw bytes; empty (and failed) when fewer remain.
    std::string bytes(size_t n) {
        if (!need(n)) return {};
        std::string s(reinterpret_cast<const char*>(p_ + pos_), n);
        pos_ += n;
        return s;
    }
    bool copy(void* dst, size_t n) {
        if (!need(n)) return false;
        std::memcpy(dst, p_ + pos_, n);
        pos_ += n;
        return true;
    }

    // String[n]: consumes n + 1 bytes.  A length byte above n fails.
    std::string shortString(size_t n) {
        if (!need(n + 1)) return {};
        size_t len = p_[pos_];
        if (len > n) { ok_ = false; return {}; }
        std::string s(reinterpret_cast<const char*>(p_ + pos_ + 1), len);
        pos_ += n + 1;
        return s;
    }
    // A length byte and that many characters (no fixed width).
    std::string lengthString() {
        if (!need(1)) return {};
        size_t len = p_[pos_];
        if (!need(1 + len)) return {};
        std::string s(reinterpret_cast<const char*>(p_ + pos_ + 1), len);
        pos_ += 1 + len;
        return s;
    }

private:
    const uint8_t* p_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    bool ok_ = true;
};

class ByteWriter {
public:
    ByteWriter() = default;
    explicit ByteWriter(std::string& out) : out_(&out) {}

    std::string& str() { return out_ ? *out_ : own_; }
    const std::string& str() const { return out_ ? *out_ : own_; }
    size_t size() const { return str().size(); }
    std::string take() { return std::move(str()); }

    template <typename T>
    ByteWriter& put(T v) {
        static_assert(std::is_trivially_copyable_v<T>);
        char b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));
        str().append(b, sizeof(T));
        return *this;
    }
    ByteWriter& u8(uint8_t v) { return put(v); }
    ByteWriter& i8(int8_t v) { return put(v); }
    ByteWriter& u16(uint16_t v) { return put(v); }
    ByteWriter& i16(int16_t v) { return put(v); }
    ByteWriter& u32(uint32_t v) { return put(v); }
    ByteWriter& i32(int32_t v) { return put(v); }
    ByteWriter& u64(uint64_t v) { return put(v); }
    ByteWriter& i64(int64_t v) { return put(v); }
    ByteWriter& f32(float v) { return put(v); }
    ByteWriter& f64(double v) { return put(v); }
    ByteWriter& bytes(const void* p, size_t n) {
        str().append(static_cast<const char*>(p), n);
        return *this;
    }
    ByteWriter& bytes(std::string_view s) { return bytes(s.data(), s.size()); }
    ByteWriter& zeros(size_t n) { str().append(n, '\0'); return *this; }

    // String[n]: the text cut to n characters, padded with zero bytes.
    ByteWriter& shortString(std::string_view s, size_t n) {
        size_t len = s.size() < n ? s.size() : n;
        u8(static_cast<uint8_t>(len));
        bytes(s.data(), len);
        zeros(n - len);
        return *this;
    }
    // A length byte and the characters, cut to 255.
    ByteWriter& lengthString(std::string_view s) {
        size_t len = s.size() < 255 ? s.size() : 255;
        u8(static_cast<uint8_t>(len));
        return bytes(s.data(), len);
    }

    // Overwrites bytes already written (for lengths known only at the end).
    template <typename T>
    void patch(size_t at, T v) {
        std::memcpy(str().data() + at, &v, sizeof(T));
    }

private:
    std::string* out_ = nullptr;
    std::string own_;
};

}  // namespace platform
