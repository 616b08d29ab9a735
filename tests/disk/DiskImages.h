#pragma once
// The disks and images make-disks.sh made for the disk tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace pondrake::test {

inline std::filesystem::path Disks() {
    const char* dir = std::getenv("PONDRAKE_DISKS");
    return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

#define REQUIRE_DISKS()                                \
    if (!std::filesystem::exists(Disks() / "gpt.img")) \
    GTEST_SKIP() << "no disks made (make-disks.sh was skipped: a tool or FUSE is missing)"

}  // namespace pondrake::test
