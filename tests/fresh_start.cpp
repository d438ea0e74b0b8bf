#include "tests/fresh_start.h"

#include "app/shell.h"
#include "platform/fault.h"
#include "platform/scripted.h"
#include "store/catalogue.h"
#include "ui/input.h"
#include "ui/prompt.h"
#include "view/table.h"

namespace testing_support {

void ResetAll() {
  platform::fault::Disarm();
  platform::script::Reset();
  store::ResetStore();
  store::SetFailureExit(app::FatalErrorExit);
  ui::ResetInput();
  view::ResetView();
}

void Restart() {
  ResetAll();
  ui::InitMouse();
  ui::ConsoleSetWindow(ui::kWindowLeft, ui::kWindowTop, ui::kWindowRight, ui::kWindowBottom);
}

}  // namespace testing_support
