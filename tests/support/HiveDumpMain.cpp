// hive_dump FILE [--no-logs]: every key and value of a hive through the calls,
// one line each (see HiveDump.h), names and strings in UTF-8. Then, on stderr,
// the pages replayed from the logs and any warning. Exit 1 with the message
// for a hive that cannot be read.
#include <cstring>
#include <filesystem>
#include <iostream>

#include "CaseFold.h"
#include "HiveDump.h"
#include "HiveRegistry.h"
#include "HiveRunCountingLog.h"
#include "IconvCodePage.h"

namespace {

namespace fs = std::filesystem;

// The file beside the hive named as the hive plus `suffix`, in any case; an
// unreadable one is none, as for the reader.
std::unique_ptr<pondrake::ReadSource> Log(const fs::path& hive, const char* suffix) {
    using pondrake::FoldCase;
    const std::u16string wanted =
        FoldCase(hive.filename().u16string() + fs::path(suffix).u16string());
    const fs::path folder = hive.parent_path().empty() ? fs::path(".") : hive.parent_path();
    try {
        for (const auto& entry : fs::directory_iterator(folder))
            if (FoldCase(entry.path().filename().u16string()) == wanted)
                return pondrake::OpenReadSource(entry.path());
    } catch (const pondrake::RegistryError&) {
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: hive_dump FILE [--no-logs]\n";
        return 2;
    }
    try {
        const pondrake::test::IconvCodePage utf8("UTF-8");
        std::unique_ptr<pondrake::HiveRegistry> hive;
        const bool logs = !(argc > 2 && std::strcmp(argv[2], "--no-logs") == 0);
        std::size_t runs = 0;
        if (!logs) {
            hive = std::make_unique<pondrake::HiveRegistry>(
                argv[1], pondrake::OpenReadSource(argv[1]), nullptr, nullptr, utf8);
        } else {
            const auto log = [&](const char* suffix) {
                return pondrake::test::RunCountingLog::Over(Log(argv[1], suffix), runs);
            };
            hive = pondrake::OpenHive(pondrake::DisplayName(argv[1]),
                                      pondrake::OpenReadSource(argv[1]), log, utf8);
        }
        for (const std::string& line : pondrake::test::HiveDumper(*hive).Dump())
            std::cout << line << '\n';
        std::cerr << "replayed page runs: " << runs << '\n';
        for (const std::string& warning : hive->Warnings())
            std::cerr << "warning: " << warning << '\n';
    } catch (const pondrake::HiveError& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
