#pragma once
// One pass over a system.reg: it looks at the lines that open keys, found with
// memchr in blocks of the file, and parses the lines below a key line only for
// the keys it keeps, or when a hex value above a key line may take it.
#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "ReadSource.h"
#include "WineValueData.h"

namespace pondrake::wine {

using Parts = std::vector<std::u16string>;
using PartsView = std::span<const std::u16string>;

// A key's path as one map key: each folded part followed by "\".
std::u16string Joined(PartsView parts);

// How much of the file a pass holds at a time.
inline constexpr std::size_t kScanBlockBytes = 256 * 1024;

// A key a pass reads: its own lines and those of the keys above it (links),
// with `family` every key line below it as well, else only whether one exists.
struct Interest {
    Parts parts;  // folded
    bool family = false;
    bool below = false;  // a key line below it was found
};

struct Pass {
    std::vector<Interest> interests;
    // When listing the subkeys of the first interest: the first spelling of
    // each, by folded name (Wine lists them in that order).
    std::map<std::u16string, std::u16string>* children = nullptr;
    // The lines of the key lines kept, by Joined path, merged in file order;
    // found by views too, so that a long path is not copied per lookup.
    std::map<std::u16string, Section, std::less<>> keys;
    std::size_t records = 0;  // key lines kept
};

// Reads the file once for `pass`. False when a family would keep more than
// `maxRecords` key lines: the pass is then incomplete.
bool Scan(ReadSource& source, Pass& pass, std::size_t maxRecords);

}  // namespace pondrake::wine
