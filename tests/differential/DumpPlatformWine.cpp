// Linux: the registry of the Wine prefix named on the command line.
#include <stdexcept>

#include "DumpPlatform.h"
#include "Windows1252CodePage.h"
#include "WineRegistryFile.h"

namespace pondrake::test {
namespace {

class WineDump final : public DumpPlatform {
public:
    explicit WineDump(const char* prefix)
        : registry_(WineRegistryFile::ForPrefix(prefix, codePage_)) {}
    RegistryApi& Api() override { return registry_; }
    const AnsiCodePage& CodePage() const override { return codePage_; }

private:
    Windows1252CodePage codePage_;
    WineRegistryFile registry_;
};

}  // namespace

std::unique_ptr<DumpPlatform> MakeDumpPlatform(int argc, char** argv) {
    if (argc != 2) throw std::invalid_argument("usage: registry_dump PREFIX");
    return std::make_unique<WineDump>(argv[1]);
}

}  // namespace pondrake::test
