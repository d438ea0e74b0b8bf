// Sorting the whole file by one column, in place, with the exact result of the selection sort's
// passes (equal keys in its unstable order; marks travel with their records), found from one
// sort of the keys. Text keys are the stored positions 1 to capacity - 1 as unsigned bytes,
// numbers compare by value. Its memory (13 bytes a record) is taken before the file is
// touched, or the program ends with run-time error 12. TopIndex is left alone.
#pragma once

#include <cstdint>
#include <span>

#include "store/catalogue.h"
#include "store/change.h"
#include "store/record.h"
#include "ui/progress.h"

namespace order {

void SortByColumn(store::Field column);

// Record j's key is below the smallest so far: the strict test of the sort.
bool KeyBelow(store::Field column, const store::TransistorRecord& j,
              const store::TransistorRecord& smallest);

// Rewrites the file so that position p holds the record that stood at arrangement[p] (read
// through map, made before any write), with marks[r] as record r's new mark when marks are
// given, inside one journalled change that saves only what changes: planned first (what moves,
// the extents saved, the blocks and the records of each written), then carried out in one
// change (store::BeginChange). Writes only the saved records of the blocks in which something
// changes; nothing when nothing changes. With a progress, reports from done_before on, up to
// done_before + the number of positions: half for the records saved in the journal, half for
// the positions written. The change is committed with the label. A caller that has read every
// record's mark already gives them as marks_before, so the plan does not read them again.
void RewriteArranged(const store::RecordMap& map, std::span<const std::int32_t> arrangement,
                     std::span<const std::uint8_t> marks = {}, ui::Progress* progress = nullptr,
                     std::int64_t done_before = 0, const store::ChangeLabel& label = {},
                     std::span<const std::uint8_t> marks_before = {});

}  // namespace order
