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

// How a family is read: whole while it fits, else a stretch at a time from
// the key asked for; or a stretch from the key below the family on the way to
// the key asked for, or from that key itself.
enum class Read { Whole, FromChild, FromKey };

// A key asked for: with its siblings when it is deep enough for the probe to
// ask for them next, a family being all below the key `up` parts above it
// (its parent as a rule).
Interest InterestIn(PartsView target, std::size_t up, Read read) {
    Interest interest{Parts(target.begin(), target.end())};
    if (target.size() >= up + 2) {
        interest.parts.resize(target.size() - up);
        interest.family = true;
        interest.from =
            Joined(read == Read::FromChild ? target.first(interest.parts.size() + 1) : target);
        interest.whole = read == Read::Whole;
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

// The key's family read as `read` says, that of its twin whole while it fits.
std::vector<Interest> InterestsFor(PartsView target, std::size_t up, Read read) {
    std::vector<Interest> interests;
    interests.push_back(InterestIn(target, up, read));
    if (const auto twin = Twin(target)) {
        interests.push_back(InterestIn(*twin, up, read));
        interests.back().whole = true;
        interests.emplace_back().parts = {kSoftware, kWow6432Node};
    }
    return interests;
}

// Whether a pass answers the key of `target`, Joined `joined`. A stretch of a
// family answers for a key after where it starts and before where it stops,
// unless key lines below the key were left out there.
bool Answers(const Pass& pass, PartsView target, std::u16string_view joined) {
    for (const Interest& interest : pass.interests) {
        const Relation r = RelationOf(target, interest.parts);
        if (!interest.Stretch()) {
            if (r == Relation::Exact || (interest.family && r == Relation::Below)) return true;
            continue;
        }
        if (r != Relation::Below || joined < *interest.from) continue;
        if (!interest.stop) return true;
        if (joined < *interest.stop && (!interest.stop->starts_with(joined) || pass.Below(joined)))
            return true;
    }
    return false;
}

}  // namespace

const Pass& Passes::For(ReadSource& file, PartsView target) {
    const std::u16string joined = Joined(target);
    for (const auto& pass : passes_)
        if (Answers(*pass, target, joined)) return *pass;
    const auto scan = [&](std::size_t up, Read read) {
        auto pass = std::make_unique<Pass>();
        pass->interests = InterestsFor(target, up, read);
        Scan(file, *pass, maxRecords_, bytesPerRecord_);
        return pass;
    };
    // A family found too large is read a stretch at a time, one stretch kept.
    std::size_t up = 0;
    std::erase_if(passes_, [&](const std::unique_ptr<Pass>& pass) {
        return std::ranges::any_of(pass->interests, [&](const Interest& interest) {
            if (!interest.Stretch() || RelationOf(target, interest.parts) != Relation::Below)
                return false;
            up = target.size() - interest.parts.size();
            return true;
        });
    });
    auto fresh = up == 0 ? scan(1, Read::Whole) : scan(up, Read::FromChild);
    // A stretch may stop before the key when many key lines lie on the way.
    if (!Answers(*fresh, target, joined)) fresh = scan(std::max<std::size_t>(up, 1), Read::FromKey);
    passes_.push_back(std::move(fresh));
    return *passes_.back();
}

}  // namespace pondrake::wine
