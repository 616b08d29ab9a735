#include "Options.h"

#include <CLI/CLI.hpp>

#include "Report.h"

namespace pondrake {
namespace {

// The --format values as the usage shows them: "text|json|csv".
std::string FormatNames() {
    std::string names;
    for (const OutputFormat& format : OutputFormats())
        names += (names.empty() ? "" : "|") + std::string(format.name);
    return names;
}

// "Print as text (default), JSON Lines or CSV."
std::string FormatHelp() {
    const auto formats = OutputFormats();
    std::string help = "Print as ";
    for (std::size_t i = 0; i < formats.size(); ++i)
        help += (i == 0 ? "" : i + 1 == formats.size() ? " or " : ", ") +
                std::string(formats[i].said);
    return help + '.';
}

constexpr char kPrefixOnWindows[] =
    "--prefix names a Wine prefix, which only the Linux program reads; on Windows the registry "
    "of this machine is read";

constexpr char kExitStatuses[] =
    "Exit statuses:\n"
    "  0  the window was closed, or every source printed a serial\n"
    "  1  a message ended the program or a source (Inventor not installed, too old, its\n"
    "     serial unreadable, a registry file that cannot be read), or the output could not\n"
    "     be written\n"
    "  2  usage error: an unknown option, a missing or bad value, a stray argument, more\n"
    "     than one source for the window, no display\n"
    "  3  a run-time error at start-up (for example a version text without digits)\n";

struct Parser {
    CLI::App app{"Shows the current Autodesk Inventor version and its serial number.", "pondrake"};
    bool help = false, version = false, print = false, all = false;
    std::vector<std::string> prefixes, hives, windows;
    std::string sourcesFile, format = "text";
    CLI::Option *prefixOption, *hiveOption, *windowsOption, *sourcesOption, *formatOption;

    explicit Parser(const OptionSet& set) {
        app.set_help_flag();  // ours decides what wins over what
        app.add_flag("-h,--help", help, "Show this help and exit.");
        app.add_flag("-v,--version", version, "Show the program's version and exit.");
        app.add_flag("--print", print, "No window: print the version and the serial.");
        // On Windows the option is known, so that its message can say why it is refused.
        prefixOption = app.add_option("--prefix", prefixes,
                                      "Read the Wine prefix DIR (default: $WINEPREFIX, else "
                                      "~/.wine).")
                           ->type_name("DIR")
                           ->allow_extra_args(false);
        if (!set.winePrefix) prefixOption->group("");
        hiveOption = app.add_option("--hive", hives, "Read the offline SOFTWARE hive FILE.")
            ->type_name("FILE")
            ->allow_extra_args(false);
        windowsOption = app.add_option("--windows", windows,
                       "Read the Windows installation at PATH: a mounted disk's root, or on "
                       "Linux the disk, partition or disk image itself, unmounted.")
            ->type_name("PATH")
            ->allow_extra_args(false);
        sourcesOption = app.add_option("--sources", sourcesFile,
                                       "Read every source named in FILE, one path per line "
                                       "(- for standard input).")
                            ->type_name("FILE");
        app.add_flag("--all", all, "Every installed version, not only the current one.");
        std::vector<std::string> formats;
        for (const OutputFormat& row : OutputFormats()) formats.emplace_back(row.name);
        formatOption = app.add_option("--format", format, FormatHelp())
                           ->type_name(FormatNames())
                           ->check(CLI::IsMember(formats).description(""));
        app.footer(std::string("Prefixes, hives and Windows trees may each be given several "
                               "times; the window\nreads one source only.\n\n") +
                   kExitStatuses +
                   "\nExamples:\n"
                   "  pondrake                                       open the window\n"
                   "  pondrake --print --windows /mnt/win\n"
                   "  pondrake --print --windows disk.vhdx             (Linux)\n"
                   "  pondrake --all --format json --hive SOFTWARE --hive old/SOFTWARE\n");
        app.get_formatter()->column_width(24);
        app.get_formatter()->label("REQUIRED", "");
    }

    // In the order of the command line; the list of --sources goes where it stands.
    void Sources(Options& options) const {
        std::size_t prefix = 0, hive = 0, window = 0;
        for (const CLI::Option* option : app.parse_order()) {
            if (option == prefixOption && prefix < prefixes.size())
                options.sources.push_back({Source::Kind::Prefix, prefixes[prefix++]});
            else if (option == hiveOption && hive < hives.size())
                options.sources.push_back({Source::Kind::Hive, hives[hive++]});
            else if (option == windowsOption && window < windows.size())
                options.sources.push_back({Source::Kind::Windows, windows[window++]});
            else if (option == sourcesOption)
                options.sourcesAt = options.sources.size();
        }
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
    if (!set.winePrefix && parser.prefixOption->count() > 0) {
        result.error = kPrefixOnWindows;
        return result;
    }
    Options& options = result.options;
    parser.Sources(options);
    if (parser.sourcesOption->count() > 0) options.sourcesFile = parser.sourcesFile;
    options.all = parser.all;
    options.formatGiven = parser.formatOption->count() > 0;
    for (const OutputFormat& row : OutputFormats())
        if (row.name == parser.format) options.format = row.format;
    const bool inventory = options.all || options.formatGiven || options.sourcesFile;
    using Mode = Options::Mode;
    options.mode = parser.help                      ? Mode::Help
                   : parser.version                 ? Mode::Version
                   : parser.print || inventory      ? Mode::Print
                                                    : Mode::Window;
    if (options.mode == Mode::Window && options.sources.size() > 1)
        result.error = "the window reads one source only; --print reads several";
    return result;
}

std::string HelpText(const OptionSet& set) {
    Parser parser(set);
    return parser.app.help();
}

std::string UsageLine(const OptionSet& set) {
    return "Usage: pondrake [--print] [--all] [--format " + FormatNames() + "] " +
           (set.winePrefix ? "[--prefix DIR]... " : "") +
           "[--hive FILE]... [--windows DIR]... [--sources FILE] [--help] [--version]\n";
}

}  // namespace pondrake
