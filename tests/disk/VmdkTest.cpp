// VMware images laid out as VMware may lay them out but libvmdk misreads or
// cannot read (tests/disk/make-vmdks.sh): read byte for byte as qemu-img
// reads them (its raw conversion beside each; for a ZERO extent, which
// qemu-img drops, the disk with those sectors zeroed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Files.h"
#include "Medium.h"

namespace pondrake::test {
namespace {

std::filesystem::path Vmdks() {
    const char* dir = std::getenv("PONDRAKE_VMDKS");
    return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

struct Layout {
    const char* name;
    const char* image;  // in vm/, its qemu-img raw conversion as IMAGE.raw
};

class AsQemuReadsIt : public ::testing::TestWithParam<Layout> {};

TEST_P(AsQemuReadsIt, ByteForByte) {
    if (!std::filesystem::exists(Vmdks() / "vm"))
        GTEST_SKIP() << "no VMware images made (make-vmdks.sh was skipped)";
    const Layout& c = GetParam();
    const std::string raw = ReadBytes(Vmdks() / (std::string(c.image) + ".raw"));
    const auto disk = disk::OpenMedium(Vmdks() / "vm" / (std::string(c.image) + ".vmdk"));
    ASSERT_EQ(disk->Size(), raw.size());
    // Pieces of no sector's size, so that reads straddle extents.
    char piece[3000];
    for (std::uint64_t at = 0; at < raw.size(); at += sizeof piece) {
        const std::size_t n = disk->ReadAt(at, piece, sizeof piece);
        ASSERT_EQ(n, std::min<std::uint64_t>(sizeof piece, raw.size() - at)) << "at " << at;
        ASSERT_TRUE(std::memcmp(piece, raw.data() + at, n) == 0) << "at " << at;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Vmdks, AsQemuReadsIt,
    ::testing::Values(
        Layout{"ExtentInASubfolder", "subfolder"},
        Layout{"FourExtentsOfOneFileOutOfOrder", "shuffled"},
        Layout{"ExtentsIn512Files", "many-files"},
        Layout{"ZeroExtentBetweenFlatOnes", "zero"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
}  // namespace pondrake::test
