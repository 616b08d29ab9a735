// Cases go into the real registry of the machine (a throw-away Wine prefix when
// the tests run under CTest); the probe reads them back through Advapi32.
#include <set>
#include <stdexcept>

#include "TestRegistry.h"
#include "Win32CodePage.h"
#include "Win32Registry.h"
#include "Win32RegistryWriter.h"

namespace pondrake::test {
namespace {

// The key a case's path lives under and that is removed after the case:
// "SOFTWARE\<name>", or "SOFTWARE\Wow6432Node\<name>" in the 32-bit view.
// Shorter paths would remove keys the system needs.
std::u16string TopKey(std::u16string_view path) {
    constexpr std::u16string_view kWow = u"SOFTWARE\\Wow6432Node\\";
    const auto skip = path.substr(0, kWow.size()) == kWow ? kWow.size() - 1 : 0;
    const auto first = path.find(u'\\', skip);
    const auto second = first == path.npos ? path.npos : path.find(u'\\', first + 1);
    if (first == path.npos || first + 1 == path.size() || second == first + 1)
        throw std::invalid_argument("test keys live below SOFTWARE\\<name>");
    return std::u16string(path.substr(0, second));
}

class Win32TestRegistry final : public TestRegistry {
public:
    // Anything a previous, interrupted run left behind goes first.
    Win32TestRegistry() {
        for (const auto& key : kAlwaysCleaned) DeleteRegistryTree(key);
    }
    ~Win32TestRegistry() override {
        try {
            for (const auto& key : created_) DeleteRegistryTree(key);
            for (const auto& key : kAlwaysCleaned) DeleteRegistryTree(key);
        } catch (const std::exception&) {
            // The next fixture's constructor tries again and reports.
        }
    }

    const AnsiCodePage& CodePage() const override { return codePage_; }

    void CreateKey(std::u16string_view path) override {
        Claim(path);
        CreateRegistryKey(path);
    }
    void SetValue(std::u16string_view path, std::u16string_view name, DWORD type,
                  const std::vector<BYTE>& data) override {
        Claim(path);
        SetRegistryValue(path, name, type, data);
    }

protected:
    RegistryApi& Backend() override { return api_; }

private:
    inline static const std::u16string kAlwaysCleaned[] = {
        u"SOFTWARE\\Autodesk", u"SOFTWARE\\Pondrake", u"SOFTWARE\\Wow6432Node\\Autodesk"};

    // Never takes over, and later deletes, a key the system had before.
    void Claim(std::u16string_view path) {
        const std::u16string top = TopKey(path);
        if (created_.count(top) != 0) return;
        if (RegistryKeyExists(top))
            throw std::invalid_argument("test keys need a SOFTWARE\\<name> of their own");
        created_.insert(top);
    }

    Win32CodePage codePage_;
    Win32Registry api_;
    std::set<std::u16string> created_;
};

}  // namespace

std::unique_ptr<TestRegistry> MakeTestRegistry() { return std::make_unique<Win32TestRegistry>(); }

}  // namespace pondrake::test
