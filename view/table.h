// The catalogue table screen: TopIndex, the nine TableColumns, number formats and scrolling.
// DrawTable rebuilds the whole screen from the file on every call (one RecordCount, one
// positioning, at most 21 record reads through RecordBuffer); nothing drawn is remembered.
// TableColumn is the one table of titles, cells and click ranges that the dispatch, the
// editor, the sorts and the search read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "store/record.h"

namespace view {

extern std::int32_t TopIndex;

// A table column is named by the record field it shows.
using TableColumn = store::Field;
inline constexpr int kColumnCount = 9;

enum class Writer { kLeft, kCentred, kRight };

struct ColumnInfo {
  TableColumn column;
  const char* title;  // code page 852
  int first_cell, last_cell;
  int first_click, last_click;
  Writer writer;
  int width, decimals;        // number formats; 0 for texts
  int placeholder_length;     // ■ run shown for a zero number; 0 for texts
};
extern const std::array<ColumnInfo, kColumnCount> kColumns;

const ColumnInfo& Info(TableColumn column);
// The column whose click range holds the screen column, if any (78-80 hold none).
std::optional<TableColumn> ColumnAtClick(int screen_column);

inline constexpr int kFirstRecordRow = 3;
inline constexpr int kLastRecordRow = 23;

void DrawTable();
void DrawRecordRow(store::TransistorRecord record, int row);
void ScrollUp();
void ScrollDown();

std::string FormatInteger(std::uint16_t value, int width);
std::string FormatFixed(store::Extended value, int width, int decimals);

void ResetView();  // tests: TopIndex 0

}  // namespace view
