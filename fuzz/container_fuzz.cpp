// The typed record container loader: any bytes either load or leave the
// container untouched; a loaded container saves to bytes that load again
// to the same bytes, and its accessors stay inside its records.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "tables/record_container.h"
#include "tables/record_container_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    TGFDataS c;
    if (!c.LoadFromBytes(bytes)) {
        fuzzsupport::Check(c.GroupCount() == 0, "a refused load changed the container");
        return 0;
    }
    // Every value of every record through the accessors of its type.
    for (int32_t g = 0; g < c.GroupCount(); ++g) {
        const int32_t records = c.RecordCount(g);
        for (int32_t p = 0; p < c.Groups[g].ParamCount() && p < 32; ++p) {
            for (int32_t r = 0; r < records && r < 64; ++r) {
                std::string s;
                (void)c.GetInteger(g, p, r);
                (void)c.GetByte(g, p, r);
                (void)c.GetBoolean(g, p, r);
                (void)c.GetInt64(g, p, r);
                (void)c.GetString(g, p, r);
                (void)c.GetArrayByte(g, p, r, s);
                (void)c.SetDateTime(g, p, r, 36526.5);
                (void)c.SetString(g, p, r, "fuzz");
            }
        }
    }
    std::string saved = c.SaveToBytes();
    TGFDataS again;
    fuzzsupport::Check(again.LoadFromBytes(saved), "saved bytes do not load");
    std::string resaved = again.SaveToBytes();
    // Only the stamp (now at each save) may differ.
    fuzzsupport::Check(saved.size() == resaved.size() &&
                           saved.substr(gfdata::kStampOffset + 8) == resaved.substr(gfdata::kStampOffset + 8),
                       "a reload changed the container");
    // Growing what was loaded: a parameter and an appended record per group.
    // (Groups whose records are wide are left alone: an appended record is
    // zero-filled to the full width, which only costs time here.)
    for (int32_t g = 0; g < again.GroupCount() && g < 8; ++g) {
        int64_t width = 0;
        for (const auto& par : again.Groups[g].Params) width += par.Size > 0 ? par.Size : 0;
        if (width > (1 << 20)) continue;
        int32_t p = again.AddParam(g, "fz", 11, 16);
        if (p >= 0) (void)again.SetArrayByte(g, p, gfdata::kAppendRecord, "x");
    }
    (void)again.AddGroup("fuzz");
    return 0;
}
