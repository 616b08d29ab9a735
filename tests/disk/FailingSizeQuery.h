#pragma once
// The libyal size queries of chosen images made to fail, by a shim of the
// libraries' calls linked into the test alone: the shipped layer has no switch.
#include <string>

namespace pondrake::test {

// Images opened from a path that ends in `pathEnd` from now on answer their
// size query with the library's own error; empty: none.
void FailSizeQueryOf(std::string pathEnd);

}  // namespace pondrake::test
