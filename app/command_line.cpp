/*
 * Turns the program's arguments into one CommandLine for main, and holds the texts that answer
 * --help and --version. ParseCommandLine scans the arguments once, gathering flags and file names,
 * and picks the action only after the scan; an argument it cannot accept ends the scan at once
 * through Usage. main then prints a text or the usage line and exits, or hands data_file to Run.
 */
#include "app/command_line.h"

#include <cstring>
#include <vector>

#include "store/catalogue.h"

namespace app {
namespace {

constexpr const char* kUsage = "użycie: tranzyst [PLIK] | --help | --version";

CommandLine Usage(const std::string& reason) {
  CommandLine line;
  line.action = CommandLine::Action::kUsage;
  line.usage_line = "tranzyst: " + reason + "; " + kUsage + "\n";
  return line;
}

}  // namespace

// Help beats version, and both beat the file count: "a.dat b.dat --version --help" gives kHelp. An
// unknown option or an empty name returns from inside the loop and so outranks them: "--help
// --foo" gives the usage line.
CommandLine ParseCommandLine(int argc, const char* const* argv) {
  std::vector<const char*> files;
  bool help = false;
  bool version = false;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    // Once "--" has been seen, whatever follows lands here: "-- -x.dat" names the file -x.dat. A
    // lone "-" before that matches no option and is refused as unknown.
    if (options_ended || argument[0] != '-') {
      if (argument[0] == '\0') return Usage("pusta nazwa pliku");
      files.push_back(argument);
    } else if (std::strcmp(argument, "--") == 0) {
      options_ended = true;
    } else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
      help = true;
    } else if (std::strcmp(argument, "--version") == 0) {
      version = true;
    } else {
      return Usage(std::string("nieznana opcja ") + argument);
    }
  }
  CommandLine line;
  if (help) {
    line.action = CommandLine::Action::kHelp;
  } else if (version) {
    line.action = CommandLine::Action::kVersion;
  } else if (files.size() > 1) {
    return Usage("za dużo argumentów");
  } else {
    // The pointer is argv's own, not a copy, so argv must outlive the CommandLine.
    line.data_file = files.empty() ? store::kDataFileName : files.front();
  }
  return line;
}

// The file names and exit codes are written out by hand; a change to kMusicFileName or to an exit
// code in the shell must be repeated here.
std::string HelpText() {
  return
      "Użycie: tranzyst [PLIK]\n"
      "        tranzyst -h | --help | --version\n"
      "Katalog tranzystorów bipolarnych obsługiwany myszą, na terminalu 80×25.\n"
      "\n"
      "Rekordy są w pliku PLIK, a bez niego w ./tranzyst.dat; brakujący plik jest\n"
      "tworzony pusty, a plik, który nie może być katalogiem (np. CSV), odrzucony.\n"
      "Dziennik zmian (PLIK-journal) leży obok pliku. Gdy w bieżącym katalogu jest\n"
      "moduł ./MUSIC6.HSC, w tle gra muzyka.\n"
      "\n"
      "  -h, --help  pokazuje ten tekst i kończy pracę\n"
      "  --version   pokazuje wersję programu i kończy pracę\n"
      "  --          kończy opcje: następny argument jest nazwą pliku\n"
      "\n"
      "Wyszukiwanie (WYSZUKAJ, potem tytuł kolumny): w kolumnach liczbowych odpowiedź\n"
      "x (równe), >x, >=x, <x, <=x albo x..y (od x do y włącznie); odpowiedź zaczęta\n"
      "od & zawęża poprzednie zaznaczenie (&>=60, &NPN), a && szuka znaku &.\n"
      "\n"
      "Klawisze na ekranie tabeli: strzałki w górę i w dół przewijają o jeden rekord\n"
      "(jak kółko myszy), PgUp i PgDn o 21, Home na początek, End na koniec,\n"
      "F1 pokazuje stronę informacyjną, F10 kończy pracę jak KONIEC.\n"
      "U cofa ostatnią zmianę katalogu, a drugie U ją przywraca.\n"
      "Z zaznacza zamienniki rekordu pod wskaźnikiem: ten sam typ, napięcie, prąd,\n"
      "moc i częstotliwość co najmniej takie same; najtańsze idą na początek.\n"
      "Ctrl-Z zatrzymuje program (fg wraca do niego). Tekst wklejony do odpowiedzi\n"
      "trafia do niej taki, jaki jest; koniec wiersza kończy odpowiedź jak Enter.\n"
      "\n"
      "Kody wyjścia: 0 koniec pracy, 1 nieudany start (brak terminala albo myszy,\n"
      "plik nie do użycia, zajęty albo niebędący katalogiem) albo błąd zapisu tego\n"
      "tekstu, 2 błędne argumenty, n błąd operacji na pliku, 255 Ctrl-C.\n"
      "Obsługa myszą i klawiaturą: man tranzyst.\n";
}

std::string VersionText() { return std::string("tranzyst ") + TRANZYST_VERSION + "\n"; }

}  // namespace app
