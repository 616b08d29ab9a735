#pragma once
// The program both Windows entry points run: the window subsystem's
// (pondrake.exe, no console from Explorer) and the console subsystem's
// (pondrake.com, which cmd and PowerShell find first and wait for).
struct HINSTANCE__;

namespace pondrake {

int RunPondrake(HINSTANCE__* instance, int showCommand);

}  // namespace pondrake
