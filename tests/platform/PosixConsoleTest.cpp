#include "PosixConsole.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

namespace pondrake::test {
namespace {

// Both streams on a full disk for the test's length, as they were after it.
class FullStreams {
public:
    FullStreams() : full_(::open("/dev/full", O_WRONLY)), out_(::dup(1)), err_(::dup(2)) {
        ::dup2(full_, 1);
        ::dup2(full_, 2);
    }
    ~FullStreams() {
        ::dup2(out_, 1);
        ::dup2(err_, 2);
        for (const int fd : {full_, out_, err_}) ::close(fd);
    }

private:
    int full_, out_, err_;
};

// Warnings fail on stderr from a reading thread while records fail on stdout
// from the writer's: the reason of the last failure is still one a write gave.
TEST(PosixConsole, WritesFailingOnBothStreamsAtOnce) {
    PosixConsole console;
    {
        const FullStreams full;
        std::jthread warnings([&console] {
            for (int i = 0; i < 2000; ++i) EXPECT_FALSE(console.Err(u"pondrake: a warning\n"));
        });
        for (int i = 0; i < 2000; ++i) EXPECT_FALSE(console.Out(u"a record\n"));
    }
    EXPECT_EQ(ToUtf8(console.LastError()), std::strerror(ENOSPC));
}

}  // namespace
}  // namespace pondrake::test
