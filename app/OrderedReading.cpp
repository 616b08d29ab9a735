#include "OrderedReading.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "Console.h"

namespace pondrake {
namespace {

// A reading thread's code page, or why it has none (iconv refusing to open).
struct ThreadCodePage {
    explicit ThreadCodePage(const SourceOpener& opener) {
        try {
            codePage = opener.MakeCodePage();
        } catch (const std::exception& error) {
            failure = u"it could not be read: " + FromUtf8(error.what());
        }
    }
    std::unique_ptr<AnsiCodePage> codePage;
    std::u16string failure;
};

// A source's records, whatever happens on the way, each handed to `take`;
// false when it wanted no more.
bool ReadPending(const SourceOpener& opener, const ThreadCodePage& thread, const Pending& pending,
                 bool all, bool views, const Warn& warn, const RecordSink& take) {
    if (!pending.refused.empty()) return take(FailedRecord(pending.refusedName, pending.refused));
    if (!thread.codePage) return take(FailedRecord(opener.NameOf(pending.source), thread.failure));
    return ReadRecords(opener, *thread.codePage, pending.source, all, views, warn, take);
}

// Records a source may have read and not yet written before it waits.
constexpr std::size_t kRecordsAhead = 256;

}  // namespace

void ReadInOrder(SourceQueue& queue, const SourceOpener& opener, bool all, bool views,
                 const Warn& warn, const RecordSink& write) {
    // The number of cores is asked only when there is more than one source:
    // asking reads a file.
    const std::size_t threads =
        queue.Buffer(2) < 2 ? 1 : queue.Buffer(std::max(1u, std::thread::hardware_concurrency()));
    if (threads <= 1) {  // no thread to start, or one core
        const ThreadCodePage codePage(opener);
        while (auto pending = queue.Next())
            if (!ReadPending(opener, codePage, *pending, all, views, warn, write)) break;
        return;
    }

    struct Slot {
        std::deque<Record> records;  // read, not yet written
        bool finished = false;
    };
    std::mutex mutex, taking;
    std::condition_variable changed;
    std::map<std::size_t, Slot> slots;  // by the source's place in the run
    std::size_t taken = 0, written = 0;
    bool exhausted = false, stopped = false;
    const std::size_t ahead = threads;
    const auto work = [&] {
        const ThreadCodePage codePage(opener);  // one a thread: it keeps state
        for (;;) {
            // The list is read outside `mutex`: the writing goes on meanwhile.
            std::unique_lock take(taking);
            {
                std::unique_lock lock(mutex);
                changed.wait(lock,
                             [&] { return stopped || exhausted || taken < written + ahead; });
                if (stopped || exhausted) return;
            }
            std::optional<Pending> pending = queue.Next();
            std::unique_lock lock(mutex);
            if (!pending) {
                exhausted = true;
                changed.notify_all();
                return;
            }
            Slot& slot = slots[taken++];
            lock.unlock();
            take.unlock();
            ReadPending(opener, codePage, *pending, all, views, warn, [&](Record record) {
                std::unique_lock held(mutex);
                changed.wait(held, [&] { return stopped || slot.records.size() < kRecordsAhead; });
                if (stopped) return false;
                slot.records.push_back(std::move(record));
                changed.notify_all();
                return true;
            });
            lock.lock();
            slot.finished = true;
            changed.notify_all();
        }
    };
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) workers.emplace_back(work);
    for (;;) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] {
            const auto slot = slots.find(written);
            return (slot != slots.end() && (slot->second.finished || !slot->second.records.empty())) ||
                   (exhausted && written == taken);
        });
        const auto slot = slots.find(written);
        if (slot == slots.end()) break;
        std::deque<Record> ready = std::move(slot->second.records);
        slot->second.records.clear();
        const bool finished = slot->second.finished;
        if (finished) slots.erase(slot);
        changed.notify_all();  // room for the source being written
        lock.unlock();
        bool more = true;
        for (Record& record : ready)
            if (!(more = write(std::move(record)))) break;
        ready.clear();
        lock.lock();
        if (finished) ++written;  // only now: the records being written still count
        stopped = !more;
        changed.notify_all();
        if (stopped) break;
    }
    for (auto& worker : workers) worker.join();
}

}  // namespace pondrake
