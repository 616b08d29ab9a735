#pragma once
// Sources read side by side, their records written in the run's order.
#include "Inventory.h"
#include "SourceQueue.h"

namespace pondrake {

// Reads the sources on every core and hands their records to `write`, in
// order, as soon as they are read; `write` returns false to stop. No more
// sources are being read than there are threads, each at most a few hundred
// records ahead of the writing, however many versions it has.
void ReadInOrder(SourceQueue& queue, const SourceOpener& opener, bool all, bool views,
                 const Warn& warn, const RecordSink& write);

}  // namespace pondrake
