#pragma once
// Keys of BitLocker volumes as the user gives them: in files (never on the
// command line, where other users see them), or typed on the terminal.
#include <optional>
#include <string>
#include <vector>

#include "BitLocker.h"

namespace pondrake {

// The keys a key file holds ("-": standard input): a startup key (.BEK), a
// recovery key file, a line; a folder (a USB stick) gives every .BEK and
// recovery key file directly in it. Nothing but the reason when it cannot
// be read or holds no key, as a sentence that names it.
struct KeysRead {
    std::vector<disk::BitLockerKey> keys;
    std::string problem;
};
KeysRead ReadKeyFile(const std::string& file);

// The keys in `files` added to `keys`, in order; the first file that cannot
// be read stops it, and why is returned.
std::optional<std::string> TakeKeyFiles(const std::vector<std::string>& files,
                                        disk::BitLockerKeys& keys);

// Asks on the controlling terminal for the key of a locked volume, its input
// not echoed, or for the path of its startup key when that is all it takes;
// a wrong key asks again, up to three times. Null when standard input is no
// terminal: a pipe that something else fills is not asked.
disk::BitLockerKeys::Ask TerminalPrompt();

// What a volume left locked says after "give its password or its recovery
// key" on the command line.
inline constexpr char kKeyFileHint[] = " with --key-file FILE";

}  // namespace pondrake
