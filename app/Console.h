#pragma once
// The standard streams as the shared flow sees them.
#include <string>
#include <string_view>

namespace pondrake {

class Console {
public:
    virtual ~Console() = default;
    // Lines separated by "\n", written as the system writes text (UTF-8 and LF
    // on Linux, the ANSI code page and CR LF on Windows). False when the
    // write failed: a full disk, a closed stream.
    virtual bool Out(std::u16string_view lines) = 0;
    virtual bool Err(std::u16string_view lines) = 0;
    // Bytes as they are, for UTF-8 formats on any system.
    virtual bool OutBytes(std::string_view bytes) = 0;
    // The reason of the last failed write, for the user.
    virtual std::u16string LastError() const = 0;
};

// A message box's "\r\n", lone "\r" and lone "\n" each as one "\n".
std::u16string MessageLines(std::u16string_view text);

// UTF-8 and UTF-16 for texts that cross the program's edges as UTF-8 (options
// on Windows, messages of the registry readers). Bytes that are no UTF-8 and
// lone surrogates become U+FFFD.
std::u16string FromUtf8(std::string_view bytes);
std::string ToUtf8(std::u16string_view text);

}  // namespace pondrake
