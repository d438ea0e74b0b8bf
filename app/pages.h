// The title picture and the information page: two full-screen pages drawn through the
// screen writer. Each waits for a completed click or a pending key, takes no key, and leaves
// its page on the screen for the caller to draw over.
#pragma once

namespace app {

void ShowTitlePage();
void ShowInfoPage();

}  // namespace app
