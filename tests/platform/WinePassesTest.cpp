// A family of keys larger than one pass may keep: what the passes answer
// stays what a pass that kept the whole family answers, and asking for its
// keys in order reads the file a few times, not once per key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "BytesSource.h"
#include "CaseFold.h"
#include "CountingSource.h"
#include "WinePasses.h"

namespace pondrake::test {
namespace {

using wine::Parts;

// Where a key's lines lie and whether it is a link, line by line.
using Lines = std::vector<std::tuple<std::uint64_t, std::uint64_t, bool>>;

// What a lookup reads from the pass that answers it: the lines of the key
// and of each key on the way to it, and whether a key line lies below it.
struct Answer {
    std::vector<Lines> lines;
    bool below = false;
    bool operator==(const Answer&) const = default;
};

void PrintTo(const Answer& answer, std::ostream* out) {
    for (const Lines& lines : answer.lines) {
        *out << "[";
        for (const auto& [from, to, link] : lines)
            *out << " " << from << "-" << to << (link ? " link" : "");
        *out << " ] ";
    }
    *out << (answer.below ? "with" : "without") << " key lines below";
}

Answer Ask(wine::Passes& passes, ReadSource& file, const Parts& target) {
    const wine::Pass& pass = passes.For(file, target);
    Answer answer;
    for (std::size_t depth = 1; depth <= target.size(); ++depth) {
        Lines& lines = answer.lines.emplace_back();
        for (const wine::KeptLines& at : pass.Find(wine::Joined({target.data(), depth})))
            lines.emplace_back(at.from, at.to, at.link);
    }
    // A pass that keeps no key lines below a key notes whether there are some.
    answer.below =
        pass.Below(wine::Joined(target)) ||
        std::ranges::any_of(pass.interests, [&](const wine::Interest& interest) {
            return !interest.family && interest.below && std::ranges::equal(interest.parts, target);
        });
    return answer;
}

Parts Folded(const std::vector<std::u16string>& path) {
    Parts parts;
    for (const auto& part : path) parts.push_back(FoldCase(part));
    return parts;
}

// The versions of a product below Software\Acme\Big, three key lines each,
// with the shapes that make a stretch of the family end in the wrong place:
// names listed in another order than their paths sort in ("v05 beta\" before
// "v05\"), a key whose lines come twice, one implied by a deeper key, a link,
// and keys outside the family and in the other view.
struct Family {
    std::string text = "WINE REGISTRY Version 2\n\n[Software\\\\Acme\\\\Big] 1\n\"V\"=\"0\"\n";
    std::vector<std::u16string> names;  // below Big, as Wine lists them
    std::size_t lines = 0;              // key lines below Big

    void Key(const std::string& path, const std::string& body) {
        text += "\n[Software\\\\Acme\\\\Big\\\\" + path + "] 1\n" + body;
        ++lines;
    }
};

Family MakeFamily() {
    Family family;
    std::vector<std::string> names;
    for (int v = 0; v < 30; ++v) names.push_back((v < 10 ? "V0" : "V") + std::to_string(v));
    names.insert(names.begin() + 6, "v05 beta");
    for (const std::string& name : names) {
        family.Key(name, "\"Build\"=\"" + name + "\"\n");
        family.Key(name + "\\\\System", name == "V09" ? "#link\n" : "\"Path\"=\"C:\"\n");
        family.Key(name + "\\\\System\\\\License", "\"SerialNumber\"=\"400-" + name + "\"\n");
        if (name == "V12") family.text += "\n[Software\\\\Other\\\\V12] 1\n\"X\"=\"1\"\n";
    }
    family.Key("V07", "\"Build\"=\"again\"\n");
    family.Key("Implied\\\\Deep\\\\Sub", "\"X\"=\"1\"\n");
    family.text += "\n[Software\\\\Wow6432Node\\\\Acme\\\\Big\\\\V03\\\\System\\\\License] 1\n";
    for (const std::string& name : names) family.names.emplace_back(name.begin(), name.end());
    family.names.push_back(u"Implied");
    std::ranges::sort(family.names, FoldedLess{});
    return family;
}

// Each key of the family, as `--all` asks for them: by name in Wine's order,
// its License key first; then keys that are not there and keys above.
std::vector<Parts> Targets(const Family& family) {
    std::vector<Parts> targets;
    for (const std::u16string& name : family.names)
        for (const std::vector<std::u16string>& rest :
             {std::vector<std::u16string>{u"System", u"License"}, {}, {u"System"}, {u"Missing"}}) {
            std::vector<std::u16string> path{u"Software", u"Acme", u"Big", name};
            path.insert(path.end(), rest.begin(), rest.end());
            targets.push_back(Folded(path));
        }
    for (const std::vector<std::u16string>& path : std::vector<std::vector<std::u16string>>{
             {u"Software", u"Acme", u"Big", u"Implied", u"Deep"},
             {u"Software", u"Wow6432Node", u"Acme", u"Big", u"V03", u"System", u"License"},
             {u"Software", u"Acme", u"Big", u"Nothing"},
             {u"Software", u"Acme", u"Big"},
             {u"Software", u"Acme"}})
        targets.push_back(Folded(path));
    return targets;
}

struct Case {
    const char* name;
    std::size_t limit;  // key lines a pass keeps for its families
    enum class Order { Listed, Reversed, Shuffled } order;
    // With it, one key line more for each that many bytes of the file read.
    std::uint64_t bytesPerRecord = 0;
};

class WinePasses : public ::testing::TestWithParam<Case> {};

TEST_P(WinePasses, AFamilyPastTheLimitIsAnsweredAsAWholeOneIs) {
    const Case& c = GetParam();
    const Family family = MakeFamily();
    std::vector<Parts> targets = Targets(family);
    if (c.order == Case::Order::Reversed) std::ranges::reverse(targets);
    if (c.order == Case::Order::Shuffled)
        for (std::size_t i = 0; i < targets.size(); ++i)
            std::swap(targets[i], targets[(i * 7919 + 13) % targets.size()]);

    const std::vector<std::uint8_t> bytes(family.text.begin(), family.text.end());
    ReadCounts oracleCounts;
    CountingSource whole(std::make_unique<BytesSource>(bytes), oracleCounts);
    wine::Passes oracle(std::numeric_limits<std::size_t>::max());
    ReadCounts counts;
    CountingSource file(std::make_unique<BytesSource>(bytes), counts);
    wine::Passes passes(c.limit, c.bytesPerRecord);
    for (const Parts& target : targets) {
        const Answer expected = Ask(oracle, whole, target);
        const std::u16string joined = wine::Joined(target);
        EXPECT_EQ(Ask(passes, file, target), expected) << std::string(joined.begin(), joined.end());
    }
    if (c.bytesPerRecord != 0 && c.bytesPerRecord * family.lines < bytes.size()) {
        // The family fits in what the file's size allows: it is kept whole,
        // as with no limit.
        EXPECT_LE(counts.fromStart, oracleCounts.fromStart) << targets.size() << " keys asked for";
    } else if (c.order == Case::Order::Listed) {
        // A stretch of half the limit at a time past the key asked for, and
        // a pass back for each name listed before one its path sorts after.
        const std::size_t stretches = family.lines / (c.limit / 2) + 1;
        EXPECT_LE(counts.fromStart, stretches + 6) << targets.size() << " keys asked for";
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Limits, WinePasses, ::testing::Values(
    Case{"FourLinesInOrder",          4, Case::Order::Listed},
    Case{"TenLinesInOrder",          10, Case::Order::Listed},
    Case{"HalfTheFamilyInOrder",     48, Case::Order::Listed},
    Case{"FourLinesBackwards",        4, Case::Order::Reversed},
    Case{"TenLinesShuffled",         10, Case::Order::Shuffled},
    Case{"MoreThanTheFamilyShuffled", 1000, Case::Order::Shuffled},
    Case{"FourLinesAndTheFileSizeInOrder", 4, Case::Order::Listed, 16},
    Case{"FourLinesAndTheFileSizeShuffled", 4, Case::Order::Shuffled, 16},
    Case{"FourLinesAndTooSmallAShareOfTheFile", 4, Case::Order::Listed, 1000}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
}  // namespace pondrake::test
