// The progress row: how far long work has got, in row 24 of the table screen.
// Long work keeps a Progress alive and reports the units done of its total. After 0.3 s row 24
// shows the name, a bar and the percentage in attribute 15, redrawn at most ten times a second
// and shown at once although no input is awaited; blank again when the Progress ends. Only the
// outermost of nested Progress objects shows anything. Nothing here can fail.
#pragma once

#include <cstdint>

namespace ui {

// The row below the table's records, blank while no long work shows its progress there.
inline constexpr int kProgressRow = 24;

class Progress {
 public:
  // name: the operation's Polish name, UTF-8 (a literal: it is kept, not copied).
  Progress(const char* name, std::int64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // done units of the total (0 .. total). Costs one compare unless the clock is due: it is
  // looked at about a thousand times in a whole operation, whatever the number of reports.
  void Report(std::int64_t done) {
    if (done >= next_) Look(done);
  }

 private:
  void Look(std::int64_t done);

  const char* name_;
  std::int64_t total_;
  std::int64_t stride_;
  std::int64_t next_;
  bool outermost_;
  bool shown_ = false;
  std::int64_t started_ = 0;  // milliseconds
  std::int64_t drawn_ = 0;
  int percent_ = -1;
};

// Row 24 as the progress row shows it (tests, and the blank row when work ends).
void DrawProgressRow(const char* name, int percent);

}  // namespace ui
