/*
 * Draws the two full-screen pages from constant tables and holds each until the user reacts. Both
 * pages flush the keyboard, clear the screen, paint their table and then block in
 * WaitForClickOrKey. Since a key that ends the wait stays pending, the flush at the start of the
 * next page is what keeps one key press from dismissing both pages at start-up.
 */
#include "app/pages.h"

#include <array>
#include <string>

#include "ui/input.h"
#include "ui/prompt.h"
#include "ui/screen.h"

namespace app {
namespace {

// Corners are 1-based cells, both ends included. The first 15 entries of kTitlePicture are tiles
// 16 columns wide and 8, 9 and 8 rows high, which together fill 80×25.
struct Rectangle {
  int left, top, right, bottom, colour;
};

// A chequer of black, blue and red bands, and the cyan figure laid over it.
constexpr Rectangle kTitlePicture[] = {
    {1, 1, 16, 8, 0},     {1, 9, 16, 17, 1},    {1, 18, 16, 25, 4},   {17, 1, 32, 8, 4},
    {17, 9, 32, 17, 0},   {17, 18, 32, 25, 1},  {33, 1, 48, 8, 1},    {33, 9, 48, 17, 4},
    {33, 18, 48, 25, 0},  {49, 1, 64, 8, 0},    {49, 9, 64, 17, 1},   {49, 18, 64, 25, 4},
    {65, 1, 80, 8, 4},    {65, 9, 80, 17, 0},   {65, 18, 80, 25, 1},  {6, 6, 10, 20, 3},
    {10, 6, 32, 10, 3},   {10, 17, 32, 20, 3},  {33, 7, 34, 10, 3},   {33, 16, 34, 19, 3},
    {35, 8, 36, 11, 3},   {35, 15, 36, 18, 3},  {37, 9, 44, 17, 3},   {45, 8, 46, 11, 3},
    {45, 15, 46, 18, 3},  {47, 7, 48, 10, 3},   {47, 16, 48, 19, 3},  {49, 6, 73, 9, 3},
    {49, 17, 73, 20, 3},  {74, 7, 75, 8, 3},    {74, 18, 75, 19, 3},
};

enum class Align { kLeft, kCentred };
struct InfoLine {
  int row;
  Align align;
  std::uint8_t attribute;
  const char* utf8;
};

// Rows without an entry (2, 8 and 21 to 24) stay as ClearScreen left them. TRANZYST_VERSION has to
// be a string literal, as it is joined to the literals beside it.
constexpr InfoLine kInfoLines[] = {
    {1, Align::kCentred, 15, "INFORMACJE O PROGRAMIE"},
    {3, Align::kLeft, 15, "Ten program słuzy do katalogowania tranzystorów bipolarnych w pliku"},
    {4, Align::kLeft, 15, "tranzyst.dat. Program zapamiętuje symbol, typ, napięcie kolektor-emiter, "},
    {5, Align::kLeft, 15, "prąd kolektora, częstotliwość graniczną, obudowę, cenę oraz firmę, w której"},
    {6, Align::kLeft, 15, "można nabyć dany tranzystor za podaną cenę. Program wymaga zainstalowanej "},
    {7, Align::kLeft, 15, "myszy."},
    {9, Align::kCentred, 14, "OBSŁUGA PROGRAMU"},
    {10, Align::kLeft, 15, "Kliknięcie lewym przyciskiem myszy na napisy w pierwszej linii "},
    {11, Align::kLeft, 15, "ekranu powoduje uruchomienie funkcji wyszukaj, dopisz lub zakończenie programu."},
    {12, Align::kLeft, 15, "Kliknięcie lewym przyciskiem na tytuły poszczególnych kolumn uruchamia"},
    {13, Align::kLeft, 15, "funkcję sortowania wg wybranego parametru (symbol, typ ...). By zmienić"},
    {14, Align::kLeft, 15, "któryś z parametrów danego tranzystora należy kliknąć lewym przyciskiem"},
    {15, Align::kLeft, 15, "w miejscu danego parametru w wierszu danego tranzystora. By zaznaczyć dany"},
    {16, Align::kLeft, 15, "tranzystor należy w kliknąć wierszu tranzystora w ostatniej kolumnie."},
    {17, Align::kLeft, 15, "Do przesuwania listy tranzystorów góra/dół służą strzałki po prawej stronie"},
    {18, Align::kLeft, 15, "ekranu. Kliknięcie prawym przyciskiem w wierszu tranzystora powoduje"},
    {19, Align::kLeft, 15, "jego usunięcie. Możliwe jest także ponowne wyświetlenie tej strony informacyjnej"},
    {20, Align::kLeft, 15, "oraz sortowanie wg zaznaczenia (kliknięcie na odpowiedni napis na dole ekranu)."},
    {25, Align::kCentred, 4, "tranzyst " TRANZYST_VERSION " - katalog tranzystorów bipolarnych"},
};

// Until a completed click or a pending key; the key is not taken.
void WaitForClickOrKey() {
  for (;;) {
    // Input is tested before the wait, so a key already pending ends the page at once; callers
    // must flush first.
    if (ui::GetClick(ui::SharedClick)) return;
    if (ui::KeyWaiting()) return;
    ui::AwaitInput(true);
  }
}

}  // namespace

void ShowTitlePage() {
  ui::FlushKeys();
  ui::ClearScreen();
  // Painted in table order: the figure's entries come after the tiles and would be hidden if moved
  // before them.
  for (const Rectangle& r : kTitlePicture) ui::SetBackground(r.left, r.top, r.right, r.bottom, r.colour);
  WaitForClickOrKey();
}

void ShowInfoPage() {
  // Converted on the first call and kept for later ones; text i belongs to kInfoLines[i], which
  // the drawing loop relies on.
  static const auto kTexts = [] {
    std::array<std::string, std::size(kInfoLines)> texts;
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = ui::Cp852(kInfoLines[i].utf8);
    return texts;
  }();
  ui::FlushKeys();
  ui::ClearScreen();
  ui::HidePointer();
  for (std::size_t i = 0; i < std::size(kInfoLines); ++i) {
    const InfoLine& line = kInfoLines[i];
    if (line.align == Align::kLeft) {
      ui::WriteLeft(1, line.row, 80, kTexts[i], line.attribute);
    } else {
      ui::WriteCentred(1, line.row, 80, kTexts[i], line.attribute);
    }
  }
  WaitForClickOrKey();
  // The key that ended the page stays pending, as the page's rule says; but a key that acts on
  // the catalogue from the table (U undoes, Z searches) was pressed to leave the page, not to
  // act: it is taken here.
  static constexpr int kActingKeys[] = {'U', 'u', 'Z', 'z'};
  // After End nothing is taken, and the table loop then scrolls to the last record; after U the
  // key is gone and no undo runs. A new table key that changes the catalogue belongs in this list
  // too.
  ui::TakeKeyAmong(kActingKeys);
  // The lines above carry their own attributes; this sets the colour for later console output,
  // replacing the start attribute's foreground that Run had set.
  ui::ConsoleSetForeground(15);
  ui::ShowPointer();
}

}  // namespace app
