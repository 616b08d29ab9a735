#pragma once
// The window lives in a program of its own, so that the command line loads no
// GUI toolkit; the command line starts it in its own place.
#include "Console.h"

namespace pondrake {

// An X11 or Wayland display, or a Qt platform named outright.
bool HasDisplay();

// Replaces this process with the window program, given the same arguments.
// Returns only when that failed, with the exit status after saying why.
int ExecWindowProgram(char** argv, Console& console);

}  // namespace pondrake
