// The plain algorithms, one record call at a time: the baseline that the benchmarks hold the
// system's operations against. Each reads and writes the open catalogue only through
// SeekRecord, ReadRecord and WriteRecord (one seek and one call per record), in exactly the
// order of the straightforward algorithm, with RecordBuffer as the working record and a second
// record for the swaps. No journal, no flush: the bare record calls.
#pragma once

#include <cstdint>

#include "order/search.h"
#include "store/record.h"

namespace plain {

// Selection sort over the file; text columns pass up to n - 2, number columns up to n - 1, and
// the two families swap in their own order of reads and writes.
void SortByColumn(store::Field column);
// Every record read, its mark cleared and written back.
void ClearAllMarks();
// Every record read; a match gets its mark set and is written back.
void MarkMatches(const order::SearchKey& key);
// Marked records to the front, keeping their order, scan after scan.
void SortByMark();
// Every record behind index moves one place forward; the file loses its last record.
void DeleteRecord(std::int32_t index);
// The table screen with one ReadRecord per row after a single positioning.
void DrawTable();

}  // namespace plain
