/*
 * Builds the registry contents that both test programs write and read. One call-level case covers
 * value types, malformed data, odd names and subkey order. A list of program cases each describes
 * a small host install. Small helpers shape key paths and value data. CallLevelCase and
 * ProgramCases build their tables once, on first call, in function-local statics; FindCase looks a
 * name up in both, and DumpedKeys gives the keys a dump walks, including two that no case writes.
 */
#include "RegistryCases.h"

#include "RegistryData.h"

namespace pondrake::test {
namespace {

// Every call-level value lives at or below this key; kCaseRoots clears its parent before any case
// is written.
constexpr char16_t kDump[] = u"SOFTWARE\\Pondrake\\Dump";
// A subkey whose name holds characters outside code page 1252; DumpedKeys also lists a look-alike
// path that differs only in its last character.
constexpr char16_t kDumpNonAnsi[] = u"SOFTWARE\\Pondrake\\Dump\\Caf\u00E9\u4E2D";
// The key whose RegistryVersion value names the installed version; In32 can move it into the
// 32-bit view.
constexpr char16_t kVersionKey[] = u"SOFTWARE\\Autodesk\\Inventor\\Current Version";

// Copies the bytes as given, with no encoding and no terminator, for data whose length or form
// does not fit its type, such as the five-byte REG_SZ.
std::vector<BYTE> Raw(std::string_view bytes) { return {bytes.begin(), bytes.end()}; }

// Fills each byte with i*7 cut to a byte, so the data is no single repeated value: size 5 gives 0,
// 7, 14, 21, 28, and byte 37 is 259 mod 256 = 3.
std::vector<BYTE> Counting(std::size_t size) {
    std::vector<BYTE> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<BYTE>(i * 7);
    return data;
}

// Puts the version text between the parent key and System\License, e.g. "7.0" gives
// SOFTWARE\…\7.0\System\License; an empty version would leave two adjacent backslashes.
std::u16string License(std::u16string_view version) {
    return u"SOFTWARE\\Autodesk\\Inventor\\" + std::u16string(version) + u"\\System\\License";
}

// A RegistryVersion value under kVersionKey; the type defaults to REG_SZ, so only the
// expand-string case passes another.
CaseValue Version(std::u16string_view text, DWORD type = REG_SZ) {
    return {kVersionKey, u"RegistryVersion", type, StringData(text)};
}

// A value in the license key of the given version; the cases pass Serial the same version text as
// Version, so the serial sits where that version points.
CaseValue Serial(std::u16string_view version, std::u16string_view name, DWORD type,
                 std::vector<BYTE> data) {
    return {License(version), std::u16string(name), type, std::move(data)};
}

// The same value in the 32-bit view of a 64-bit system.
CaseValue In32(CaseValue value) {
    // Inserts at index 9, the length of "SOFTWARE\", turning SOFTWARE\X\Y into
    // SOFTWARE\Wow6432Node\X\Y. Every key passed in starts with that prefix, and since the prefix
    // is ASCII a byte count serves as the UTF-16 index.
    value.key.insert(std::string("SOFTWARE\\").size(), u"Wow6432Node\\");
    return value;
}

}  // namespace

// Built on the first call and kept for the program's life, so FindCase can hand out its address.
const RegistryCase& CallLevelCase() {
    static const RegistryCase values{
        "calls",
        {
            {kDump, u"", REG_SZ, StringData(u"default")},
            {kDump, u"ascii", REG_SZ, StringData(u"plain text")},
            {kDump, u"best fit", REG_SZ, StringData(u"\u0101\u0100\u4E2D\u00E9\u20AC")},
            {kDump, u"best fit 1252 \u1e9e\u212b\u03bc", REG_SZ,
             StringData(u"\u1e9e\u212b\u03bc\ufeff\u200be\u0301\u0081\u008d")},
            {kDump, u"surrogates", REG_SZ, StringData(u"\U0001F600 and \xD800 alone")},
            {kDump, u"escapes", REG_SZ, StringData(u"quote\" back\\slash\nnew line\ttab")},
            {kDump, u"no zero", REG_SZ, Utf16Data(u"abc")},
            {kDump, u"odd length", REG_SZ, Raw(std::string_view("a\0b\0c", 5))},
            {kDump, u"empty", REG_SZ, {}},
            {kDump, u"inner zero", REG_SZ, StringData(std::u16string(u"a\0b", 3))},
            {kDump, u"expand", REG_EXPAND_SZ, StringData(u"%PATH%;C:\\x")},
            {kDump, u"multi", REG_MULTI_SZ, StringData(std::u16string(u"a\0\u00E9b\0", 5))},
            {kDump, u"dword", REG_DWORD, DwordData(0x80000001)},
            {kDump, u"short dword", REG_DWORD, Raw("\x07")},
            {kDump, u"long dword", REG_DWORD, Raw("12345678")},
            {kDump, u"qword", 11, Raw("\x01\x02\x03\x04\x05\x06\x07\x08")},
            {kDump, u"binary", REG_BINARY, Counting(300)},
            {kDump, u"big binary", REG_BINARY, Counting(5000)},
            {kDump, u"none", REG_NONE, {}},
            {kDump, u"odd type", 0x12345, Raw("xy")},
            {kDump, u"Name\u4E2D\u00E9", REG_SZ, StringData(u"x")},
            {kDump, u"UPPER", REG_SZ, StringData(u"1")},
            {kDump, u"lower", REG_SZ, StringData(u"2")},
            {kDump, std::u16string(3000, u'n'), REG_SZ, StringData(u"long name")},
            {kDumpNonAnsi, u"v", REG_SZ, StringData(u"\u00E9")},
            // Subkeys in any case and order, for the order they are listed in.
            {kDump + std::u16string(u"\\beta"), u"v", REG_SZ, StringData(u"1")},
            {kDump + std::u16string(u"\\Alpha"), u"v", REG_SZ, StringData(u"1")},
            {kDump + std::u16string(u"\\_under"), u"v", REG_SZ, StringData(u"1")},
            {kDump + std::u16string(u"\\Zeta\\deeper"), u"v", REG_SZ, StringData(u"1")},
            {kDump + std::u16string(u"\\\u00C4rger"), u"v", REG_SZ, StringData(u"1")},
        }};
    return values;
}

// CallLevelCase writes the first two keys. The third differs from kDumpNonAnsi only in ending with
// '?'. No case writes the Missing key, so the dump shows how an absent key reads.
std::vector<std::u16string> DumpedKeys() {
    return {kDump, kDumpNonAnsi, u"SOFTWARE\\Pondrake\\Dump\\Caf\u00E9?",
            u"SOFTWARE\\Pondrake\\Missing"};
}

// Each case is a name and the values written after the case roots are deleted; an empty list, as
// in missing-host, leaves nothing installed. The vector is built once, and FindCase returns
// pointers into it.
const std::vector<RegistryCase>& ProgramCases() {
    static const std::vector<RegistryCase> cases{
        {"installed",
         {Version(u"7.0"), Serial(u"7.0", u"SerialNumber", REG_SZ, StringData(u"400-12345678"))}},
        {"missing-host", {}},
        {"version-key-without-values", {{kVersionKey, u"Other", REG_SZ, StringData(u"7.0")}}},
        // No version read: the serial key's path has "\\" where the version goes.
        {"empty-version",
         {{kVersionKey, u"Other", REG_SZ, StringData(u"7.0")},
          {u"SOFTWARE\\Autodesk\\Inventor\\System\\License", u"SerialNumber", REG_SZ,
           StringData(u"no-version")}}},
        {"too-old", {Version(u"4.5")}},
        {"five-two-counts-as-five-three",
         {Version(u"5.2"), Serial(u"5.2", u"SerialNumber", REG_SZ, StringData(u"52-1"))}},
        {"malformed-version", {Version(u"abc")}},
        {"version-as-expand-string", {Version(u"7.0", REG_EXPAND_SZ)}},
        {"letters-before-version",
         {Version(u"R6.0"), Serial(u"R6.0", u"SerialNumber", REG_SZ, StringData(u"r6"))}},
        {"no-license-key", {Version(u"8.0")}},
        {"dword-serial",
         {Version(u"7.0"), Serial(u"7.0", u"SerialNumber", REG_DWORD, DwordData(0xFFFFFFFF))}},
        {"best-fit-serial",
         {Version(u"7.0"),
          Serial(u"7.0", u"SerialNumber", REG_SZ, StringData(u"\u0100b-1\u4E2D\u00E9"))}},
        // Best fit as Windows' code page 1252 gives it, then quoted for the terminal.
        {"best-fit-and-control-serial",
         {Version(u"7.0"), Serial(u"7.0", u"SerialNumber", REG_SZ,
                                  StringData(u"\u1e9e\u212b\u03bc\ufeffe\u0301\u0081\x1b[31m\\"))}},
        {"serial-cut-at-nul",
         {Version(u"7.0"), Serial(u"7.0", u"SerialNumber", REG_SZ,
                                  StringData(std::u16string(u"400-1\0secret", 12)))}},
        {"multi-string-serial",
         {Version(u"7.0"),
          Serial(u"7.0", u"SerialNumber", REG_MULTI_SZ, StringData(std::u16string(u"a\0b\0", 4)))}},
        {"expand-string-serial",
         {Version(u"7.0"), Serial(u"7.0", u"SerialNumber", REG_EXPAND_SZ, StringData(u"%x%"))}},
        {"lower-case-names",
         {{kVersionKey, u"registryversion", REG_SZ, StringData(u"9.1.2")},
          Serial(u"9.1.2", u"productserialnumber", REG_SZ, StringData(u"lower"))}},
        {"last-serial-wins",
         {Version(u"7.0"), Serial(u"7.0", u"ASerialNumber", REG_SZ, StringData(u"first")),
          Serial(u"7.0", u"Other", REG_SZ, StringData(u"x")),
          Serial(u"7.0", u"ZSerialNumber", REG_SZ, StringData(u"second"))}},
        // The registry views: the 64-bit one first, both keys from one view.
        {"only-32-bit-view",
         {In32(Version(u"12.0")),
          In32(Serial(u"12.0", u"SerialNumber", REG_SZ, StringData(u"32-only")))}},
        {"both-views",
         {Version(u"24.0"), Serial(u"24.0", u"SerialNumber", REG_SZ, StringData(u"64-wins")),
          In32(Version(u"24.0")),
          In32(Serial(u"24.0", u"SerialNumber", REG_SZ, StringData(u"32-loses")))}},
        {"version-64-license-32",
         {Version(u"24.0"), In32(Serial(u"24.0", u"SerialNumber", REG_SZ, StringData(u"x")))}},
        {"version-32-license-64",
         {In32(Version(u"12.0")), Serial(u"12.0", u"SerialNumber", REG_SZ, StringData(u"x"))}},
    };
    return cases;
}

// Checks the call-level case first, then the program cases in order, so the first of two equal
// names wins; an unknown name gives nullptr, which FillMain answers with its usage line.
const RegistryCase* FindCase(std::string_view name) {
    if (name == CallLevelCase().name) return &CallLevelCase();
    for (const RegistryCase& c : ProgramCases())
        if (c.name == name) return &c;
    return nullptr;
}

}  // namespace pondrake::test
