#include "WinePasses.h"

#include <algorithm>
#include <optional>
#include <string>

namespace pondrake::wine {
namespace {

const std::u16string kSoftware = u"software";
const std::u16string kWow6432Node = u"wow6432node";

enum class Relation { None, Exact, Below, Above };

// How a key stands to `target`: the same, below it, or (not the root) above it.
Relation RelationOf(PartsView key, PartsView target) {
    const std::size_t common = std::min(key.size(), target.size());
    for (std::size_t i = 0; i < common; ++i)
        if (key[i] != target[i]) return Relation::None;
    if (key.size() == target.size()) return Relation::Exact;
    if (key.size() > target.size()) return Relation::Below;
    return key.empty() ? Relation::None : Relation::Above;
}

bool Answers(const Interest& interest, PartsView target) {
    const Relation r = RelationOf(target, interest.parts);
    return r == Relation::Exact || (interest.family && r == Relation::Below);
}

// A key asked for: with its siblings when it is deep enough for the probe to
// ask for them next (a family is all below its parent).
Interest InterestIn(PartsView target, bool families) {
    Interest interest{Parts(target.begin(), target.end())};
    if (families && target.size() >= 3) {
        interest.parts.pop_back();
        interest.family = true;
    }
    return interest;
}

// The same key in the other view of SOFTWARE, when it has one.
std::optional<Parts> Twin(PartsView target) {
    if (target.size() < 2 || target[0] != kSoftware) return std::nullopt;
    Parts twin{kSoftware};
    if (target[1] == kWow6432Node) {
        if (target.size() < 3) return std::nullopt;
        twin.insert(twin.end(), target.begin() + 2, target.end());
    } else {
        twin.push_back(kWow6432Node);
        twin.insert(twin.end(), target.begin() + 1, target.end());
    }
    return twin;
}

std::vector<Interest> InterestsFor(PartsView target, bool families) {
    std::vector<Interest> interests{InterestIn(target, families)};
    if (const auto twin = Twin(target)) {
        interests.push_back(InterestIn(*twin, families));
        interests.push_back(Interest{{kSoftware, kWow6432Node}});
    }
    return interests;
}

}  // namespace

const Pass& Passes::For(ReadSource& file, PartsView target) {
    for (const auto& pass : passes_)
        for (const Interest& interest : pass->interests)
            if (Answers(interest, target)) return *pass;
    auto fresh = std::make_unique<Pass>();
    fresh->interests = InterestsFor(target, true);
    if (!Scan(file, *fresh, maxRecords_)) {
        // Too many key lines below: only the keys themselves then.
        fresh = std::make_unique<Pass>();
        fresh->interests = InterestsFor(target, false);
        Scan(file, *fresh, maxRecords_);
    }
    passes_.push_back(std::move(fresh));
    return *passes_.back();
}

}  // namespace pondrake::wine
