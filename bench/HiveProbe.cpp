// hive_probe FILE: opens an offline SOFTWARE hive and runs the probe on it,
// printing the version and the serial; the yardstick program of
// bench/hive-vs-hivexget.sh until the main program reads hives itself.
#include <iostream>

#include "HiveRegistry.h"
#include "IconvCodePage.h"
#include "ProbeContext.h"
#include "RegistryFunctions.h"
#include "SerialLookup.h"
#include "VersionDetection.h"

namespace {

class Printed final : public pondrake::UserMessages {
public:
    void Show(std::u16string_view) override { shown = true; }
    bool shown = false;
};

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: hive_probe FILE\n";
        return 2;
    }
    try {
        const pondrake::IconvCodePage codePage;
        auto hive = pondrake::OpenHive(argv[1], codePage);
        pondrake::RegistryFunctions functions(*hive, codePage);
        Printed messages;
        pondrake::ProbeContext context{functions, messages};
        std::u16string current;
        std::u16string version = pondrake::GetInventorVersion(context, current);
        const std::u16string serial = pondrake::FindSerialNumber(context, version);
        if (messages.shown) return 1;
        std::cout << "Version: " << Narrow(current) << "\nSerial: " << Narrow(serial) << '\n';
    } catch (const pondrake::HiveError& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
