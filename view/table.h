// The catalogue table screen: TopIndex, the nine TableColumns, the commands around them,
// number formats, scrolling and row 24's status line.
// DrawTable rebuilds the whole screen from the file on every call (one RecordCount, one
// positioning, one block read of at most 21 records); it remembers only the status line.
// kColumns (the table's part of the table of the fields, keyed by store::Field) and kCommands
// are the one tables of titles, cells and click ranges that drawing, the dispatch, the sorts
// and the search read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "store/record.h"
#include "ui/progress.h"

namespace view {

extern std::int32_t TopIndex;

// A table column is named by the record field it shows.
using TableColumn = store::Field;
inline constexpr int kColumnCount = 9;

// The screen writer of a cell range; kCharacter puts the one character of its text into the
// first cell and leaves the cell's attribute.
enum class Writer { kLeft, kCentred, kRight, kCharacter };

// The table's part of the one table of the fields (the record's part is store::kFields):
// one row per field, in the fields' order (store::InFieldOrder), so Info is an index.
struct ColumnInfo {
  TableColumn column;
  const char* title = "";  // code page 852
  int first_cell = 0, last_cell = 0;
  int first_click = 0, last_click = 0;
  Writer writer = Writer::kCentred;
  int width = 0, decimals = 0;  // number formats; 0 for texts
  int placeholder_length = 0;   // ■ run shown for a zero number; 0 for texts
};
extern const std::array<ColumnInfo, kColumnCount> kColumns;

const ColumnInfo& Info(TableColumn column);
// The column whose click range holds the screen column, if any (78-80 hold none).
std::optional<TableColumn> ColumnAtClick(int screen_column);

// The command row above the table (row 1), the titles with the up arrow (row 2) and the
// command row below it (row 25). A command's click range may be wider than its text.
inline constexpr int kTopCommandRow = 1;
inline constexpr int kTitleRow = 2;
inline constexpr int kBottomCommandRow = 25;

enum class Command { kSearch, kAdd, kEnd, kScrollUp, kInfoPage, kSortByMark, kScrollDown };

struct CommandInfo {
  Command command;
  int row;
  const char* title;  // code page 852; one character for an arrow
  int first_cell, last_cell;
  int first_click, last_click;
  Writer writer;
  std::uint8_t attribute;  // unused by kCharacter
};
extern const std::array<CommandInfo, 7> kCommands;

// The command whose click range on the row holds the screen column, if any (none on the
// record rows, on row 24, nor on row 2 left of the up arrow's range: those are the titles').
std::optional<Command> CommandAtClick(int row, int screen_column);
// Draws the commands of one row.
void DrawCommands(int row);

inline constexpr int kFirstRecordRow = 3;
inline constexpr int kLastRecordRow = 23;
inline constexpr int kBlankRow = ui::kProgressRow;  // below the records: blank, or progress

void DrawTable();

// Row 24's status line: one line (code page 852) that says what the last operation did and
// what U would do, e.g. "Zamienniki BC547B: 12.  U ─ cofnij" (code page 852 has no em dash;
// the box-drawing line, byte 196, stands for it). DrawTable shows it from column 2 in the
// progress row's attribute, cut to the row, until ClearStatus; the shell clears it when it
// takes the next click, wheel notch or key. With no status row 24 stays blank. An empty text
// clears it.
void SetStatus(std::string cp852_text);
void ClearStatus();
void DrawRecordRow(store::TransistorRecord record, int row);
void ScrollUp();
void ScrollDown();
// The table screen's keys: PgUp and PgDn move as far as 21 ScrollUp or ScrollDown would (one
// RecordCount), Home to the first record, End so that the last record is on row 23 (record 0
// on row 3 when every record fits).
inline constexpr int kPageRecords = kLastRecordRow - kFirstRecordRow + 1;
void ScrollPageUp();
void ScrollPageDown();
void ScrollToFirst();
void ScrollToLast();

std::string FormatInteger(std::uint16_t value, int width);
std::string FormatFixed(store::Extended value, int width, int decimals);

}  // namespace view
