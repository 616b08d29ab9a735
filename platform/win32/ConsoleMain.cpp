#include <windows.h>

#include "Win32Main.h"

int wmain() { return pondrake::RunPondrake(GetModuleHandleW(nullptr), SW_SHOWDEFAULT); }
