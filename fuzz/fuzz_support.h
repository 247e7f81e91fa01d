// Shared pieces of the fuzz targets: a scratch folder of this process,
// emptied for every input, and a check that stops the run with a message
// when an invariant fails (libFuzzer then keeps the input as a crash).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzsupport {

// <temp>/alarmmon-fuzz-<pid>/, removed at exit.
inline const std::filesystem::path& ScratchRoot() {
    static const std::filesystem::path root = [] {
        auto p = std::filesystem::temp_directory_path() / ("alarmmon-fuzz-" + std::to_string(::getpid()));
        std::filesystem::remove_all(p);
        std::filesystem::create_directories(p);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(ScratchRoot(), ec);
        });
        return p;
    }();
    return root;
}

// An empty folder for one input; its path ends in a separator.
inline std::string FreshFolder() {
    const auto& root = ScratchRoot();
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(root, ec)) std::filesystem::remove_all(e.path(), ec);
    return root.string() + "/";
}

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "invariant failed: %s\n", what);
    std::abort();
}

inline void Check(bool ok, const char* what) {
    if (!ok) Fail(what);
}

}  // namespace fuzzsupport
