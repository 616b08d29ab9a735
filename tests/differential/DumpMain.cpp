// registry_dump: everything the four registry calls deliver for the keys of
// the call-level case, one line per answer, byte for byte.
#include <iostream>
#include <string>
#include <vector>

#include "DumpPlatform.h"
#include "RegistryCases.h"
#include "RegistryDump.h"

namespace pondrake::test {
namespace {

// Each byte becomes two lowercase hex digits, high nibble first, so {0x0A, 0xFF} prints "0aff". An
// empty run prints "-" so the field is never blank.
void Hex(std::ostream& out, const BYTE* data, DWORD size) {
    const char* digits = "0123456789abcdef";
    if (size == 0) out << '-';
    for (DWORD i = 0; i < size; ++i) out << digits[data[i] >> 4] << digits[data[i] & 15];
}

// The size query, then the data query with exactly that much room.
void DumpQuery(RegistryApi& api, RegKey key, const std::string& name, std::ostream& out) {
    DWORD type = 0, size = 0;
    // A null data pointer asks only for the type and size.
    const RegStatus sized = api.RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
    out << "  query " << sized << " type " << type << " size " << size;
    if (sized == ERROR_SUCCESS) {
        // One extra byte filled with 0xEE sits past the reported size and shows whether the data
        // read wrote beyond the room it was given.
        std::vector<BYTE> data(size + 1, 0xEE);
        DWORD room = size;
        const RegStatus read =
            api.RegQueryValueExA(key, name.c_str(), nullptr, &type, data.data(), &room);
        out << " read " << read << " ";
        // When the read fails, no bytes are printed, only "-".
        Hex(out, data.data(), read == ERROR_SUCCESS ? room : 0);
        out << " guard " << (data[size] == 0xEE ? "kept" : "overwritten");
    }
    out << '\n';
}

void DumpKey(DumpPlatform& platform, const std::u16string& path, std::ostream& out) {
    RegistryApi& api = platform.Api();
    // The A calls take narrow strings, so the path goes through the platform's code page first.
    const std::string ansiPath = platform.CodePage().ToAnsi(path);
    const SeenKey seen = ReadKey(api, ansiPath);
    out << "key " << SeenValue{ansiPath, 0, {}} << " open " << seen.open << '\n';
    if (seen.open != ERROR_SUCCESS) return;
    RegKey key = 0;
    // The key is reopened for direct calls. Its status is not checked because ReadKey already
    // opened it successfully.
    api.RegOpenKeyExA(HKEY_LOCAL_MACHINE, ansiPath.c_str(), 0, KEY_READ, &key);
    for (const SeenValue& value : seen.values) {
        out << "value " << value << '\n';
        DumpQuery(api, key, value.name, out);
    }
    // A name buffer too small for the first name.
    char small[2] = {'#', '#'};
    // This gives room for 2 chars, meant to be less than the first value name needs.
    DWORD smallChars = sizeof small;
    const RegStatus status =
        api.RegEnumValueA(key, 0, small, &smallChars, nullptr, nullptr, nullptr, nullptr);
    out << "small buffer " << status << '\n';
    for (const std::string& subkey : seen.subkeys)
        out << "subkey " << SeenValue{subkey, 0, {}} << '\n';
    // A room of 1 char is meant to be too small for the first subkey name.
    DWORD subkeyChars = 1;
    out << "small subkey buffer "
        << api.RegEnumKeyExA(key, 0, small, &subkeyChars, nullptr, nullptr, nullptr, nullptr)
        << '\n';
    out << "close " << api.RegCloseKey(key) << '\n';
}

}  // namespace
}  // namespace pondrake::test

int main(int argc, char** argv) {
    using namespace pondrake::test;
    try {
        // Any std::exception, including one from MakeDumpPlatform, prints a "registry_dump: " line
        // on stderr and exits with 2 rather than 0.
        const auto platform = MakeDumpPlatform(argc, argv);
        for (const std::u16string& path : DumpedKeys()) DumpKey(*platform, path, std::cout);
    } catch (const std::exception& e) {
        std::cerr << "registry_dump: " << e.what() << '\n';
        return 2;
    }
    return 0;
}
