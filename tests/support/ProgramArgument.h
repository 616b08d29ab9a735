#pragma once
// The program a Windows test drives, named on its command line.
#include <string>

namespace pondrake::test {

// A path from the Linux side as Wine shows it: the root folder is drive Z:.
inline std::wstring ProgramArgument(std::wstring program) {
    if (!program.empty() && program[0] == L'/') {
        for (wchar_t& c : program)
            if (c == L'/') c = L'\\';
        program = L"Z:" + program;
    }
    return program;
}

}  // namespace pondrake::test
