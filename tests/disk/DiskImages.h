#pragma once
// The disks and images make-disks.sh made for the disk tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ReadSource.h"

namespace pondrake::test {

inline std::filesystem::path Disks() {
    const char* dir = std::getenv("PONDRAKE_DISKS");
    return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

// The odd and damaged ones make-odd-disks.sh made.
inline std::filesystem::path OddDisks() {
    const char* dir = std::getenv("PONDRAKE_ODD_DISKS");
    return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

// A file read from a volume, piece by piece.
inline std::string ReadAll(ReadSource& source) {
    std::string bytes;
    char piece[3000];  // not a multiple of a cluster: reads straddle runs
    for (std::uint64_t at = 0;;) {
        const std::size_t n = source.ReadAt(at, piece, sizeof piece);
        bytes.append(piece, n);
        at += n;
        if (n < sizeof piece) return bytes;
    }
}

#define REQUIRE_DISKS()                                \
    if (!std::filesystem::exists(Disks() / "gpt.img")) \
    GTEST_SKIP() << "no disks made (make-disks.sh was skipped: a tool or FUSE is missing)"
#define REQUIRE_ODD_DISKS()                                  \
    if (!std::filesystem::exists(OddDisks() / "twins.ntfs")) \
    GTEST_SKIP() << "no disks made (make-odd-disks.sh was skipped: a tool or FUSE is missing)"

}  // namespace pondrake::test
