#pragma once
// The program's flow, once for every platform: the answers that need no
// registry, the windowless print and the exit status of each way a run ends;
// the window's run is WindowRun's. A platform's main parses, wires its parts
// together and hands over here.
#include <optional>
#include <string>

#include "Console.h"
#include "Inventory.h"
#include "Options.h"
#include "WindowRun.h"

namespace pondrake {

// Warnings on stderr, one at a time whichever thread reads the source.
Warn WarningsOn(Console& console);

// --help, --version and usage errors; nothing when the run goes on to the
// registry. A failed write is reported on stderr with status 1.
std::optional<int> AnswerWithoutRegistry(const ParsedOptions& parsed, const OptionSet& set,
                                         const std::string& version, Console& console);

// Every source the options name, in the
// order of the command line with the lines of --sources where it stands, read
// on every core. Each record is written as soon as those before it are, and
// then let go. A run of one source as text without --all prints its first
// record as the window shows it: "Version: …" and "Serial: …", or its message
// on stderr. With none named, the platform's own source and then each
// Windows installation it finds; as text without --all, the first of them
// that has Inventor is the one source (the platform's own when none has).
int RunSources(const Options& options, const SourceOpener& opener, Console& console);

}  // namespace pondrake
