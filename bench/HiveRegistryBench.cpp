// What the probe costs over an offline SOFTWARE hive in process, opening
// included, on hives of 10 and 100 MB with the Inventor keys written last
// (made by hive_make, given as arguments):
//   hive_registry_bench HIVE... [benchmark flags]
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "HiveRegistry.h"
#include "ProbeContext.h"
#include "RegistryFunctions.h"
#include "SerialLookup.h"
#include "VersionDetection.h"
#include "Windows1252CodePage.h"

namespace {

class Quiet final : public pondrake::UserMessages {
public:
    void Show(std::u16string_view) override {}
};

void OpenAndProbe(benchmark::State& state, const std::string& file) {
    const pondrake::Windows1252CodePage codePage;
    for (auto _ : state) {
        auto hive = pondrake::OpenHive(file, codePage);
        pondrake::RegistryFunctions functions(*hive, codePage);
        Quiet messages;
        pondrake::ProbeContext context{functions, messages};
        std::u16string current;
        std::u16string version = pondrake::GetInventorVersion(context, current);
        benchmark::DoNotOptimize(pondrake::FindSerialNumber(context, version));
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i)
        benchmark::RegisterBenchmark(("OpenAndProbe/" + std::string(argv[i])).c_str(), OpenAndProbe,
                                     std::string(argv[i]))
            ->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
