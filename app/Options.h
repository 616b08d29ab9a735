#pragma once
// The command line, one parser for both programs.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pondrake {

// A registry to read: a Wine prefix, an offline SOFTWARE hive, a mounted
// Windows tree, another machine's over the network, or a path whose kind is
// told from what is there (--sources).
struct Source {
    // Machine: the platform's own (HKEY_LOCAL_MACHINE, or on Linux
    // $WINEPREFIX, else ~/.wine; records name the prefix read). Each kind is a
    // row of SourceKinds.h.
    enum class Kind { Machine, Prefix, Hive, Windows, BitLocker, Remote, Guess } kind;
    // Its bytes as given (UTF-8 on Windows); another machine as \\HOST.
    std::string path;
    // Why a source found was not looked into (a mount that did not answer):
    // its record says so, and nothing of it is read. Empty for the others.
    std::string unread = {};
    bool operator==(const Source&) const = default;
};

struct Options {
    enum class Mode { Window, Print, Help, Version } mode = Mode::Window;
    enum class Format { Text, Json, Csv } format = Format::Text;
    // In the order of the command line.
    std::vector<Source> sources;
    std::optional<std::string> sourcesFile;  // "-": standard input
    std::size_t sourcesAt = 0;               // how many of `sources` come before its lines
    bool all = false;
    bool formatGiven = false;
    // Files that hold keys of BitLocker volumes, in the order given; "-":
    // standard input. Keys are never taken on the command line itself.
    std::vector<std::string> keyFiles;
    // How long another machine may take to answer, each time it is asked.
    std::chrono::milliseconds timeout = kDefaultTimeout;
    static constexpr std::chrono::milliseconds kDefaultTimeout{15000};
};

// What the program that parses can read besides its own machine's registry.
struct OptionSet {
    bool winePrefix = true;  // only the Linux program reads Wine prefixes
    bool keyFiles = true;    // Windows unlocks BitLocker volumes itself
    bool remote = false;     // other machines' registries are read by Windows only
};

struct ParsedOptions {
    Options options;
    std::string error;  // a usage error, in words for the user; empty when none
};

// The arguments after the program's name (UTF-8 on Windows, bytes on Linux).
// A usage error wins over --help, --help over --version, --version over
// printing. --all, --format and --sources print without --print.
ParsedOptions ParseOptions(const std::vector<std::string>& arguments, const OptionSet& set);

// The whole --help text and the one-line usage, lines ended by "\n".
std::string HelpText(const OptionSet& set);
std::string UsageLine(const OptionSet& set);

}  // namespace pondrake
