#pragma once
// Writes a whole file so that an existing one is never left empty or
// half-written: the bytes go to a new file beside the target, which then
// takes the target's place.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pondrake {

// Nothing on success, else the system's reason. No temporary file is left
// behind either way.
std::optional<std::u16string> ReplaceFileContents(std::u16string_view path, std::string_view bytes);

// Writes all bytes to an open file handle; false with the thread's last error
// set when that failed.
bool WriteAll(void* file, std::string_view bytes);

}  // namespace pondrake
