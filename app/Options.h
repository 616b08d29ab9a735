#pragma once
// The command line, one parser for both programs.
#include <optional>
#include <string>
#include <vector>

namespace pondrake {

struct Options {
    enum class Mode { Window, Print, Help, Version } mode = Mode::Window;
    // The Wine prefix's path, its bytes as given.
    std::optional<std::string> prefix;
};

// What the program that parses can read besides its own machine's registry.
struct OptionSet {
    bool winePrefix = true;  // only the Linux program reads Wine prefixes
};

struct ParsedOptions {
    Options options;
    std::string error;  // a usage error, in words for the user; empty when none
};

// The arguments after the program's name (UTF-8 on Windows, bytes on Linux).
// A usage error wins over --help, --help over --version, --version over
// --print.
ParsedOptions ParseOptions(const std::vector<std::string>& arguments, const OptionSet& set);

// The whole --help text and the one-line usage, lines ended by "\n".
std::string HelpText(const OptionSet& set);
std::string UsageLine(const OptionSet& set);

}  // namespace pondrake
