/*
 * Hands tests the offline-hive registry as their registry.
 */
#include "HiveTestRegistry.h"

namespace pondrake::test {

std::unique_ptr<TestRegistry> MakeTestRegistry() { return std::make_unique<HiveTestRegistry>(); }

}  // namespace pondrake::test
