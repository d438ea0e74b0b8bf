// tranzyst-csv: a catalogue file to CSV and back.
// export writes the catalogue to standard output; import builds a catalogue from a CSV and
// replaces the target in one rename, so that an interrupted import leaves the old file whole.
// Memory holds the records and a block of text, whatever the size of the CSV.
// Exit codes: 0 done, 1 a bad row, an existing target without --force or a failed file
// operation (nothing written then), 2 a usage error. Messages are Polish, on standard error.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "csv/csv.h"
#include "csv/messages.h"
#include "csv/target.h"
#include "platform/files.h"
#include "platform/locale_text.h"
#include "store/datafile.h"
#include "store/record.h"

namespace {

constexpr const char* kProgram = "tranzyst-csv";
constexpr const char* kStandardStream = "-";
constexpr std::size_t kTextBlock = std::size_t{1} << 20;  // bytes of CSV read or written at once

constexpr const char* kUsage =
    "Użycie: tranzyst-csv export [-d SEPARATOR] [PLIK]\n"
    "        tranzyst-csv import [-f] CSV [PLIK]\n"
    "        tranzyst-csv -h | -V\n";

std::string HelpText() {
  return std::string(kUsage) +
         "Zamienia katalog programu tranzyst na plik CSV i z powrotem.\n"
         "\n"
         "Polecenia:\n"
         "  export [PLIK]         wypisuje katalog PLIK (domyślnie ./tranzyst.dat)\n"
         "                        na standardowe wyjście jako CSV w UTF-8 z nagłówkiem\n"
         "    " + std::string(csv::kHeader) + "\n"
         "  import CSV [PLIK]     tworzy katalog PLIK (domyślnie ./tranzyst.dat)\n"
         "                        z pliku CSV; separator (przecinek, średnik albo\n"
         "                        tabulator) rozpoznaje po wierszu nagłówka, który może\n"
         "                        też nazywać kolumny po polsku albo jak tabela\n"
         "                        (Symbol;Typ;Napięcie;... albo SYMBOL;TYP;NAP.;...);\n"
         "                        zgłasza pierwsze 20 złych pól i nie zapisuje nic,\n"
         "                        jeśli choć jeden wiersz jest zły\n"
         "\n"
         "Opcje:\n"
         "  -d, --delimiter SEPARATOR\n"
         "                        separator pól eksportu: , (domyślnie), ; albo tab;\n"
         "                        przy ; liczby mają przecinek dziesiętny, jak\n"
         "                        w polskich arkuszach\n"
         "  -f, --force           pozwala importowi zastąpić istniejący katalog\n"
         "  -h, --help            wypisuje ten opis\n"
         "  -V, --version         wypisuje wersję\n"
         "  --                    koniec opcji: dalsze argumenty to nazwy plików\n"
         "\n"
         "Nazwa - to standardowe wejście (CSV importu, PLIK eksportu) albo\n"
         "standardowe wyjście (PLIK importu).\n"
         "Kod wyjścia: 0 gotowe, 1 złe wiersze albo nieudana operacja na pliku,\n"
         "2 błąd użycia. Więcej w tranzyst-csv(1).\n";
}

std::string VersionText() {
  return std::string(kProgram) + " " + TRANZYST_VERSION +
         "\n"
         "Zamiana katalogu programu tranzyst na CSV i z powrotem.\n";
}

int UsageError(const std::string& message) {
  std::fputs(platform::TextForLocale(std::string(kProgram) + ": " + message + "\n" + kUsage).c_str(), stderr);
  return 2;
}

int Fail(const std::string& message) {
  std::fputs(platform::TextForLocale(std::string(kProgram) + ": " + message + "\n").c_str(), stderr);
  return 1;
}

std::string Reason(int error) { return csv::ErrorText(error); }

// A text on standard output, which must reach it: 0, or 1 after the message.
int PrintOut(const std::string& utf8) {
  const std::string text = platform::TextForLocale(utf8);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    return Fail(std::string(csv::kStandardOutput) + ": " + Reason(errno));
  }
  return 0;
}

// ---- The command line --------------------------------------------------------------------

struct CommandLine {
  std::string command;
  std::vector<std::string> operands;
  bool force = false;
  bool help = false;
  bool version = false;
  char delimiter = csv::kComma;
  bool delimiter_given = false;
};

bool DelimiterOfName(const std::string& name, char& delimiter) {
  if (name == "," || name == ";" || name == "\t") {
    delimiter = name[0];
    return true;
  }
  if (name == "tab") {
    delimiter = csv::kTab;
    return true;
  }
  return false;
}

// Reads the options wherever they stand (up to "--") and the operands; empty when the line is
// good, otherwise what is wrong with it.
std::string ReadCommandLine(int argc, char** argv, CommandLine& line) {
  static const option kLongOptions[] = {
      {"force", no_argument, nullptr, 'f'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {"delimiter", required_argument, nullptr, 'd'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;  // the messages are ours
  for (;;) {
    const int option = getopt_long(argc, argv, ":fhVd:", kLongOptions, nullptr);
    if (option == -1) break;
    switch (option) {
      case 'f':
        line.force = true;
        break;
      case 'h':
        line.help = true;
        break;
      case 'V':
        line.version = true;
        break;
      case 'd':
        if (!DelimiterOfName(optarg, line.delimiter)) {
          return "nieznany separator '" + std::string(optarg) + "' (, ; albo tab)";
        }
        line.delimiter_given = true;
        break;
      case ':':
        return "opcja " + std::string(argv[optind - 1]) + " wymaga argumentu";
      default: {
        std::string name = optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                        : std::string(argv[optind - 1]);
        return "nieznana opcja " + name.substr(0, name.find('='));
      }
    }
  }
  for (int i = optind; i < argc; ++i) line.operands.emplace_back(argv[i]);
  if (!line.operands.empty()) {
    line.command = line.operands.front();
    line.operands.erase(line.operands.begin());
  }
  return {};
}

// ---- The catalogue -----------------------------------------------------------------------

int ReadRecords(int fd, const std::string& catalogue,
                std::vector<store::TransistorRecord>& records) {
  std::int64_t size = 0;
  if (int e = platform::FileSize(fd, size); e != 0) return Fail(catalogue + ": " + Reason(e));
  // A tail shorter than a record is no record.
  records.resize(static_cast<std::size_t>(size / store::kRecordSize));
  const std::size_t bytes = records.size() * store::kRecordSize;
  std::size_t done = 0;
  if (int e = platform::FileRead(fd, 0, records.data(), bytes, done); e != 0) {
    return Fail(catalogue + ": " + Reason(e));
  }
  if (done != bytes) return Fail(catalogue + ": plik skrócił się w czasie czytania");
  return 0;
}

// The records that come on standard input, up to a tail shorter than a record.
int ReadRecordsFromInput(std::vector<store::TransistorRecord>& records) {
  constexpr std::size_t kBlock = 4096;
  for (;;) {
    const std::size_t have = records.size();
    records.resize(have + kBlock);
    const std::size_t got = std::fread(&records[have], store::kRecordSize, kBlock, stdin);
    records.resize(have + got);
    if (got < kBlock) break;
  }
  if (std::ferror(stdin)) return Fail(std::string(csv::kStandardInput) + ": " + Reason(errno));
  return 0;
}

// The records as CSV on standard output, a block of text at a time.
int WriteCsv(const std::vector<store::TransistorRecord>& records, char delimiter) {
  std::string text = csv::HeaderRow(delimiter) + "\r\n";
  text.reserve(kTextBlock + 1024);
  for (std::size_t i = 0; i <= records.size(); ++i) {
    if (i < records.size()) csv::AppendRow(text, records[i], delimiter);
    if (text.size() >= kTextBlock || i == records.size()) {
      if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) break;
      text.clear();
    }
  }
  if (!text.empty() || std::fflush(stdout) != 0) {
    return Fail(std::string(csv::kStandardOutput) + ": " + Reason(errno));
  }
  return 0;
}

int Export(const std::string& catalogue, char delimiter) {
  std::vector<store::TransistorRecord> records;
  if (catalogue == kStandardStream) {
    if (int code = ReadRecordsFromInput(records); code != 0) return code;
    return WriteCsv(records, delimiter);
  }
  {
    csv::TakenCatalogue taken;
    if (int code = taken.TakeForExport(catalogue); code != 0) return code;
    if (int code = ReadRecords(taken.fd(), catalogue, records); code != 0) return code;
  }
  return WriteCsv(records, delimiter);
}

// Reads the CSV a block at a time into the reader, reporting each of the first bad fields as it
// comes as "tranzyst-csv: CSV:LINE: reason", and how many more there were; the reader keeps the
// records. 0 when every row is good, or 1 after the messages.
int ReadCsv(const std::string& name, csv::CatalogueReader& reader) {
  const bool standard = name == kStandardStream;
  const std::string shown = standard ? csv::kStandardInput : name;
  std::FILE* in = standard ? stdin : std::fopen(name.c_str(), "rb");
  if (in == nullptr) return Fail(shown + ": " + Reason(errno));
  if (!standard) {
    // Rows are longer than 24 bytes but for the emptiest ones; room that is not used costs
    // address space only.
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(name, error);
    if (!error) reader.Reserve(static_cast<std::size_t>(size / 24 + 1));
  }
  auto report = [&] {
    for (const csv::Problem& problem : reader.TakeProblems()) {
      std::fputs(platform::TextForLocale(std::string(kProgram) + ": " + shown + ":" +
                                         std::to_string(problem.line) + ": " + problem.reason + "\n")
                     .c_str(),
                 stderr);
    }
  };
  std::vector<char> block(kTextBlock);
  int read_error = 0;
  for (;;) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), in);
    reader.Feed(std::string_view(block.data(), got));
    report();
    if (got < block.size()) {
      if (std::ferror(in)) read_error = errno;
      break;
    }
  }
  if (!standard) std::fclose(in);
  if (read_error != 0) return Fail(shown + ": " + Reason(read_error));
  reader.Finish();
  report();
  const std::size_t count = reader.ProblemCount();
  if (count == 0) return 0;
  // Past the first few, more lines would only bury them.
  if (count > csv::kProblemsShown) {
    std::fprintf(stderr, "%s: %s: … i %zu innych\n", kProgram, shown.c_str(),
                 count - csv::kProblemsShown);
  }
  return Fail(shown + ": " + csv::Counted(count, "błąd", "błędy", "błędów") +
              ", nie zapisano nic");
}

// The new catalogue on standard output, for a pipe or a redirection that the caller makes.
int WriteRecordsToOutput(const std::vector<store::TransistorRecord>& records) {
  if (std::fwrite(records.data(), store::kRecordSize, records.size(), stdout) != records.size() ||
      std::fflush(stdout) != 0) {
    return Fail(std::string(csv::kStandardOutput) + ": " + Reason(errno));
  }
  return 0;
}

int Import(const std::string& csv_name, const std::string& catalogue, bool force) {
  csv::CatalogueReader reader;
  if (catalogue == kStandardStream) {
    if (int code = ReadCsv(csv_name, reader); code != 0) return code;
    return WriteRecordsToOutput(reader.Records());
  }
  // The target is locked before the CSV is read, and stays locked until it is replaced.
  csv::TakenCatalogue target;
  if (int code = target.TakeForImport(catalogue, force); code != 0) return code;
  if (int code = ReadCsv(csv_name, reader); code != 0) return code;
  return target.Replace(reader.Records().data(), reader.Records().size() * store::kRecordSize);
}

// Runs the command that the line names; the exit code.
int Run(const CommandLine& line) {
  if (line.help) return PrintOut(HelpText());
  if (line.version) return PrintOut(VersionText());
  if (line.command.empty()) return UsageError("brak polecenia");
  if (line.command == "export") {
    if (line.force) return UsageError("--force dotyczy tylko polecenia import");
    if (line.operands.size() > 1) return UsageError("export przyjmuje najwyżej jeden PLIK");
    return Export(line.operands.empty() ? store::kDataFileName : line.operands[0], line.delimiter);
  }
  if (line.command == "import") {
    if (line.delimiter_given) {
      return UsageError("import rozpoznaje separator sam; --delimiter dotyczy tylko eksportu");
    }
    if (line.operands.empty() || line.operands.size() > 2) {
      return UsageError("import przyjmuje CSV i najwyżej jeden PLIK");
    }
    return Import(line.operands[0], line.operands.size() == 2 ? line.operands[1] : store::kDataFileName,
                  line.force);
  }
  return UsageError("nieznane polecenie " + line.command);
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  if (std::string error = ReadCommandLine(argc, argv, line); !error.empty()) {
    return UsageError(error);
  }
  return Run(line);
}
