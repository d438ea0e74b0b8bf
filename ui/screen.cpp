#include "ui/screen.h"

#include "platform/host.h"
#include "ui/input.h"

namespace ui {
namespace {

// Hides a shown pointer for one top-level write; nested writes find it hidden and leave it.
class PointerGuard {
 public:
  PointerGuard() : hid_(PointerShown) {
    if (hid_) HidePointer();
  }
  ~PointerGuard() {
    if (hid_) ShowPointer();
  }
  PointerGuard(const PointerGuard&) = delete;
  PointerGuard& operator=(const PointerGuard&) = delete;

 private:
  bool hid_;
};

// The cell's two bytes, or nullptr for a place off the page: CellOffset alone would put column
// 81 in the next row and row 26 past the page.
std::uint8_t* Cell(int column, int row) {
  if (column < 1 || column > platform::kColumns || row < 1 || row > platform::kRows) return nullptr;
  return &platform::Page[platform::CellOffset(column, row)];
}

// A cell written inside a writer that already hides the pointer.
inline void Store(int column, int row, std::uint8_t character, std::uint8_t attribute) {
  if (std::uint8_t* cell = Cell(column, row)) {
    cell[0] = character;
    cell[1] = attribute;
  }
}

}  // namespace

void PutChar(int column, int row, std::uint8_t character) {
  PointerGuard guard;
  if (std::uint8_t* cell = Cell(column, row)) cell[0] = character;
}

void PutCell(int column, int row, std::uint8_t character, std::uint8_t attribute) {
  PointerGuard guard;
  if (std::uint8_t* cell = Cell(column, row)) {
    cell[0] = character;
    cell[1] = attribute;
  }
}

void FillRect(int left, int top, int right, int bottom, std::uint8_t character,
              std::uint8_t attribute) {
  PointerGuard guard;
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      std::uint8_t* cell = Cell(column, row);
      if (cell == nullptr) continue;
      cell[0] = character;
      cell[1] = attribute;
    }
  }
}

void SetBackground(int left, int top, int right, int bottom, int colour) {
  PointerGuard guard;
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      std::uint8_t* cell = Cell(column, row);
      if (cell == nullptr) continue;
      cell[1] = static_cast<std::uint8_t>((colour << 4) | (cell[1] & 0x8F));
    }
  }
}

void WriteLeft(int left, int row, int right, Text text, std::uint8_t attribute) {
  PointerGuard guard;
  const int n = static_cast<int>(text.size());
  for (int column = left; column <= right; ++column) {
    int i = column - left;
    Store(column, row, i < n ? static_cast<std::uint8_t>(text[i]) : ' ', attribute);
  }
}

void WriteRight(int left, int row, int right, Text text, std::uint8_t attribute) {
  PointerGuard guard;
  const int n = static_cast<int>(text.size());
  for (int column = right; column >= left; --column) {
    int k = right - column;
    Store(column, row, k < n ? static_cast<std::uint8_t>(text[n - 1 - k]) : ' ', attribute);
  }
}

void WriteCentred(int left, int row, int right, Text text, std::uint8_t attribute) {
  PointerGuard guard;
  const int width = right - left + 1;
  if (width <= 0) return;
  // Cut to the field, then blanks added a pair at a time (one in front, one behind) and a
  // last single one behind: a text d short gets d div 2 blanks in front.
  const int n = static_cast<int>(text.size()) < width ? static_cast<int>(text.size()) : width;
  const int before = (width - n) / 2;
  for (int column = left; column <= right; ++column) {
    const int i = column - left - before;
    Store(column, row, i >= 0 && i < n ? static_cast<std::uint8_t>(text[i]) : ' ', attribute);
  }
}

void DrawFrameBox(int left, int top, int right, int bottom, std::uint8_t attribute) {
  PointerGuard guard;
  PutCell(left, top, 201, attribute);
  FillRect(left + 1, top, right - 1, top, 205, attribute);
  PutCell(right, top, 187, attribute);
  FillRect(right, top + 1, right, bottom - 1, 186, attribute);
  PutCell(right, bottom, 188, attribute);
  FillRect(left + 1, bottom, right - 1, bottom, 205, attribute);
  PutCell(left, bottom, 200, attribute);
  FillRect(left, top + 1, left, bottom - 1, 186, attribute);
  FillRect(left + 1, top + 1, right - 1, bottom - 1, ' ', attribute);
}

void ClearScreen() {
  for (int row = 1; row <= platform::kRows; ++row) WriteCentred(1, row, 80, " ", 15);
}

}  // namespace ui
