#include "MemoryTestRegistry.h"

namespace pondrake::test {

std::unique_ptr<TestRegistry> MakeTestRegistry() { return std::make_unique<MemoryTestRegistry>(); }

}  // namespace pondrake::test
