/*
 * Draws a progress bar for long work while holding back clock reads and redraws. The outermost
 * Progress claims g_open, and one built while it is set stays silent. Report calls Look only once
 * the count reaches next_, and Look decides whether the row is due. The destructor frees the flag
 * and blanks a row that was shown.
 */
#include "ui/progress.h"

#include <algorithm>
#include <string>

#include "platform/host.h"
#include "ui/prompt.h"
#include "ui/screen.h"

namespace ui {
namespace {

constexpr std::int64_t kQuietMilliseconds = 300;
constexpr std::int64_t kRedrawMilliseconds = 100;
constexpr int kRow = kProgressRow;
constexpr int kNameLeft = 2, kNameRight = 26;
constexpr int kBarLeft = 29, kBarCells = 40;
constexpr int kPercentLeft = 70, kPercentRight = 73;
constexpr std::uint8_t kFull = 219, kEmpty = 176;  // code page 852 block and light shade

bool g_open = false;

}  // namespace

void DrawProgressRow(const char* name, int percent) {
  WriteCentred(1, kRow, 80, "", 15);
  if (name == nullptr) return;
  WriteLeft(kNameLeft, kRow, kNameRight, Cp852(name), 15);
  // Rounded down, so the bar fills only at 100: 99 percent gives 39 of 40 cells.
  const int full = percent * kBarCells / 100;
  FillRect(kBarLeft, kRow, kBarLeft + full - 1, kRow, kFull, 15);
  FillRect(kBarLeft + full, kRow, kBarLeft + kBarCells - 1, kRow, kEmpty, 15);
  WriteRight(kPercentLeft, kRow, kPercentRight, std::to_string(percent) + "%", 15);
}

// The total is raised to at least 1 to keep Look's division valid; a total of 1000000 gives a
// stride of 976.
Progress::Progress(const char* name, std::int64_t total)
    : name_(name),
      total_(std::max<std::int64_t>(total, 1)),
      stride_(std::max<std::int64_t>(total_ / 1024, 1)),
      next_(0),
      outermost_(!g_open) {
  if (!outermost_) {
    next_ = INT64_MAX;  // the outer operation shows the progress
    return;
  }
  g_open = true;
  started_ = platform::ClockMilliseconds();
}

Progress::~Progress() {
  if (!outermost_) return;
  g_open = false;
  if (!shown_) return;
  DrawProgressRow(nullptr, 0);
  platform::ShowPage();
}

void Progress::Look(std::int64_t done) {
  // Moved on before the early returns, so the clock is read rarely during the quiet time too.
  next_ = done + stride_;
  const std::int64_t now = platform::ClockMilliseconds();
  if (now - started_ < kQuietMilliseconds) return;
  if (shown_ && now - drawn_ < kRedrawMilliseconds) return;
  const int percent = static_cast<int>(std::clamp<std::int64_t>(done * 100 / total_, 0, 100));
  if (shown_ && percent == percent_) return;
  DrawProgressRow(name_, percent);
  platform::ShowPage();
  shown_ = true;
  drawn_ = now;
  percent_ = percent;
}

}  // namespace ui
