// Feeds arbitrary bytes to the Wine registry reader as a system.reg and opens
// every key the text names, reading all their values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "IconvCodePage.h"
#include "WineRegistryFile.h"
#include "WineRegistryText.h"

namespace {

void ReadAll(pondrake::RegistryApi& api, const std::string& path) {
    using namespace pondrake;
    RegKey key = 0;
    if (api.RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != 0) return;
    std::vector<char> name(20000);
    std::vector<BYTE> data(1 << 16);
    for (DWORD i = 0; i < 1000; ++i) {
        DWORD chars = static_cast<DWORD>(i % 2 ? 3 : name.size());
        DWORD type = 0, size = static_cast<DWORD>(data.size());
        const RegStatus status =
            api.RegEnumValueA(key, i, name.data(), &chars, nullptr, &type, data.data(), &size);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status == 0) api.RegQueryValueExA(key, name.data(), nullptr, &type, nullptr, &size);
    }
    api.RegCloseKey(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    static const pondrake::IconvCodePage codePage;
    std::string text(reinterpret_cast<const char*>(bytes), size);
    // Most inputs should get past the first line.
    if (text.empty() || text[0] != 'W') text = "WINE REGISTRY Version 2\n" + text;

    std::vector<std::string> paths = {"", "Software", "Software\\Autodesk\\Inventor\\Current Version"};
    pondrake::wine::LineReader lines(text);
    std::vector<std::u16string> parts;
    do {
        lines.SkipBlanks();
        if (!lines.Take("[")) continue;
        if (pondrake::wine::ReadKeyPath(lines, nullptr, true, parts) ==
            pondrake::wine::KeyLine::Related) {
            std::u16string joined;
            for (const auto& part : parts) joined += (joined.empty() ? u"" : u"\\") + part;
            paths.push_back(codePage.ToAnsi(joined));
        }
    } while (paths.size() < 64 && lines.NextLine());
    try {
        pondrake::WineRegistryFile file(std::move(text), codePage);
        for (const std::string& path : paths) ReadAll(file, path);
    } catch (const pondrake::WineRegistryError&) {
    }
    return 0;
}
