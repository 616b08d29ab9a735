#!/usr/bin/env bash
# Installs what is needed, builds every configuration and runs all tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

echo "== layout: the C++ sources as .clang-format says"
scripts/check-format.sh

for preset in dev asan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  # The differential test against Wine makes a Wine prefix; once per run is enough.
  exclude=()
  [ "$preset" = asan ] && exclude=(-LE wine)
  ctest --preset "$preset" -j "$(nproc)" "${exclude[@]}"
done

echo "== Unix Makefiles, the generator packaging helpers use: the command line and its desktop files"
cmake -S . -B build/makefiles -G "Unix Makefiles" -DPONDRAKE_TESTS=OFF >/dev/null
cmake --build build/makefiles -j "$(nproc)" --target pondrake desktop_data

echo "== mingw (Windows program; its tests run under Wine)"
cmake --preset mingw >/dev/null
cmake --build --preset mingw
ctest --preset mingw

echo "== the packages: the .deb (Debian's flags; checked, unpacked and run), the Windows zip and MSI"
scripts/package.sh all

echo "== release (benchmarks build)"
cmake --preset release >/dev/null
cmake --build --preset release

echo "== the probe over a 100 MB Wine registry against grep (at most 1.5x)"
bench/registry-vs-grep.sh

echo "== whole-process guards: the command line against /bin/true, offline hives against hivexget and hostile hives, many sources in one run and their peak memory, looking for other Windows installations, machines that never answer"
bench/print-vs-true.sh
bench/hive-vs-hivexget.sh 9
bench/hive-hostile.sh
bench/sources-vs-runs.sh
bench/sources-memory.sh
bench/discovery-cost.sh
bench/remote-hosts.sh

echo "== the window's start-up against a bare Qt window painting the same widgets"
bench/startup-vs-bare-qt.sh 21

echo "== a Windows disk in a 20 GB VHDX against the same hive extracted (at most 1.5x, 8 MB)"
bench/disk-vs-hive.sh

echo "== every disk and image the disk tests make, odd and hostile ones among them: at most 2 s and 4x their bytes + 8 MB each"
bench/disk-hostile.sh
bench/disk-tables.sh
bench/vmdk-hostile.sh

echo "== a BitLocker volume in a VHDX unlocked by its recovery key, bare and in the file Windows saves: at most half bdeinfo's time, 8 MB, and the same bytes read when its partition is 8 GB"
bench/bitlocker-open.sh

echo "== fuzz (60 s over the Wine registry reader)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target wine_registry_fuzz
fuzz_dir=$(mktemp -d)
trap 'rm -rf "$fuzz_dir"' EXIT
# New inputs go to the temporary folder, the committed seeds stay as they are;
# an input that fails is kept in build/fuzz/.
# Inputs up to 1 MB: long lines and values are where a streaming reader breaks.
build/fuzz/fuzz/wine_registry_fuzz "$fuzz_dir" fuzz/corpus -dict=fuzz/wine-registry.dict \
  -max_len=1048576 -max_total_time=60 -timeout=10 -artifact_prefix=build/fuzz/ -print_final_stats=1

echo "== fuzz (60 s over the hive reader)"
cmake --build --preset fuzz --target hive_registry_fuzz
hive_fuzz_dir=$(mktemp -d)
trap 'rm -rf "$fuzz_dir" "$hive_fuzz_dir"' EXIT
build/fuzz/fuzz/hive_registry_fuzz "$hive_fuzz_dir" fuzz/hive-corpus -dict=fuzz/hive-registry.dict \
  -max_total_time=60 -timeout=10 -max_len=65536 -artifact_prefix=build/fuzz/ -print_final_stats=1

echo "== fuzz (60 s over disks: partition tables, boot sectors, NTFS through libfsntfs, images through their libraries)"
cmake --build --preset fuzz --target disk_image_fuzz
disk_fuzz_dir=$(mktemp -d) disk_seeds=$(mktemp -d)
trap 'rm -rf "$fuzz_dir" "$hive_fuzz_dir" "$disk_fuzz_dir" "$disk_seeds"' EXIT
# Seeds made by mkntfs, ntfs-3g, sfdisk, qemu-img and ewfacquirestream: a small
# volume holding the sample hive, bare, behind an MBR and behind a GPT, and the
# GPT disk as qcow2, VHD, E01 and a VMDK descriptor with its flat extent.
fuzz/disk-seeds.sh "$disk_seeds" examples/windows/Windows/System32/config/SOFTWARE
build/fuzz/fuzz/disk_image_fuzz "$disk_fuzz_dir" "$disk_seeds" -dict=fuzz/disk-image.dict \
  -max_total_time=60 -timeout=10 -max_len=4300000 -rss_limit_mb=4096 -artifact_prefix=build/fuzz/ \
  -print_final_stats=1

echo "== fuzz (60 s over BitLocker metadata: volume headers, metadata entries, key protectors, startup keys)"
cmake --build --preset fuzz --target bitlocker_metadata_fuzz
bitlocker_fuzz_dir=$(mktemp -d) bitlocker_seeds=$(mktemp -d)
trap 'rm -rf "$fuzz_dir" "$hive_fuzz_dir" "$disk_fuzz_dir" "$disk_seeds" "$bitlocker_fuzz_dir" "$bitlocker_seeds"' EXIT
fuzz/bitlocker-seeds.sh "$bitlocker_seeds"
build/fuzz/fuzz/bitlocker_metadata_fuzz "$bitlocker_fuzz_dir" "$bitlocker_seeds" \
  -dict=fuzz/bitlocker-metadata.dict -max_total_time=60 -timeout=10 -max_len=1048576 \
  -artifact_prefix=build/fuzz/ -print_final_stats=1
