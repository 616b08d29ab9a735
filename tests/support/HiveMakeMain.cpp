// hive_make sample DIR: the sample Windows tree (DIR/Windows/System32/config/SOFTWARE).
// hive_make cases DIR: one hive of each layout the writer makes, for comparing
// readers.
// hive_make large FILE MB: a SOFTWARE hive of about MB megabytes, many vendors'
// keys and values first, the Inventor keys last.
// hive_make versions FILE N: N Inventor versions, each with its serial.
// hive_make serials FILE N: one License key with N values named SerialNumber….
// hive_make repeated-list FILE COPIES / repeated-segment FILE REFERENCES: the
// hostile hives of HiveWriter.h.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "HiveWriter.h"
#include "RegistryData.h"

namespace {

using namespace pondrake;
using namespace pondrake::test;

// Each char becomes one UTF-16 unit of the same value, so only ASCII input reads back as the same
// text.
std::u16string Text(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Adds the current-version value naming "24.0" and that version's license serial; Sub creates any
// missing keys on the way.
void AddInventor(HiveKey& root) {
    root.Sub(u"Autodesk\\Inventor\\Current Version")
        .Set(u"RegistryVersion", REG_SZ, StringData(u"24.0"));
    root.Sub(u"Autodesk\\Inventor\\24.0\\System\\License")
        .Set(u"SerialNumber", REG_SZ, StringData(u"400-87654321"));
}

// Creates the parent folders first; a failed open or write leaves the stream failed, so both give
// false.
bool Save(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    // Every mode needs at least a second argument; with fewer, mode stays empty and the run falls
    // through to the usage text and exit code 2.
    const std::string mode = argc > 2 ? argv[1] : "";
    // The sample, large, versions and serials modes build below this root, whose name becomes the
    // root node's name.
    HiveKey root(u"CMI-CreateHive{199DAFC2-6F16-4946-BF90-5A3FC3A60902}");
    if (mode == "sample") {
        root.Sub(u"Classes\\.txt").Set(u"", REG_SZ, StringData(u"txtfile"));
        root.Sub(u"Microsoft\\Windows\\CurrentVersion")
            .Set(u"ProgramFilesDir", REG_SZ, StringData(u"C:\\Program Files"))
            .Set(u"CommonFilesDir", REG_EXPAND_SZ, StringData(u"%ProgramFiles%\\Common Files"));
        root.Sub(u"Microsoft\\Windows NT\\CurrentVersion")
            .Set(u"CurrentBuildNumber", REG_SZ, StringData(u"19045"))
            .Set(u"InstallDate", REG_DWORD, DwordData(1700000000));
        // A key with neither values nor subkeys, so both of its lists are written as absent.
        root.Sub(u"Policies\\Microsoft");
        // A 64-bit system's: its 32-bit programs' keys go below Wow6432Node.
        root.Sub(u"Wow6432Node\\Microsoft\\Windows\\CurrentVersion")
            .Set(u"ProgramFilesDir", REG_SZ, StringData(u"C:\\Program Files (x86)"));
        AddInventor(root);
        // Exit code 0 when the file was written and 1 when writing failed, as in every mode below.
        return Save(std::filesystem::path(argv[2]) / "Windows/System32/config/SOFTWARE",
                    WriteHive(root))
                   ? 0
                   : 1;
    }
    if (mode == "cases") {
        const std::filesystem::path dir = argv[2];
        const std::pair<const char*, ListKind> lists[] = {
            {"lf", ListKind::lf}, {"lh", ListKind::lh}, {"li", ListKind::li}, {"ri", ListKind::ri}};
        for (const auto& [name, kind] : lists) {
            HiveKey tree(u"ROOT");
            HiveKey& parent = tree.Sub(u"Parent");
            // For ri, leafSize 2 splits the seven subkeys into leaves of 2, 2, 2 and 1; for lf, lh
            // and li, List ignores leafSize and writes one leaf.
            parent.list = kind;
            parent.leafSize = 2;
            // Mixed case tests the upper-cased sort order. Two names go beyond ASCII but still fit
            // Latin-1, and one does not, so both name encodings are written.
            for (const char16_t* n :
                 {u"Zeta", u"alpha", u"Caf\u00E9", u"B\u00FCr\u00F6", u"\u4E2D\u6587", u"Mid"})
                parent.Sub(n).Set(u"Which", REG_SZ, StringData(n));
            // Forces UTF-16 storage even though the name is ASCII.
            parent.Sub(u"Wide Name").utf16Name = true;
            if (!Save(dir / (std::string("list-") + name), WriteHive(tree))) return 1;
        }
        // The same tree is written with minor 3 and minor 5, because Value uses big-data cells
        // only from f::db::kFromMinor on.
        for (std::uint32_t minor : {3u, 5u}) {
            HiveKey tree(u"ROOT");
            HiveKey& data = tree.Sub(u"Data");
            // The sizes run from empty to 40000 bytes, so the same data lands inline, in one cell
            // or in segments depending on size and minor.
            for (std::size_t size : {0, 1, 4, 5, 16344, 16345, 16352, 40000}) {
                std::vector<BYTE> bytes(size);
                // Bytes wrap modulo 256: index 20 gives 260, stored as 4.
                for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(i * 13);
                data.Set(Text("Binary " + std::to_string(size)), REG_BINARY, bytes);
            }
            // The empty name is the key's default value. The multi-string takes an explicit length
            // of 8 so that both embedded nulls are kept.
            data.Set(u"", REG_SZ, StringData(u"default"))
                .Set(u"Expand", REG_EXPAND_SZ, StringData(u"%SystemRoot%\\x"))
                .Set(u"Multi", REG_MULTI_SZ, StringData(std::u16string(u"one\0two\0", 8)))
                .Set(u"Dword", REG_DWORD, DwordData(0xDEADBEEF))
                .Set(u"Qword", 11, {1, 2, 3, 4, 5, 6, 7, 8})
                .Set(u"None", REG_NONE, {})
                .Set(u"Wide \u00E9\u0101", REG_SZ, StringData(u"\u00E9\u4E2D"));
            // The last value set is the one with non-ASCII name, since all names differ; its name
            // is forced to UTF-16.
            data.values.back().utf16Name = true;
            // The layout is minor version and sequence 1.
            if (!Save(dir / ("data-1." + std::to_string(minor)), WriteHive(tree, {minor, 1})))
                return 1;
        }
        HiveKey sample(u"ROOT");
        sample.Sub(u"Autodesk");
        // The copy is taken before AddInventor, so the before-state lacks the added keys.
        const HiveKey before = sample;
        AddInventor(sample);
        // Two log entries carry the pages that differ between the two states; the clean
        // after-state and the stale primary with its first log are saved.
        const DirtyHive dirty = WriteDirtyHive(before, sample, 2);
        return Save(dir / "inventor", WriteHive(sample)) && Save(dir / "dirty", dirty.primary) &&
                       Save(dir / "dirty.LOG1", dirty.log1)
                   ? 0
                   : 1;
    }
    if (mode == "large" && argc > 3) {
        // A missing or non-numeric count gives 0, which writes only the target keys.
        const long megabytes = std::atol(argv[3]);
        const std::vector<BYTE> blob(300, 0xA5);
        // About 1 KB a product key: its node, three values and their data.
        const long products = megabytes * 1000;
        for (long i = 0; i < products; ++i) {
            // A hundred products per vendor: i = 250 gives Vendor2 and Product 50.
            const std::string vendor = "Vendor" + std::to_string(i / 100);
            const std::string product = "Product " + std::to_string(i % 100);
            root.Sub(Text(vendor))
                .Sub(Text(product))
                .Set(u"InstallPath", REG_SZ,
                     StringData(Text("C:\\Program Files\\" + vendor + "\\" + product +
                                     std::string(160, 'x'))))
                .Set(u"Version", REG_DWORD, DwordData(static_cast<std::uint32_t>(i)))
                .Set(u"State", REG_BINARY, blob);
        }
        AddInventor(root);
        return Save(argv[2], WriteHive(root)) ? 0 : 1;
    }
    if (mode == "versions" && argc > 3) {
        const long versions = std::atol(argv[3]);
        // The version keys are appended directly, which skips Sub's lookup. The names are distinct
        // by construction, and the writer sorts them anyway.
        HiveKey& inventor = root.Sub(u"Autodesk\\Inventor");
        inventor.Sub(u"Current Version").Set(u"RegistryVersion", REG_SZ, StringData(u"24.0"));
        for (long i = 0; i < versions; ++i) {
            // i = 23 gives version "1002.3" with serial 400-10000023.
            const std::string version =
                std::to_string(1000 + i / 10) + "." + std::to_string(i % 10);
            HiveKey& key = inventor.subkeys.emplace_back();
            key.name = Text(version);
            key.Sub(u"System\\License")
                .Set(u"SerialNumber", REG_SZ,
                     StringData(Text("400-" + std::to_string(10000000 + i))));
        }
        return Save(argv[2], WriteHive(root)) ? 0 : 1;
    }
    if (mode == "serials" && argc > 3) {
        const long serials = std::atol(argv[3]);
        root.Sub(u"Autodesk\\Inventor\\Current Version")
            .Set(u"RegistryVersion", REG_SZ, StringData(u"24.0"));
        HiveKey& license = root.Sub(u"Autodesk\\Inventor\\24.0\\System\\License");
        // Each Set scans the values already present, so the time to build grows with the square of
        // N.
        for (long i = 0; i < serials; ++i)
            license.Set(Text("SerialNumber" + std::to_string(i)), REG_SZ,
                        StringData(Text("400-" + std::to_string(i))));
        return Save(argv[2], WriteHive(root)) ? 0 : 1;
    }
    if (mode == "repeated-list" && argc > 3)
        return Save(argv[2], RepeatedListHive(std::strtoul(argv[3], nullptr, 10), 65535)) ? 0 : 1;
    if (mode == "repeated-segment" && argc > 3)
        return Save(argv[2], RepeatedSegmentHive(static_cast<std::uint16_t>(std::atol(argv[3]))))
                   ? 0
                   : 1;
    std::cerr << "usage: hive_make sample DIR | hive_make cases DIR | hive_make large FILE MB |\n"
                 "       hive_make versions FILE N | hive_make serials FILE N |\n"
                 "       hive_make repeated-list FILE COPIES |\n"
                 "       hive_make repeated-segment FILE REFERENCES\n";
    return 2;
}
