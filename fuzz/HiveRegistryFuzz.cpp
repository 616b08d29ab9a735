// Feeds arbitrary bytes to the hive reader as a SOFTWARE hive (and, after a
// separator, as its first transaction log) and walks every key and value it
// can reach through the calls. Damage must end in HiveError, nothing else.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "BytesSource.h"
#include "HiveDump.h"
#include "HiveRegistry.h"
#include "Windows1252CodePage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    static const pondrake::Windows1252CodePage codePage;
    constexpr std::string_view kLogFollows("\0LOG1\0", 6);
    const std::string_view input(reinterpret_cast<const char*>(bytes), size);
    const std::size_t cut = input.find(kLogFollows);
    std::vector<std::uint8_t> hive(bytes, bytes + std::min(cut, size));
    std::unique_ptr<pondrake::ReadSource> log;
    if (cut != std::string_view::npos)
        log = std::make_unique<pondrake::BytesSource>(
            std::vector<std::uint8_t>(bytes + cut + kLogFollows.size(), bytes + size));
    try {
        pondrake::HiveRegistry registry("SOFTWARE",
                                        std::make_unique<pondrake::BytesSource>(std::move(hive)),
                                        std::move(log), nullptr, codePage);
        pondrake::test::HiveDumper(registry, {2000, 16}).Dump();
    } catch (const pondrake::HiveError&) {
    }
    return 0;
}
