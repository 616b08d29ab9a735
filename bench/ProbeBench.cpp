// Listing a key's value names and running the whole probe over keys of 1k to
// 100k values: the cost per value has to stay flat.
#include <benchmark/benchmark.h>

#include <string>

#include "MemoryRegistry.h"
#include "SerialLookup.h"
#include "VersionDetection.h"
#include "Windows1252CodePage.h"

namespace pondrake {
namespace {

class SilentMessages final : public UserMessages {
public:
    void Show(std::u16string_view) override {}
};

// Members are built in declaration order, so each one exists before what refers to it: registry
// after codePage, functions after both, and context after functions and messages.
struct Host {
    Windows1252CodePage codePage;
    MemoryRegistry registry{codePage};
    RegistryFunctions functions{registry, codePage};
    SilentMessages messages;
    ProbeContext context{functions, messages};

    explicit Host(std::int64_t values) {
        auto& version =
            registry.LocalMachine().Sub(u"SOFTWARE\\Autodesk\\Inventor\\Current Version");
        auto& license =
            registry.LocalMachine().Sub(u"SOFTWARE\\Autodesk\\Inventor\\7.0\\System\\License");
        // Both keys get `values` filler entries, and only then the one value each that the probe
        // looks for.
        for (std::int64_t i = 0; i < values; ++i) {
            const std::string n = "Value" + std::to_string(i);
            const std::u16string name(n.begin(), n.end());
            version.Set(name, REG_SZ, StringData(u"x"));
            license.Set(name, REG_SZ, StringData(u"x"));
        }
        version.Set(u"RegistryVersion", REG_SZ, StringData(u"7.0"));
        license.Set(u"SerialNumber", REG_SZ, StringData(u"400-12345678"));
    }
};

void BM_GetRegValueNames(benchmark::State& state) {
    Host host(state.range(0));
    for (auto _ : state) {
        ValueNameArray names;
        std::u16string keyPath = u"SOFTWARE\\Autodesk\\Inventor\\Current Version";
        benchmark::DoNotOptimize(
            host.functions.GetRegValueNames(HKEY_LOCAL_MACHINE, keyPath, names));
    }
    // One item per value listed, so the time per item should stay flat as the count rises from
    // 1000 to 100000.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_WholeProbe(benchmark::State& state) {
    Host host(state.range(0));
    for (auto _ : state) {
        std::u16string current;
        std::u16string version = GetInventorVersion(host.context, current);
        benchmark::DoNotOptimize(FindSerialNumber(host.context, version));
    }
    // Times two because each of the two keys holds range(0) filler values: 2000 items per
    // iteration at Arg(1000).
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

// Each count runs as its own benchmark and is reported in milliseconds.
BENCHMARK(BM_GetRegValueNames)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeProbe)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pondrake
