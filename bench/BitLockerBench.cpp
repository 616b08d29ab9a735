// The cost of a BitLocker recovery password's key stretch (2^20 rounds of
// SHA-256), each time a volume is unlocked with one or with a password: as
// done, one reused digest context with SHA-256 fetched once, and beside it a
// one-shot digest call per round, the way the stretch is often written.
//   bitlocker_bench [benchmark flags]
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>

#include "BitLockerFormat.h"
#include "BitLockerKeys.h"

namespace {

namespace bde = pondrake::disk::bde;

const std::array<std::uint8_t, 16> kSalt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

pondrake::disk::Secret Initial() {
    const auto bytes = pondrake::disk::RecoveryPasswordBytes(pondrake::disk::Secret(
        std::string_view("235818-357951-253979-013365-241120-245575-342914-591910")));
    pondrake::disk::Secret digest(32);
    EVP_Digest(bytes->data(), bytes->size(), digest.data(), nullptr, EVP_sha256(), nullptr);
    return digest;
}

void RecoveryPasswordStretch(benchmark::State& state) {
    const pondrake::disk::Secret initial = Initial();
    for (auto _ : state) benchmark::DoNotOptimize(pondrake::disk::StretchKey(initial, kSalt));
}

void OneShotDigestPerRound(benchmark::State& state) {
    const pondrake::disk::Secret initial = Initial();
    for (auto _ : state) {
        std::uint8_t record[bde::stretch_state::kSize] = {};
        std::memcpy(record + bde::stretch_state::kInitial, initial.data(), 32);
        std::memcpy(record + bde::stretch_state::kSalt, kSalt.data(), kSalt.size());
        for (std::uint64_t round = 0; round < bde::stretch_state::kRounds; ++round) {
            std::memcpy(record + bde::stretch_state::kCount, &round, 8);
            EVP_Digest(record, sizeof record, record, nullptr, EVP_sha256(), nullptr);
        }
        benchmark::DoNotOptimize(record);
    }
}

}  // namespace

BENCHMARK(RecoveryPasswordStretch)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(OneShotDigestPerRound)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK_MAIN();
