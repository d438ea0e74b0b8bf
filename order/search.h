// The search by category and the move of marked records to the front.
// SearchByCategory lets the user pick a column and type an answer, then, as one journalled
// change, leaves marked exactly the records that match (narrowed to those marked before when
// the answer begins with "&"), moves the marked records to the front (their order kept) and
// shows the table from the first record. A pick that is no column clears every mark instead.
// A failed file operation ends the program; the journal then undoes the whole change.
#pragma once

#include <cstdint>
#include <string>

#include "order/matching.h"
#include "store/record.h"

namespace order {

// A right click instead of a column shows the information page through show_info_page.
// Returns the number of hits, or -1 when no column was picked.
std::int32_t SearchByCategory(void (*show_info_page)());
// Asks the column's question, then makes the search's one change; returns the number of hits.
std::int32_t SearchColumn(store::Field column);
// The search that SearchColumn made, whose label's again is given, made once more without a
// question (an undone search brought back): the number of hits, or -1 where again names none.
std::int32_t SearchAgain(const std::string& again);
void ClearAllMarks();
void SortByMark();

}  // namespace order
