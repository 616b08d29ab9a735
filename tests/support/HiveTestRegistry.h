#pragma once
// The test registry as an offline hive: cases go into a tree that is written
// as a hive whenever it changed, and the calls are answered by HiveRegistry
// over those bytes. Keys live below SOFTWARE, the hive's own root.
#include <memory>
#include <string>

#include "BytesSource.h"
#include "CaseFold.h"
#include "ForwardingRegistry.h"
#include "HiveImage.h"
#include "HiveRegistry.h"
#include "HiveRunCountingLog.h"
#include "HiveWriter.h"
#include "TestRegistry.h"

#ifdef _WIN32
#include "Win32CodePage.h"
#else
#include "Windows1252CodePage.h"
#endif

namespace pondrake::test {

#ifdef _WIN32
using TestCodePage = Win32CodePage;
#else
using TestCodePage = Windows1252CodePage;
#endif

// Bytes in memory as a file to read; none when there are none.
inline std::unique_ptr<ReadSource> HiveSource(std::vector<std::uint8_t> bytes) {
    if (bytes.empty()) return nullptr;
    return std::make_unique<BytesSource>(std::move(bytes));
}

// The reader over bytes in memory.
inline std::unique_ptr<HiveRegistry> ReadHive(std::vector<std::uint8_t> bytes,
                                              const AnsiCodePage& codePage,
                                              std::vector<std::uint8_t> log1 = {},
                                              std::vector<std::uint8_t> log2 = {}) {
    return std::make_unique<HiveRegistry>("SOFTWARE", HiveSource(std::move(bytes)),
                                          HiveSource(std::move(log1)), HiveSource(std::move(log2)),
                                          codePage);
}

// Page runs the logs give the hive, as the reader takes them from the logs.
inline std::size_t ReplayedPages(std::vector<std::uint8_t> bytes,
                                 std::vector<std::uint8_t> log1 = {},
                                 std::vector<std::uint8_t> log2 = {}) {
    std::size_t runs = 0;
    std::vector<std::string> warnings;
    const hive::Image image("SOFTWARE", HiveSource(std::move(bytes)),
                            RunCountingLog::Over(HiveSource(std::move(log1)), runs),
                            RunCountingLog::Over(HiveSource(std::move(log2)), runs), warnings);
    return runs;
}

class HiveTestRegistry final : public TestRegistry, private ForwardingRegistry {
public:
    const AnsiCodePage& CodePage() const override { return codePage_; }
    void CreateKey(std::u16string_view path) override { Below(path); }
    void SetValue(std::u16string_view path, std::u16string_view name, DWORD type,
                  const std::vector<BYTE>& data) override {
        Below(path).Set(name, type, data);
    }

    HiveKey root{u"ROOT"};

protected:
    RegistryApi& Backend() override { return *this; }

private:
    HiveKey& Below(std::u16string_view path) {
        const std::u16string_view top = u"SOFTWARE\\";
        if (path.size() < top.size() || FoldCase(path.substr(0, top.size())) != u"software\\")
            throw std::invalid_argument("hive test keys live below SOFTWARE");
        hive_.reset();
        return root.Sub(path.substr(top.size()));
    }
    // The hive is written anew on the first call after a change.
    RegistryApi& Inner() override {
        if (!hive_) hive_ = ReadHive(WriteHive(root), codePage_);
        return *hive_;
    }

    TestCodePage codePage_;
    std::unique_ptr<HiveRegistry> hive_;
};

}  // namespace pondrake::test
