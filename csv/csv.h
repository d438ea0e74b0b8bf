// The catalogue as CSV: a header row and one row of ten fields per record, UTF-8, quoted as
// RFC 4180 says, the fields separated by a comma, a semicolon or a tab. Owns the conversion
// between a TransistorRecord and its row, both ways, and the reading of a CSV piece by piece.
// Always: a record written and read back equals the original, but for the bytes past each text's
// length (zero after reading) and a length above the capacity (read back as the capacity).
// Failure: reading never throws; every bad field becomes one Problem (in Polish) naming the line.
// Reading looks at each byte once and holds at most one row (kRowMax bytes) besides the records.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "store/record.h"

namespace csv {

inline constexpr std::string_view kHeader =
    "symbol,type,voltage,current,power,frequency,package,price,company,mark";
inline constexpr int kFieldCount = 10;

// The longest row read: a valid row is a few hundred bytes at most (texts of up to 10
// characters, numbers of a few dozen), so anything longer is a broken file (a quote left open,
// a binary file), refused at once instead of being held in memory to its end.
inline constexpr std::size_t kRowMax = std::size_t{64} << 10;
// The problems reported one by one; the rest are only counted.
inline constexpr std::size_t kProblemsShown = 20;

// The delimiters a CSV may use. Polish spreadsheets write the semicolon, since the comma is
// their decimal point.
inline constexpr char kComma = ',';
inline constexpr char kSemicolon = ';';
inline constexpr char kTab = '\t';

// The decimal point written beside a delimiter: the comma beside the semicolon, else the point.
char DecimalPointFor(char delimiter);

// ---- Writing -----------------------------------------------------------------------------
// The shortest decimal that ui::ParseRealWord reads back to the same Real6: %.1Lg, %.2Lg, ...
// up to %.21Lg, each in its plain form (no exponent) when that is not longer; 0 for zero.
// The point is written as `point` (the reader takes a decimal comma as the point).
std::string FormatReal(store::Real6 value, char point = '.');

// Code page 852 text to UTF-8. Bytes 0-31 and 127 become the control characters of the same
// code, so that a newline stays a newline and every byte comes back when read.
std::string Utf8FromText(std::string_view cp852);

// The field as it goes into a row: in double quotes, with each quote doubled, when it holds the
// delimiter, a quote, a control character or a blank at either end; as it is otherwise.
std::string QuoteField(std::string_view field, char delimiter = kComma);

// The header row with the delimiter, without the line end.
std::string HeaderRow(char delimiter = kComma);

// One row of the record, without the line end.
std::string RowOfRecord(const store::TransistorRecord& record, char delimiter = kComma);

// Appends the row of the record and CR LF: RowOfRecord without a string of its own per field.
void AppendRow(std::string& out, const store::TransistorRecord& record, char delimiter = kComma);

// The header and one row per record, each line ended by CR LF.
std::string CsvOfCatalogue(const std::vector<store::TransistorRecord>& records,
                           char delimiter = kComma);

// ---- Reading -----------------------------------------------------------------------------
struct Problem {
  long line = 0;  // 1-based line of the file where the row starts
  std::string reason;
};

struct Row {
  long line = 0;
  std::vector<std::string> fields;
};

// Splits a CSV into rows as its bytes come, each byte looked at once, whatever the pieces.
// Lines end with LF, CR LF or CR; empty lines are no rows; a quoted field may span lines. A
// quote inside an unquoted field, text after a closing quote and a quote left open are problems
// of their row; a row longer than kRowMax is a problem as soon as it is, and the rest of it is
// passed over without being kept.
class RowSplitter {
 public:
  enum class Step {
    kMore,      // every byte given is consumed, the row not yet ended
    kRow,       // Current() is a row without problems
    kBadRow,    // Current() ended with its problems
    kTooLong,   // Current() grew past kRowMax: its problem; the rest of it will be passed over
    kSkipped,   // the row found too long ended (its fields are gone)
  };
  explicit RowSplitter(char delimiter = kComma) : delimiter_(delimiter) {}
  // Consumes bytes from the front of `bytes` up to the end of a row, or all of them (kMore).
  // The problems of the step are added to problems.
  Step Next(std::string_view& bytes, std::vector<Problem>& problems);
  // The end of the text: the row it ends, or kMore when none was begun.
  Step End(std::vector<Problem>& problems);
  const Row& Current() const { return row_; }

 private:
  enum class State { kLineStart, kFieldStart, kUnquoted, kQuoted, kQuoteInQuoted, kAfterQuote };
  Step EndRow(std::vector<Problem>& problems);
  bool Grow(std::size_t n);  // counts n more bytes of the row; false once it is too long
  void Append(std::string_view bytes);

  char delimiter_;
  State state_ = State::kLineStart;
  long line_ = 1;           // the line of the next byte
  bool after_cr_ = false;   // the last byte was a CR: an LF now ends no further line
  long opened_at_ = 0;      // the line of the open quote
  std::size_t row_bytes_ = 0;
  bool too_long_ = false;
  const char* problem_ = nullptr;  // the row's first quoting problem
  Row row_;
};

// The delimiter of a CSV, told by its first line (after a byte order mark): the one of comma,
// semicolon and tab that occurs most often outside quotes; the comma when none occurs or on a tie.
char DetectDelimiter(std::string_view text);

// Splits the text into its good rows, as RowSplitter does; a UTF-8 byte order mark at the start
// is skipped.
std::vector<Row> SplitRows(std::string_view text, std::vector<Problem>& problems,
                           char delimiter = kComma);

// UTF-8 text to code page 852: the reverse of Utf8FromText. Empty error when it converts;
// otherwise the reason (bytes that are not UTF-8, a character that code page 852 lacks).
std::string TextFromUtf8(std::string_view utf8, std::string& error);

// Reads a CSV given piece by piece, in constant memory but for the records and one row, in time
// linear in its length. The delimiter is told by the header line; the header row comes first
// (the field names in English or Polish, with or without Polish letters, or the titles of the
// table's columns, in any case), then the records. Empty
// columns after the tenth are ignored. Texts must fit their fields (10, 3, 5, 10 characters); the
// voltage is read as the program reads a typed integer, but must lie in 0-65535; reals are read
// as the program reads a typed real, decimal comma included, and a real too large is a problem;
// a mark is 0 or 1. Problems come in the order of the file; the first kProblemsShown are kept,
// the rest counted.
class CatalogueReader {
 public:
  // The next piece of the file; the rows it completes are read at once.
  void Feed(std::string_view piece);
  // The end of the file: the last row is read.
  void Finish();
  // Room for this many records ahead (untouched room costs no memory), so that a large file
  // is not copied as its records grow.
  void Reserve(std::size_t records) { records_.reserve(records); }

  // The records read so far; meaningful only while ProblemCount() is 0.
  std::vector<store::TransistorRecord>& Records() { return records_; }
  // The problems found since the last call, to be reported as they come: of the first
  // kProblemsShown, those not yet taken.
  std::vector<Problem> TakeProblems();
  // Every problem found, those past the first kProblemsShown included.
  std::size_t ProblemCount() const { return problem_count_; }

 private:
  void Begin();
  void ReadRows(std::string_view bytes);
  void Took(RowSplitter::Step step);
  void Report(long line, std::string reason);
  void ReadRecordRow(const Row& row);

  std::string first_line_;   // the bytes held until the first line, which tells the delimiter
  bool first_quoted_ = false;  // first_line_ ends inside quotes
  bool begun_ = false;       // the byte order mark and the delimiter are settled
  bool header_seen_ = false;
  char delimiter_ = kComma;
  RowSplitter splitter_;
  std::vector<Problem> split_problems_;
  std::vector<store::TransistorRecord> records_;
  std::vector<Problem> problems_;
  std::size_t problem_count_ = 0;
};

struct ImportResult {
  std::vector<store::TransistorRecord> records;
  std::vector<Problem> problems;  // the first kProblemsShown; records is meaningful only when none
  std::size_t problem_count = 0;  // all of them
};

// Reads a whole CSV in one piece, as CatalogueReader does.
ImportResult CatalogueOfCsv(std::string_view text);

}  // namespace csv
