// The catalogue as CSV: a header row and one row of ten fields per record, UTF-8, quoted as
// RFC 4180 says. Owns the conversion between a TransistorRecord and its row, both ways.
// Always: a record written and read back equals the original, but for the bytes past each text's
// length (zero after reading) and a length above the capacity (read back as the capacity).
// Failure: reading never throws; every bad field becomes one Problem naming the row's line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/record.h"

namespace csv {

inline constexpr std::string_view kHeader =
    "symbol,type,voltage,current,power,frequency,package,price,company,mark";
inline constexpr int kFieldCount = 10;

// ---- Writing -----------------------------------------------------------------------------
// The shortest decimal that ui::ParseRealWord reads back to the same Real6: %.1Lg, %.2Lg, ...
// up to %.21Lg, each in its plain form (no exponent) when that is not longer; 0 for zero.
std::string FormatReal(store::Real6 value);

// Code page 852 text to UTF-8. Bytes 0-31 and 127 become the control characters of the same
// code, so that a newline stays a newline and every byte comes back when read.
std::string Utf8FromText(std::string_view cp852);

// The field as it goes into a row: in double quotes, with each quote doubled, when it holds a
// comma, a quote, a control character or a blank at either end; as it is otherwise.
std::string QuoteField(std::string_view field);

// One row of the record, without the line end.
std::string RowOfRecord(const store::TransistorRecord& record);

// The header and one row per record, each line ended by CR LF.
std::string CsvOfCatalogue(const std::vector<store::TransistorRecord>& records);

// ---- Reading -----------------------------------------------------------------------------
struct Problem {
  int line = 0;  // 1-based line of the file where the row starts
  std::string reason;
};

struct Row {
  int line = 0;
  std::vector<std::string> fields;
};

// Splits the text into rows of fields. Lines end with LF, CR LF or CR; a UTF-8 byte order mark
// at the start is skipped; empty lines are no rows. A quoted field may span lines. A quote
// inside an unquoted field, text after a closing quote and a quote left open are problems.
std::vector<Row> SplitRows(std::string_view text, std::vector<Problem>& problems);

// UTF-8 text to code page 852: the reverse of Utf8FromText. Empty error when it converts;
// otherwise the reason (bytes that are not UTF-8, a character that code page 852 lacks).
std::string TextFromUtf8(std::string_view utf8, std::string& error);

struct ImportResult {
  std::vector<store::TransistorRecord> records;
  std::vector<Problem> problems;  // records is meaningful only when this is empty
};

// Reads a whole CSV: the header row first, then the records. Texts must fit their fields
// (10, 3, 5, 10 characters); the voltage is read as the program reads a typed integer, but
// must lie in 0-65535; reals are read as the program reads a typed real, decimal comma
// included, and a real too large is a problem; a mark is 0 or 1.
ImportResult CatalogueOfCsv(std::string_view text);

}  // namespace csv
