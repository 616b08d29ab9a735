#pragma once
// pondrake.exe's command line.
#include <string>
#include <vector>

namespace pondrake {

struct Options {
    enum Mode { Window, Print, Help, Version, Usage } mode = Window;
    std::u16string error;  // with Usage
};

// The arguments after the program's name. A usage error wins over --help,
// --help over --version, --version over --print.
Options ParseOptions(const std::vector<std::u16string>& arguments);

extern const char kUsage[];
extern const char kHelp[];

}  // namespace pondrake
