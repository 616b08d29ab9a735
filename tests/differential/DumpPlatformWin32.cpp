// Windows: the registry of this machine.
#include <stdexcept>

#include "DumpPlatform.h"
#include "Win32CodePage.h"
#include "Win32Registry.h"

namespace pondrake::test {
namespace {

// Both members are default-constructed in declaration order, the code page first; Api and CodePage
// return references to them, valid while this object lives.
class Win32Dump final : public DumpPlatform {
public:
    RegistryApi& Api() override { return registry_; }
    const AnsiCodePage& CodePage() const override { return codePage_; }

private:
    Win32CodePage codePage_;
    Win32Registry registry_;
};

}  // namespace

std::unique_ptr<DumpPlatform> MakeDumpPlatform(int argc, char**) {
    // Only the program name is accepted, and argv itself is never read.
    if (argc != 1) throw std::invalid_argument("usage: registry_dump.exe");
    return std::make_unique<Win32Dump>();
}

}  // namespace pondrake::test
