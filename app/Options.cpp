#include "Options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdlib>

#include "Report.h"
#include "SourceKinds.h"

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
        help += (i == 0                    ? ""
                 : i + 1 == formats.size() ? " or "
                                           : ", ") +
                std::string(formats[i].said);
    return help + '.';
}

constexpr char kExitStatuses[] =
    "Exit statuses:\n"
    "  0  the window was closed, or every source printed a serial\n"
    "  1  a message ended the program or a source (Inventor not installed, too old, its\n"
    "     serial unreadable, a registry file that cannot be read, a volume locked with\n"
    "     BitLocker that no key given unlocks, a machine that did not answer or refused\n"
    "     its registry), or the output could not be written\n"
    "  2  usage error: an unknown option, a missing or bad value, a stray argument, more\n"
    "     than one source for the window, no display\n"
    "  3  a run-time error at start-up (for example a version text without digits)\n";

// A limit of more than nothing, up to a day.
std::string Seconds(const std::string& text) {
    const char* end = text.c_str() + text.size();
    char* stop = nullptr;
    const double seconds = std::strtod(text.c_str(), &stop);
    if (text.empty() || stop != end || !(seconds > 0 && seconds <= 86400))
        return "SECONDS is a number above 0, at most 86400 (a day): " + text;
    return {};
}

bool Offered(const SourceKind& kind, const OptionSet& set) {
    return !kind.offered || kind.offered(set);
}

struct Parser {
    CLI::App app{"Shows the current Autodesk Inventor version and its serial number.", "pondrake"};
    bool help = false, version = false, print = false, all = false;
    // Each kind of source an option names, with the paths it was given.
    struct Named {
        const SourceKind* kind;
        std::vector<std::string> paths;
        CLI::Option* option;
    };
    std::vector<Named> named;
    std::string sourcesFile, format = "text";
    std::vector<std::string> keyFiles;
    double timeout = 0;
    CLI::Option *sourcesOption, *formatOption, *keyFileOption, *timeoutOption;

    explicit Parser(const OptionSet& set) {
        app.set_help_flag();  // ours decides what wins over what
        app.add_flag("-h,--help", help, "Show this help and exit.");
        app.add_flag("-v,--version", version, "Show the program's version and exit.");
        app.add_flag("--print", print, "No window: print the version and the serial.");
        named.reserve(SourceKinds().size());  // the options keep their vectors' places
        for (const SourceKind& kind : SourceKinds()) {
            if (kind.option.empty()) continue;
            Named& one = named.emplace_back(Named{&kind, {}, nullptr});
            one.option = app.add_option(std::string(kind.option), one.paths, std::string(kind.help))
                             ->type_name(std::string(kind.value))
                             ->allow_extra_args(false);
            // Known where it is not read, so that its message can say why.
            if (!Offered(kind, set) && !kind.listed) one.option->group("");
        }
        sourcesOption = app.add_option("--sources", sourcesFile,
                                       "Read every source named in FILE, one path per line "
                                       "(- for standard input).")
                            ->type_name("FILE");
        keyFileOption =
            app.add_option("--key-file", keyFiles,
                           "Unlock BitLocker volumes with the key in FILE, one file per "
                           "--key-file: a startup key (.BEK), the recovery key file Windows "
                           "saved, or a recovery key (recovery password) or password on its "
                           "first line; a folder (a USB stick) gives the key files in it; - is "
                           "standard input. Without one, a terminal is asked.")
                ->type_name("FILE")
                ->expected(1)
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                ->allow_extra_args(false);
        if (!set.keyFiles) keyFileOption->group("");
        timeoutOption =
            app.add_option("--timeout", timeout,
                           "Give up on a machine --remote names that has not answered "
                           "within SECONDS (default: " +
                               std::to_string(Options::kDefaultTimeout.count() / 1000) + ").")
                ->type_name("SECONDS")
                ->check(CLI::Validator(Seconds, ""));
        app.add_flag("--all", all, "Every installed version, not only the current one.");
        std::vector<std::string> formats;
        for (const OutputFormat& row : OutputFormats()) formats.emplace_back(row.name);
        formatOption = app.add_option("--format", format, FormatHelp())
                           ->type_name(FormatNames())
                           ->check(CLI::IsMember(formats).description(""));
        app.footer(std::string("Prefixes, hives, Windows trees and machines may each be given "
                               "several times;\nthe window reads one source only.\n\n") +
                   kExitStatuses +
                   "\nExamples:\n"
                   "  pondrake                                       open the window\n"
                   "  pondrake --print --windows /mnt/win\n"
                   "  pondrake --print --windows disk.vhdx             (Linux)\n"
                   "  pondrake --print --remote PC1 --remote PC2       (Windows)\n"
                   "  pondrake --all --format json --hive SOFTWARE --hive old/SOFTWARE\n");
        app.get_formatter()->column_width(24);
        app.get_formatter()->label("REQUIRED", "");
    }

    // In the order of the command line; the list of --sources goes where it stands.
    void Sources(Options& options) {
        std::vector<std::size_t> taken(named.size());
        for (const CLI::Option* option : app.parse_order()) {
            if (option == sourcesOption) options.sourcesAt = options.sources.size();
            for (std::size_t i = 0; i < named.size(); ++i) {
                if (option != named[i].option || taken[i] >= named[i].paths.size()) continue;
                const SourceKind& kind = *named[i].kind;
                const std::string& given = named[i].paths[taken[i]++];
                options.sources.push_back({kind.kind, kind.spelled ? kind.spelled(given) : given});
            }
        }
    }

    // The message for an option this program does not take.
    std::string Refused(const OptionSet& set) const {
        for (const Named& one : named) {
            if (!Offered(*one.kind, set) && one.option->count() > 0)
                return std::string(one.kind->refused);
        }
        if (!set.keyFiles && keyFileOption->count() > 0)
            return "--key-file is for disks read on Linux: Windows unlocks BitLocker drives "
                   "itself (in Explorer, or with manage-bde -unlock)";
        if (std::ranges::find(keyFiles, "-") != keyFiles.end() && sourcesFile == "-" &&
            sourcesOption->count() > 0)
            return "--key-file - and --sources - cannot both read standard input";
        return {};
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
    result.error = parser.Refused(set);
    if (!result.error.empty()) return result;
    Options& options = result.options;
    parser.Sources(options);
    if (parser.sourcesOption->count() > 0) options.sourcesFile = parser.sourcesFile;
    options.all = parser.all;
    options.keyFiles = parser.keyFiles;
    options.formatGiven = parser.formatOption->count() > 0;
    // Rounded by hand: std::llround would load libm into every run for this alone.
    if (parser.timeoutOption->count() > 0)
        options.timeout = std::chrono::milliseconds(
            std::max<long long>(1, static_cast<long long>(parser.timeout * 1000 + 0.5)));
    for (const OutputFormat& row : OutputFormats())
        if (row.name == parser.format) options.format = row.format;
    const bool inventory = options.all || options.formatGiven || options.sourcesFile;
    using Mode = Options::Mode;
    options.mode = parser.help                 ? Mode::Help
                   : parser.version            ? Mode::Version
                   : parser.print || inventory ? Mode::Print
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
    std::string line = "Usage: pondrake [--print] [--all] [--format " + FormatNames() + "] ";
    for (const SourceKind& kind : SourceKinds()) {
        if (!kind.option.empty() && Offered(kind, set))
            line += "[" + std::string(kind.option) + " " + std::string(kind.value) + "]... ";
    }
    if (set.keyFiles) line += "[--key-file FILE]... ";
    return line + "[--sources FILE] [--help] [--version]\n";
}

}  // namespace pondrake
