// Sorting the whole file by one column, in place.
// A selection sort over the file: the exact sequence of swaps of the straightforward pass over
// the records, so equal keys end in its (unstable) order and marks travel with their records.
// Text keys are the stored positions 1 to capacity - 1 as unsigned bytes, whatever the
// length; numbers compare by value (the voltage unsigned). TopIndex is left alone.
#pragma once

#include <cstdint>
#include <span>

#include "store/record.h"
#include "ui/progress.h"

namespace order {

void SortByColumn(store::Field column);

// Record j's key is below the smallest so far: the strict test of the sort.
bool KeyBelow(store::Field column, const store::TransistorRecord& j,
              const store::TransistorRecord& smallest);

// Rewrites the file so that position p holds the record that stood at arrangement[p], inside
// one journalled change that covers only the positions that move. With a progress, reports
// done_before + the positions written so far.
void RewriteArranged(std::span<const std::int32_t> arrangement, ui::Progress* progress = nullptr,
                     std::int64_t done_before = 0);

}  // namespace order
