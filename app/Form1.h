#pragma once
// The main window's logic: its two window-level strings, the load handler and
// the save command.
#include <string>
#include <string_view>

#include "Platform.h"
#include "VersionDetection.h"

namespace pondrake {

inline constexpr std::u16string_view kDefaultFileName = u"InventorSerial.txt";

enum class StartUp { WindowShown, FatalMessage, ErrorReport };

// The process's exit status for each way the program can end.
enum class ExitStatus : int { Ok = 0, FatalMessage = 1, Usage = 2, RunTimeError = 3 };
ExitStatus ExitStatusOf(StartUp outcome);

class Form1 {
public:
    Form1(ProbeContext& context, Platform& platform, Window& window)
        : context_(context), platform_(platform), window_(window) {}

    std::u16string IVRegVersion;
    std::u16string CurrentIVVersion;

    // Throws ProgramEnd after a fatal message and lets a VbError escape.
    void Form_Load();
    void Command1_Click();

private:
    ProbeContext& context_;
    Platform& platform_;
    Window& window_;
};

// Runs the load handler as the runtime does: an error escaping it gets the
// generic report. The window may be shown only after WindowShown.
StartUp LoadForm(Form1& form, Platform& platform);

std::u16string RunTimeErrorText(const VbError& error);

}  // namespace pondrake
