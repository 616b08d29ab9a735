#pragma once
// Keys of BitLocker volumes as the user gives them: in files (never on the
// command line, where other users see them), or typed on the terminal.
#include <optional>
#include <string>
#include <vector>

#include "BitLocker.h"

namespace pondrake {

// The keys in `files` ("-": standard input) added to `keys`, in order; the
// first file that cannot be read stops it, and why is returned.
std::optional<std::string> TakeKeyFiles(const std::vector<std::string>& files,
                                        disk::BitLockerKeys& keys);

// Asks on the controlling terminal for the key of a locked volume, its input
// not echoed; a wrong key asks again, up to three times. Null when standard
// input is no terminal: a pipe that something else fills is not asked.
disk::BitLockerKeys::Ask TerminalPrompt();

}  // namespace pondrake
