#pragma once
// Scoped conditions the file tests need: a root that read-only folders stop,
// and a limit on file size that makes writes fail part-way.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace pondrake::test {

// Root writes into read-only folders; for this scope the process acts as
// "nobody" instead (the saved user id brings root back).
class Unprivileged {
public:
    Unprivileged() : dropped_(::geteuid() == 0 && ::seteuid(65534) == 0) {}
    ~Unprivileged() {
        if (dropped_ && ::seteuid(0) != 0) ::_exit(99);
    }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;

private:
    bool dropped_;
};

// A write past the limit fails with EFBIG, as one on a full disk fails.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, saved_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    sighandler_t previous_;
};

}  // namespace pondrake::test
