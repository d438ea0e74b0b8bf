// The search for the replacements of a record R: the records of R's type (the counted
// characters, byte for byte) whose voltage, current, power and frequency are each at least R's
// (a zero field is the value 0; numbers compare by value). As one journalled change, exactly
// they end marked, at the front, cheapest first. A failed file operation ends the program; the
// journal then undoes the whole change.
#pragma once

#include <cstdint>

namespace order {

// Marks the replacements of record index (R itself among them) and unmarks every other
// record; moves the marked records to the front in order of price, cheapest first, equal
// prices in file order, the unmarked behind them in file order; shows the table from the first
// record; row 24 then tells the symbol and the number found. Returns the number marked, 0
// (nothing done) when index is no record of the file. RecordBuffer ends as the record at the
// file's last position, with its new mark: the last record that a move rewriting every
// position would write.
std::int32_t FindReplacements(std::int32_t index);

}  // namespace order
