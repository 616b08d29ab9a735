#pragma once
// A hive's transaction log that counts the page runs the reader takes from
// it. The reader reads an entry's pages only once the entry's hashes hold, and
// applies the entry as soon as its last page is read whole; so each entry's
// runs count when that page is read, rewrites of a page counted again. An
// entry whose runs hold no page is not seen (Windows writes none).
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "HiveFormat.h"
#include "HiveImage.h"
#include "LittleEndian.h"
#include "ReadSource.h"

namespace pondrake::test {

class RunCountingLog final : public ReadSource {
public:
    // Null for no log. `runs` must outlive the reader that reads the log.
    static std::unique_ptr<ReadSource> Over(std::unique_ptr<ReadSource> log, std::size_t& runs) {
        if (!log) return nullptr;
        return std::make_unique<RunCountingLog>(std::move(log), runs);
    }

    RunCountingLog(std::unique_ptr<ReadSource> log, std::size_t& runs)
        : log_(std::move(log)), runs_(runs) {
        FindLastPages();
    }

    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t size) override {
        const std::size_t got = log_->ReadAt(offset, into, size);
        if (size == hive::kPageSize && got == size) {
            if (const auto last = lastPages_.find(offset); last != lastPages_.end())
                runs_ += last->second;
        }
        return got;
    }

private:
    // Where each entry's last page lies in the log, with its count of runs;
    // the entries are walked as the reader walks them, one after another.
    void FindLastPages() {
        namespace e = hive::format::hvle;
        std::uint8_t header[e::kHeaderSize];
        for (std::uint64_t at = e::kLogSector;
             log_->ReadAt(at, header, sizeof header) == sizeof header &&
             std::memcmp(header + e::kSignature, "HvLE", 4) == 0;) {
            const std::uint32_t size = Le32(header + e::kSize);
            const std::uint32_t count = Le32(header + e::kPageCount);
            if (size % e::kLogSector != 0 || size < e::kHeaderSize ||
                count > (size - e::kHeaderSize) / e::kPageRefSize)
                return;
            std::vector<std::uint8_t> refs(std::size_t{count} * e::kPageRefSize);
            if (log_->ReadAt(at + e::kHeaderSize, refs.data(), refs.size()) != refs.size()) return;
            std::uint64_t pages = 0;
            for (std::size_t i = 0; i < count; ++i)
                pages += Le32(&refs[i * e::kPageRefSize + e::kPageRefLength]);
            if (pages >= hive::kPageSize)
                lastPages_[at + e::kHeaderSize + refs.size() + pages - hive::kPageSize] += count;
            at += size;
        }
    }

    std::unique_ptr<ReadSource> log_;
    std::size_t& runs_;
    std::map<std::uint64_t, std::size_t> lastPages_;
};

}  // namespace pondrake::test
