/*
 * Hands out the run's sources in order: the command line's sources up to where --sources stood,
 * then the list's lines as they are read, then the remaining given ones. When nothing is named at
 * all, the platform's unnamed sources are queued instead. Buffer and Waiting read ahead into
 * buffered_, and Next takes from its front, so no source is skipped or read twice. A bad list line
 * comes out in its place as a refused entry.
 */
#include "SourceQueue.h"

#include <algorithm>

#include "Console.h"
#include "SourceKinds.h"

namespace pondrake {

SourceQueue::SourceQueue(const Options& options, std::FILE* list, std::size_t longestLine,
                         const std::vector<Source>& unnamed)
    : options_(options), list_(list), longestLine_(longestLine) {
    if (options.sourcesFile)
        listName_ = *options.sourcesFile == "-" ? "standard input" : *options.sourcesFile;
    // With no source named and no list, the unnamed sources are queued at once; Read then yields
    // nothing, since options.sources is empty and list_ is null.
    if (options.sources.empty() && !list)
        for (const Source& source : unnamed) buffered_.push_back({source});
}

std::size_t SourceQueue::Buffer(std::size_t count) {
    while (buffered_.size() < count) {
        std::optional<Pending> next = Read();
        if (!next) break;
        buffered_.push_back(std::move(*next));
    }
    return buffered_.size();
}

std::size_t SourceQueue::Waiting(std::size_t count) {
    Buffer(count);
    return static_cast<std::size_t>(
        std::count_if(buffered_.begin(), buffered_.end(),
                      [](const Pending& one) { return SourceKindOf(one.source.kind).waits; }));
}

std::optional<Pending> SourceQueue::Next() {
    if (Buffer(1) == 0) return std::nullopt;
    Pending next = std::move(buffered_.front());
    buffered_.pop_front();
    return next;
}

std::optional<Pending> SourceQueue::Read() {
    const std::vector<Source>& given = options_.sources;
    // Example: sources a, b, c with sourcesAt 1 come out as a, then each line of the list, then b
    // and c; min keeps a position past the end inside given.
    const std::size_t before = std::min(options_.sourcesAt, given.size());
    if (given_ < before) return Pending{given[given_++]};
    // A blank line yields nothing, so the loop goes on; ReadLine nulls list_ at the end of the
    // list or after an overlong line, which ends the loop.
    while (list_ != nullptr) {
        if (std::optional<Pending> line = ReadLine()) return line;
    }
    if (given_ < given.size()) return Pending{given[given_++]};
    return std::nullopt;
}

// The next line of the list as a source; nothing for a blank line. At the
// end of the list, or after a line too long to be a path, the list is done.
std::optional<Pending> SourceQueue::ReadLine() {
    std::string line;
    bool nul = false;
    int c = 0;
    ++lineNumber_;
    while ((c = std::getc(list_)) != EOF && c != '\n') {
        // A line may hold exactly longestLine_ bytes; one more byte before the newline refuses it.
        if (line.size() == longestLine_) {
            // What follows may never end (/dev/zero): the list stops here.
            list_ = nullptr;
            return Refused("is longer than the longest path (" + std::to_string(longestLine_) +
                           " bytes); the rest of the list is not read");
        }
        nul = nul || c == '\0';
        line.push_back(static_cast<char>(c));
    }
    if (c == EOF) {
        failed_ = std::ferror(list_) != 0;
        list_ = nullptr;
    }
    if (nul) return Refused("holds a NUL byte");
    // Lists written with CRLF endings keep no trailing carriage return in the path.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) return std::nullopt;
    if (std::optional<Source> named = NamedByLine(line)) return Pending{std::move(*named)};
    return Pending{{Source::Kind::Guess, std::move(line)}};
}

Pending SourceQueue::Refused(const std::string& why) {
    const std::string number = std::to_string(lineNumber_);
    return {{Source::Kind::Guess, {}},
            listName_ + ":" + number,
            FromUtf8("line " + number + " of " + listName_ + " " + why)};
}

}  // namespace pondrake
