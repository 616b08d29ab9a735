#include "Win32Sources.h"

#include "Console.h"
#include "Win32CodePage.h"
#include "Win32Registry.h"

namespace pondrake {
namespace {

// Arguments arrive as UTF-8; Windows paths are UTF-16.
std::filesystem::path PathOf(const std::string& utf8) {
    const std::u16string wide = FromUtf8(utf8);
    return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
}

std::unique_ptr<RegistryApi> Open(const Source& source, const AnsiCodePage&) {
    if (source.kind == Source::Kind::Machine) return std::make_unique<Win32Registry>();
    throw RegistryError(source.path + " cannot be read here");
}

}  // namespace

SourceOpener Win32SourceOpener(char16_t decimalSeparator) {
    return {[] { return std::make_unique<Win32CodePage>(); }, Open, decimalSeparator, PathOf};
}

}  // namespace pondrake
