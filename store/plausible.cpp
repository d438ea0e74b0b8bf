#include "store/plausible.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/host.h"
#include "store/record.h"

namespace store {
namespace {

// The bytes that bound what a record can hold: the length of each text and the mark.
struct Bound {
  std::size_t offset;
  int most;            // the highest value this system writes there
  const char* what;    // Polish, as "długość symbolu"
  const char* limit;   // what may stand there, as "najwyżej 10"
};
constexpr Bound kBounds[] = {
    {offsetof(TransistorRecord, Symbol), 10, "długość symbolu", "najwyżej 10"},
    {offsetof(TransistorRecord, Type), 3, "długość typu", "najwyżej 3"},
    {offsetof(TransistorRecord, Package), 5, "długość obudowy", "najwyżej 5"},
    {offsetof(TransistorRecord, Company), 10, "długość firmy", "najwyżej 10"},
    {offsetof(TransistorRecord, Mark), 1, "znacznik", "tylko 0 albo 1"},
};
static_assert(sizeof(TextField<10>) == 11 && sizeof(TextField<5>) == 6 && sizeof(TextField<3>) == 4);

struct Oddity {
  std::int64_t record;  // 0-based
  const Bound* bound;
  int value;
};

// Every impossible byte of the whole records of part, the first of which is record
// first_record. A tail shorter than a record is no record: whatever it holds (a torn write,
// what another program left) the catalogue never reads it.
void FindOddities(std::string_view part, std::int64_t first_record, std::vector<Oddity>& found) {
  for (std::size_t at = 0; at + kRecordSize <= part.size(); at += kRecordSize) {
    const std::string_view record = part.substr(at, kRecordSize);
    for (const Bound& bound : kBounds) {
      const int value = static_cast<unsigned char>(record[bound.offset]);
      if (value > bound.most) {
        found.push_back({first_record + static_cast<std::int64_t>(at / kRecordSize), &bound, value});
      }
    }
  }
}

// Text as a person or a spreadsheet writes it, in UTF-8 or a one-byte code page: no control
// byte but tabs and line ends, and at least one line end.
bool ReadsAsText(std::string_view part) {
  bool line_end = false;
  for (const char byte : part) {
    const auto c = static_cast<unsigned char>(byte);
    if (c == '\n') line_end = true;
    if ((c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7F) return false;
  }
  return line_end;
}

bool FirstLineHasSeparator(std::string_view part) {
  const std::string_view line = part.substr(0, part.find('\n'));
  return line.find_first_of(";,\t") != std::string_view::npos;
}

// "1 taki bajt", "2 takie bajty", "5 takich bajtów".
std::string MoreSuchBytes(std::size_t n) {
  const std::size_t last = n % 10;
  const std::size_t tens = n % 100;
  const char* words = n == 1                                            ? " taki bajt"
                      : last >= 2 && last <= 4 && (tens < 12 || tens > 14) ? " takie bajty"
                                                                          : " takich bajtów";
  return std::to_string(n) + words;
}

std::string Describe(const Oddity& oddity) {
  return std::string(oddity.bound->what) + " " + std::to_string(oddity.value) + " w rekordzie " +
         std::to_string(oddity.record + 1) + " (" + oddity.bound->limit + ")";
}

}  // namespace

std::array<ByteExtent, 2> JudgedExtents(std::int64_t size) {
  const std::int64_t whole = size / kRecordSize;
  std::array<ByteExtent, 2> extents{};
  if (whole <= kJudgedFirstRecords) {
    extents[0] = {0, size};  // the tail too
    return extents;
  }
  extents[0] = {0, kJudgedFirstRecords * kRecordSize};
  const std::int64_t last = (whole - 1) * kRecordSize;
  extents[1] = {last, size - last};
  return extents;
}

Judgement JudgeCatalogue(std::string_view first, std::string_view end, std::int64_t end_record) {
  std::vector<Oddity> found;
  FindOddities(first, 0, found);
  FindOddities(end, end_record, found);
  Judgement judgement;
  if (found.size() < 2) return judgement;
  judgement.refused = true;
  judgement.reason = "to nie wygląda na katalog tranzystorów: " + Describe(found[0]) + ", " +
                     Describe(found[1]);
  if (found.size() > 2) judgement.reason += " i jeszcze " + MoreSuchBytes(found.size() - 2);
  if (ReadsAsText(first)) {
    judgement.reason += FirstLineHasSeparator(first) ? "; to wygląda na plik CSV"
                                                     : "; to wygląda na plik tekstowy";
    judgement.reason += ": katalog z pliku CSV robi tranzyst-csv import";
  }
  return judgement;
}

Judgement JudgeOpenFile(int fd) {
  std::int64_t size = 0;
  if (platform::FileSize(fd, size) != 0) return {};
  const std::array<ByteExtent, 2> extents = JudgedExtents(size);
  std::string parts[2];
  for (int i = 0; i < 2; ++i) {
    parts[i].resize(static_cast<std::size_t>(extents[i].length));
    std::size_t done = 0;
    if (extents[i].length == 0) continue;
    if (platform::FileRead(fd, extents[i].offset, parts[i].data(), parts[i].size(), done) != 0) return {};
    parts[i].resize(done);  // a file cut meanwhile: judge what is there
  }
  return JudgeCatalogue(parts[0], parts[1], extents[1].offset / kRecordSize);
}

}  // namespace store
