// Opening a base from its files: the description, then column files,
// reference lists and text heaps.  Input: the description text up to the
// first zero byte, then entries of one field index byte, one kind byte
// (0 column, 1 reference list, 2 text heap), a 16-bit length and the file's
// bytes.  A base that opens is read in full, has a field removed (the field
// list rewritten) and must open again to the same fields; then a record is
// posted to its files.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/paths.h"
#include "tables/gfbase.h"

namespace {

// Small enough that a description claiming a lot is refused quickly.
constexpr int64_t kMaxBaseBytes = 4 << 20;

struct Shape {
    std::string name;
    uint8_t type;
    int32_t size, arrayLength;
    bool operator==(const Shape&) const = default;
};

std::vector<Shape> Shapes(const tables::TGFBaseS& t) {
    std::vector<Shape> out;
    for (const auto& f : t.Fields()) out.push_back({f->Name, f->FieldType, f->Size, f->ArrayLength});
    return out;
}

bool OpenBase(tables::TGFBaseS& t, const std::string& folder) {
    t.OnLog = [](std::string_view) {};
    t.Clock = [] { return 46000.25; };
    t.MaxBaseBytes = kMaxBaseBytes;
    t.SetAutoSave(true);
    t.SetDataPath(folder);
    t.NameTable = "t";
    t.SetSorted(false);
    return t.Open();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const size_t end = in.find('\0');
    const std::string folder = fuzzsupport::FreshFolder();
    platform::WriteFileAtomic(folder + "t.gfb", std::string(in.substr(0, end)));

    std::vector<Shape> names;
    {
        tables::TGFBaseS probe;
        if (!OpenBase(probe, folder)) return 0;
        names = Shapes(probe);
    }
    static const char* const kExt[] = {".ffb", ".ffs", ".ffv"};
    for (size_t at = end == std::string_view::npos ? size : end + 1; at + 4 <= size;) {
        const size_t field = data[at], kind = data[at + 1] % 3;
        uint16_t len;
        std::memcpy(&len, data + at + 2, 2);
        at += 4;
        const size_t n = std::min<size_t>(len, size - at);
        if (field < names.size())
            platform::WriteFileAtomic(folder + "t\\" + names[field].name + kExt[kind], std::string(in.substr(at, n)));
        at += n;
    }

    tables::TGFBaseS t;
    if (!OpenBase(t, folder)) return 0;
    for (int32_t rec = 1; rec <= t.TotalCount && rec <= 64; ++rec) {
        for (const auto& f : t.Fields()) {
            tables::FieldGFB* g = t.FieldByNameRec(f->Name, rec);
            (void)g->GetString();
            (void)g->GetInteger();
            (void)g->GetInt64();
            (void)g->GetDateTime();
            std::string bytes;
            g->GetArrayByte(bytes);
        }
    }
    if (t.Fields().size() > 6) {
        tables::Stru_FieldDesc gone;
        gone.Name = t.Fields()[6]->Name;
        std::string reply;
        t.DeleteField(gone, reply);
        if (reply == std::string(1, '\0')) {
            tables::TGFBaseS again;
            fuzzsupport::Check(OpenBase(again, folder), "the base does not open after its field list was rewritten");
            fuzzsupport::Check(Shapes(again) == Shapes(t), "the rewritten field list reads back other fields");
        }
    }
    try {
        t.Append();
        for (const auto& f : t.Fields()) f->SetString("7");
        (void)t.Post();
    } catch (const tables::TableError&) {
        t.Cancel();
    }
    return 0;
}
