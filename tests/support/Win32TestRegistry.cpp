// Cases go into the real registry of the machine (a throw-away Wine prefix when
// the tests run under CTest); the probe reads them back through Advapi32.
#include <set>
#include <stdexcept>
#include <string>

#include "TestRegistry.h"
#include "Win32CodePage.h"
#include "Win32Registry.h"

#include <windows.h>

namespace pondrake::test {
namespace {

const wchar_t* Wide(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

void DeleteTree(const std::u16string& path) {
    const LONG status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, Wide(path));
    if (status != 0 && status != 2)  // ERROR_SUCCESS, ERROR_FILE_NOT_FOUND
        throw std::runtime_error("cannot delete a test key: error " + std::to_string(status));
}

// The key a case's path lives under and that is removed after the case:
// "SOFTWARE\<name>". Shorter paths would remove keys the system needs.
std::u16string TopKey(std::u16string_view path) {
    const auto first = path.find(u'\\');
    const auto second = first == path.npos ? path.npos : path.find(u'\\', first + 1);
    if (first == path.npos || first + 1 == path.size() || second == first + 1)
        throw std::invalid_argument("test keys live below SOFTWARE\\<name>");
    return std::u16string(path.substr(0, second));
}

class Win32TestRegistry final : public TestRegistry {
public:
    // Anything a previous, interrupted run left behind goes first.
    Win32TestRegistry() {
        for (const auto& key : kAlwaysCleaned) DeleteTree(key);
    }
    ~Win32TestRegistry() override {
        try {
            for (const auto& key : created_) DeleteTree(key);
            for (const auto& key : kAlwaysCleaned) DeleteTree(key);
        } catch (const std::exception&) {
            // The next fixture's constructor tries again and reports.
        }
    }

    RegistryApi& Api() override { return api_; }
    const AnsiCodePage& CodePage() const override { return codePage_; }

    void CreateKey(std::u16string_view path) override { Close(Create(path)); }

    void SetValue(std::u16string_view path, std::u16string_view name, DWORD type,
                  const std::vector<BYTE>& data) override {
        HKEY key = Create(path);
        // Windows adds a zero to string data when the unit after it in memory
        // is zero; a non-zero guard keeps the stored bytes exactly as given.
        std::vector<BYTE> guarded(data);
        guarded.insert(guarded.end(), {0xFF, 0xFF, 0xFF});
        const std::u16string valueName(name);
        const LONG status = RegSetValueExW(key, Wide(valueName), 0, type,
                                           guarded.data(), static_cast<::DWORD>(data.size()));
        Close(key);
        if (status != 0)
            throw std::runtime_error("cannot set a test value: error " + std::to_string(status));
    }

    std::size_t OpenHandleCount() const override { return api_.OpenHandleCount(); }

private:
    inline static const std::u16string kAlwaysCleaned[] = {u"SOFTWARE\\Autodesk",
                                                           u"SOFTWARE\\Pondrake"};

    HKEY Create(std::u16string_view path) {
        const std::u16string top = TopKey(path);
        if (created_.count(top) == 0) {
            // Never take over, and later delete, a key the system had before.
            HKEY existing = nullptr;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(top), 0, KEY_READ, &existing) == 0) {
                Close(existing);
                throw std::invalid_argument("test keys need a SOFTWARE\\<name> of their own");
            }
            created_.insert(top);
        }
        const std::u16string keyPath(path);
        HKEY key = nullptr;
        const LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(keyPath), 0, nullptr, 0,
                                            KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (status != 0)
            throw std::runtime_error("cannot create a test key: error " + std::to_string(status));
        return key;
    }
    static void Close(HKEY key) { RegCloseKey(key); }

    Win32CodePage codePage_;
    Win32Registry api_;
    std::set<std::u16string> created_;
};

}  // namespace

std::unique_ptr<TestRegistry> MakeTestRegistry() { return std::make_unique<Win32TestRegistry>(); }

}  // namespace pondrake::test
