// Feeds arbitrary bytes to the Wine registry reader as a system.reg and opens
// every key the text names, reading all their values. The same text is also
// read from a file whose blocks the scan reads cut it at a place the input
// picks: both readers must answer alike.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "RegistryDump.h"
#include "Windows1252CodePage.h"
#include "WineBlockWindow.h"
#include "WineRegistryFile.h"
#include "WineRegistryText.h"
#include "WineText.h"

namespace {

namespace fs = std::filesystem;

// What a program sees of every key; nothing when the file is refused.
std::optional<std::vector<pondrake::test::SeenKey>> ReadAll(pondrake::RegistryApi& api,
                                                            const std::vector<std::string>& paths) {
    std::vector<pondrake::test::SeenKey> seen;
    for (const std::string& path : paths) seen.push_back(pondrake::test::ReadKey(api, path));
    return seen;
}

template <typename Make>
std::optional<std::vector<pondrake::test::SeenKey>> Answers(Make make,
                                                            const std::vector<std::string>& paths) {
    try {
        auto file = make();
        return ReadAll(file, paths);
    } catch (const pondrake::WineRegistryError&) {
        return std::nullopt;
    }
}

const fs::path& Prefix() {
    static const fs::path prefix = [] {
        std::string dir = (fs::temp_directory_path() / "pondrake-fuzz-XXXXXX").string();
        if (::mkdtemp(dir.data()) == nullptr) std::abort();
        std::atexit([] { fs::remove_all(Prefix()); });
        return fs::path(dir);
    }();
    return prefix;
}

bool Same(const std::vector<pondrake::test::SeenKey>& a,
          const std::vector<pondrake::test::SeenKey>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].open != b[i].open || a[i].values != b[i].values || a[i].subkeys != b[i].subkeys)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    static const pondrake::Windows1252CodePage codePage;
    std::string text(reinterpret_cast<const char*>(bytes), size);
    // Most inputs should get past the first line.
    if (text.empty() || text[0] != 'W') text = "WINE REGISTRY Version 2\n" + text;

    std::vector<std::string> paths = {"", "Software",
                                      "Software\\Autodesk\\Inventor\\Current Version"};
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

    const auto inMemory = Answers([&] { return pondrake::WineFromText(text, codePage); }, paths);

    // A comment line after the first one changes nothing Wine reads; its
    // length puts the seam of the first two blocks where the input says.
    const std::size_t firstLine = text.find('\n');
    if (firstLine == std::string::npos || firstLine + 3 > pondrake::wine::kScanBlockBytes / 2)
        return 0;
    const std::size_t rest = text.size() - firstLine - 1;
    const std::size_t cut = std::min<std::size_t>(size == 0 ? 0 : bytes[0] * 131u % (rest + 1),
                                                  pondrake::wine::kScanBlockBytes / 2);
    const std::size_t restAt = pondrake::wine::kScanBlockBytes - cut;
    {
        std::ofstream out(Prefix() / "system.reg", std::ios::binary | std::ios::trunc);
        out << text.substr(0, firstLine + 1) << ';' << std::string(restAt - firstLine - 3, 'c')
            << '\n'
            << text.substr(firstLine + 1);
    }
    const auto onDisk =
        Answers([&] { return pondrake::WineRegistryFile::ForPrefix(Prefix(), codePage); }, paths);
    if (inMemory.has_value() != onDisk.has_value() || (inMemory && !Same(*inMemory, *onDisk)))
        std::abort();
    return 0;
}
