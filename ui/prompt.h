// The prompt box, the message box and the prompt sequence every question uses.
// The box is a double frame on columns 20-60, rows 10-15 in attribute 15; the console window
// inside it (columns 22-58, rows 12-13) is set once at start-up. A number answer that cannot
// be read sounds the bell and asks the same question again in a fresh box, its prompt preceded
// by "Błędna liczba! "; the caller only ever receives a value.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "store/record.h"
#include "ui/screen.h"

namespace ui {

inline constexpr int kBoxLeft = 20, kBoxTop = 10, kBoxRight = 60, kBoxBottom = 15;
inline constexpr int kWindowLeft = 22, kWindowTop = 12, kWindowRight = 58, kWindowBottom = 13;

void OpenPromptBox();
// Shows the text in the box and waits for a click or a pending key (left pending).
void MessageBox(Text text);

// How a question treats the text cursor: on for its answer and off after it, or left alone
// (the add-record questions switch it once around all nine).
enum class CursorUse { kOwn, kLeftAlone };

// Whether the first asking opens the box itself or finds it opened by the caller.
enum class BoxUse { kOpen, kAlreadyOpen };

std::string AskText(Text prompt, int max_length, CursorUse cursor, BoxUse box = BoxUse::kOpen);
std::uint16_t AskInteger(Text prompt, CursorUse cursor, BoxUse box = BoxUse::kOpen);
store::Real6 AskReal(Text prompt, CursorUse cursor, BoxUse box = BoxUse::kOpen);

// A number question whose answer the caller reads itself: the first line that holds more than
// blanks is handed to readable, and asked again as an unreadable number is while it says no.
// Returns the line it took.
std::string AskNumberLine(Text prompt, CursorUse cursor, const std::function<bool(std::string_view)>& readable);

// Code page 852 form of a UTF-8 literal, for the system's fixed texts.
std::string Cp852(std::string_view utf8);

}  // namespace ui
