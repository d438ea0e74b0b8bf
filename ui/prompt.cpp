/*
 * Asks questions in a framed box and returns only usable answers. The public question functions
 * each pass a reader to the Ask template, which opens the box, writes the prompt, reads, and
 * repeats while the reader reports an error.
 */
#include "ui/prompt.h"

#include "platform/cp852.h"
#include "platform/host.h"
#include "ui/input.h"
#include "ui/numbers.h"

namespace ui {

std::string Cp852(std::string_view utf8) { return platform::Cp852FromUtf8(utf8); }

void OpenPromptBox() {
  DrawFrameBox(kBoxLeft, kBoxTop, kBoxRight, kBoxBottom, 15);
  // Drops keys typed ahead, which could otherwise answer the question or dismiss the message at
  // once.
  FlushKeys();
  ConsoleClear();
}

void MessageBox(Text text) {
  OpenPromptBox();
  ConsoleWrite(text);
  for (;;) {
    if (GetClick(SharedClick)) return;
    if (KeyWaiting()) return;
    AwaitInput(true);
  }
}

namespace {

// Asks until the reader yields a value: error 0 ends the loop.
template <typename Read>
auto Ask(Text prompt, CursorUse cursor, BoxUse box, Read read) {
  static const std::string kRetry = Cp852("Błędna liczba! ");
  std::string shown(prompt);
  for (;;) {
    if (box == BoxUse::kOpen) OpenPromptBox();
    // Only the first round may use the caller's box; each retry opens a fresh one.
    box = BoxUse::kOpen;
    ConsoleWrite(shown);
    if (cursor == CursorUse::kOwn) CursorOn();
    auto answer = read();
    if (cursor == CursorUse::kOwn) CursorOff();
    if (answer.error == 0) return answer.value;
    platform::Bell();
    // Built from the original prompt, so repeated failures do not stack the prefix.
    shown = kRetry + std::string(prompt);
  }
}

struct TextAnswer {
  std::string value;
  int error = 0;
};

}  // namespace

std::string AskText(Text prompt, int max_length, CursorUse cursor, BoxUse box) {
  // The error is fixed at 0, so whatever text is read ends the loop in the first round.
  return Ask(prompt, cursor, box, [&] { return TextAnswer{ReadLineText(max_length), 0}; });
}

std::uint16_t AskInteger(Text prompt, CursorUse cursor, BoxUse box) {
  return Ask(prompt, cursor, box, [] { return ReadLineInteger(); });
}

store::Real6 AskReal(Text prompt, CursorUse cursor, BoxUse box) {
  return Ask(prompt, cursor, box, [] { return ReadLineReal(); });
}

std::string AskNumberLine(Text prompt, CursorUse cursor, const std::function<bool(std::string_view)>& readable) {
  return Ask(prompt, cursor, BoxUse::kOpen, [&] {
    TextAnswer answer{ReadLineNotBlank(), 0};
    if (!readable(answer.value)) answer.error = kMalformedNumber;
    return answer;
  });
}

}  // namespace ui
