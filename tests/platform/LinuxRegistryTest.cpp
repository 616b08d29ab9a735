/*
 * Checks the order in which WinePrefix picks a prefix. A given option wins even when it is empty.
 * Without one, a non-empty environment value is used. Otherwise it is .wine under the home folder,
 * as when the variable is empty or unset.
 */
#include "LinuxRegistry.h"

#include <gtest/gtest.h>

namespace pondrake::test {
namespace {

TEST(WinePrefix, OptionThenEnvironmentThenHome) {
    struct {
        std::optional<std::string> option;
        const char* environment;
        std::string prefix;
    } const cases[] = {
        {"/opt/pfx", "/env/pfx", "/opt/pfx"},
        {std::nullopt, "/env/pfx", "/env/pfx"},
        {std::nullopt, "", "/home/me/.wine"},
        {std::nullopt, nullptr, "/home/me/.wine"},
        {"", "/env/pfx", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WinePrefix(c.option, c.environment, "/home/me"), c.prefix)
            << c.option.value_or("(none)") << " " << (c.environment ? c.environment : "(unset)");
}

}  // namespace
}  // namespace pondrake::test
