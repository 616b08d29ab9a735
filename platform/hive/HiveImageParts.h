#pragma once
// What the hive image's files share, and nothing outside them includes: how
// an offset is told in a message, names as records keep them, and the guard
// that turns whatever goes wrong inside into HiveError.
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "HiveError.h"
#include "HiveImage.h"

namespace pondrake::hive {

std::string Hex(std::uint32_t value);

std::u16string DecodeName(const std::vector<std::uint8_t>& bytes, std::size_t from,
                          std::size_t length, bool latin1);

// An element count against the room it needs in a cell of `size` bytes.
inline bool Fits(std::uint32_t size, std::uint64_t count, std::uint32_t width,
                 std::uint32_t head = 0) {
    return head + count * width <= size;
}

template <class Work>
decltype(auto) Image::Guarded(Work&& work) {
    try {
        return work();
    } catch (const RegistryError&) {
        throw;  // the hive's damage or the file's own failure, said as it is
    } catch (const std::bad_alloc&) {
        throw HiveError(name_ + " cannot be read: there is not enough memory");
    } catch (const std::exception& e) {
        throw HiveError(name_ + " cannot be read: " + e.what());
    }
}

}  // namespace pondrake::hive
