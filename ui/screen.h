// The screen cell writer: the only way the system draws its own screens.
// Writes straight into the host's 80 x 25 page of (code page 852 character, attribute) cells.
// Coordinates are 1-based and inclusive; callers keep them on the screen, and an empty range
// (left > right or top > bottom) writes nothing. Each call hides the mouse pointer for its
// duration when it is shown, once per call.
#pragma once

#include <cstdint>
#include <string_view>

namespace ui {

using Text = std::string_view;  // code page 852 bytes, at most 255

void PutChar(int column, int row, std::uint8_t character);
void PutCell(int column, int row, std::uint8_t character, std::uint8_t attribute);
void FillRect(int left, int top, int right, int bottom, std::uint8_t character,
              std::uint8_t attribute);
void SetBackground(int left, int top, int right, int bottom, int colour);
void WriteLeft(int left, int row, int right, Text text, std::uint8_t attribute);
void WriteRight(int left, int row, int right, Text text, std::uint8_t attribute);
void WriteCentred(int left, int row, int right, Text text, std::uint8_t attribute);
void DrawFrameBox(int left, int top, int right, int bottom, std::uint8_t attribute);
void ClearScreen();

}  // namespace ui
