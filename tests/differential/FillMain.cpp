// registry_fill.exe CASE: replaces the test keys of this machine's registry
// by the named case's contents. "--list" prints the program cases' names.
#include <cstring>
#include <iostream>

#include "RegistryCases.h"
#include "Win32RegistryWriter.h"

int main(int argc, char** argv) {
    using namespace pondrake::test;
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const RegistryCase& c : ProgramCases()) std::cout << c.name << '\n';
        return 0;
    }
    const RegistryCase* chosen = argc == 2 ? FindCase(argv[1]) : nullptr;
    if (chosen == nullptr) {
        std::cerr << "usage: registry_fill.exe --list | CASE\n";
        return 2;
    }
    try {
        for (std::u16string_view root : kCaseRoots) DeleteRegistryTree(root);
        for (const CaseValue& v : chosen->values) SetRegistryValue(v.key, v.name, v.type, v.data);
    } catch (const std::exception& e) {
        std::cerr << "registry_fill: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
