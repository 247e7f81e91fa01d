// Record images from a workstation or a linked server applied to a table
// with a field of every type, then posted, exported and shown.  The table
// lives for many inputs (as on the server) and is opened again from its
// files now and then, so that what posts add in memory does not pile up.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/paths.h"
#include "tables/gfbase.h"

namespace {

constexpr const char* kFields[] = {
    "i Integer", "s String 20", "b Byte", "o Boolean", "w Word", "f Float", "d Double", "c Cardinal",
    "dt DateTime", "m Memo", "ab Arraybyte 8", "fl File", "i6 Int64", "ds Desc", "ws Wordspr 12",
    "bs Bytespr 12", "ch Char", "ai AutoInc", "a6 AutoInc64", "cl Color", "abo Arrayboolean 4",
    "as Arraystring 3 6", "vs VarString", "dts DateTimes"};

std::unique_ptr<tables::TGFBaseS> table;
int runs = 0;

void OpenTable() {
    static const std::string data = [] {
        std::string folder = fuzzsupport::FreshFolder();
        std::string d = "[Main]\r\nCountRecord=0\r\nN_Abscount=1\r\n[Fields]\r\n1=n_abs Integer\r\n2=p_d Byte\r\n"
                        "3=crc Byte\r\n4=r_dt Cardinal\r\n5=dost Byte\r\n6=user Byte\r\n";
        int n = 7;
        for (const char* f : kFields) d += std::to_string(n++) + "=" + f + "\r\n";
        platform::WriteFileAtomic(folder + "t.gfb", d);
        return folder;
    }();
    table = std::make_unique<tables::TGFBaseS>();
    table->OnLog = [](std::string_view) {};
    table->Clock = [] { return 46000.5; };
    table->SetDataPath(data);
    table->NameTable = "t";
    table->SetSorted(false);
    fuzzsupport::Check(table->Open(), "the fuzz table does not open");
    // One record on file for the edits; posts after it stay in memory.
    table->SetAutoSave(true);
    if (table->TotalCount == 0) {
        table->Append();
        fuzzsupport::Check(table->Post() == 1, "the first record was not posted");
    }
    table->SetAutoSave(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!table || ++runs % 500 == 0) OpenTable();
    tables::TGFBaseS& t = *table;
    const std::string_view image(reinterpret_cast<const char*>(data), size);
    // The first byte chooses an edit of record 1 or a new record.
    if (size > 0 && (data[0] & 1)) {
        t.SetRecordIndex(1);
        fuzzsupport::Check(t.Edit(), "record 1 cannot be edited");
    } else {
        t.Append();
    }
    if (!t.ApplyRecordImage(image)) {
        t.Cancel();
        return 0;
    }
    const int32_t nabs = t.Post();
    fuzzsupport::Check(nabs > 0, "an applied image did not post");
    tables::ChangedMask mask;
    t.GetChangedMask(mask);
    std::string out;
    t.GetRecordImage(nabs, out);
    t.GetRecordImageMasked(t.CursorRecord - 1, mask, out);
    for (const auto& f : t.Fields()) {
        tables::FieldGFB* g = t.FieldByNameNAbs(f->Name, nabs);
        (void)g->GetString();
        (void)g->GetInteger();
        (void)g->GetDateTime();
    }
    return 0;
}
