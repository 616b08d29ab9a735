#pragma once
// Sources read side by side, their records written in the run's order.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <map>
#include <mutex>

#include "Inventory.h"
#include "SourceQueue.h"

namespace pondrake {

// Reads the sources on every core and hands their records to the writer in
// the run's order, each as soon as it is read and those before it are
// written. No more sources are being read than there are threads, each at
// most a few hundred records ahead of the writing, however many versions it
// has. When another machine is among the first kWaitingAtOnce sources, that
// many more are read at once, so that hosts that do not answer wait out
// their limits together; sources that compute are still read no more at once
// than there are cores. Whatever a source's reading throws is that source's
// record.
class OrderedReader {
public:
    static constexpr std::size_t kWaitingAtOnce = 256;

    OrderedReader(SourceQueue& queue, const SourceOpener& opener, bool all, bool views,
                  const Warn& warn);

    // Hands every record to `write`, which returns false to stop. What
    // `write` throws, or what keeps the reading from going on (memory running
    // out between sources), stops and joins the reading threads and then
    // goes on up, once. One run per reader.
    void Run(const RecordSink& write);

    // Returns once the sources before `place` are read and written, or the
    // run stopped.
    void WaitForEarlier(std::size_t place);

private:
    struct Slot {
        std::deque<Record> records;  // read, not yet written
        bool finished = false;
    };

    void ReadAlone(const RecordSink& write);
    void Read();
    bool ReadNext(std::unique_ptr<AnsiCodePage>& codePage);
    bool Hold(Slot& slot, Record record);
    void WriteInOrder(const RecordSink& write);
    void Stop();

    SourceQueue& queue_;
    const SourceOpener& opener_;
    const bool all_, views_;
    const Warn& warn_;

    std::mutex mutex_, taking_;
    std::condition_variable changed_;
    std::map<std::size_t, Slot> slots_;  // by the source's place in the run
    std::size_t ahead_ = 0, taken_ = 0, written_ = 0;
    std::size_t cores_ = 1, computing_ = 0;  // sources that are no waiting being read
    bool exhausted_ = false, stopped_ = false;
    std::exception_ptr failure_;  // what ended a reading thread
};

// On a thread reading a source for an OrderedReader, waits until the sources
// before it are read and their records written: the user is asked about
// sources in the run's order, each question after what came before it.
// Elsewhere it returns at once.
void WaitForEarlierSources();

}  // namespace pondrake
