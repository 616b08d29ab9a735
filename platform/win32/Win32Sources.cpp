#include "Win32Sources.h"

#include "Console.h"
#include "HiveRegistry.h"
#include "Win32CodePage.h"
#include "Win32Registry.h"

namespace pondrake {
namespace {

// Arguments arrive as UTF-8; Windows paths are UTF-16.
std::filesystem::path PathOf(const std::string& utf8) {
    const std::u16string wide = FromUtf8(utf8);
    return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
}

std::unique_ptr<RegistryApi> Open(const Source& source, const AnsiCodePage& codePage,
                                  const Warn& warn) {
    const std::filesystem::path path = PathOf(source.path);
    switch (source.kind) {
        case Source::Kind::Machine: return std::make_unique<Win32Registry>();
        case Source::Kind::Hive: return OpenHive(path, codePage, warn);
        case Source::Kind::Windows: return OpenHive(FindWindowsHive(path), codePage, warn);
        case Source::Kind::Prefix: break;  // refused by the options already
        case Source::Kind::Guess: {
            // A hive by its signature, else a Windows tree by its layout.
            std::error_code error;
            if (!std::filesystem::exists(path, error))
                throw RegistryError(source.path + " does not exist");
            if (!std::filesystem::is_directory(path, error)) return OpenHive(path, codePage, warn);
            return OpenHive(FindWindowsHive(path), codePage, warn);
        }
    }
    throw RegistryError(source.path + ": Wine prefixes are read by the Linux program only");
}

}  // namespace

SourceOpener Win32SourceOpener(char16_t decimalSeparator) {
    return {[] { return std::make_unique<Win32CodePage>(); }, Open, decimalSeparator, PathOf};
}

}  // namespace pondrake
