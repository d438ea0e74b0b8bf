// The search by category and the move of marked records to the front.
// SearchByCategory clears every mark, lets the user pick a column and type a value, marks every
// record that matches, moves the marked records to the front (their order kept) and shows the
// table from the first record, whatever the pick was.
#pragma once

#include <string>

#include "store/record.h"

namespace order {

// A right click instead of a column shows the information page through show_info_page.
void SearchByCategory(void (*show_info_page)());
void SearchColumn(store::Field column);
void ClearAllMarks();
void SortByMark();

// What a record is compared with: a text (non-empty substring of the counted characters), a
// voltage or a Real6 (equal values).
struct SearchKey {
  store::Field column;
  std::string text;
  std::uint16_t voltage = 0;
  store::Real6 real;
};
bool Matches(const store::TransistorRecord& record, const SearchKey& key);

}  // namespace order
