/*
 * Finds out whether a display is at hand and replaces this process with the separate window
 * program, located from /proc/self/exe: a pondrake-window beside the executable first, else
 * PONDRAKE_WINDOW_PROGRAM joined to that folder.
 */
#include "Launch.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "Form1.h"

namespace pondrake {
namespace {

// An unset variable and an empty one both count as absent.
bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Beside this program in the build tree; under libexec once installed.
std::filesystem::path WindowProgram() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path folder = self.parent_path();
    const std::filesystem::path beside = folder / "pondrake-window";
    if (std::filesystem::exists(beside, error)) return beside;
    // Resolves any ".." by text alone, without consulting the file system.
    return (folder / PONDRAKE_WINDOW_PROGRAM).lexically_normal();
}

}  // namespace

bool HasDisplay() {
    return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM");
}

int ExecWindowProgram(char** argv, Console& console) {
    const std::string program = WindowProgram().string();
    // The window program sees its own path as argv[0]; program outlives the call, since execv
    // returns only on failure.
    argv[0] = const_cast<char*>(program.c_str());
    ::execv(program.c_str(), argv);
    // Reached only when execv failed.
    console.Err(u"pondrake: the window program " + FromUtf8(program) + u" could not be started: " +
                FromUtf8(std::strerror(errno)) + u'\n');
    return static_cast<int>(ExitStatus::FatalMessage);
}

}  // namespace pondrake
