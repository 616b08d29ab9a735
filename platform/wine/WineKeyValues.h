#pragma once
// The values of one key as where their lines lie, in Wine's order (by folded
// name): a key may hold millions of values, so each costs 12 bytes, and its
// name and data are read again from its line when asked for. A name given
// again keeps its first spelling and takes the data of its last line, as
// Wine's loader does.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pondrake::wine {

class KeyValues {
public:
    std::size_t Size() const { return lines_.size(); }
    // The line that set the value last.
    std::uint64_t Line(std::size_t index) const { return lines_[index]; }
    // The line that first spelt its name.
    std::uint64_t SpeltAt(std::size_t index) const;
    // Whether a value read again from its line (its name folded, where its
    // data ends) is still the one the key's lines held: a file changed
    // under the reader may hold another.
    bool Holds(std::size_t index, std::u16string_view folded, std::uint64_t end) const {
        return checks_[index] == Check(folded, end - lines_[index]);
    }
    // The value `order` finds: order(i) tells how the i-th name stands to the
    // one looked for, as CompareFolded does. The search starts after the
    // value found last: names are asked for in the order they were listed.
    std::optional<std::size_t> Find(const std::function<int(std::size_t)>& order) const;

    // Built in two rounds over the key's value lines in file order: Count
    // for each, then Add for each, so that nothing grows and is copied; then
    // Order. False from Count once the names could not be told apart by
    // where they lie (more than 4 GB of them).
    bool Count(std::u16string_view name);
    void Add(std::uint64_t line, std::uint64_t end, std::u16string_view name);
    void Order();

private:
    static std::uint32_t Check(std::u16string_view folded, std::uint64_t extent);

    std::vector<std::uint64_t> lines_;
    std::vector<std::uint32_t> checks_;
    // Values whose first spelling lies on another line, by index.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> spelt_;
    mutable std::size_t finger_ = 0;  // the value found last

    // Only while built: each name's length and units, one after another.
    std::u16string names_;
    std::vector<std::uint32_t> nameAt_;
    std::size_t countedNames_ = 0;
    std::size_t countedUnits_ = 0;
};

}  // namespace pondrake::wine
