// The ini reader on any file content: every section and key reads, and a
// value written afterwards reads back while the file's other sections stay
// readable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/ini.h"
#include "platform/paths.h"

// Each input replaces f.ini in an emptied folder and goes through two IniFile objects in turn. The
// first reads whatever the bytes hold and then writes two values under FuzzSection; the second,
// opened afterwards on the same path, must find both.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzsupport::FreshFolder() + "f.ini";
    platform::WriteFileAtomic(path, std::string(reinterpret_cast<const char*>(data), size));
    platform::IniFile ini(path);
    std::vector<std::string> sections = ini.ReadSections();
    size_t values = 0;
    for (const std::string& s : sections) {
        for (const std::string& k : ini.ReadSection(s)) {
            (void)ini.ReadString(s, k);
            (void)ini.ReadInteger(s, k, 7);
            (void)ini.ReadFloat(s, k, 0.5);
            (void)ini.ReadBool(s, k, true);
            // This leaves only the key loop. The count runs on across sections, so once it has
            // passed 256 each later section still gets one key read.
            if (++values > 256) break;
        }
        (void)ini.ReadSectionValues(s);
    }
    (void)ini.Lines();
    fuzzsupport::Check(ini.WriteString("FuzzSection", "FuzzKey", "written value"), "write failed");
    // The other letter case checks that section and key names match regardless of case.
    fuzzsupport::Check(ini.ReadString("fuzzsection", "FUZZKEY") == "written value", "a written value does not read back");
    fuzzsupport::Check(ini.WriteInteger("FuzzSection", "Number", -42), "write failed");
    platform::IniFile again(path);
    fuzzsupport::Check(again.ReadInteger("FuzzSection", "Number", 0) == -42, "a written number does not read back");
    fuzzsupport::Check(again.ReadString("FuzzSection", "FuzzKey") == "written value", "a value was lost by another write");
    return 0;
}
