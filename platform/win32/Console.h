#pragma once
// The standard streams of a window program: the ones it inherited, else its
// parent's console, else none (the bytes are then dropped).
#include <string>
#include <string_view>

namespace pondrake {

enum class StdStream { Out, Err };

void WriteStd(StdStream stream, std::string_view bytes);

// "\r" and "\n" line breaks as "\r\n".
std::u16string WithCrLf(std::u16string_view text);

}  // namespace pondrake
