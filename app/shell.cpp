#include "app/shell.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "app/pages.h"
#include "edit/edit.h"
#include "order/replace.h"
#include "order/search.h"
#include "order/sort.h"
#include "platform/host.h"
#include "platform/music.h"
#include "store/catalogue.h"
#include "store/change.h"
#include "store/journal.h"
#include "ui/prompt.h"
#include "view/table.h"

namespace app {
namespace {

constexpr const char* kMusicFileName = "MUSIC6.HSC";

// The number in the base (upper-case letters), with zeros in front up to the width.
std::string Digits(unsigned value, unsigned base, std::size_t width) {
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789ABCDEF"[value % base]);
    value /= base;
  } while (value != 0);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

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

// What a change is called in the line that tells of its undo (UTF-8).
std::string ChangeNoun(const store::ChangeLabel& label) {
  // The record's symbol or the column's title, when there is one.
  const std::string of = label.text.empty() ? std::string() : " " + label.text;
  switch (label.kind) {
    case store::ChangeKind::kAdd: return ui::Cp852("dopisanie") + of;
    case store::ChangeKind::kEdit: return ui::Cp852("zmiana") + of;
    case store::ChangeKind::kToggle: return ui::Cp852("zmiana zaznaczenia") + of;
    case store::ChangeKind::kDelete: return ui::Cp852("usunięcie") + of;
    case store::ChangeKind::kSort: return ui::Cp852("sortowanie wg") + of;
    case store::ChangeKind::kSearch: return ui::Cp852("wyszukiwanie");
    case store::ChangeKind::kSortByMark: return ui::Cp852("sortowanie wg zaznaczenia");
    case store::ChangeKind::kClearMarks: return ui::Cp852("usunięcie zaznaczeń");
    case store::ChangeKind::kReplacements: return ui::Cp852("zamienniki") + of;
    case store::ChangeKind::kNone: break;
  }
  return ui::Cp852("ostatnia zmiana");
}

// Row 24 after an operation: what it did, and, when it changed the file, that U takes it back.
void TellDone(std::uint64_t changes_before, const std::string& cp852_text) {
  const bool changed = store::CommittedChanges() != changes_before;
  view::SetStatus(cp852_text + (changed ? ui::Cp852("  U ─ cofnij") : std::string()));
}

// A change taken back by its own undo, made again on the file as it was before it: a sort by
// the column whose title the label names, a sort by mark, a search or a replacement search as
// the label's again tells.
void MakeAgain(const store::ChangeLabel& label) {
  switch (label.kind) {
    case store::ChangeKind::kSortByMark: order::SortByMark(); return;
    case store::ChangeKind::kSearch: order::SearchAgain(label.again); return;
    case store::ChangeKind::kReplacements: {
      std::int32_t index = -1;
      const auto [end, error] = std::from_chars(label.again.data(), label.again.data() + label.again.size(), index);
      if (error == std::errc() && end == label.again.data() + label.again.size()) order::FindReplacements(index);
      return;
    }
    case store::ChangeKind::kSort:
      for (store::Field column : store::kAllFields) {
        if (label.text == view::Info(column).title) {
          order::SortByColumn(column);
          return;
        }
      }
      return;
    default: return;
  }
}

void UndoLastChange() {
  const store::UndoResult result = store::UndoLastChange();
  switch (result.outcome) {
    case store::UndoOutcome::kRunAgain: {
      const std::uint64_t before = store::CommittedChanges();
      {
        const store::RedoScope redo;
        MakeAgain(result.label);
      }
      if (store::CommittedChanges() != before) {
        view::SetStatus(ui::Cp852("Przywrócono: ") + ChangeNoun(result.label) + ui::Cp852(".  U ─ cofnij"));
        return;
      }
      // The file holds what the change leaves already.
      platform::Bell();
      view::SetStatus(ui::Cp852("Nie ma czego cofnąć"));
      return;
    }
    case store::UndoOutcome::kNothing:
      platform::Bell();
      view::SetStatus(ui::Cp852("Nie ma czego cofnąć"));
      return;
    case store::UndoOutcome::kChanged:
      platform::Bell();
      view::SetStatus(ui::Cp852("Nie można cofnąć: plik zmienił się od tej zmiany"));
      return;
    case store::UndoOutcome::kDone:
      if (result.redone) {
        view::SetStatus(ui::Cp852("Przywrócono: ") + ChangeNoun(result.label) + ui::Cp852(".  U ─ cofnij"));
      } else {
        view::SetStatus(ui::Cp852("Cofnięto: ") + ChangeNoun(result.label) + ui::Cp852(".  U ─ przywróć"));
      }
      return;
  }
}

void DispatchRecordRow(const ui::Click& click) {
  const std::int32_t index = view::TopIndex + (click.row - view::kFirstRecordRow);
  if (click.button == 2) {
    const std::uint64_t before = store::CommittedChanges();
    edit::DeleteRecord(index);
    if (store::CommittedChanges() != before) {
      TellDone(before, ui::Cp852("Usunięto ") + store::LastChangeLabel().text + ".");
    }
  } else if (auto column = view::ColumnAtClick(click.column)) {
    edit::EditField(*column, index);
  } else {
    edit::ToggleMark(index);
  }
}

// The keys that the table screen takes; every other key stays pending for the next page or
// prompt.
constexpr int kTableKeys[] = {'Z', 'z', platform::kKeyUp, platform::kKeyDown, platform::kKeyPageUp,
                              platform::kKeyPageDown, platform::kKeyHome, platform::kKeyEnd,
                              platform::kKeyF1,       platform::kKeyF10,  'U',
                              'u'};

// Z: the replacements of the record under the mouse pointer. With no record there (a blank
// row, a row of commands, the pointer hidden or off the page) only the bell.
void FindReplacementsUnderPointer() {
  int column = 0;
  int row = 0;
  if (ui::PointerCell(column, row) && row >= view::kFirstRecordRow && row <= view::kLastRecordRow) {
    const std::int64_t index = std::int64_t{view::TopIndex} + (row - view::kFirstRecordRow);
    if (index <= INT32_MAX && order::FindReplacements(static_cast<std::int32_t>(index)) > 0) return;
  }
  platform::Bell();
}

void DispatchKey(int key) {
  switch (key) {
    // With the emulated Caps Lock a typed z arrives as Z, and Shift+z as z.
    case 'Z':
    case 'z': FindReplacementsUnderPointer(); return;
    case platform::kKeyUp: view::ScrollUp(); return;
    case platform::kKeyDown: view::ScrollDown(); return;
    case platform::kKeyPageUp: view::ScrollPageUp(); return;
    case platform::kKeyPageDown: view::ScrollPageDown(); return;
    case platform::kKeyHome: view::ScrollToFirst(); return;
    case platform::kKeyEnd: view::ScrollToLast(); return;
    case platform::kKeyF1: ShowInfoPage(); return;
    case 'U':
    case 'u': UndoLastChange(); return;
    case platform::kKeyF10: EndProgram();  // as KONIEC, the usual way out of a full-screen program
    default: return;
  }
}

// Waits on the table screen for one completed click, one wheel notch (like the arrow cells)
// or one of its keys, and carries it out.
// A change that could not begin has written nothing: the reason in the prompt box, and the run
// goes on, unless the catalogue is gone from under it.
[[noreturn]] void ThrowRefusal(const store::ChangeRefused& refused) { throw refused; }

template <typename Operation>
void Refusable(const Operation& operation) {
  try {
    operation();
  } catch (const store::ChangeRefused& refused) {
    view::ClearStatus();
    platform::Bell();
    ui::MessageBox(ui::Cp852(refused.reason));
    if (refused.end_run) platform::EndProcess(1, true);
  }
}

void TableInput() {
  for (;;) {
    // Row 24's line about the last operation lasts until the next thing the user does.
    const ui::MouseLook look = ui::GetClick(ui::SharedClick);
    if (look) {
      view::ClearStatus();
      Refusable([] { Dispatch(ui::SharedClick); });
      return;
    }
    if (const int notch = look.wheel) {
      view::ClearStatus();
      if (notch < 0) {
        view::ScrollUp();
      } else {
        view::ScrollDown();
      }
      return;
    }
    if (const int key = ui::TakeKeyAmong(kTableKeys)) {
      view::ClearStatus();
      Refusable([key] { DispatchKey(key); });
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
      const std::uint64_t before = store::CommittedChanges();
      order::SortByColumn(*table_column);
      TellDone(before, ui::Cp852("Posortowano wg ") + view::Info(*table_column).title + ".");
      return;
    }
  }
  const std::optional<view::Command> command = view::CommandAtClick(click.row, click.column);
  if (!command) return;  // row 24
  switch (*command) {
    case view::Command::kSearch: {
      const std::uint64_t before = store::CommittedChanges();
      const std::int32_t hits = order::SearchByCategory(ShowInfoPage);
      if (hits > 0) TellDone(before, ui::Cp852("Znaleziono ") + std::to_string(hits) + ".");
      if (hits == 0) TellDone(before, ui::Cp852("Nie znaleziono."));
      // No column picked: the marks were cleared.
      if (hits < 0 && store::CommittedChanges() != before) TellDone(before, ui::Cp852("Zaznaczenia usunięte."));
      return;
    }
    case view::Command::kAdd: edit::AddRecord(); return;
    case view::Command::kEnd: EndProgram();
    case view::Command::kScrollUp: view::ScrollUp(); return;
    case view::Command::kInfoPage: ShowInfoPage(); return;
    case view::Command::kSortByMark: {
      const std::uint64_t before = store::CommittedChanges();
      order::SortByMark();
      TellDone(before, ui::Cp852("Zaznaczone na początku."));
      return;
    }
    case view::Command::kScrollDown: view::ScrollDown(); return;
  }
}

void Run(const char* data_file) {
  store::SetFailureExit(FatalErrorExit);
  store::SetRefusalHandler(ThrowRefusal);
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
  const std::string line = "Runtime error " + Digits(static_cast<unsigned>(error_number), 10, 3) +
                           " at " + Digits(file_op, 16, 4) + ":" + Digits(caller, 16, 4) + ".\r\n";
  ui::ScreenWriteAtCursor(line);
  platform::EndProcess(error_number, true);
}

}  // namespace app
