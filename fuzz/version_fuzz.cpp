// The version reader of Windows program files: any image reads or is
// refused, and reading it from a file (headers and resource only) gives the
// same answer as reading it from memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/paths.h"
#include "platform/pe_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view image(reinterpret_cast<const char*>(data), size);
    platform::VersionInfo fromMemory, fromFile;
    const bool inMemory = platform::ReadVersionInfo(image, fromMemory);
    std::string text;
    (void)platform::VersionTextOf(image, text);
    if (inMemory) (void)platform::FormatFileVersion(fromMemory.fixed);

    const std::string path = fuzzsupport::FreshFolder() + "p.exe";
    platform::WriteFileAtomic(path, std::string(image));
    const bool inFile = platform::ReadFileVersionInfo(path, fromFile);
    fuzzsupport::Check(inMemory == inFile, "file and memory readers disagree");
    if (inMemory)
        fuzzsupport::Check(fromMemory.hasFixed == fromFile.hasFixed && fromMemory.fixed == fromFile.fixed &&
                               fromMemory.fileVersionText == fromFile.fileVersionText,
                           "file and memory readers read other versions");
    return 0;
}
