#include "OrderedReading.h"

#include "SourceKinds.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace pondrake {
namespace {

// Records a source may have read and not yet written before it waits.
constexpr std::size_t kRecordsAhead = 256;

// The reader and the place of the source this thread reads.
struct Turn {
    OrderedReader* reader = nullptr;
    std::size_t place = 0;
};
thread_local Turn turn;

// A source's records, whatever happens on the way, each handed to `take`;
// false when it wanted no more. The thread's code page is made for its first
// source: one that cannot be made is that source's failure, and the next
// source tries again.
bool ReadPending(const SourceOpener& opener, std::unique_ptr<AnsiCodePage>& codePage,
                 const Pending& pending, bool all, bool views, const Warn& warn,
                 const RecordSink& take) {
    if (!pending.refused.empty()) return take(FailedRecord(pending.refusedName, pending.refused));
    return ReadGuarded(opener.NameOf(pending.source), take, [&](const RecordSink& give) {
        if (!codePage) codePage = opener.MakeCodePage();
        return ReadRecords(opener, *codePage, pending.source, all, views, warn, give);
    });
}

}  // namespace

OrderedReader::OrderedReader(SourceQueue& queue, const SourceOpener& opener, bool all, bool views,
                             const Warn& warn)
    : queue_(queue), opener_(opener), all_(all), views_(views), warn_(warn) {}

void OrderedReader::Run(const RecordSink& write) {
    // The number of cores is asked only when there is more than one source:
    // asking reads a file.
    std::size_t threads = 1;
    if (queue_.Buffer(2) >= 2) {
        cores_ = std::max(1u, std::thread::hardware_concurrency());
        // With a machine among the first sources, a thread for every source
        // up to kWaitingAtOnce more than the cores: the others still compute
        // no more at once than there are cores.
        const std::size_t most = cores_ + (queue_.Waiting(kWaitingAtOnce) > 0 ? kWaitingAtOnce : 0);
        threads = std::min(queue_.Buffer(most), most);
    }
    if (threads <= 1) {  // no thread to start, or one core
        ReadAlone(write);
        return;
    }
    ahead_ = threads;
    {
        // Declared after the threads, so stopped before they are joined on
        // every way out: a thread waiting for room would wait forever.
        struct StopOnExit {
            OrderedReader& reader;
            ~StopOnExit() { reader.Stop(); }
        };
        std::vector<std::jthread> readers;
        const StopOnExit stop{*this};
        readers.reserve(threads);
        for (std::size_t t = 0; t < threads; ++t) readers.emplace_back([this] { Read(); });
        WriteInOrder(write);
    }
    if (failure_) std::rethrow_exception(failure_);
}

void OrderedReader::ReadAlone(const RecordSink& write) {
    std::unique_ptr<AnsiCodePage> codePage;
    while (auto pending = queue_.Next())
        if (!ReadPending(opener_, codePage, *pending, all_, views_, warn_, write)) break;
}

void OrderedReader::Read() {
    std::unique_ptr<AnsiCodePage> codePage;  // one a thread: it keeps state
    try {
        while (ReadNext(codePage)) {
        }
    } catch (...) {
        // Not a source's failure, which is its record, but the run's: the
        // writer ends it once the others are joined.
        const std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
        stopped_ = true;
        changed_.notify_all();
    }
}

// Takes the next source and reads it; false when there is none or the run stopped.
bool OrderedReader::ReadNext(std::unique_ptr<AnsiCodePage>& codePage) {
    // The list is read outside `mutex_`: the writing goes on meanwhile.
    std::unique_lock take(taking_);
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || exhausted_ || taken_ < written_ + ahead_; });
        if (stopped_ || exhausted_) return false;
    }
    std::optional<Pending> pending = queue_.Next();
    std::unique_lock lock(mutex_);
    if (!pending) {
        exhausted_ = true;
        changed_.notify_all();
        return false;
    }
    Slot& slot = slots_[taken_];
    ++taken_;
    // A source that computes waits for a core while no other is taken, so
    // that cores go in the run's order: whoever holds one reads a source the
    // writer reaches first, and none waits on another that waits on it.
    const bool computes = !SourceKindOf(pending->source.kind).waits;
    if (computes) {
        changed_.wait(lock, [&] { return stopped_ || computing_ < cores_; });
        ++computing_;
    }
    const std::size_t place = taken_ - 1;
    lock.unlock();
    take.unlock();
    turn = {this, place};
    ReadPending(opener_, codePage, *pending, all_, views_, warn_,
                [&](Record record) { return Hold(slot, std::move(record)); });
    turn = {};
    lock.lock();
    if (computes) --computing_;
    slot.finished = true;
    changed_.notify_all();
    return true;
}

// Keeps a record for the writer once there is room; false when the run stopped.
bool OrderedReader::Hold(Slot& slot, Record record) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || slot.records.size() < kRecordsAhead; });
    if (stopped_) return false;
    slot.records.push_back(std::move(record));
    changed_.notify_all();
    return true;
}

void OrderedReader::WriteInOrder(const RecordSink& write) {
    for (;;) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            const auto slot = slots_.find(written_);
            return stopped_ ||
                   (slot != slots_.end() &&
                    (slot->second.finished || !slot->second.records.empty())) ||
                   (exhausted_ && written_ == taken_);
        });
        const auto slot = slots_.find(written_);
        if (stopped_ || slot == slots_.end()) return;
        std::deque<Record> ready = std::move(slot->second.records);
        slot->second.records.clear();
        const bool finished = slot->second.finished;
        if (finished) slots_.erase(slot);
        changed_.notify_all();  // room for the source being written
        lock.unlock();
        bool more = true;
        for (Record& record : ready)
            if (!(more = write(std::move(record)))) break;
        ready.clear();
        lock.lock();
        if (finished) ++written_;  // only now: the records being written still count
        if (!more) return;
        changed_.notify_all();
    }
}

void OrderedReader::WaitForEarlier(std::size_t place) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || written_ >= place; });
}

void WaitForEarlierSources() {
    if (turn.reader != nullptr) turn.reader->WaitForEarlier(turn.place);
}

void OrderedReader::Stop() {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
}

}  // namespace pondrake
