// Crafted server messages for the client table tests: column blocks,
// whole tables, records messages and record images, byte by byte as the
// server lays them out, so that a test can also damage them on purpose.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/bytes.h"
#include "tables/client/gfbase_c.h"

namespace client_test {

using tables::Stru_FieldDesc;

inline Stru_FieldDesc D(int32_t number, std::string name, uint8_t type, int32_t size, int32_t arrayLength = 0) {
    Stru_FieldDesc d;
    d.Number = number;
    d.Name = std::move(name);
    d.FieldType = type;
    d.Size = size;
    d.ArrayLength = arrayLength;
    return d;
}

// One column block: the descriptor and the bytes after it.
struct Block {
    Stru_FieldDesc desc;
    std::string data;
};

// A text in `width` bytes: length byte, characters, zero filler.
inline std::string Fixed(const std::string& s, size_t width) {
    std::string out(width, '\0');
    out[0] = static_cast<char>(s.size());
    std::memcpy(out.data() + 1, s.data(), s.size());
    return out;
}

template <typename T>
std::string Le(std::initializer_list<T> values) {
    std::string out;
    platform::ByteWriter w(out);
    for (T v : values) w.put(v);
    return out;
}

inline std::string I32(int32_t v) { return Le<int32_t>({v}); }

inline std::string Name9(const std::string& name) {
    std::string out;
    platform::ByteWriter(out).shortString(name, 8);
    return out;
}

inline std::string Name16(const std::string& name) {
    std::string out;
    platform::ByteWriter(out).shortString(name, 15);
    return out;
}

inline std::string Blocks(const std::vector<Block>& blocks) {
    std::string out;
    for (const auto& b : blocks) out += b.desc.ToBytes() + b.data;
    return out;
}

// 0x0220001A body: name, count, columns, kind, IType, byte 25, blocks.
inline std::string WholeTable(const std::string& name, int32_t count, const std::vector<Block>& blocks,
                              int32_t kind = 1, int32_t itype = 1, uint8_t flag = 1,
                              const std::string& tail = {}) {
    std::string out = Name9(name) + I32(count) + I32(static_cast<int32_t>(blocks.size())) + I32(kind) + I32(itype);
    out.push_back(static_cast<char>(flag));
    return out + Blocks(blocks) + tail;
}

// 0x02200003 payload: name, count, columns, blocks.
inline std::string Records(const std::string& name, int32_t count, const std::vector<Block>& blocks) {
    return Name9(name) + I32(count) + I32(static_cast<int32_t>(blocks.size())) + Blocks(blocks);
}

// A RecordImage head; entries are appended as Name16(name) + value.
inline std::string ImageHead(const std::string& name, int32_t slot, int32_t total) {
    return Name9(name) + I32(slot) + I32(total);
}

// The system fields n_abs and p_d of `n` records.
inline std::vector<Block> SystemBlocks(const std::vector<int32_t>& nabs, const std::vector<uint8_t>& pd) {
    std::string a, p;
    for (int32_t v : nabs) a += I32(v);
    for (uint8_t v : pd) p.push_back(static_cast<char>(v));
    return {{D(1, "n_abs", 1, 4), a}, {D(2, "p_d", 3, 1), p}};
}

}  // namespace client_test
