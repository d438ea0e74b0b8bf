// The screen cell writer: the only way the system draws its own screens.
// Writes straight into the host's 80 x 25 page of (code page 852 character, attribute) cells.
// Coordinates are 1-based and inclusive. Always: nothing is written outside the page (a cell
// off it is skipped, the rest of the call still written), and an empty range (left > right or
// top > bottom) writes nothing. Each call hides a shown mouse pointer for its duration, once.
#pragma once

#include <cstdint>
#include <string_view>

namespace ui {

using Text = std::string_view;  // code page 852 bytes, at most 255

// The character of one cell; its attribute stays.
void PutChar(int column, int row, std::uint8_t character);

// One cell, character and attribute.
void PutCell(int column, int row, std::uint8_t character, std::uint8_t attribute);

// Every cell of the rectangle, the same character and attribute.
void FillRect(int left, int top, int right, int bottom, std::uint8_t character,
              std::uint8_t attribute);

// The background colour (0-7) of every cell of the rectangle; the characters, foregrounds and
// blink bits stay.
void SetBackground(int left, int top, int right, int bottom, int colour);

// The field left..right of the row, all of it in the attribute: the text from the left
// (WriteLeft), ending at the right (WriteRight, its last characters when it is longer), or
// centred (WriteCentred: cut to the field, a text d short gets d div 2 blanks in front); the
// rest of the field blank.
void WriteLeft(int left, int row, int right, Text text, std::uint8_t attribute);
void WriteRight(int left, int row, int right, Text text, std::uint8_t attribute);
void WriteCentred(int left, int row, int right, Text text, std::uint8_t attribute);

// A double-line frame on the rectangle's edge, its inside blank, all in the attribute. The
// rectangle is at least 2 x 2.
void DrawFrameBox(int left, int top, int right, int bottom, std::uint8_t attribute);

// The whole page blank, bright white on black (attribute 15).
void ClearScreen();

}  // namespace ui
