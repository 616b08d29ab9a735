#include "PosixSources.h"

#include <sys/stat.h>

#include "IconvCodePage.h"
#include "WinePrefix.h"

namespace pondrake {
namespace {

std::unique_ptr<RegistryApi> Open(const Source& source, const AnsiCodePage& codePage) {
    switch (source.kind) {
        case Source::Kind::Machine: return OpenWinePrefix(WinePrefix(std::nullopt), codePage);
        case Source::Kind::Prefix: return OpenWinePrefix(source.path, codePage);
        case Source::Kind::Guess: {
            struct stat st {};
            if (::stat(source.path.c_str(), &st) != 0)
                throw RegistryError(source.path + " does not exist");
            if (S_ISDIR(st.st_mode)) return OpenWinePrefix(source.path, codePage);
            break;
        }
        case Source::Kind::Hive:
        case Source::Kind::Windows: break;
    }
    throw RegistryError(source.path + " is not a Wine prefix");
}

}  // namespace

SourceOpener PosixSourceOpener(char16_t decimalSeparator) {
    return {[] { return std::make_unique<IconvCodePage>(); }, Open, decimalSeparator,
            [](const std::string& path) { return std::filesystem::path(path); }};
}

}  // namespace pondrake
