#include "Options.h"

#include <CLI/CLI.hpp>

namespace pondrake {
namespace {

constexpr char kPrefixOnWindows[] =
    "--prefix names a Wine prefix, which only the Linux program reads; on Windows the registry "
    "of this machine is read";

constexpr char kExitStatuses[] =
    "Exit statuses:\n"
    "  0  the window was closed, or --print printed both lines\n"
    "  1  a message ended the program (Inventor not installed, too old, its serial unreadable,\n"
    "     a registry file that cannot be read), or the output could not be written\n"
    "  2  usage error: an unknown option, a missing value, a stray argument, no display\n"
    "  3  a run-time error at start-up (for example a version text without digits)\n";

struct Parser {
    CLI::App app{"Shows the current Autodesk Inventor version and its serial number.", "pondrake"};
    bool help = false, version = false, print = false;
    std::string prefix;
    CLI::Option* prefixOption = nullptr;

    explicit Parser(const OptionSet& set) {
        app.set_help_flag();  // ours decides what wins over what
        app.add_flag("-h,--help", help, "Show this help and exit.");
        app.add_flag("-v,--version", version, "Show the program's version and exit.");
        app.add_flag("--print", print, "No window: print the version and the serial.");
        // On Windows the option is known, so that its message can say why it is refused.
        prefixOption = app.add_option("--prefix", prefix,
                                      set.winePrefix
                                          ? "The Wine prefix to read (default: $WINEPREFIX, "
                                            "else ~/.wine)."
                                          : "Not on Windows: the registry of this machine is read.")
                           ->type_name("DIR");
        if (!set.winePrefix) prefixOption->group("");
        app.footer(std::string("\n") + kExitStatuses +
                   "\nExamples:\n"
                   "  pondrake                      open the window\n" +
                   (set.winePrefix ? "  pondrake --print --prefix ~/.wine-cad\n"
                                   : "  pondrake --print > serial.txt\n"));
        app.get_formatter()->column_width(22);
    }
};

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& arguments, const OptionSet& set) {
    Parser parser(set);
    std::vector<std::string> reversed;  // CLI11 takes them last first
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it)
        reversed.push_back(*it == "-?" || *it == "/?" ? "--help" : *it);
    ParsedOptions result;
    try {
        parser.app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        result.error = error.what();
        return result;
    }
    if (parser.prefixOption->count() > 0) {
        if (!set.winePrefix) {
            result.error = kPrefixOnWindows;
            return result;
        }
        result.options.prefix = parser.prefix;
    }
    using Mode = Options::Mode;
    result.options.mode = parser.help      ? Mode::Help
                          : parser.version ? Mode::Version
                          : parser.print   ? Mode::Print
                                           : Mode::Window;
    return result;
}

std::string HelpText(const OptionSet& set) {
    Parser parser(set);
    return parser.app.help();
}

std::string UsageLine(const OptionSet& set) {
    return set.winePrefix ? "Usage: pondrake [--print] [--prefix DIR] [--help] [--version]\n"
                          : "Usage: pondrake [--print] [--help] [--version]\n";
}

}  // namespace pondrake
