#pragma once
// The run's sources in the order of the command line, the list's lines where
// --sources stands. The list is read a line at a time as sources are needed,
// so that a list of any length is never held whole.
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "Options.h"

namespace pondrake {

// A source to read, or a line of the list refused with its reason.
struct Pending {
    Source source;
    std::string refusedName = {};
    std::u16string refused = {};
};

class SourceQueue {
public:
    // `unnamed`: what is read when the options name no source.
    SourceQueue(const Options& options, std::FILE* list, std::size_t longestLine,
                const std::vector<Source>& unnamed);

    // Reads ahead until `count` sources wait, or there are no more; how many wait.
    std::size_t Buffer(std::size_t count);
    std::optional<Pending> Next();
    // How many of the next `count` sources are read by waiting on another
    // machine (reading ahead as Buffer does).
    std::size_t Waiting(std::size_t count);

    // The list could not be read to its end.
    bool ListFailed() const { return failed_; }

private:
    std::optional<Pending> Read();
    std::optional<Pending> ReadLine();
    Pending Refused(const std::string& why);

    const Options& options_;
    std::FILE* list_;
    bool failed_ = false;
    std::size_t longestLine_;
    std::string listName_;
    std::size_t given_ = 0;
    std::size_t lineNumber_ = 0;
    std::deque<Pending> buffered_;
};

}  // namespace pondrake
