// A block of bytes that grows without writing what it adds: received chunk
// data and inflated output go straight into place, so memory is touched
// only where something is written (a peer's announced length costs address
// space, not pages).  Owned by one thread at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace protocol {

class FrameBuffer {
public:
    FrameBuffer() = default;
    FrameBuffer(FrameBuffer&& o) noexcept
        : data_(std::move(o.data_)), size_(std::exchange(o.size_, 0)), capacity_(std::exchange(o.capacity_, 0)) {}
    FrameBuffer& operator=(FrameBuffer&& o) noexcept {
        data_ = std::move(o.data_);
        size_ = std::exchange(o.size_, 0);
        capacity_ = std::exchange(o.capacity_, 0);
        return *this;
    }

    const char* data() const { return data_.get(); }
    char* data() { return data_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    size_t capacity() const { return capacity_; }
    std::string_view View() const { return {data_.get(), size_}; }
    operator std::string_view() const { return View(); }
    std::string ToString() const { return std::string(View()); }

    // Room for n bytes in all; the bytes held are kept, nothing else is written.
    void Reserve(size_t n) {
        if (n <= capacity_) return;
        auto d = std::make_unique_for_overwrite<char[]>(n);
        if (size_ > 0) std::memcpy(d.get(), data_.get(), size_);
        data_ = std::move(d);
        capacity_ = n;
    }
    // The length becomes n; bytes past the old length are left for the
    // caller to write.
    void Resize(size_t n) {
        if (n > capacity_) Reserve(std::max(n, capacity_ * 2));
        size_ = n;
    }
    void clear() { size_ = 0; }
    // Gives the memory back.
    void Release() {
        data_.reset();
        size_ = capacity_ = 0;
    }

private:
    std::unique_ptr<char[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace protocol
