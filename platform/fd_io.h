// Whole reads and writes on an open file descriptor: the loops around
// read/write/pread/pwrite that retry after a signal and continue after a
// short transfer.  A write that makes no progress fails with errno EIO.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Writes every byte at the file position.
bool WriteFully(int fd, std::string_view bytes);
// Writes every byte at offset `at`; *written (when given) receives the
// bytes written before a failure.
bool PwriteFully(int fd, std::string_view bytes, int64_t at, size_t* written = nullptr);
// Reads up to n bytes from offset `at` (fewer at the end of the file);
// out holds what was read.  False on a read error.
bool PreadUpTo(int fd, std::string& out, size_t n, int64_t at);
// Reads from offset 0 to the end of the file.
bool PreadAll(int fd, std::string& out);

}  // namespace platform
