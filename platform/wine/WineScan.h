#pragma once
// One pass over a system.reg: it looks at the lines that open keys, found with
// memchr in blocks of the file, and looks through the lines below a key line
// only for the keys it keeps (where they end, whether the key is a link), or
// when a hex value above a key line may take it.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "CaseFold.h"
#include "ReadSource.h"
#include "WineKeyValues.h"
#include "WineValueData.h"

namespace pondrake::wine {

using Parts = std::vector<std::u16string>;
using PartsView = std::span<const std::u16string>;

// A key's path as one map key: each folded part followed by "\".
std::u16string Joined(PartsView parts);

// A key a pass reads: its own lines and those of the keys above it (links),
// with `family` every key line below it as well, else only whether one exists.
struct Interest {
    Parts parts;  // folded
    bool family = false;
    bool below = false;  // a key line below it was found
    // A family too large to keep whole is read a stretch at a time, in the
    // order of Joined paths: the key lines on the way to `from` (Joined) and
    // those after it; before `stop` once the pass had to leave out the rest.
    // With `whole` the family is kept whole while it fits.
    std::optional<std::u16string> from{}, stop{};
    bool whole = false;
    bool Stretch() const { return from && !whole; }
};

// A Joined path in two pieces: the start of an interest's path, then the rest.
struct SplitPath {
    std::u16string_view head, tail;
};
std::strong_ordering Compare(SplitPath a, SplitPath b);
bool StartsWith(SplitPath path, std::u16string_view prefix);
// Whether `path` is the start of `joined`: its key, or one on the way to it.
bool OnTheWay(SplitPath path, std::u16string_view joined);

// Where the lines of a key line a pass keeps lie in the file: they are read
// again when the key is opened, so that a pass over a large family holds
// little more than the names below the family.
struct KeptLines {
    static constexpr std::uint64_t kToEnd = UINT64_MAX;
    std::uint64_t tailAt = 0;  // the rest of its path, in Pass::tails
    std::uint32_t tailSize = 0;
    std::uint32_t headSize = 0;  // the start of its path, that of `interest`
    std::uint64_t from = 0;      // just after the key line's "["
    std::uint64_t to = 0;        // the next key line's "[", or kToEnd
    std::uint32_t interest = 0;
    bool link = false;
};

struct Pass {
    std::vector<Interest> interests;
    // When listing the subkeys of the first interest: the first spelling of
    // each, by folded name (Wine lists them in that order).
    std::set<std::u16string, FoldedLess>* children = nullptr;
    // The Joined path of each interest, and the rest of each kept path.
    std::vector<std::u16string> heads;
    std::u16string tails;
    // Once scanned, by path; lines naming the same key in file order.
    std::vector<KeptLines> kept;

    SplitPath PathOf(const KeptLines& lines) const {
        return {std::u16string_view(heads[lines.interest]).substr(0, lines.headSize),
                std::u16string_view(tails).substr(lines.tailAt, lines.tailSize)};
    }
    // The key lines naming the key of Joined path `joined`.
    std::span<const KeptLines> Find(std::u16string_view joined) const;
    // Whether a key line names a key below it.
    bool Below(std::u16string_view joined) const;
};

// Reads the file once for `pass`. A family kept whole becomes a stretch once
// it has more than `maxRecords` key lines, or with `bytesPerRecord` more than
// one for each that many bytes of the file read so far, if that is more; a
// stretch keeps about as many past where it starts. A family without `from` is
// kept whole however large.
void Scan(ReadSource& source, Pass& pass, std::size_t maxRecords, std::uint64_t bytesPerRecord = 0);

// The values of one key's key lines, read again from the file: Moved when
// the file no longer holds them where the pass found them.
enum class KeptRead { Read, Moved, TooLarge };
KeptRead ReadKept(ReadSource& source, std::span<const KeptLines> lines, KeyValues& values);

}  // namespace pondrake::wine
