// The probe alone over a Wine prefix, as `pondrake --print` runs it, without
// any user interface: prints "Version: …" and "Serial: …" (UTF-8).
//   probe_print [--print] [--prefix DIR]
// Exit status 0 when both lines were printed, 1 when the probe ended with a
// message (on stderr), 3 on a run-time error.
#include <cstdio>
#include <cstring>
#include <string>

#include "IconvCodePage.h"
#include "SerialLookup.h"
#include "VersionDetection.h"
#include "WineRegistryFile.h"

namespace {

std::string Utf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        } else if (c < 0x10000) {
            out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (c & 0x3F))};
        } else {
            out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                    static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
        }
    }
    return out;
}

class StderrMessages final : public pondrake::UserMessages {
public:
    void Show(std::u16string_view text) override {
        std::string line = Utf8(text);
        for (char& c : line)
            if (c == '\r') c = '\n';
        std::fprintf(stderr, "%s\n", line.c_str());
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path prefix = pondrake::DefaultWinePrefix();
    // "--print" is taken as `pondrake --print` takes it: this program does nothing else.
    if (argc > 1 && std::strcmp(argv[1], "--print") == 0) --argc, ++argv;
    if (argc == 3 && std::strcmp(argv[1], "--prefix") == 0) {
        prefix = argv[2];
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: probe_print [--print] [--prefix DIR]\n");
        return 2;
    }
    const pondrake::IconvCodePage codePage;
    StderrMessages messages;
    try {
        auto registry = pondrake::WineRegistryFile::ForPrefix(prefix, codePage);
        pondrake::RegistryFunctions functions(registry, codePage);
        pondrake::ProbeContext context{functions, messages};
        std::u16string current;
        std::u16string version = pondrake::GetInventorVersion(context, current);
        const std::u16string serial = pondrake::FindSerialNumber(context, version);
        std::printf("Version: %s\nSerial: %s\n", Utf8(current).c_str(), Utf8(serial).c_str());
        return 0;
    } catch (const pondrake::WineRegistryError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    } catch (const pondrake::ProgramEnd&) {
        return 1;
    } catch (const pondrake::VbError& error) {
        std::fprintf(stderr, "Run-time error '%d': %s\n", error.number(), error.what());
        return 3;
    }
}
