#pragma once
// Writes a whole file so that an existing one is never left empty or
// half-written: the bytes go to a new file beside the target, which replaces
// the target only once everything is on disk. Where no new file can be made,
// the target is written in place with its space reserved first, and its old
// bytes are put back if the write fails all the same.
#include <optional>
#include <string>
#include <string_view>

namespace pondrake {

// Nothing on success, else the system's reason (strerror), followed, when a
// write in place failed part-way, by whether the old content was put back. A
// target that exists but is not a regular file (a device such as /dev/full) is
// written in place, as is a writable target in a folder where no new file can
// be made.
std::optional<std::string> ReplaceFileContents(const std::string& path, std::string_view bytes);

}  // namespace pondrake
