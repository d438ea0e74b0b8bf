// The terminal host's screen: presents the 80 x 25 page at the terminal's top-left corner,
// code page 852 bytes as their Unicode glyphs (ASCII stand-ins where the locale cannot show
// them), the 16 PC colours on what the terminal has, the mouse pointer as a reversed cell and
// the text cursor. Only the cells that changed since the last presentation are sent; a resize
// or a too-small terminal makes the next one send everything. Also the last page printed on
// the normal screen after the end, and the bell.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/cp852.h"
#include "platform/host.h"
#include "platform/terminal.h"

namespace platform {

std::uint8_t Page[kPageBytes];

namespace terminal {
namespace {

constexpr int kCells = kColumns * kRows;
constexpr std::uint8_t kStartAttribute = 7;

// PC colour number -> curses colour number.
constexpr short kPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

const char kTooSmall[] = "Powiększ okno terminala do 80 × 25 znaków";

enum class ColourMode { kNone, kEight, kSixteen };

struct Display {
  ColourMode colour_mode = ColourMode::kNone;
  wchar_t glyph[256];
  bool has_underline_shape = false;

  std::uint32_t front[kCells];  // what the terminal shows, as (byte, attribute, pointer)
  bool front_valid = false;
  bool too_small = false;
  bool small_shown = false;
  int curs_state = -1;  // curs_set value last given; -1 unknown

  bool cursor_visible = true;
  bool cursor_shape_asked = false;
  int cursor_column = 1;
  int cursor_row = 1;
};
Display g_display;

bool LocaleShows(wchar_t wc) {
  char buffer[MB_LEN_MAX];
  std::mbstate_t state{};
  return std::wcrtomb(buffer, wc, &state) != static_cast<std::size_t>(-1);
}

wchar_t ShownOrStandIn(wchar_t wc, char stand_in) {
  return LocaleShows(wc) ? wc : static_cast<wchar_t>(stand_in);
}

// The too-small message in the characters this locale can show.
std::wstring TooSmallText() {
  std::wstring text;
  std::mbstate_t state{};
  const char* source = kTooSmall;
  std::size_t left = std::strlen(kTooSmall);
  while (left > 0) {
    wchar_t wc = 0;
    std::size_t n = std::mbrtowc(&wc, source, left, &state);
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0) {
      // A locale that cannot decode our UTF-8 text: fall back to its plain spelling.
      return L"Powieksz okno terminala do 80 x 25 znakow";
    }
    char stand_in = wc == L'ę' ? 'e' : wc == L'ó' ? 'o' : wc == L'×' ? 'x' : '?';
    text.push_back(ShownOrStandIn(wc, stand_in));
    source += n;
    left -= n;
  }
  return text;
}

void InitColours() {
  g_display.colour_mode = ColourMode::kNone;
  if (!has_colors() || start_color() != OK) return;
  if (COLORS >= 16 && COLOR_PAIRS >= 1 + 8 * 16) {
    g_display.colour_mode = ColourMode::kSixteen;
    // Otherwise ncurses takes white on black for the terminal's default colours and sends
    // the default ones for it, which are not black on a light terminal.
    assume_default_colors(-1, -1);
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < 16; ++fg) {
        auto curses_fg = static_cast<short>(kPcToCurses[fg & 7] + (fg & 8));
        init_pair(static_cast<short>(1 + bg * 16 + fg), curses_fg, kPcToCurses[bg]);
      }
    }
  } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
    // Pair 0 cannot be changed; made white on black, it is one of the 64 needed.
    g_display.colour_mode = ColourMode::kEight;
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    for (short bg = 0; bg < 8; ++bg) {
      for (short fg = 0; fg < 8; ++fg) {
        auto pair = static_cast<short>(bg * 8 + (fg ^ COLOR_WHITE));
        if (pair != 0) init_pair(pair, fg, bg);
      }
    }
  }
}

std::uint32_t CellKey(int index, bool pointer) {
  return static_cast<std::uint32_t>(Page[index * 2]) |
         static_cast<std::uint32_t>(Page[index * 2 + 1]) << 8 | (pointer ? 1u << 16 : 0u);
}

void DrawCell(int row, int column, std::uint8_t byte, std::uint8_t attribute, bool pointer) {
  int fg = attribute & 15;
  int bg = (attribute >> 4) & 7;
  attr_t attrs = A_NORMAL;
  short pair = 0;
  wchar_t text[2] = {g_display.glyph[byte], L'\0'};
  switch (g_display.colour_mode) {
    case ColourMode::kSixteen:
      pair = static_cast<short>(1 + bg * 16 + fg);
      break;
    case ColourMode::kEight:
      pair = static_cast<short>(kPcToCurses[bg] * 8 + (kPcToCurses[fg & 7] ^ COLOR_WHITE));
      if (fg & 8) attrs |= A_BOLD;
      break;
    case ColourMode::kNone:
      // Without colours: a coloured background becomes reverse video, text in its own
      // background colour stays invisible as it was meant to be.
      if (bg != 0) attrs |= A_REVERSE;
      if (fg & 8) attrs |= A_BOLD;
      if ((fg & 7) == bg && !(fg & 8)) text[0] = L' ';
      break;
  }
  if (attribute & 0x80) attrs |= A_BLINK;
  if (pointer) attrs ^= A_REVERSE;
  cchar_t cell;
  setcchar(&cell, text, attrs, pair, nullptr);
  mvwadd_wchnstr(stdscr, row, column, &cell, 1);
}

void DrawTooSmall() {
  werase(stdscr);
  std::wstring text = TooSmallText();
  int width = std::max(COLS, 1);
  std::vector<std::wstring> lines;
  // Word-wrapped so that as much of the message as fits is readable.
  std::wstring line;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(L' ', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring word = text.substr(start, end - start);
    if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > width) {
      lines.push_back(line);
      line.clear();
    }
    if (!line.empty()) line.push_back(L' ');
    line += word;
    start = end + 1;
  }
  if (!line.empty()) lines.push_back(line);
  int top = std::max(0, (LINES - static_cast<int>(lines.size())) / 2);
  for (std::size_t i = 0; i < lines.size() && top + static_cast<int>(i) < LINES; ++i) {
    int length = std::min(static_cast<int>(lines[i].size()), width);
    int left = std::max(0, (width - length) / 2);
    mvwaddnwstr(stdscr, top + static_cast<int>(i), left, lines[i].c_str(), length);
  }
}

void SetCursorVisibility(int wanted) {
  if (g_display.curs_state == wanted) return;
  curs_set(wanted);
  g_display.curs_state = wanted;
}

void FillBlankPage() {
  for (int i = 0; i < kCells; ++i) {
    Page[i * 2] = 32;
    Page[i * 2 + 1] = kStartAttribute;
  }
}

const bool kPageFilled = (FillBlankPage(), true);

std::string SgrFor(std::uint8_t attribute) {
  int fg = attribute & 15;
  int bg = (attribute >> 4) & 7;
  std::string sgr = "\033[0";
  switch (g_display.colour_mode) {
    case ColourMode::kSixteen:
      sgr += ";" + std::to_string((fg & 8 ? 90 : 30) + kPcToCurses[fg & 7]);
      sgr += ";" + std::to_string(40 + kPcToCurses[bg]);
      break;
    case ColourMode::kEight:
      if (fg & 8) sgr += ";1";
      sgr += ";" + std::to_string(30 + kPcToCurses[fg & 7]);
      sgr += ";" + std::to_string(40 + kPcToCurses[bg]);
      break;
    case ColourMode::kNone:
      if (fg & 8) sgr += ";1";
      if (bg != 0) sgr += ";7";
      break;
  }
  if (attribute & 0x80) sgr += ";5";
  return sgr + "m";
}

}  // namespace

void InitGlyphs() {
  (void)kPageFilled;
  for (int b = 0; b < 256; ++b) {
    bool blank = b == 0 || b == 32 || b == 255;
    wchar_t wc = blank ? L' ' : static_cast<wchar_t>(kCp852ToUnicode[b]);
    g_display.glyph[b] = ShownOrStandIn(wc, kCp852AsciiStandIn[b]);
  }
}

void InitScreen() {
  InitColours();
  const char* unused = nullptr;
  g_display.has_underline_shape = Capability("Ss", unused);
  g_display.too_small = LINES < kRows || COLS < kColumns;
  g_display.front_valid = false;
}

bool TooSmall() { return g_display.too_small; }

void OnResize() {
  g_display.too_small = LINES < kRows || COLS < kColumns;
  g_display.small_shown = false;
  g_display.front_valid = false;
  g_display.curs_state = -1;  // given back meanwhile, the cursor is the user's again
}

void Present() {
  if (!g_flags.taken) return;
  HostCall call;
  if (g_display.too_small) {
    if (!g_display.small_shown) {
      DrawTooSmall();
      g_display.small_shown = true;
      g_display.front_valid = false;
    }
    SetCursorVisibility(0);
    wrefresh(stdscr);
    return;
  }
  if (!g_display.front_valid) {
    werase(stdscr);
    clearok(stdscr, TRUE);
    std::fill(std::begin(g_display.front), std::end(g_display.front), 0xFFFFFFFFu);
    g_display.front_valid = true;
  }
  int pointer = -1;
  int pointer_x = 0;
  int pointer_y = 0;
  if (PointerCell(pointer_x, pointer_y)) pointer = pointer_y * kColumns + pointer_x;
  for (int i = 0; i < kCells; ++i) {
    std::uint32_t key = CellKey(i, i == pointer);
    if (key == g_display.front[i]) continue;
    g_display.front[i] = key;
    DrawCell(i / kColumns, i % kColumns, Page[i * 2], Page[i * 2 + 1], i == pointer);
  }
  if (g_display.cursor_visible) {
    wmove(stdscr, g_display.cursor_row - 1, g_display.cursor_column - 1);
    SetCursorVisibility(1);
  } else {
    SetCursorVisibility(0);
  }
  wrefresh(stdscr);
  // Written after the refresh that sent ncurses' own mouse request, which would cancel it.
  if (g_flags.mouse_on && !g_flags.motion_on) {
    WriteOut(kMotionOn);
    g_flags.motion_on = 1;
  }
  if (g_display.cursor_visible && g_display.cursor_shape_asked && g_display.has_underline_shape &&
      !g_flags.cursor_shape_sent) {
    WriteOut(kUnderlineCursor);
    g_flags.cursor_shape_sent = 1;
  }
}

void PrintPage() {
  std::string out;
  for (int row = 0; row < kRows; ++row) {
    int previous = -1;
    for (int column = 0; column < kColumns; ++column) {
      int i = row * kColumns + column;
      std::uint8_t attribute = Page[i * 2 + 1];
      if (attribute != previous) {
        out += SgrFor(attribute);
        previous = attribute;
      }
      char buffer[MB_LEN_MAX];
      std::mbstate_t state{};
      std::size_t n = std::wcrtomb(buffer, g_display.glyph[Page[i * 2]], &state);
      if (n == static_cast<std::size_t>(-1)) {
        out.push_back('?');
      } else {
        out.append(buffer, n);
      }
    }
    out += "\033[0m\n";
  }
  WriteAll(STDOUT_FILENO, out.data(), out.size());
}

}  // namespace terminal

std::uint8_t StartAttribute() { return terminal::kStartAttribute; }

void SetCursorShape(int start_line, int end_line) {
  (void)end_line;
  terminal::g_display.cursor_visible = (start_line & 0x20) == 0;
  if (terminal::g_display.cursor_visible) terminal::g_display.cursor_shape_asked = true;
}

void SetCursorCell(int column, int row) {
  terminal::g_display.cursor_column = std::clamp(column, 1, kColumns);
  terminal::g_display.cursor_row = std::clamp(row, 1, kRows);
}

// Presenting reads no input, so reports that come meanwhile stay unread until the program
// watches the mouse again, and count as made while it was busy.
void ShowPage() { terminal::Present(); }

void Bell() {
  if (!terminal::g_flags.taken) return;
  terminal::HostCall call;
  beep();
}

}  // namespace platform
