/*
 * Unicode GUI entry point, passing the instance and show command to RunPondrake.
 */
#include <windows.h>

#include "Win32Main.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    return pondrake::RunPondrake(instance, showCommand);
}
