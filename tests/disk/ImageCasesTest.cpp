// E01 sets, qcow2 and VHD images as someone else's machine may hand them over
// (tests/disk/make-image-cases.sh): what an image names is checked before its
// library opens it, damage is called damage, and what the libraries cannot
// read is named with the way to convert it. Each is told to be a disk by its
// bytes alone, so a list of sources reads it as one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "DiskError.h"
#include "WindowsDisk.h"

namespace pondrake::test {
namespace {

namespace fs = std::filesystem;

fs::path Cases() {
    const char* dir = std::getenv("PONDRAKE_IMAGE_CASES");
    return dir ? fs::path(dir) : fs::path();
}

#define REQUIRE_CASES()                           \
    if (!fs::exists(Cases() / "set" / "gpt.E01")) \
    GTEST_SKIP() << "no image cases made (make-image-cases.sh was skipped: a tool is missing)"

// An E01 set whose segment links within its folder; a compressed qcow2,
// whose last cluster libqcow reads a little past the end of the file.
TEST(ImageCases, WholeImagesAreRead) {
    REQUIRE_CASES();
    for (const char* image : {"set/gpt.E01", "inside/gpt.E01", "compressed.qcow2"}) {
        const auto found = FindInstallations(Cases() / image);
        ASSERT_EQ(found.size(), 1u) << image;
        EXPECT_EQ(found[0].Name(), (Cases() / image).string() + "#3");
    }
}

struct Refused {
    const char* name;
    const char* file;
    const char* message;    // a part of it, with the folder put before its first path
    const char* then = "";  // a part further on
};

class RefusedImages : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedImages, SayWhyNamingTheImage) {
    REQUIRE_CASES();
    const Refused& c = GetParam();
    try {
        FindInstallations(Cases() / c.file);
        FAIL() << "no error";
    } catch (const disk::DiskError& error) {
        const std::string message = error.what();
        const std::size_t at = message.find(Cases().string() + "/" + c.message);
        EXPECT_NE(at, std::string::npos) << message;
        EXPECT_NE(message.find(c.then, at), std::string::npos) << message;
    }
}

TEST_P(RefusedImages, AreToldAsDisks) {
    REQUIRE_CASES();
    EXPECT_TRUE(LooksLikeDiskOrImage(Cases() / GetParam().file));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedImages,
    ::testing::Values(
        Refused{"SegmentAFifo", "fifo/gpt.E01", "fifo/gpt.E01: its segment ",
                "fifo/gpt.E05 is not a file; give the set with every segment a file beside the first"},
        Refused{"SegmentLinkedToADevice", "zero/gpt.E01", "zero/gpt.E01: its segment ",
                "zero/gpt.E05 is not a file"},
        Refused{"SegmentLinkedToProc", "proc/gpt.E01", "proc/gpt.E01: its segment ",
                "proc/gpt.E05 is not a file"},
        Refused{"SegmentLinkedOutOfTheFolder", "outside/gpt.E01", "outside/gpt.E01: its segment ",
                "outside/gpt.E05 leads out of the image's folder (to "},
        Refused{"MiddleSegmentMissing", "missing/gpt.E01",
                "missing/gpt.E01 is damaged: a segment file of the set is missing or cut short "
                "(found gpt.E01 to gpt.E04"},
        Refused{"LastSegmentMissing", "last-missing/gpt.E01",
                "last-missing/gpt.E01 is damaged: a segment file of the set is missing or cut short"},
        Refused{"SegmentCutShort", "cut/gpt.E01",
                "cut/gpt.E01 is damaged: a segment file of the set is missing or cut short"},
        Refused{"Qcow2Zstd", "zstd.qcow2",
                "zstd.qcow2 is a qcow2 image with zstd compression, which cannot be read here; "
                "convert a copy without it first (qemu-img convert -O qcow2, or -O raw)"},
        Refused{"Qcow2ExtendedL2", "extended-l2.qcow2",
                "extended-l2.qcow2 is a qcow2 image with extended L2 entries"},
        Refused{"Qcow2DataFile", "data-file.qcow2",
                "data-file.qcow2 is a qcow2 image with an external data file"},
        Refused{"Qcow2CutShort", "cut.qcow2", "cut.qcow2 is damaged: "},
        Refused{"Qcow2OverZstd", "over-zstd.qcow2",
                "over-zstd.qcow2 holds only the changes to its backing file ",
                "zstd.qcow2, a qcow2 image with zstd compression, which cannot be read here"},
        Refused{"BackingFileLinkedToADevice", "zero-backed.qcow2",
                "zero-backed.qcow2 holds only the changes to its backing file ",
                "zero-link, which is not a file"},
        Refused{"BackingFileInProc", "proc-backed.qcow2",
                "proc-backed.qcow2 holds only the changes to its backing file /proc/self/environ, "
                "which is not a file"},
        Refused{"VhdWithoutItsEndFooter", "no-footer.vhd",
                "no-footer.vhd is a dynamic VHD without the copy of its footer at its end, which "
                "cannot be read here; convert a copy first (qemu-img convert -O vpc, or -O raw)"},
        Refused{"VhdCutShort", "cut.vhd", "cut.vhd is damaged: it is cut short"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
}  // namespace pondrake::test
