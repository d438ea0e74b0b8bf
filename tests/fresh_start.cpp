#include "tests/fresh_start.h"

#include "app/shell.h"
#include "platform/fault.h"
#include "platform/host.h"
#include "platform/scripted.h"
#include "store/catalogue.h"
#include "tests/store_reset.h"
#include "ui/input.h"
#include "ui/prompt.h"
#include "view/table.h"

namespace testing_support {
namespace {

// The input module as a new process finds it, through its own calls: no mouse, the console
// window the whole page with its cursor at the top left, white on black.
void ResetInput() {
  ui::MousePresent = false;
  ui::PointerShown = false;
  ui::SharedClick = ui::Click{};
  ui::ConsoleSetWindow(1, 1, platform::kColumns, platform::kRows);
  ui::ConsoleSetForeground(7);
  ui::ConsoleSetBackground(0);
}

}  // namespace

void ResetAll() {
  platform::fault::Disarm();
  platform::script::Reset();
  store::ResetStore();
  store::SetFailureExit(app::FatalErrorExit);
  ResetInput();
  view::TopIndex = 0;
  view::ClearStatus();
}

void Restart() {
  ResetAll();
  ui::InitMouse();
  ui::ConsoleSetWindow(ui::kWindowLeft, ui::kWindowTop, ui::kWindowRight, ui::kWindowBottom);
}

}  // namespace testing_support
