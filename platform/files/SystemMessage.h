#pragma once
// The system's own words for an error code, as Windows says them.
#include <cstdint>
#include <string>

namespace pondrake {

// FormatMessage's text without its line break; "Error N" when it has none.
std::u16string SystemMessage(std::uint32_t error);

}  // namespace pondrake
