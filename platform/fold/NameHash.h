#pragma once
// FNV-1a over 16-bit units: a quick check that tells names apart before they
// are compared in full. 32 or 64 bits, as the table that keeps it can spare.
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace pondrake {

template <class Hash>
requires std::is_same_v<Hash, std::uint32_t> || std::is_same_v<Hash, std::uint64_t>
class NameHash {
public:
    NameHash& Add(std::uint16_t unit) {
        hash_ = (hash_ ^ unit) * kPrime;
        return *this;
    }
    NameHash& Add(std::u16string_view units) {
        for (const char16_t unit : units) Add(unit);
        return *this;
    }
    Hash Value() const { return hash_; }

private:
    static constexpr bool kWide = sizeof(Hash) == 8;
    static constexpr Hash kPrime = kWide ? Hash(1099511628211ull) : Hash(16777619u);
    Hash hash_ = kWide ? Hash(14695981039346656037ull) : Hash(2166136261u);
};

}  // namespace pondrake
