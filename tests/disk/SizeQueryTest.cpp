// An image whose library cannot say how many bytes it holds is refused with
// the library's reason, never read as holding none (which would call a good
// overlay one that outgrew the image below it).
#include <gtest/gtest.h>

#include "DiskError.h"
#include "DiskImages.h"
#include "FailingSizeQuery.h"
#include "Medium.h"

namespace pondrake::test {
namespace {

struct Query {
    const char* name;
    const char* file;
    const char* failing;    // the end of the path whose size query fails
    const char* message;    // its start, after the folder
    const char* then = "";  // a part further on
};

class SizeQuery : public ::testing::TestWithParam<Query> {
protected:
    void TearDown() override { FailSizeQueryOf({}); }
};

TEST_P(SizeQuery, FailingIsRefusedWithTheLibrarysReason) {
    REQUIRE_DISKS();
    const Query& c = GetParam();
    FailSizeQueryOf(c.failing);
    try {
        disk::OpenMedium(Disks() / c.file);
        FAIL() << "no error";
    } catch (const disk::DiskError& error) {
        const std::string message = error.what(), expected = (Disks() / c.message).string();
        EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
        EXPECT_NE(message.find(c.then), std::string::npos) << message;
        EXPECT_GT(message.size(), expected.size()) << "no reason given";
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Disks, SizeQuery,
    ::testing::Values(
        Query{"Qcow2", "gpt.qcow2", "/gpt.qcow2", "gpt.qcow2 is damaged: "},
        Query{"Qcow2Overlay", "overlay.qcow2", "/overlay.qcow2", "overlay.qcow2 is damaged: "},
        Query{"Qcow2BackingFile", "overlay.qcow2", "/base.qcow2",
              "overlay.qcow2 holds only the changes to its backing file ",
              "base.qcow2, which cannot be read as a qcow image: "},
        Query{"VmdkParent", "snapshot.vmdk", "/base.vmdk",
              "snapshot.vmdk holds only the changes to its parent ",
              "base.vmdk, which cannot be read as a VMDK image: "}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
}  // namespace pondrake::test
