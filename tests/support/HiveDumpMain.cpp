// hive_dump FILE [--no-logs]: every key and value of a hive through the calls,
// one line each (see HiveDump.h), names and strings in UTF-8. Then, on stderr,
// the pages replayed from the logs and any warning. Exit 1 with the message
// for a hive that cannot be read.
#include <cstring>
#include <iostream>

#include "HiveDump.h"
#include "IconvCodePage.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: hive_dump FILE [--no-logs]\n";
        return 2;
    }
    try {
        const pondrake::IconvCodePage utf8("UTF-8");
        std::unique_ptr<pondrake::HiveRegistry> hive;
        if (argc > 2 && std::strcmp(argv[2], "--no-logs") == 0) {
            hive = std::make_unique<pondrake::HiveRegistry>(argv[1], pondrake::OpenReadSource(argv[1]),
                                                            nullptr, nullptr, utf8);
        } else {
            hive = pondrake::OpenHive(argv[1], utf8);
        }
        for (const std::string& line : pondrake::test::HiveDumper(*hive).Dump()) std::cout << line << '\n';
        std::cerr << "replayed page runs: " << hive->ReplayedPages() << '\n';
        for (const std::string& warning : hive->Warnings()) std::cerr << "warning: " << warning << '\n';
    } catch (const pondrake::HiveError& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
