// pondrake on Linux: the command line, which loads no GUI toolkit, over the
// registry of a Wine prefix; the window is started as a program of its own.
#include <clocale>
#include <string>
#include <vector>

#include "KeyFiles.h"
#include "Launch.h"
#include "OrderedReading.h"
#include "PosixConsole.h"
#include "PosixSources.h"
#include "Program.h"
#include "VersionDetection.h"
#include "Windows1252CodePage.h"

int main(int argc, char** argv) {
    using namespace pondrake;
    const OptionSet set;
    PosixConsole console;
    const ParsedOptions parsed = ParseOptions({argv + 1, argv + argc}, set);
    if (const auto status = AnswerWithoutRegistry(parsed, set, PONDRAKE_VERSION, console))
        return *status;
    if (parsed.options.mode == Options::Mode::Window) {
        if (HasDisplay()) return ExecWindowProgram(argv, console);
        console.Err(u"pondrake: no display to show the window on; --print works without one\n");
        return static_cast<int>(ExitStatus::Usage);
    }

    // The user's decimal separator, and no more: every other category of the
    // locale is files to load for nothing (the texts are the program's own).
    std::setlocale(LC_NUMERIC, "");
    const PosixSources sources(DecimalSeparatorOfCurrentLocale());
    if (const auto why = TakeKeyFiles(parsed.options.keyFiles, sources.Keys())) {
        console.Err(u"pondrake: " + FromUtf8(*why) + u'\n');
        return static_cast<int>(ExitStatus::FatalMessage);
    }
    sources.Keys().AskWith(TerminalPrompt(), WaitForEarlierSources);
    sources.Keys().HintWith(kKeyFileHint);
    return RunSources(parsed.options, sources, console);
}
