#include "app/shell.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "app/pages.h"
#include "edit/edit.h"
#include "order/search.h"
#include "order/sort.h"
#include "platform/host.h"
#include "platform/music.h"
#include "store/catalogue.h"
#include "store/journal.h"
#include "ui/prompt.h"
#include "view/table.h"

namespace app {
namespace {

constexpr const char* kMusicFileName = "MUSIC6.HSC";

// A start-up that cannot go on: the message box, then exit code 1, so that a script sees
// the failure.
[[noreturn]] void StopWithMessage(const char* utf8) {
  ui::MessageBox(ui::Cp852(utf8));
  platform::EndProcess(1, true);
}

// The name as the unusable-file message gives it: as the user gave it, or by its last path
// component when the whole path would push the message out of the box's window (its last
// cell would scroll the window).
std::string NameInMessage(const std::string& prefix, const std::string& name) {
  constexpr std::size_t kCells = (ui::kWindowRight - ui::kWindowLeft + 1) * (ui::kWindowBottom - ui::kWindowTop + 1);
  if (ui::Cp852(prefix + name).size() < kCells) return name;
  std::string path = name;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
}

// Opens (or creates) the data file, takes its lock and undoes an operation that an earlier
// run left unfinished. A file that is locked by another run counts as unusable; the store
// has noted why for standard error (with the whole path).
void OpenDataFile(const char* name) {
  const std::string prefix = "Problem z (o)tworzeniem pliku ";
  if (store::OpenDataFile(name) != 0) StopWithMessage((prefix + NameInMessage(prefix, name)).c_str());
}

void DispatchRecordRow(const ui::Click& click) {
  const std::int32_t index = view::TopIndex + (click.row - view::kFirstRecordRow);
  if (click.button == 2) {
    edit::DeleteRecord(index);
  } else if (auto column = view::ColumnAtClick(click.column)) {
    edit::EditField(*column, index);
  } else {
    edit::ToggleMark(index);
  }
}

// The keys that the table screen takes; every other key stays pending for the next page or
// prompt.
constexpr int kTableKeys[] = {platform::kKeyUp,       platform::kKeyDown, platform::kKeyPageUp,
                              platform::kKeyPageDown, platform::kKeyHome, platform::kKeyEnd,
                              platform::kKeyF1,       platform::kKeyF10};

void DispatchKey(int key) {
  switch (key) {
    case platform::kKeyUp: view::ScrollUp(); return;
    case platform::kKeyDown: view::ScrollDown(); return;
    case platform::kKeyPageUp: view::ScrollPageUp(); return;
    case platform::kKeyPageDown: view::ScrollPageDown(); return;
    case platform::kKeyHome: view::ScrollToFirst(); return;
    case platform::kKeyEnd: view::ScrollToLast(); return;
    case platform::kKeyF1: ShowInfoPage(); return;
    case platform::kKeyF10: EndProgram();  // as KONIEC, the usual way out of a full-screen program
    default: return;
  }
}

// Waits on the table screen for one completed click, one wheel notch (like the arrow cells)
// or one of its keys, and carries it out.
void TableInput() {
  for (;;) {
    const ui::MouseLook look = ui::GetClick(ui::SharedClick);
    if (look) {
      Dispatch(ui::SharedClick);
      return;
    }
    if (const int notch = look.wheel) {
      if (notch < 0) {
        view::ScrollUp();
      } else {
        view::ScrollDown();
      }
      return;
    }
    if (const int key = ui::TakeKeyAmong(kTableKeys)) {
      DispatchKey(key);
      return;
    }
    ui::AwaitInput(false, kTableKeys);
  }
}

}  // namespace

void Dispatch(const ui::Click& click) {
  if (click.row >= view::kFirstRecordRow && click.row <= view::kLastRecordRow) {
    DispatchRecordRow(click);
    return;
  }
  if (click.button == 2) {
    ShowInfoPage();
    return;
  }
  if (click.row == view::kTitleRow) {
    if (auto table_column = view::ColumnAtClick(click.column)) {
      order::SortByColumn(*table_column);
      return;
    }
  }
  const std::optional<view::Command> command = view::CommandAtClick(click.row, click.column);
  if (!command) return;  // row 24
  switch (*command) {
    case view::Command::kSearch: order::SearchByCategory(ShowInfoPage); return;
    case view::Command::kAdd: edit::AddRecord(); return;
    case view::Command::kEnd: EndProgram();
    case view::Command::kScrollUp: view::ScrollUp(); return;
    case view::Command::kInfoPage: ShowInfoPage(); return;
    case view::Command::kSortByMark: order::SortByMark(); return;
    case view::Command::kScrollDown: view::ScrollDown(); return;
  }
}

void Run(const char* data_file) {
  store::SetFailureExit(FatalErrorExit);
  ui::InitMouse();
  ui::ConsoleSetWindow(1, 1, platform::kColumns, platform::kRows);
  ui::ConsoleSetForeground(platform::StartAttribute() & 0x0F);
  ui::ConsoleSetBackground((platform::StartAttribute() >> 4) & 0x07);
  ui::ConsoleWrite("\a\r\n");
  platform::LoadMusic(kMusicFileName);
  platform::StartMusic();
  ui::CursorOff();
  ui::CapsLockOn();
  ShowTitlePage();
  ui::ShowPointer();
  view::TopIndex = 0;
  ui::ConsoleSetWindow(ui::kWindowLeft, ui::kWindowTop, ui::kWindowRight, ui::kWindowBottom);
  ui::ClearScreen();
  if (!ui::MousePresent) StopWithMessage("Program wymaga zainstalowania myszy");
  OpenDataFile(data_file);
  ShowInfoPage();
  for (;;) {
    view::DrawTable();
    TableInput();
  }
}

void EndProgram() {
  {
    store::CallerScope caller(store::Caller::kEndProgram);
    store::CloseCatalogue();
  }
  ShowTitlePage();
  ui::CursorOn();
  ui::ClearScreen();
  ui::CapsLockOff();
  platform::StopMusic();
  platform::EndProcess(0, false);
}

void FatalErrorExit(int error_number, std::uint16_t file_op, std::uint16_t caller) {
  char line[64];
  std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X.\r\n", error_number, file_op, caller);
  ui::ScreenWriteAtCursor(line);
  platform::EndProcess(error_number, true);
}

}  // namespace app
