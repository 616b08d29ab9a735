#pragma once
// Writes a whole file so that an existing one is never left empty or
// half-written: the bytes go to a new file beside the target, which replaces
// the target only once everything is on disk.
#include <optional>
#include <string>
#include <string_view>

namespace pondrake {

// Nothing on success, else the system's reason (strerror). A target that
// exists but is not a regular file (a device such as /dev/full) is written in
// place, as is a writable target in a folder where no new file can be made.
std::optional<std::string> ReplaceFileContents(const std::string& path, std::string_view bytes);

}  // namespace pondrake
