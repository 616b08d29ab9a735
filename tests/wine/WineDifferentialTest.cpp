// Wine itself is the reference: each case is written into a throw-away prefix
// through Wine's registry (or by hand into its system.reg), Wine's ANSI calls
// answer from inside Wine, and the reader must answer the same from the file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "RegistryDump.h"
#include "Windows1252CodePage.h"
#include "WineRegistryFile.h"
#include "WineText.h"

namespace pondrake::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Two lower-case digits per byte, so "\x0a\xff" gives "0aff". Empty input gives "-", so every
// field stays one non-empty word on a space-separated line.
std::string Hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
    return out.empty() ? "-" : out;
}

// The inverse of Hex: "-" gives an empty string, and a lone trailing digit is dropped.
std::string Unhex(const std::string& hex) {
    std::string out;
    if (hex == "-") return out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs a shell command, returning its output; fails the test on a bad exit
// unless told that the command may fail.
std::string Shell(const std::string& command, bool mayFail = false) {
    // Output is read in 64 KiB chunks until fread returns 0. The exit status from pclose must be a
    // normal exit with code 0 unless `mayFail` is set. Either way the output is returned.
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int status = ::pclose(pipe);
    EXPECT_TRUE(mayFail || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << command << "\n"
                                                                            << out;
    return out;
}

// Parses what regtool prints for each key it dumps.
struct WineKey {
    SeenKey seen;
    std::string small;  // RegEnumValueA with a two-character name buffer
};

// The dump must name a key before its other lines, since each value, subkey and small line
// attaches to the most recent key. Names and data arrive as Hex words and the type as a decimal
// word. The small line's three words are joined with single spaces, the same form SmallBuffer
// builds.
std::vector<WineKey> ParseDump(const std::string& text) {
    std::vector<WineKey> keys;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        if (word == "key") {
            keys.emplace_back();
            in >> keys.back().seen.open;
        } else if (word == "value") {
            std::string name, data;
            DWORD type = 0;
            in >> name >> type >> data;
            keys.back().seen.values.push_back({Unhex(name), type, Unhex(data)});
        } else if (word == "subkey") {
            std::string name;
            in >> name;
            keys.back().seen.subkeys.push_back(Unhex(name));
        } else if (word == "small") {
            std::string status, chars, buffer;
            in >> status >> chars >> buffer;
            keys.back().small = status + " " + chars + " " + buffer;
        }
    }
    return keys;
}

// ---- the cases ----

struct Value {
    std::u16string name;  // empty: the default value
    DWORD type;
    std::string data;
};

// `key` is the UTF-16 path Wine writes. `ansiKey` is how the reading side spells it, which may
// differ in case or, through code page 1252, in bytes: "CaseKey" is opened as "CASEKEY".
struct WrittenCase {
    const char* name;
    std::u16string key;   // below Software\PondrakeDiff
    std::string ansiKey;  // the same path as a program passes it to RegOpenKeyExA
    std::vector<Value> values;
};

std::u16string Repeat(char16_t c, std::size_t n) { return std::u16string(n, c); }

// Each name is three pieces picked by the base-9 digits of i. For example, i = 10 gives "B", "B",
// "a", making "BBa". With 729 combinations, all 600 names are distinct strings. The data is i's
// low byte four times: i = 300 gives 0x2C repeated.
std::vector<Value> ManyValues() {
    std::vector<Value> values;
    const std::u16string pieces[] = {u"a", u"B",      u"_",       u"z", u"Z9",
                                     u"[", u"\u00e9", u"\u00c9x", u"0"};
    for (int i = 0; i < 600; ++i) {
        std::u16string name = pieces[i % 9] + pieces[(i / 9) % 9] + pieces[(i / 81) % 9];
        values.push_back({name, REG_DWORD, std::string(4, static_cast<char>(i))});
    }
    return values;
}

// Every code unit from 1 to 0x1F, then 0x7F: 32 characters.
std::u16string AllControls() {
    std::u16string text;
    for (char16_t c = 1; c < 0x20; ++c) text += c;
    return text + u"\x7f";
}

// The order matters. Case i's dump sits at writtenSeen_[i], and the kPrefixKeys dumps follow right
// after.
const std::vector<WrittenCase>& WrittenCases() {
    // clang-format off
    static const std::vector<WrittenCase> cases = {
        {"EveryType", u"Types", "Types",
         {{u"sz", REG_SZ, U16(u"text")},
          {u"expand", REG_EXPAND_SZ, U16(u"%SystemRoot%\\x")},
          {u"multi", REG_MULTI_SZ, U16(u"one\0two\0"s) + U16(u"", true)},
          {u"multiEmpty", REG_MULTI_SZ, U16(u"")},
          {u"binary", REG_BINARY, "\x00\x01\xfe\xff"s},
          {u"binaryEmpty", REG_BINARY, ""},
          {u"dword", REG_DWORD, "\x78\x56\x34\x12"},
          {u"dwordShort", REG_DWORD, "\x01\x02\x03"},
          {u"qword", 11, "\x01\x02\x03\x04\x05\x06\x07\x08"},
          {u"none", REG_NONE, "\x01\x02"},
          {u"noneEmpty", REG_NONE, ""},
          {u"bigType", 0xffff0012u, "\x2a"},
          {u"link", 6, U16(u"\\Registry\\Machine", false)},
          {u"bigBinary", REG_BINARY, std::string(70000, '\x5a')}}},
        {"OddStrings", u"OddStrings", "OddStrings",
         {{u"empty0bytes", REG_SZ, ""},
          {u"oddLength", REG_SZ, "a\0b"s},
          {u"noZero", REG_SZ, U16(u"ab", false)},
          {u"zeroInside", REG_SZ, U16(u"a\0b"s)},
          {u"expandOdd", REG_EXPAND_SZ, "x"},
          {u"multiNoEnd", REG_MULTI_SZ, U16(u"a\0b"s, false)},
          {u"onlyZero", REG_SZ, "\0\0"s}}},
        {"DefaultValues", u"Default", "Default",
         {{u"", REG_SZ, U16(u"default text")}, {u"@", REG_SZ, U16(u"named at")}}},
        {"EscapesInNamesAndData", u"Escapes", "Escapes",
         {{u"quote\"back\\slash", REG_SZ, U16(u"\"q\" \\b\\\\ [x] @=")},
          {u"ctl" + AllControls(), REG_SZ, U16(AllControls())},
          {u"octal\x01" u"7", REG_SZ, U16(u"\x01" u"7\x08" u"9\x1b" u"f")},
          {u"cp1252 \u00e9\u20ac\u2019", REG_SZ, U16(u"\u00e9\u20ac\u2019\u00ff")},
          {u"outside \u0101\u4e2d", REG_SZ, U16(u"\u0101\u4e2d\U0001F600\u0100A")},
          {u"hexNext \u00e9A", REG_SZ, U16(u"\u4e2dA\u4e2d0\u00e9f")},
          {u"=[]", REG_EXPAND_SZ, U16(u"\t")}}},
        {"LongNames", u"Long", "Long",
         {{Repeat(u'n', 1999), REG_SZ, U16(u"1999")},
          {Repeat(u'm', 2000), REG_SZ, U16(u"2000")},
          {Repeat(u'l', 5000), REG_SZ, U16(u"5000")},
          {Repeat(u'k', 16383), REG_SZ, U16(u"16383")},
          {u"longData", REG_SZ, U16(Repeat(u'd', 100000))}}},
        {"KeyNamesDifferingInCase", u"CaseKey", "CASEKEY", {{u"lower", REG_SZ, U16(u"1")}}},
        {"KeyNamesDifferingInCaseAgain", u"CASEKEY", "casekey", {{u"UPPER", REG_SZ, U16(u"2")}}},
        {"ValueNamesDifferingInCase", u"ValueCase", "ValueCase",
         {{u"Name", REG_SZ, U16(u"first")}, {u"NAME", REG_DWORD, "\1\0\0\0"s},
          {u"\u00c9t\u00e9", REG_SZ, U16(u"1")}, {u"\u00e9T\u00c9", REG_SZ, U16(u"2")}}},
        {"ManyValuesSorted", u"Many", "Many", ManyValues()},
        {"KeyNameWithBrackets", u"[br]acket \"q\" sp", "[br]acket \"q\" sp", {{u"v", REG_SZ, U16(u"b")}}},
        {"KeyNameNonAscii", u"K\u00e4se\u20ac", "K\xe4se\x80", {{u"v", REG_SZ, U16(u"k")}}},
        // Wine's RegOpenKeyExA refuses paths of 259 characters and more.
        {"KeyNameLong", Repeat(u'x', 230), std::string(230, 'X'), {{u"v", REG_SZ, U16(u"230")}}},
        // Where iconv's transliteration and Windows' best fit for code page 1252 part.
        {"BestFit1252", u"BestFit", "BestFit",
         {{u"sharp s \u1e9e", REG_SZ, U16(u"\u1e9e")},
          {u"angstrom \u212b", REG_SZ, U16(u"\u212b")},
          {u"micro \u03bc", REG_SZ, U16(u"\u03bc")},
          {u"acute e\u0301", REG_SZ, U16(u"e\u0301")},
          {u"marks \ufeff\u200b", REG_SZ, U16(u"a\ufeffb\u200bc")},
          {u"undefined \u0081\u008d", REG_SZ, U16(u"\u0081\u008d\u008f\u0090\u009d")},
          {u"multi", REG_MULTI_SZ, U16(u"\u1e9e\0\u212b\u03bc\0"s)},
          {u"expand", REG_EXPAND_SZ, U16(u"%\u03bc%\u0301")}}},
        {"BestFit1252KeyNames", u"BestFitKeys\\\u1e9e\u212b\u03bc e\u0301\ufeff\u200b\u0081",
         "BestFitKeys", {}},
        {"EmptyKey", u"Empty\\Leaf", "Empty\\Leaf", {}},
        {"ImpliedParent", u"Implied\\Child", "Implied", {}},
    };
    // clang-format on
    return cases;
}

// Hand-written sections appended to the file Wine made.
struct DamagedCase {
    // Also replaces the `@` in each section header, so each case's keys live apart.
    const char* name;
    std::string text;                // the lines, keys below Software\\PondrakeBad\\<name>
    std::vector<std::string> paths;  // keys to compare, relative to the same
};

// The lines that make a key a link to another one below HKEY_LOCAL_MACHINE.
std::string LinkTo(const std::u16string& path) {
    // Type 6 written as hex(6), one comma-separated byte per entry from the UTF-16 bytes U16 gives
    // for the full path. A leading backslash thus starts the list with "5c,00".
    std::string lines = "#link\n\"SymbolicLinkValue\"=hex(6):";
    const std::string bytes = U16(u"\\Registry\\Machine\\" + path, false);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        lines += (i ? "," : "") + Hex(bytes.substr(i, 1));
    return lines + "\n";
}

// Keys <name>0 to <name><links - 1>, each a link to the next, the last to Target.
std::string LinkChain(const std::string& name, int links) {
    // LinkChain("A", 2) gives [@\\A0] linking to A1, then [@\\A1] linking to Target. With 32 and
    // 33 links, chain A stays within the 32 Wine follows and chain B goes one past.
    std::string text;
    for (int i = 0; i < links; ++i) {
        const std::string next = i + 1 == links ? "Target" : name + std::to_string(i + 1);
        text += "[@\\\\" + name + std::to_string(i) + "]\n" +
                LinkTo(u"Software\\PondrakeBad\\LinkChains\\" +
                       std::u16string(next.begin(), next.end()));
    }
    return text;
}

// Paths here are relative to Software\PondrakeBad\<name>, with "" meaning that key itself. The
// dump lists them in this order, case after case.
const std::vector<DamagedCase>& DamagedCases() {
    // clang-format off
    static const std::vector<DamagedCase> cases = {
        {"Unsorted", "[@]\n\"b\"=\"1\"\n\"_\"=\"2\"\n\"B\"=\"3\"\n\"A\"=\"4\"\n@=\"5\"\n", {""}},
        {"SplitSections", "[@\\\\k]\n\"x\"=\"1\"\n[@]\n\"a\"=\"1\"\n[@\\\\K]\n\"X\"=\"2\"\n\"y\"=\"3\"\n",
         {"k", ""}},
        {"InvalidUtf8",
         "[@]\n\"a\"=\"x\xffy\"\n\"b\"=\"x\xc3y\"\n\"c\"=\"\xe2\x82y\"\n\"d\"=\"\xed\xa0\x80\"\n"
         "\"e\"=\"\xc0\x80z\"\n\"f\"=\"\xf4\x90\x80\x80z\"\n\"g\"=\"\xf0\x9f\x98\x80\"\n\"\xc3\xa9\xff\"=\"1\"\n",
         {""}},
        {"Escapes",
         "[@]\n\"a\"=\"\\101\\0101\\8\\x41\\x4142\\xg\\q\\e\"\n\"b\"=\"\\\\\\\"\\a\\b\\t\\n\\v\\f\\r\"\n"
         "\"c\"=\"\\\xc3\xa9\"\n",
         {""}},
        {"DwordForms",
         "[@]\n\"a\"=dword:1\n\"b\"=dword:123456789\n\"c\"=dword:\n\"d\"=dword:12zz\n\"e\"=dword:0x12\n"
         "\"f\"=dword:zz\n\"g\"=dword:-1\n\"h\"=dword: 7\n\"i\"=dword:11112222333344445\n",
         {""}},
        {"HexForms",
         "[@]\n\"a\"=hex:1,2,ff\n\"b\"=hex:100\n\"c\"=hex:0x1f\n\"d\"=hex(  3):01\n\"e\"=hex(4):01,02,03,04\n"
         "\"f\"=hex: 01 , 02\n\"g\"=hex:01,zz\n\"h\"=hex(1):61,00,62\n\"i\"=hex(x):01\n\"j\"=hex:0001\n",
         {""}},
        {"Continuations",
         "[@]\n\"a\"=hex:01,\\\n  02,\\\n\n\"b\"=hex:03,\\\n  04\n\"c\"=hex:05\\ junk\n  06\n"
         "\"d\"=hex:07,\\\n\"e\"=\"swallowed\"\n",
         {""}},
        {"ContinuationSwallowsKeyLine", "[@]\n\"a\"=hex:01,\\\n[@\\\\L]\n\"x\"=\"1\"\n", {"", "L"}},
        {"SwallowedValueDoesNotGoOn", "[@]\n\"a\"=hex:01,\\\n\"b\"=hex:02,\\\n[@\\\\L]\n\"x\"=\"1\"\n",
         {"", "L"}},
        {"BadValueLines",
         "[@]\n\"a\"=\"1\"\n\"A\"=str(9):\"x\"\n\"b\"=\"open\n\"c\" \"no equals\"\n\"d=1\n\"e\" = \"blanks\"\n"
         "garbage line\n#class=\"x\"\n;\"f\"=\"comment\"\n   \"g\"=\"indented\"\n\"h\"=\"x\"trailing\n",
         {""}},
        {"BadKeyLines", "[@\\\\Open\n\"x\"=\"1\"\n[@\\\\Ok] 123\n\"y\"=\"2\"\n  [@\\\\Indented]\n\"z\"=\"3\"\n",
         {"Open", "Ok", "Indented"}},
        {"NulBytes", "[@]\n\"a\"=\"x\0y\"\n\0[@\\\\L]\n\"b\"=\"1\"\n\"c\0\"=\"2\"\n"s, {"", "L"}},
        {"CarriageReturns", "[@]\r\n\"a\"=\"1\"\r\n\"b\"=\"x\ry\"\r\n\"c\"=hex:01,\\\r\n  02\r\n", {""}},
        {"KeyEscapes", "[@\\\\\\[x\\]\\x00e9\\\\\\\\\\\\y]\n\"v\"=\"1\"\n", {"[x]\xe9", "[x]\xe9\\y"}},
        {"Links",
         "[@\\\\Link\\\\Hidden]\n\"x\"=\"1\"\n"
         "[@\\\\Link]\n" + LinkTo(u"Software\\PondrakeBad\\Links\\Target") + "\"own\"=\"hidden\"\n"
         "[@\\\\Target]\n\"t\"=\"2\"\n[@\\\\Target\\\\Sub]\n\"s\"=\"3\"\n"
         "[@\\\\Dangling]\n" + LinkTo(u"Software\\PondrakeBad\\Links\\Nowhere") +
         "[@\\\\Chain]\n" + LinkTo(u"software\\pondrakebad\\links\\link") +
         "[@\\\\Loop]\n" + LinkTo(u"Software\\PondrakeBad\\Links\\Loop") +
         "[@\\\\NoValue]\n#link\n\"v\"=\"1\"\n"
         "[@\\\\NotMarked]\n" + LinkTo(u"Software\\PondrakeBad\\Links\\Target").substr(6),
         {"Link", "Link\\Sub", "Link\\Hidden", "Dangling", "Chain\\Sub", "Loop", "NoValue", "NotMarked"}},
        // Wine follows 32 links one after the other.
        {"LinkChains", LinkChain("A", 32) + LinkChain("B", 33) + "[@\\\\Target]\n\"t\"=\"1\"\n",
         {"A0", "B0", "A31"}},
        // Subkeys listed once each, in their first spelling, implied ones too.
        {"Subkeys",
         "[@\\\\beta\\\\deep]\n[@\\\\Alpha]\n\"v\"=\"1\"\n[@\\\\_u]\n[@\\\\BETA]\n"
         "[@\\\\\xc3\xa9t\xc3\xa9]\n[@\\\\\\x00c9cole]\n[@\\\\Zed]\n[@\\\\zz\\\\implied\\\\deep]\n"
         "[@\\\\[x]\n[@\\\\a\"b]\n[@\\\\\\x00e9T\\x00c9]\n",
         {"", "beta", "zz", "zz\\implied"}},
        {"LongLine", "[@]\n\"a\"=\"" + std::string(200000, 'a') + "\n\"b\"=\"1\"\n", {""}},
    };
    // clang-format on
    return cases;
}

// Keys every fresh prefix has, as wineboot wrote them.
// clang-format off
constexpr const char* kPrefixKeys[] = {
    "Software\\Microsoft\\Windows NT\\CurrentVersion",
    "Software\\Microsoft\\Windows\\CurrentVersion",
    "System\\CurrentControlSet\\Control\\Session Manager\\Environment",
    "System\\CurrentControlSet\\Enum\\ROOT\\WINE\\WINEBUS",
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts",
    "Software\\Wow6432Node\\Classes",  // a link
    "Software\\Wow6432Node\\Classes\\CLSID",
};
// clang-format on

// First lines near the one Wine writes, and a key the file holds below them.
constexpr const char* kOtherHeaders[] = {"WINE REGISTRY Version 2AAAA", "WINE REGISTRY Version 1",
                                         "WINE REGISTRY Version 2 "};
// A key from the Unsorted case, looked up under each other first line.
constexpr const char* kHeaderProbe = "Software\\PondrakeBad\\Unsorted";

// ---- one prefix for all cases ----

class WineReference : public ::testing::Test {
public:
    // Each step needs the one before it. First regtool writes the cases and the server is waited
    // out, so system.reg holds them. Both sets of keys are dumped. Then hand-written sections are
    // appended, the server is waited out again, the file is overwritten and dumped. Last, each
    // other first line is tried in turn.
    static void SetUpTestSuite() {
        std::string dir = (fs::temp_directory_path() / "pondrake-wine-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place. If it fails, `prefix_` stays empty and
        // TearDownTestSuite leaves it alone.
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        prefix_ = dir;
        ::setenv("WINEPREFIX", dir.c_str(), 1);
        ::setenv("WINEDEBUG", "-all", 1);
        ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        ::setenv("LC_ALL", "C", 1);  // code page 1252, as the reader's
        ::unsetenv("DISPLAY");
        // Every call to the helper runs it under Wine with a subcommand ("set" or "dump") and its
        // arguments.
        const std::string wine = "wine " + std::string(PONDRAKE_REGTOOL) + " ";

        // One "K <hex key>" line, then a "V <hex name> <hex type> <hex data>" line per value. Only
        // the type is switched to hexadecimal, and the stream goes back to decimal for the next
        // field.
        std::ofstream cases(prefix_ / "cases.txt");
        for (const WrittenCase& c : WrittenCases()) {
            cases << "K " << Hex(U16(u"Software\\PondrakeDiff\\" + c.key, false)) << "\n";
            for (const Value& v : c.values)
                cases << "V " << Hex(U16(v.name, false)) << " " << std::hex << v.type << std::dec
                      << " " << Hex(v.data) << "\n";
        }
        cases.close();
        // Wine's stderr from each run is appended to one log inside the prefix.
        const std::string log = " 2>>" + (prefix_ / "wine.log").string();
        Shell(wine + "set " + (prefix_ / "cases.txt").string() + log);
        Shell("wineserver -w");
        written_ = Slurp(prefix_ / "system.reg");

        std::string paths;
        for (const WrittenCase& c : WrittenCases())
            paths += " " + Hex("Software\\PondrakeDiff\\" + c.ansiKey);
        for (const char* own : kPrefixKeys) paths += " " + Hex(own);
        writtenSeen_ = ParseDump(Shell(wine + "dump" + paths + log));

        std::string damaged = written_;
        paths.clear();
        for (const DamagedCase& c : DamagedCases()) {
            std::string text = c.text;
            const std::string root = "Software\\\\PondrakeBad\\\\"s + c.name;
            // Source text "[@\\k]" becomes "[Software\\PondrakeBad\\SplitSections\\k]", with
            // backslashes doubled as the file escapes them. The loop ends because no "[@" is left
            // once all are replaced.
            for (std::size_t at; (at = text.find("[@")) != std::string::npos;)
                text.replace(at, 2, "[" + root);
            damaged += "\n" + text + "\n";
            for (const std::string& p : c.paths)
                paths +=
                    " " + Hex("Software\\PondrakeBad\\"s + c.name + (p.empty() ? "" : "\\" + p));
        }
        // The server must be gone before system.reg is overwritten, so the next Wine start loads
        // the edited file.
        Shell("wineserver -w");
        std::ofstream(prefix_ / "system.reg", std::ios::binary) << damaged;
        damaged_ = damaged;
        damagedSeen_ = ParseDump(Shell(wine + "dump" + paths + log));
        // Stops the server and waits for it, so the header loop below starts Wine afresh on the
        // file it writes.
        Shell("wineserver -k; wineserver -w");

        // The same file under other first lines: what Wine opens then.
        const std::string body = damaged.substr(damaged.find('\n'));
        for (const char* header : kOtherHeaders) {
            std::ofstream(prefix_ / "system.reg", std::ios::binary) << header << body;
            otherHeaderSeen_.push_back(
                ParseDump(Shell(wine + "dump " + Hex(kHeaderProbe) + log, true)));
            Shell("wineserver -k; wineserver -w", true);
        }
    }

    // Skipped when the suite never got a folder. Otherwise any server still running is stopped
    // before the prefix is deleted.
    static void TearDownTestSuite() {
        if (prefix_.empty()) return;
        std::system("wineserver -k >/dev/null 2>&1");
        fs::remove_all(prefix_);
    }

protected:
    // The code page every reader in these tests is built with, as it should match Wine's locale
    // setting.
    Windows1252CodePage codePage;
    static fs::path prefix_;
    static std::string written_, damaged_;
    static std::vector<WineKey> writtenSeen_, damagedSeen_;
    static std::vector<std::vector<WineKey>> otherHeaderSeen_;
};

fs::path WineReference::prefix_;
std::string WineReference::written_, WineReference::damaged_;
std::vector<WineKey> WineReference::writtenSeen_, WineReference::damagedSeen_;
std::vector<std::vector<WineKey>> WineReference::otherHeaderSeen_;

// RegEnumValueA of the first value into a two-character name buffer, printed as regtool does.
std::string SmallBuffer(RegistryApi& reader, const std::string& path) {
    RegKey key = 0;
    if (reader.RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != 0) return "";
    char name[2] = {'#', '#'};
    DWORD chars = 2;
    const RegStatus status =
        reader.RegEnumValueA(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr);
    reader.RegCloseKey(key);
    return std::to_string(status) + " " + std::to_string(chars) + " " + Hex(std::string(name, 2));
}

// The value count is asserted before the values are compared one by one. This keeps the indexes in
// range and makes enumeration order part of the check.
void ExpectSame(RegistryApi& reader, const std::string& path, const WineKey& wine) {
    EXPECT_EQ(SmallBuffer(reader, path), wine.small) << path;
    const SeenKey ours = ReadKey(reader, path);
    EXPECT_EQ(ours.open, wine.seen.open) << path;
    ASSERT_EQ(ours.values.size(), wine.seen.values.size()) << path;
    for (std::size_t i = 0; i < ours.values.size(); ++i)
        EXPECT_EQ(ours.values[i], wine.seen.values[i]) << path << " value " << i;
    EXPECT_EQ(ours.subkeys, wine.seen.subkeys) << path;
}

class WrittenByWine : public WineReference, public ::testing::WithParamInterface<std::size_t> {};

// GetParam indexes both the case table and its dump, because the dump paths were built in the same
// order.
TEST_P(WrittenByWine, ReaderAnswersAsWine) {
    const WrittenCase& c = WrittenCases()[GetParam()];
    ASSERT_LT(GetParam(), writtenSeen_.size());
    WineText reader = WineFromText(written_, codePage);
    ExpectSame(reader, "Software\\PondrakeDiff\\" + c.ansiKey, writtenSeen_[GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(Cases, WrittenByWine,
                         ::testing::Range<std::size_t>(0, WrittenCases().size()),
                         [](const auto& info) {
                             return std::string(WrittenCases()[info.param].name);
                         });

class FreshPrefix : public WineReference, public ::testing::WithParamInterface<std::size_t> {};

// The prefix keys' dumps follow the written cases'. Each must have opened in Wine, so that the
// comparison is not one of two failures.
TEST_P(FreshPrefix, ReaderAnswersAsWine) {
    const std::size_t at = WrittenCases().size() + GetParam();
    ASSERT_LT(at, writtenSeen_.size());
    EXPECT_EQ(writtenSeen_[at].seen.open, 0);
    WineText reader = WineFromText(written_, codePage);
    ExpectSame(reader, kPrefixKeys[GetParam()], writtenSeen_[at]);
}

INSTANTIATE_TEST_SUITE_P(Keys, FreshPrefix,
                         ::testing::Range<std::size_t>(0, std::size(kPrefixKeys)));

class DamagedByHand : public WineReference, public ::testing::WithParamInterface<std::size_t> {};

// A case's first dump entry sits past the path counts of all the cases before it.
TEST_P(DamagedByHand, ReaderSkipsWhatWineSkips) {
    std::size_t first = 0;
    for (std::size_t i = 0; i < GetParam(); ++i) first += DamagedCases()[i].paths.size();
    const DamagedCase& c = DamagedCases()[GetParam()];
    ASSERT_LE(first + c.paths.size(), damagedSeen_.size());
    WineText reader = WineFromText(damaged_, codePage);
    for (std::size_t i = 0; i < c.paths.size(); ++i) {
        const std::string path =
            "Software\\PondrakeBad\\"s + c.name + (c.paths[i].empty() ? "" : "\\" + c.paths[i]);
        ExpectSame(reader, path, damagedSeen_[first + i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedByHand,
                         ::testing::Range<std::size_t>(0, DamagedCases().size()),
                         [](const auto& info) {
                             return std::string(DamagedCases()[info.param].name);
                         });

// Wine loads no key from a file under another first line (it then starts no
// program at all); the reader refuses the file.
TEST_F(WineReference, OtherFirstLinesAreNoRegistry) {
    // Every key Wine dumped under another first line must have failed to open. The reader must
    // refuse the same text outright. As a control, the unchanged text opens the probe key with 0.
    ASSERT_EQ(otherHeaderSeen_.size(), std::size(kOtherHeaders));
    for (std::size_t i = 0; i < std::size(kOtherHeaders); ++i) {
        for (const WineKey& key : otherHeaderSeen_[i])
            EXPECT_NE(key.seen.open, 0) << kOtherHeaders[i];
        std::string text = damaged_;
        // Only the first line is replaced; the rest of the damaged text stays the same.
        text.replace(0, text.find('\n'), kOtherHeaders[i]);
        EXPECT_THROW(WineFromText(text, codePage), WineRegistryError) << kOtherHeaders[i];
    }
    WineText reader = WineFromText(damaged_, codePage);
    EXPECT_EQ(ReadKey(reader, kHeaderProbe).open, 0);
}

}  // namespace
}  // namespace pondrake::test
