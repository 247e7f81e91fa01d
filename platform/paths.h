// Windows-style paths of the settings, mapped onto the Linux file system.
//
// Settings and stored records hold paths such as "data\" or "files\dop\".
// The own code keeps them as they are and maps '\' to '/' only when it
// touches the file system (NativePath).  Names that come from outside are
// checked with IsSafeName before they are joined to a folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// '\' becomes '/'.
std::string NativePath(std::string_view winPath);

// A name that stays inside its folder: not empty, no drive ("C:"), no
// leading separator, no "." or ".." component, no NUL byte.  Inner
// separators (either kind) are allowed.
bool IsSafeName(std::string_view name);

// One plain file name that workstations may give for a file of a store
// folder: not empty, not "." or "..", no separator of either kind, no
// control character (below 0x20, 0x7F) and none of : * ? " < > |.
bool IsPlainFileName(std::string_view name);

// A name as a log line shows it: control characters become '?', so a name
// from outside never adds a line of its own; cut to 255 characters.
std::string PrintableName(std::string_view name);

// A name made of 1 to maxLength ASCII letters, digits and underscores (base
// names made at run time, settings-file names).
bool IsWordName(std::string_view name, size_t maxLength);

// The folder with a trailing separator ('\' added when it has none).
std::string WithSeparator(std::string folder);

// Folder + name as the settings write them (folder keeps its own trailing
// separator or gets a '\').
std::string JoinWinPath(std::string_view folder, std::string_view name);

bool FileExists(std::string_view winPath);
bool DirectoryExists(std::string_view winPath);
// Creates the folder and its parents; true when it exists afterwards.
bool ForceDirectories(std::string_view winPath);
int64_t FileSize(std::string_view winPath);  // -1 when missing
// The last-write time of a regular file as a local calendar time, to the
// millisecond; false when there is no such file.
bool FileWriteTime(std::string_view winPath, double& out);
bool DeleteFileAt(std::string_view winPath);
bool RenameFileAt(std::string_view from, std::string_view to);

// Whole-file reading and writing.
bool ReadWholeFile(std::string_view winPath, std::string& out);
// Writes a temporary file beside the target and renames it over the old
// one, so the old content stays until the new one is complete.
bool WriteFileAtomic(std::string_view winPath, std::string_view bytes);
// Creates a file that does not exist yet: the bytes go to a temporary file
// beside it, which is then linked under the name only when no file has it,
// so an existing file (even one created meanwhile) is never replaced.
enum class CreateResult { Created, Exists, Failed };
CreateResult CreateFileNew(std::string_view winPath, std::string_view bytes);

// Reads a whole regular file of at most maxBytes.
enum class ReadResult { Ok, Missing, TooLarge, Failed };
ReadResult ReadFileBounded(std::string_view winPath, int64_t maxBytes, std::string& out);

// Appends bytes, creating the file when missing.
bool AppendToFile(std::string_view winPath, std::string_view bytes);

// Names (not paths) of the entries of a folder matching a Windows-style
// pattern with '*' and '?' (case-insensitive), files only.
std::vector<std::string> ListFiles(std::string_view folder, std::string_view pattern);

// Names of the entries of a folder, sorted by name: its files (regular
// files) or its sub-folders; "." and ".." are never listed.
std::vector<std::string> ListEntries(std::string_view folder, bool folders);

}  // namespace platform
