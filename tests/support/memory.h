// The process's resident memory high-water mark, for tests that a peer's
// announced length does not turn into written memory.
#pragma once

#include <sys/resource.h>

namespace testsupport {

inline long PeakResidentKiB() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace testsupport
